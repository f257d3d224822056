// The page's own reading of a layout and cutting of lines (web/cuts.js, which its preview shows)
// against the WebAssembly module's conversion, on every file of the fuzz corpus: the records the
// page predicts, their bytes and the exit status must be the module's, and its layout box must
// keep the layout's bytes.
// Usage: node preview_check.js MODULE.wasm [CORPUS_DIR]; engine_check.js runs it too.
"use strict";
const fs = require("fs");
const path = require("path");
const { tarvelonRun } = require(path.join(__dirname, "../../web/engine.js"));
const cuts = require(path.join(__dirname, "../../web/cuts.js"));

function memoryReader(bytes) {
  return { open() {}, read: (offset, length) => bytes.subarray(offset, offset + length) };
}

// The CSV the preview's cuts give: every field quoted, quotes doubled, CR LF after each record,
// one record a line that is not empty, up to the first record past the limit.
function predicted(source, layout, skip) {
  const { fields } = cuts.parseLayout(layout);
  const out = [];
  let status = 0;
  cuts.textLines(source, Infinity, true).forEach((span, n) => {
    if (status || n < skip || span.to === span.from)
      return;
    const line = source.subarray(span.from, span.to);
    const values = fields.map((field) => cuts.fieldBytes(line, field));
    if (cuts.recordLength(values) + 1 > cuts.recordTextLimit) {
      status = cuts.statusOverflow;
      return;
    }
    const text = values.map((v) => '"' + Buffer.from(v).toString("latin1").replace(/"/g, '""') + '"').join(",") + "\r\n";
    out.push(Buffer.from(text, "latin1"));
  });
  return { status, destination: Buffer.concat(out) };
}

// The inputs each corpus holds (see fuzz/*_fuzzer.cpp): a whole conversion (layout length,
// skip, read sizes, layout, source with 0xFE n c standing for n * 64 copies of c), a layout, or
// a source.
const sampleSource = Buffer.from(Array.from({ length: 3 }, (_, k) =>
  Array.from({ length: 700 }, (_, i) => String.fromCharCode(0x21 + ((i * 7 + k) % 90))).join("")).join("\r\n") + "\n \"q\" \n", "latin1");
function inputs(kind, data) {
  if (kind === "conversion") {
    if (data.length < 4)
      return null;
    const length = Math.min(data.length - 4, data[0] | (data[1] << 8));
    const skip = (data[2] << 24) >> 24;
    const layout = data.subarray(4, 4 + length);
    const parts = [];
    for (let i = 4 + length; i < data.length; i++) {
      if (data[i] === 0xfe && i + 2 < data.length) {
        parts.push(Buffer.alloc(data[i + 1] * 64, data[i + 2]));
        i += 2;
      } else {
        parts.push(Buffer.from([data[i]]));
      }
    }
    return { layout, source: Buffer.concat(parts), skip };
  }
  if (data.length < 1)
    return null;
  if (kind === "layout")
    return { layout: data.subarray(1), source: sampleSource, skip: 0 };
  return { layout: Buffer.from("3\n0\n-2\n5 ; name\n1\n"), source: data.subarray(1), skip: 1 };
}

// Whether the page's layout box keeps a layout's bytes: its rows join to the same bytes, the box's
// text of them typed again changes none, and each row's text reads back as its bytes (text in
// the file that looks like one of the page's signs too).
function keptByTheBox(layout) {
  const rows = cuts.layoutRows(layout);
  const text = rows.map((r) => cuts.rowText(r.bytes)).join("\n");
  return Buffer.compare(Buffer.from(cuts.joinRows(rows)), layout) === 0 &&
    Buffer.compare(Buffer.from(cuts.joinRows(cuts.retypeRows(rows, text))), layout) === 0 &&
    rows.every((r) => Buffer.compare(Buffer.from(cuts.textRow(cuts.rowText(r.bytes))), Buffer.from(r.bytes)) === 0);
}

// Prints a line for each corpus file; resolves to the number that disagree.
async function checkCorpus(module, corpus) {
  let failed = 0;
  let checked = 0;
  for (const kind of ["conversion", "layout", "line_reader"]) {
    const folder = path.join(corpus, kind);
    for (const name of fs.readdirSync(folder).sort()) {
      const given = inputs(kind, fs.readFileSync(path.join(folder, name)));
      if (!given)
        continue;
      const chunks = [];
      const got = await tarvelonRun(module, {
        source: memoryReader(given.source),
        layout: memoryReader(given.layout),
        skip: String(given.skip),
        sink: { write: (bytes) => (chunks.push(Buffer.from(bytes)), true), finish: () => true },
      });
      const made = Buffer.concat(chunks);
      const want = predicted(given.source, given.layout, Math.max(0, given.skip));
      const same = got.status === want.status && Buffer.compare(made, want.destination) === 0 && keptByTheBox(given.layout);
      checked++;
      console.log(`${same ? "ok  " : "FAIL"} preview of ${kind}/${name}: status ${got.status}, ${made.length} bytes` +
        (same ? "" : `; the preview: status ${want.status}, ${want.destination.length} bytes`));
      if (!same)
        failed++;
    }
  }
  return checked ? failed : 1;
}

module.exports = { checkCorpus };

if (require.main === module) {
  const [wasmPath, corpus] = process.argv.slice(2);
  (async () => {
    const failed = await checkCorpus(await WebAssembly.compile(fs.readFileSync(wasmPath)),
      corpus || path.join(__dirname, "../../fuzz/corpus"));
    process.exit(failed ? 1 : 0);
  })().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
