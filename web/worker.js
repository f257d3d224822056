// The page's worker: runs one conversion (engine.js, which the page puts before this script) and
// hands the output to the page in chunks. The page starts a worker for each run from a Blob URL
// and ends it to cancel.
//
// Messages from the page: {type: "run", module, source, layout, skip, mode, cap, readerPort,
// floor} (readerPort: the port to the worker that reads the source, see portReader; floor: see
// runFloor), where mode is
// "stream" (the page writes each chunk to a file the user picked and answers {type: "ack", ok,
// buffer};
// the conversion waits for the answers, so a few chunks at most are in flight) or "hold" (the
// page keeps the chunks; the run is stopped once they pass cap bytes); and, while streaming,
// {type: "finished", ok} when the page has closed its file. A worker sent {type: "reader",
// source, port} instead reads the source for another (serveReads).
// Messages to the page: {type: "chunk", buffer, length} (streaming: the page sends the buffer
// back with its answer), {type: "finish"} (streaming only),
// {type: "progress", read}, {type: "done", status, messages, created, sourceFault} (sourceFault:
// why the source could not be read, or null), {type: "refused"} (past
// the cap), {type: "error", message}.
"use strict";

const chunksInFlight = 8;

class TarvelonRefused extends Error {}

// A file read by slices: synchronously (only a worker may do that) where the engine's reads are
// plain calls, and ahead of time where it runs under JavaScript Promise Integration.
// A failure of the file (Chromium: NotReadableError once it changed, NotFoundError once it is
// gone) is kept in `fault`, so that the page can say why the program could not read it.
function blobReader(blob) {
  const reader = new FileReaderSync();
  const self = {
    fault: null,
    open() {
      try {
        reader.readAsArrayBuffer(blob.slice(0, 1));
      } catch (e) {
        self.fault = e.name || "failed";
        throw e;
      }
    },
    read(offset, length) {
      try {
        return new Uint8Array(reader.readAsArrayBuffer(blob.slice(offset, offset + length)));
      } catch (e) {
        self.fault = e.name || "failed";
        throw e;
      }
    },
    // The browser reads these on threads of its own, while the module converts.
    readAsync: (offset, length) => blob.slice(offset, offset + length).arrayBuffer().then((b) => new Uint8Array(b), (e) => {
      self.fault = e.name || "failed";
      throw e;
    }),
  };
  return self;
}

// The source read by a second worker, which the page starts beside this one and joins to it by
// a MessageChannel: the browser copies a slice of a file into memory on the thread that asked
// for it, so slices asked for here would only arrive while the module waits. The reader answers
// {offset, length} with {offset, buffer} (moved, not copied) or {offset, error}, in order.
function portReader(blob, port) {
  const self = blobReader(blob);
  const waiting = new Map();
  port.onmessage = (event) => {
    const { offset, buffer, error } = event.data;
    const answer = waiting.get(offset);
    waiting.delete(offset);
    if (error) {
      self.fault = error;
      answer.reject(new Error(error));
    } else {
      answer.resolve(new Uint8Array(buffer));
    }
  };
  self.readAsync = (offset, length) => new Promise((resolve, reject) => {
    waiting.set(offset, { resolve, reject });
    port.postMessage({ offset, length });
  });
  return self;
}

// The reader's side: each slice read as soon as it is asked for (the few asked for ahead are read
// side by side), and answered by its offset.
function serveReads(blob, port) {
  port.onmessage = (event) => {
    const { offset, length } = event.data;
    blob.slice(offset, offset + length).arrayBuffer().then(
      (buffer) => port.postMessage({ offset, buffer }, [buffer]),
      (e) => port.postMessage({ offset, error: (e && e.name) || "failed" }));
  };
}

// What the page answers while streaming: one call per chunk written, one when its file is closed.
let onAck = () => {};
let finished = null;

// The chunks go to the page, which keeps them for the download.
function holdingSink(cap) {
  let total = 0;
  return {
    write(bytes) {
      total += bytes.length;
      if (total > cap)
        throw new TarvelonRefused();
      const buffer = bytes.slice().buffer;
      postMessage({ type: "chunk", buffer, length: bytes.length }, [buffer]);
      return true;
    },
    finish: () => true,
  };
}

