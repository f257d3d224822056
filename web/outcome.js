// The end of a run: the program's message and exit status, what the destination holds, and the
// outcome in words.
"use strict";

async function finishRun(run, message) {
  if (run.ended)
    return;
  run.ended = true;
  for (const w of [state.worker, state.reader])
    if (w)
      w.terminate();
  state.worker = null;
  state.reader = null;
  const seconds = (performance.now() - run.started) / 1000;
  $("rate").dataset.seconds = String(seconds);
  showMessage(run, message, seconds);
  const made = message.type !== "done" || message.created;
  const kept = await keptResult(run, made);
  const partial = message.type !== "done" || message.status !== 0;
  // A partial result is named so; a whole one keeps the name of the file it was saved in.
  const savedAs = run.streaming ? run.handle.name || resultName(false) : null;
  const name = partial || !savedAs ? resultName(partial) : savedAs;
  let outcome = outcomeText(run, message, made, savedAs);
  if (kept.unkept)
    outcome += ` The browser could not keep the ${size(run.written)} of the result in memory, so there is nothing to download: ` +
      (streamingPossible ? "choose “Straight into a file”, or convert it with the tarvelon program." : "convert it with the tarvelon program.");
  // A failure looks like one: the message box, the outcome and the bar.
  const failed = partial || !!kept.unkept;
  for (const id of ["status", "outcome", "progress"]) {
    $(id).classList.toggle("failed", failed);
    $(id).classList.toggle("succeeded", !failed);
  }
  if (message.type === "done" && message.status === statusOverflow) {
    const line = await overflowLine(run.source, run.layout, run.skip);
    if (line)
      outcome += ` Line ${line} of ${run.source.name} is the one whose record would pass 10,765 characters; the records before it are in the result.`;
  }
  const warnings = previewWarnings(parseLayout(run.layout).fields);
  $("outcome").textContent = outcome + (warnings.length ? " Warning: " + warnings.join(" ") : "");
  if (kept.unkept)
    showDownload(null, name, partial, "Nothing to download.");
  else if (made)
    showDownload(kept.url, name, partial, `${kept.url ? "Download" : "Saved as"} ${name}${partial ? " (partial)" : ""}, ${size(run.written)}`);
  else
    showDownload(null, name, partial, "No file was made.");
  state.run = null;
  setRunning(false);
}

// The program's message as it gives it; the exit status rides along for scripts and tests.
function showMessage(run, message, seconds) {
  $("status").dataset.exitStatus = message.type === "done" ? String(message.status) : "";
  $("status").textContent = message.type === "done" ? message.messages : message.type === "cancelled" ? "Cancelled" : "";
  if (message.type === "done" && message.status === 0) {
    showProgress(run, run.total);
    $("rate").textContent = `${size(run.total)} in ${seconds.toFixed(2)} s` +
      (seconds >= 0.1 ? `, ${megabytes(run.total / seconds)}/s` : "");
  }
}

// What the destination holds: the file the user picked, closed with what reached it, or the
// chunks kept here as a Blob. {url} to offer, or {unkept} when the browser could not build it.
async function keptResult(run, made) {
  let url = null;
  if (run.streaming) {
    await run.writes.catch(() => {});
    if (!run.closed)
      await run.writable.close().catch(() => {});
    if (made && typeof run.handle.getFile === "function") {
      try {
        url = URL.createObjectURL(await run.handle.getFile());
      } catch (e) {
        url = null;
      }
    }
    return { url };
  }
  if (!made)
    return { url };
  // The browser may fail to build a large Blob (its store runs out of room) and then reads it as
  // nothing: its last byte is read back before it is offered.
  const blob = new Blob(run.chunks, { type: "text/csv" });
  run.chunks = [];
  return (await readable(blob)) ? { url: URL.createObjectURL(blob) } : { unkept: true };
}

function outcomeText(run, message, made, savedAs) {
  const written = size(run.written);
  // What holds a partial result, in words: the file the user picked, or the download.
  const holder = run.streaming ? savedAs : "the download";
  const Holder = run.streaming ? savedAs : "The download";
  const cutShort = `${Holder} ends where the run stopped, possibly inside a record; it is partial.`;
  let outcome;
  if (message.type === "done" && message.status === 0)
    outcome = run.streaming ? `Converted: ${written} written to ${savedAs}.` : `Converted: ${written} of CSV.`;
  else if (message.type === "done")
    outcome = `The conversion failed (exit status ${message.status}). ` +
      (made ? `${Holder} holds what the program leaves in the destination: it is partial.` : "No destination was made.");
  else if (message.type === "cancelled")
    outcome = `Cancelled. ${cutShort}`;
  else if (message.type === "refused")
    outcome = `The result passed ${holdCap / (1024 * 1024)} MiB, more than this page keeps in memory, and the conversion was stopped. ` +
      (streamingPossible ? "Choose “Straight into a file” to convert it whole." : "This browser cannot write a file as it is made: convert this file with the tarvelon program.") +
      ` ${holder === "the download" ? "The download holds the first part: it" : holder} ends where the run stopped, possibly inside a record; it is partial.`;
  else
    outcome = `The conversion stopped on an internal failure: ${message.message}. ${cutShort}`;
  return message.sourceFault ? `The source file changed after it was chosen (or was moved or deleted): choose it again. ${outcome}` : outcome;
}

// Whether the browser can read the Blob (an empty one always).
async function readable(blob) {
  try {
    await blob.slice(Math.max(0, blob.size - 1)).arrayBuffer();
    return true;
  } catch (e) {
    return false;
  }
}

// The line whose record passes the record limit, found as the converter finds it: the first line
// after the skipped ones, before a Ctrl-Z, that is not empty and whose record is too long. Lines
// too short to make such a record are passed over quickly.
async function overflowLine(source, layout, skip) {
  const { fields } = parseLayout(layout);
  const shortest = Math.floor((recordTextLimit - 3 * fields.length) / 2);
  const slice = 4 << 20;
  const scan = { number: 0, found: 0 };
  let carry = new Uint8Array(0);
  try {
    for (let offset = 0; offset < source.size; offset += slice) {
      const bytes = concatBytes(carry, new Uint8Array(await source.slice(offset, offset + slice).arrayBuffer()));
      const stop = bytes.indexOf(0x1a);
      const at = scanLines(bytes, stop >= 0 ? stop : bytes.length, offset + slice >= source.size || stop >= 0, (from, to) => {
        scan.number++;
        if (scan.number > skip && to - from > shortest &&
            recordLength(fields.map((field) => fieldBytes(bytes.subarray(from, to), field))) + 1 > recordTextLimit)
          return (scan.found = scan.number);
        return 0;
      });
      if (scan.found || stop >= 0)
        return scan.found;
      carry = bytes.slice(at);
    }
  } catch (e) {
    return 0;
  }
  return scan.found;
}

// Calls each(from, to) for the lines of bytes before `end` (the last one too when `last`), until
// it returns true; returns where the lines it did not see start.
function scanLines(bytes, end, last, each) {
  let at = 0;
  for (;;) {
    let newline = bytes.indexOf(0x0a, at);
    if (newline < 0 || newline >= end) {
      if (!last || at >= end)
        return at;
      newline = end;
    }
    const to = newline > at && bytes[newline - 1] === 0x0d && newline < end ? newline - 1 : newline;
    if (each(at, to))
      return at;
    at = newline + 1;
    if (newline === end)
      return at;
  }
}
