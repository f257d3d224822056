// Runs one conversion in the converter's WebAssembly module (platform/browser/os_browser.cpp
// describes its imports). Shared by the page's worker and the Node check of the module; it needs
// nothing but WebAssembly.
//
// tarvelonRun(module, options) resolves to {status, messages, created}: the exit status, what the
// program wrote to its standard streams (in order, exactly as written), and whether the
// destination was created. options:
//   source, layout  readers: {open(), read(offset, length) -> Uint8Array, and optionally
//                   readAsync(offset, length) -> Promise of one}; each throws (or rejects) on a
//                   failure of the file (a missing or changed file)
//   skip            the lines-to-skip argument, as text
//   sink            {write(bytes) -> boolean, finish() -> boolean}, each maybe a Promise; the
//                   bytes lie in the module's memory and are valid during the call only
//   suspending      true to run the module under JavaScript Promise Integration: it then waits
//                   for a sink that answers with Promises instead of running ahead of it, and
//                   reads the source ahead with readAsync
//   onRead(bytes)   told how far the source has been read
// Each run has a fresh instance, so no state of one run reaches the next.
"use strict";

const tarvelonReadAhead = 4 << 20;
// How many slices of the source are asked for ahead while suspending.
const tarvelonSlicesAhead = 6;

class TarvelonExit {
  constructor(status) {
    this.status = status;
  }
}

function tarvelonLatin1(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 8192)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return text;
}

// One run's reading of its files: each read is served from a read-ahead of a few MiB, so that the
// file is asked for large slices; while suspending, the next slices are asked for ahead
// (readAsync), so that the browser reads the file while the module converts.
function tarvelonReads(options, heap) {
  const files = {
    1: { reader: options.source, position: 0, cache: new Uint8Array(0), cacheAt: 0 },
    2: { reader: options.layout, position: 0, cache: new Uint8Array(0), cacheAt: 0 },
  };
  const onRead = options.onRead || (() => {});
  const fill = (f, bytes, file) => {
    f.cache = bytes;
    f.cacheAt = f.position;
    if (file === 1)
      onRead(f.position + f.cache.length);
  };
  const deliver = (f, at, size) => {
    const from = f.position - f.cacheAt;
    const count = Math.min(size, f.cache.length - from);
    heap().set(f.cache.subarray(from, from + count), at);
    f.position += count;
    return count;
  };
  const readAhead = (f, size) => {
    const length = Math.max(size, tarvelonReadAhead);
    while (f.queue.length < tarvelonSlicesAhead) {
      const slice = f.reader.readAsync(f.fetchAt, length);
      slice.catch(() => {});
      f.queue.push(slice);
      f.fetchAt += length;
    }
    return f.queue.shift();
  };
  return { files, read(file, at, size) {
    const f = files[file];
    if (f.position < f.cacheAt + f.cache.length)
      return deliver(f, at, size);
    if (options.suspending && f.reader.readAsync) {
      if (!f.queue) {
        f.queue = [];
        f.fetchAt = f.position;
      }
      return readAhead(f, size).then((bytes) => {
        fill(f, bytes, file);
        return deliver(f, at, size);
      }, () => -1);
    }
    try {
      fill(f, f.reader.read(f.position, Math.max(size, tarvelonReadAhead)), file);
    } catch (e) {
      return -1;
    }
    return deliver(f, at, size);
  } };
}

// The module's imports (platform/browser/os_browser.cpp); `run` gathers what the program wrote to
// its standard streams and whether it created the destination.
function tarvelonImports(options, run, heap) {
  const sink = options.sink;
  const wrap = (fn) => (options.suspending ? new WebAssembly.Suspending(fn) : fn);
  // A result that may be a Promise, as the module takes it: a Promise only while suspending.
  const answer = (result, convert) => (result instanceof Promise ? result.then(convert) : convert(result));
  const reads = tarvelonReads(options, heap);
  return {
    open(file) {
      if (file === 3) {
        run.created = true;
        return 0;
      }
      try {
        reads.files[file].reader.open();
        return 0;
      } catch (e) {
        return -1;
      }
    },
    read: wrap(reads.read),
    write: wrap((at, size) => answer(sink.write(new Uint8Array(run.memory.buffer, at, size)), (ok) => (ok ? 1 : 0))),
    finish: wrap(() => answer(sink.finish(), (ok) => (ok ? 1 : 0))),
    standardWrite(which, at, size) {
      run.messages += tarvelonLatin1(heap().slice(at, at + size));
    },
    exit(status) {
      throw new TarvelonExit(status);
    },
  };
}

// The argument vector in the module's memory: the program's name, the three files by the names
// the back end knows, and the skip count as the user typed it (UTF-8).
function tarvelonArguments(exports, heap, skip) {
  const words = ["tarvelon", "SourceFile", "ParamFile", "DestFile", skip].map((w) => new TextEncoder().encode(w));
  const argv = exports.allocate(4 * (words.length + 1));
  const pointers = [];
  for (const word of words) {
    const at = exports.allocate(word.length + 1);
    heap().set(word, at);
    heap()[at + word.length] = 0;
    pointers.push(at);
  }
  pointers.push(0);
  new Uint32Array(exports.memory.buffer, argv, pointers.length).set(pointers);
  return { count: words.length, argv };
}

async function tarvelonRun(module, options) {
  const run = { memory: null, messages: "", created: false };
  const heap = () => new Uint8Array(run.memory.buffer);
  // The module compiled, or its bytes.
  const made = await WebAssembly.instantiate(module, { tarvelon: tarvelonImports(options, run, heap) });
  const exports = (made.instance || made).exports;
  run.memory = exports.memory;
  exports.__wasm_call_ctors();
  const { count, argv } = tarvelonArguments(exports, heap, options.skip);
  const main = options.suspending ? WebAssembly.promising(exports.__main_argc_argv) : exports.__main_argc_argv;
  try {
    await main(count, argv);
  } catch (e) {
    if (e instanceof TarvelonExit)
      return { status: e.status, messages: run.messages, created: run.created };
    throw e;
  }
  throw new Error("the converter returned without an exit status");
}

if (typeof module !== "undefined" && module.exports)
  module.exports = { tarvelonRun };
