// The page's worker: runs one conversion (engine.js, which the page puts before this script) and
// hands the output to the page in chunks. The page starts a worker for each run from a Blob URL
// and ends it to cancel.
//
// Messages from the page: {type: "run", module, source, layout, skip, mode, cap}, where mode is
// "stream" (the page writes each chunk to a file the user picked and answers {type: "ack", ok};
// the conversion waits for the answers, so a few chunks at most are in flight) or "hold" (the
// page keeps the chunks; the run is stopped once they pass cap bytes); and, while streaming,
// {type: "finished", ok} when the page has closed its file.
// Messages to the page: {type: "chunk", bytes}, {type: "finish"} (streaming only),
// {type: "progress", read}, {type: "done", status, messages, created}, {type: "refused"} (past
// the cap), {type: "error", message}.
"use strict";

const chunksInFlight = 4;

class TarvelonRefused extends Error {}

// A file read by slices, synchronously: only a worker may do that, and it keeps the engine's
// reads plain calls.
function blobReader(blob) {
  const reader = new FileReaderSync();
  return {
    open() {
      reader.readAsArrayBuffer(blob.slice(0, 1));
    },
    read(offset, length) {
      return new Uint8Array(reader.readAsArrayBuffer(blob.slice(offset, offset + length)));
    },
  };
}

// What the page answers while streaming: one call per chunk written, one when its file is closed.
let onAck = () => {};
let finished = null;

function holdingSink(cap) {
  let total = 0;
  return {
    write(bytes) {
      total += bytes.length;
      if (total > cap)
        throw new TarvelonRefused();
      postMessage({ type: "chunk", bytes }, [bytes.buffer]);
      return true;
    },
    finish: () => true,
  };
}

function streamingSink() {
  let inFlight = 0;
  let ok = true;
  let waiting = null;
  onAck = (answer) => {
    inFlight--;
    ok = ok && answer;
    if (waiting) {
      const resume = waiting;
      waiting = null;
      resume();
    }
  };
  return {
    async write(bytes) {
      postMessage({ type: "chunk", bytes }, [bytes.buffer]);
      inFlight++;
      while (inFlight >= chunksInFlight)
        await new Promise((resolve) => (waiting = resolve));
      return ok;
    },
    async finish() {
      const closed = new Promise((resolve) => (finished = resolve));
      postMessage({ type: "finish" });
      const closedOk = await closed;
      return ok && closedOk;
    },
  };
}

async function runConversion(order) {
  const streaming = order.mode === "stream";
  try {
    const result = await tarvelonRun(order.module, {
      source: blobReader(order.source),
      layout: blobReader(order.layout),
      skip: order.skip,
      sink: streaming ? streamingSink() : holdingSink(order.cap),
      suspending: streaming,
      onRead: (read) => postMessage({ type: "progress", read }),
    });
    postMessage({ type: "done", ...result });
  } catch (e) {
    if (e instanceof TarvelonRefused)
      postMessage({ type: "refused" });
    else
      postMessage({ type: "error", message: String(e && e.message ? e.message : e) });
  }
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === "run")
    runConversion(message);
  else if (message.type === "ack")
    onAck(message.ok);
  else if (message.type === "finished" && finished)
    finished(message.ok);
};
