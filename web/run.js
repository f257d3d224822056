// The conversion: Convert on or off (and why), the forecast of a download past the cap, the run
// in a worker (worker.js) with its progress, and its outcome: the program's message, and the
// result to save.
"use strict";

function engineModule() {
  const binary = atob($("engineModule").textContent.trim());
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++)
    bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The module is compiled once, when the page opens, and handed to each run's worker compiled.
let compiled = null;

function engine() {
  if (!compiled)
    compiled = WebAssembly.compile(engineModule());
  return compiled;
}

let workerUrl = null;

// The page's policy takes Trusted Types: the one script URL it lets through is the worker's.
const workerUrls = window.trustedTypes ? window.trustedTypes.createPolicy("tarvelon-worker", {
  createScriptURL(url) {
    if (url !== workerUrl)
      throw new TypeError("not the page's worker");
    return url;
  },
}) : { createScriptURL: (url) => url };

function startWorker() {
  if (!workerUrl)
    workerUrl = URL.createObjectURL(new Blob([$("workerSource").textContent], { type: "text/javascript" }));
  return new Worker(workerUrls.createScriptURL(workerUrl));
}

// Convert is off while a run goes, and while the layout is refused or still being read, with the
// reason beside it. (An empty layout converts, as the program converts it.)
function updateConvert() {
  const reason = state.layoutRefused ? `Convert is off: ${state.layoutRefused} Choose another layout, or type one.`
    : state.layoutReading ? `Convert is off until ${state.layoutReading} is read.` : "";
  $("convert").disabled = !!state.run || !!reason;
  if ($("convertNote").textContent !== reason)
    $("convertNote").textContent = reason;
  updateCapNote();
}

// Before a download, whether its result is likely to pass the cap: the source's size times the
// CSV bytes a source byte makes in the sample's first lines (a thousand: enough for the ratio,
// and few enough to reckon at every edit).
const forecastLines = 1000;
function capForecast() {
  if (!state.sourceHead || !$("saveDownload").checked)
    return 0;
  const view = { bytes: state.sourceHead, whole: state.source.size <= state.sourceHead.length };
  const { fields } = parseLayout(state.layout);
  let read = 0;
  let made = 0;
  const skip = skipCount();
  for (const span of textLines(view.bytes, skip + forecastLines, view.whole).slice(skip)) {
    if (span.cut)
      break;
    const line = view.bytes.subarray(span.from, span.to);
    read += span.to - span.from + 1;
    if (line.length)
      made += recordLength(fields.map((field) => fieldBytes(line, field))) + 2;
  }
  return read ? Math.round(state.source.size * (made / read)) : 0;
}

function updateCapNote() {
  const forecast = capForecast();
  const over = forecast > holdCap;
  $("capNote").hidden = !over;
  $("useStream").hidden = !over || !streamingPossible;
  if (over)
    $("capText").textContent = `By its first lines, the CSV of ${state.source.name} will be about ${megabytes(forecast)}: past the ` +
      `${holdCap / (1024 * 1024)} MiB a download holds, so the run would stop there with a partial result. ` +
      (streamingPossible ? "Saved straight into a file, it is written whole." : "This browser cannot write a file as it is made: convert it with the tarvelon program.");
}

// While a run goes, nothing that changes its inputs can be used: its result would not be theirs.
function setRunning(running) {
  $("cancel").disabled = !running;
  for (const id of ["source", "layout", "layoutText", "skip", "saveStream", "saveDownload", "addCut", "cutAt", "suggestCuts", "letters",
    "schemaBase", "dropSuggestions"])
    $(id).disabled = running || (id === "saveStream" && !streamingPossible);
  $("keepSuggestions").disabled = running || !$("suggestList").querySelector("input");
  updateConvert();
  updateHistoryButtons();
}

// A result belongs to the inputs it was made from: any change of them takes it away.
function clearResult() {
  if (state.run)
    return;
  $("status").textContent = "";
  $("status").dataset.exitStatus = "";
  $("outcome").textContent = "";
  $("progress").value = 0;
  $("rate").textContent = "";
  for (const id of ["status", "outcome", "progress"])
    $(id).classList.remove("failed", "succeeded");
  showDownload(null, "", false, "");
  $("download").hidden = true;
}

function showDownload(url, name, partial, text) {
  const link = $("download");
  if (state.downloadUrl)
    URL.revokeObjectURL(state.downloadUrl);
  state.downloadUrl = url;
  if (url) {
    link.href = url;
    link.download = name;
  } else {
    link.removeAttribute("href");
    link.removeAttribute("download");
  }
  link.textContent = text;
  link.dataset.partial = String(partial);
  link.hidden = false;
}

const resultName = (partial) => {
  const name = state.source ? state.source.name : "result";
  const base = name.includes(".") ? name.slice(0, name.lastIndexOf(".")) : name;
  return `${base || "result"}${partial ? ".partial" : ""}.csv`;
};

