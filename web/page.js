// The page: its limits, its state and its start. The other scripts are inlined before this one,
// in the order of web/build_page.py: cuts.js (the layout's and the lines' rules, shared with the
// Node checks), letters.js (code pages), preview.js, cutedit.js and handles.js (the cut editor),
// files.js, run.js and outcome.js (the conversion in a worker, worker.js).
"use strict";

const $ = (id) => document.getElementById(id);

// What the page keeps in memory for a download, where the result cannot go straight to a file.
// Chromium's store of Blobs built a 480 MiB one every time and never a 512 MiB one (headless,
// 24 GB of memory); half of that leaves room for an earlier result not yet freed.
const holdCap = 256 * 1024 * 1024;
// What the page holds of a layout file: the program reads it through its 255th width, so a
// longer file only matters when its first widths are spread over more than this.
const layoutHoldCap = 16 * 1024 * 1024;
// What the preview reads of the source, and shows of it.
const previewBytes = 64 * 1024;
const previewLines = 24;
const previewRecords = 12;
const previewColumns = 400;
// The shades of the fields (page.css, .f0 to .f9): neighbours never share one.
const shades = 10;

const state = {
  source: null,        // the chosen source File
  sourceHead: null,    // its first bytes, for the preview
  layout: new Uint8Array(0), // the layout's bytes: the ones converted and saved; the box shows them
  layoutFile: null,    // the chosen layout file's name, size and time of change
  tailAt: 0,           // where the layout's lines after the box's begin (cutedit.js, showLayoutText)
  layoutEdited: false, // lines of the chosen file were edited here
  layoutRefused: "",   // why the chosen layout cannot be used (nothing is converted until another is)
  layoutReading: "",   // the layout file being read (nothing is converted until it is)
  schema: null,        // a chosen schema (its bytes and file), while its widths are the layout
  history: { undo: [], redo: [], last: "" }, // the layout's bytes before each edit, and after each undo
  cutFocus: { field: 0, wanted: false }, // the cut that is the cuts' tab stop; wanted: focus it once drawn
  letterSet: "utf-8",  // how the preview shows letters (letters.js)
  worker: null,
  reader: null,
  run: null,
  downloadUrl: null,
};

const promiseIntegrationPossible = typeof WebAssembly.Suspending === "function" && typeof WebAssembly.promising === "function";
const streamingPossible = typeof window.showSaveFilePicker === "function" && promiseIntegrationPossible;

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className)
    e.className = className;
  if (text !== undefined)
    e.textContent = text;
  return e;
}

// A field's heading: its name, or "Field n". A name that is UTF-8 (as typed, and as most schemas
// write it) shows as UTF-8; another, in the letters chosen for the source where they are a code
// page (a layout from the same system writes its names so).
const heading = (field, i) => (state.letterSet === "utf-8" || !field.nameBytes || isUtf8(field.nameBytes) ? field.name : codePageText(field.nameBytes)) || `Field ${i + 1}`;
function isUtf8(bytes) {
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return true;
  } catch (e) {
    return false;
  }
}
const megabytes = (n) => `${(n / 1e6).toFixed(n < 1e7 ? 2 : 1)} MB`;
const size = (n) => (n < 100000 ? `${n} byte${n === 1 ? "" : "s"}` : megabytes(n));

function start() {
  for (const cap of document.querySelectorAll(".cap"))
    cap.textContent = `${holdCap / (1024 * 1024)} MiB`;
  if (streamingPossible) {
    $("saveStream").checked = true;
    $("saveNote").textContent = "Written straight into a file, the result never sits in memory, whatever its size. A download is kept in memory until the run ends.";
  } else {
    $("saveStream").disabled = true;
    $("saveDownload").checked = true;
    $("saveNote").textContent = `This browser cannot write a file as it is made, so the result is kept in memory until the run ends: it can hold at most ${holdCap / (1024 * 1024)} MiB of CSV, and stops a larger result rather than run out of memory.`;
  }
  $("source").addEventListener("change", chooseSource);
  $("layout").addEventListener("change", chooseLayout);
  $("layoutText").addEventListener("input", typeLayout);
  $("schemaBase").addEventListener("change", () => applySchema(false));
  $("skip").addEventListener("input", editSkip);
  $("letters").addEventListener("change", chooseLetters);
  for (const id of ["saveStream", "saveDownload"])
    $(id).addEventListener("change", updateCapNote);
  $("useStream").addEventListener("click", () => {
    $("saveStream").checked = true;
    updateCapNote();
    $("saveStream").focus();
  });
  $("convert").addEventListener("click", () => convert());
  $("cancel").addEventListener("click", cancel);
  startCutEditing();
  setLayout(state.layout, { fresh: true });
  engine().catch(() => {}); // a failure is told when converting
}

start();