// The chunks go to the page, which writes each to its file and sends its buffer back with the
// answer: a few buffers go round and round, and the conversion waits while they are all out.
function streamingSink() {
  const free = [];
  let inFlight = 0;
  let ok = true;
  let waiting = null;
  onAck = (answer, buffer) => {
    inFlight--;
    ok = ok && answer;
    if (buffer)
      free.push(buffer);
    if (waiting) {
      const resume = waiting;
      waiting = null;
      resume();
    }
  };
  return {
    // A Promise only when every buffer is out, so that the module is suspended only then.
    write(bytes) {
      let buffer = free.pop();
      if (!buffer || buffer.byteLength < bytes.length)
        buffer = new ArrayBuffer(Math.max(bytes.length, 1 << 20));
      new Uint8Array(buffer).set(bytes);
      postMessage({ type: "chunk", buffer, length: bytes.length }, [buffer]);
      inFlight++;
      if (inFlight < chunksInFlight)
        return ok;
      return (async () => {
        while (inFlight >= chunksInFlight)
          await new Promise((resolve) => (waiting = resolve));
        return ok;
      })();
    },
    async finish() {
      const closed = new Promise((resolve) => (finished = resolve));
      postMessage({ type: "finish" });
      const closedOk = await closed;
      return ok && closedOk;
    },
  };
}

const promiseIntegration = typeof WebAssembly.Suspending === "function" && typeof WebAssembly.promising === "function";

async function runConversion(order) {
  const streaming = order.mode === "stream";
  if (streaming && !promiseIntegration) {
    postMessage({ type: "error", message: "this browser cannot wait for a file being written (no JavaScript Promise Integration)" });
    return;
  }
  try {
    const source = order.readerPort ? portReader(order.source, order.readerPort) : blobReader(order.source);
    const result = await tarvelonRun(order.module, {
      source,
      layout: blobReader(order.layout),
      skip: order.skip,
      sink: streaming ? streamingSink() : holdingSink(order.cap),
      suspending: promiseIntegration,
      onRead: (read) => postMessage({ type: "progress", read }),
    });
    postMessage({ type: "done", ...result, sourceFault: source.fault });
  } catch (e) {
    if (e instanceof TarvelonRefused)
      postMessage({ type: "refused" });
    else
      postMessage({ type: "error", message: String(e && e.message ? e.message : e) });
  }
}

// The browser's floor under a conversion, for the benchmark: the source read by the same slices
// as the module reads it (tarvelonReadAhead, two ahead), and `order.floor` bytes of them handed to
// the same sink in chunks of the module's size, with nothing converted.
async function runFloor(order) {
  const streaming = order.mode === "stream";
  const sink = streaming ? streamingSink() : holdingSink(order.cap);
  // Read here, not by the reader: the browser's quickest way to these slices.
  const source = blobReader(order.source);
  const size = order.source.size;
  const chunk = 1 << 20;
  const pending = new Uint8Array(chunk);
  let used = 0;
  let sent = 0;
  let fetchAt = 0;
  const queue = [];
  try {
    for (let at = 0; at < size;) {
      while (queue.length < tarvelonSlicesAhead && fetchAt < size) {
        const slice = source.readAsync(fetchAt, tarvelonReadAhead);
        slice.catch(() => {});
        queue.push(slice);
        fetchAt += tarvelonReadAhead;
      }
      const bytes = await queue.shift();
      at += bytes.length;
      postMessage({ type: "progress", read: at });
      for (let from = 0; from < bytes.length && sent < order.floor;) {
        const count = Math.min(chunk - used, bytes.length - from, order.floor - sent);
        pending.set(bytes.subarray(from, from + count), used);
        used += count;
        sent += count;
        from += count;
        if (used === chunk) {
          await sink.write(pending);
          used = 0;
        }
      }
    }
    if (used)
      await sink.write(pending.subarray(0, used));
    await sink.finish();
    postMessage({ type: "done", status: 0, messages: "", created: true, sourceFault: null });
  } catch (e) {
    postMessage(e instanceof TarvelonRefused ? { type: "refused" } : { type: "error", message: String(e && e.message ? e.message : e) });
  }
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === "run")
    (message.floor >= 0 ? runFloor : runConversion)(message);
  else if (message.type === "reader")
    serveReads(message.source, message.port);
  else if (message.type === "ack")
    onAck(message.ok, message.buffer);
  else if (message.type === "finished" && finished)
    finished(message.ok);
};
