// Converts the bundled example and a few rows through the WebAssembly module under Node and
// compares destination bytes, status and messages with the Linux program's on the same files;
// then the page's preview against the module on the fuzz corpus (preview_check.js).
// Usage: node engine_check.js MODULE.wasm PROGRAM EXAMPLES_DIR WORK_DIR
"use strict";
const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");
const { tarvelonRun } = require(path.join(__dirname, "../../web/engine.js"));
const { checkCorpus } = require(path.join(__dirname, "preview_check.js"));

const [wasmPath, program, examples, work] = process.argv.slice(2);

function fileReader(file) {
  let fd = null;
  return {
    open() {
      fd = fs.openSync(file, "r");
    },
    read(offset, length) {
      const buffer = Buffer.alloc(length);
      const got = fs.readSync(fd, buffer, 0, length, offset);
      return new Uint8Array(buffer.buffer, buffer.byteOffset, got);
    },
  };
}

async function convert(module, source, layout, skip) {
  const chunks = [];
  const result = await tarvelonRun(module, {
    source: fileReader(source),
    layout: fileReader(layout),
    skip,
    sink: { write: (bytes) => (chunks.push(Buffer.from(bytes)), true), finish: () => true },
  });
  return { ...result, destination: Buffer.concat(chunks) };
}

function native(source, layout, skip, dir) {
  const dest = path.join(dir, "native.csv");
  fs.rmSync(dest, { force: true });
  const run = spawnSync(program, [source, layout, dest, skip]);
  return {
    status: run.status,
    messages: Buffer.concat([run.stdout, run.stderr]).toString("latin1"),
    destination: fs.existsSync(dest) ? fs.readFileSync(dest) : null,
  };
}

const rows = [
  ["example", fs.readFileSync(path.join(examples, "accounts.txt")), fs.readFileSync(path.join(examples, "accounts.layout")), "1"],
  ["quotes", Buffer.from('a"b"",\n'), Buffer.from("3\n3\n"), "0"],
  ["short lines", Buffer.from("abcdefghi\nabcd\nab\n"), Buffer.from("3\n3\n3\n"), "0"],
  ["empty dates", Buffer.from(" /  / /  // /00/00/00\n"), Buffer.from("6\n4\n3\n8\n"), "0"],
  ["ctrl-z", Buffer.from("ab\ncd\x1aef\ngh\n"), Buffer.from("2\n"), "0"],
  ["crlf", Buffer.from("abcd\r\nefgh\r\n"), Buffer.from("2\n2\n"), "0"],
  ["nul", Buffer.from("a\0b\0\n\0\n", "latin1"), Buffer.from("2\n2\n"), "0"],
  ["past the limit", Buffer.from("ab\n" + "x".repeat(10763) + "\ncd\n"), Buffer.from("10763\n"), "0"],
  ["skip text", Buffer.from("a\nb\nc\nd\n"), Buffer.from("2\n"), "3x"],
  ["field beyond the read block", Buffer.from(" ".repeat(300000) + "XY\r\n" + " ".repeat(262143) + "\r\nab\r\n"), Buffer.from("300000\n1\n2\n"), "0"],
];

(async () => {
  const module = await WebAssembly.compile(fs.readFileSync(wasmPath));
  fs.mkdirSync(work, { recursive: true });
  let failed = 0;
  for (const [name, sourceBytes, layoutBytes, skip] of rows) {
    const source = path.join(work, "source.txt");
    const layout = path.join(work, "layout.txt");
    fs.writeFileSync(source, sourceBytes);
    fs.writeFileSync(layout, layoutBytes);
    const got = await convert(module, source, layout, skip);
    const want = native(source, layout, skip, work);
    const same = got.status === want.status && got.messages === want.messages &&
      want.destination !== null && Buffer.compare(got.destination, want.destination) === 0;
    console.log(`${same ? "ok  " : "FAIL"} ${name}: status ${got.status}, ${got.destination.length} bytes, ${JSON.stringify(got.messages)}`);
    if (!same) {
      failed++;
      console.log(`     the Linux program: status ${want.status}, ${want.destination && want.destination.length} bytes, ${JSON.stringify(want.messages)}`);
    }
  }
  failed += await checkCorpus(module, path.join(__dirname, "../../fuzz/corpus"));
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