// The file picked to save in, open for writing; null when none was (the outcome says why).
// Saving over the source or the layout would lose it, as it would for the program, which then
// stops with status 4 and leaves the file as it was. The page knows the chosen files by name,
// size and time of change.
async function pickDestination() {
  try {
    const handle = await window.showSaveFilePicker({
      suggestedName: resultName(false),
      types: [{ description: "CSV file", accept: { "text/csv": [".csv"] } }],
    });
    const picked = typeof handle.getFile === "function" ? await handle.getFile() : null;
    const same = (file) => file && picked && file.name === picked.name && file.size === picked.size &&
      file.lastModified === picked.lastModified;
    if (same(state.source) || same(state.layoutFile)) {
      $("status").textContent = "Error opening destination file";
      $("status").dataset.exitStatus = "4";
      $("outcome").textContent = `${picked.name} is the ${same(state.source) ? "source" : "layout"} file: it was left as it was and nothing was converted. Choose another file to save in.`;
      showDownload(null, resultName(false), false, "No file was made.");
      return null;
    }
    return { handle, writable: await handle.createWritable() };
  } catch (e) {
    $("outcome").textContent = e && e.name === "AbortError" ? "No file chosen: nothing was converted." : `The file could not be opened for writing: ${e && e.message}`;
    return null;
  }
}

// options.floor (for the benchmark): instead of converting, the worker reads the source as the
// module would and hands that many of its bytes to the sink (worker.js, runFloor).
async function convert(options = {}) {
  if (state.layoutRefused || state.layoutReading || state.run)
    return;
  if (!state.source) {
    $("outcome").textContent = "Choose a source file first.";
    $("source").focus();
    return;
  }
  const streaming = $("saveStream").checked && streamingPossible;
  const picked = streaming ? await pickDestination() : {};
  if (!picked)
    return;
  // The earlier result goes first, so that the browser's store of Blobs has room for this one.
  clearResult();
  const run = {
    streaming, handle: picked.handle, writable: picked.writable, chunks: [], written: 0, writes: Promise.resolve(), writeOk: true,
    started: performance.now(), total: state.source.size, ended: false,
    source: state.source, layout: state.layout, skip: skipCount(),
  };
  state.run = run;
  $("outcome").textContent = "Converting…";
  $("progress").max = Math.max(1, run.total);
  setRunning(true);
  let module;
  try {
    module = await engine();
  } catch (e) {
    finishRun(run, { type: "error", message: `the converter could not be compiled (${e && e.message})` });
    return;
  }
  startRun(run, module, options);
}

function startRun(run, module, options) {
  const worker = startWorker();
  state.worker = worker;
  // Where the module's reads can wait (Promise Integration), a second worker reads the source
  // while the module converts.
  let readerPort;
  if (promiseIntegrationPossible) {
    const channel = new MessageChannel();
    state.reader = startWorker();
    state.reader.postMessage({ type: "reader", source: run.source, port: channel.port1 }, [channel.port1]);
    readerPort = channel.port2;
  }
  worker.onmessage = (event) => onWorkerMessage(run, worker, event.data);
  worker.onerror = (event) => finishRun(run, { type: "error", message: event.message || "the worker failed" });
  worker.postMessage({
    type: "run", module, source: run.source, layout: new Blob([run.layout]), skip: $("skip").value,
    mode: run.streaming ? "stream" : "hold", cap: holdCap, floor: options.floor, readerPort,
  }, readerPort ? [readerPort] : []);
}

function onWorkerMessage(run, worker, message) {
  if (run.ended)
    return;
  if (message.type === "chunk") {
    const bytes = new Uint8Array(message.buffer, 0, message.length);
    run.written += message.length;
    if (!run.streaming) {
      run.chunks.push(bytes);
      return;
    }
    // Once written, the buffer goes back to the worker for the next chunk.
    const answer = (ok) => worker.postMessage({ type: "ack", ok, buffer: message.buffer }, [message.buffer]);
    run.writes = run.writes.then(() => run.writable.write(bytes)).then(() => answer(true), () => {
      run.writeOk = false;
      answer(false);
    });
  } else if (message.type === "finish") {
    run.writes = run.writes.then(() => (run.writeOk ? run.writable.close() : Promise.reject())).then(
      () => worker.postMessage({ type: "finished", ok: true }),
      () => worker.postMessage({ type: "finished", ok: false }));
    run.closed = true;
  } else if (message.type === "progress") {
    showProgress(run, message.read);
  } else if (["done", "refused", "error"].includes(message.type)) {
    finishRun(run, message);
  }
}

// The rate shows once a tenth of a second has passed: before that it means nothing.
function showProgress(run, read) {
  $("progress").value = Math.min(read, run.total);
  const seconds = (performance.now() - run.started) / 1000;
  $("rate").textContent = `${size(Math.min(read, run.total))} of ${size(run.total)} read` +
    (seconds >= 0.1 ? `, ${megabytes(read / seconds)}/s` : "");
}

function cancel() {
  if (state.run)
    finishRun(state.run, { type: "cancelled" });
}
