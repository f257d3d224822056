// The files: the source (its first bytes, for the preview), the layout file or schema (its bytes,
// the ones converted), the skip count and the letters' code page.
"use strict";

// Each choice is read in full before it is taken: a newer choice of the same input wins over an
// older one still being read.
const chosen = { source: 0, layout: 0 };

// A file input forgets its selection once read, so that choosing the same file again, after an
// edit on disk, is a change again.
function takeFile(input) {
  const file = input.files[0] || null;
  input.value = "";
  return file;
}

const fileFacts = (file) => ({ name: file.name, size: file.size, lastModified: file.lastModified });

async function chooseSource() {
  const file = takeFile($("source"));
  if (!file)
    return;
  const ticket = ++chosen.source;
  clearResult();
  let head = null;
  try {
    head = new Uint8Array(await file.slice(0, previewBytes).arrayBuffer());
  } catch (e) {
    head = null;
  }
  if (ticket !== chosen.source)
    return;
  state.source = head ? file : null;
  state.sourceHead = head;
  $("sourceChosen").textContent = head ? `Chosen: ${file.name}, ${size(file.size)}.` :
    `${file.name} could not be read: choose it again.`;
  $("suggestions").hidden = true;
  chooseLetters();
}

// The bytes of a layout file as far as the program reads them: all of it, or, when it is larger
// than the page holds, up to the end of the line of its 255th width or up to a Ctrl-Z. Returns
// {bytes, dropped}: dropped counts the bytes left after the 255th width's line (which may hold
// widths), 0 when none are; null when neither end lies in what the page holds.
async function readLayoutFile(file) {
  const bytes = new Uint8Array(await file.slice(0, Math.min(file.size, layoutHoldCap)).arrayBuffer());
  if (file.size <= layoutHoldCap)
    return { bytes, dropped: 0 };
  const lines = textLines(bytes, Infinity, false);
  let widths = 0;
  for (const { from, to, cut } of lines) {
    if (cut)
      break;
    if (to > from && bytes[from] !== 0x3b && ++widths === maximumFields) {
      const kept = bytes.slice(0, bytes.indexOf(0x0a, to) + 1);
      return { bytes: kept, dropped: file.size - kept.length };
    }
  }
  const stop = bytes.indexOf(0x1a);
  return stop >= 0 ? { bytes: bytes.slice(0, stop + 1), dropped: 0 } : null;
}

async function chooseLayout() {
  const file = takeFile($("layout"));
  if (!file)
    return;
  const ticket = ++chosen.layout;
  clearResult();
  setReading(file.name);
  let read = null;
  let problem = "";
  try {
    read = await readLayoutFile(file);
    if (!read)
      problem = `${file.name} is not used: its first ${layoutHoldCap / (1024 * 1024)} MiB hold neither ${maximumFields} widths nor the end of the layout, and the page holds no more of a layout file. Choose a layout file of one width per line.`;
  } catch (e) {
    problem = `${file.name} could not be read: choose it again.`;
  }
  if (ticket !== chosen.layout)
    return;
  setReading("");
  state.schema = null;
  $("schemaChoice").hidden = true;
  if (problem)
    refuseLayout(problem);
  else if (schemaLayout(read.bytes)) {
    state.schema = { bytes: read.bytes, file: fileFacts(file) };
    $("schemaBase").value = "auto";
    applySchema(true);
  } else {
    takeLayout(read.bytes, { ...fileFacts(file), dropped: read.dropped });
  }
}

// While a layout file is read, the box and the cut tools take no edit: the file's bytes would
// replace it when the read ends.
function setReading(name) {
  state.layoutReading = name;
  $("layoutText").readOnly = !!name;
  updateConvert();
  updateHistoryButtons();
}

// A layout that cannot be used: nothing converts until another is chosen or typed. fresh: a new
// choice (the undo steps are forgotten); else the layout before is an undo step.
function refuseLayout(reason, fresh = true) {
  state.layoutFile = null;
  setLayout(new Uint8Array(0), fresh ? { fresh: true } : { record: "cut" });
  state.layoutRefused = reason;
  updateConvert();
  $("layoutOrigin").textContent = reason;
}

function takeLayout(bytes, file) {
  state.layoutFile = file;
  state.layoutRefused = "";
  state.layoutEdited = false;
  setLayout(bytes, { fresh: true });
  showLayoutOrigin();
}

// The chosen schema as the layout, its starts counted as the base choice says: "auto" is csvkit's
// rule (1-based when the first row's start is 1), and the choice shows what that guess is. fresh:
// the schema was just chosen; else the base changed, and the layout before (with its edits) is an
// undo step.
function applySchema(fresh) {
  if (state.run)
    return;
  const { bytes, file } = state.schema;
  const choice = $("schemaBase").value;
  const schema = schemaLayout(bytes, choice);
  const guessed = schemaLayout(bytes, "auto");
  $("schemaGuess").textContent = guessed.problem ? "as csvkit counts them" : `as csvkit counts them: from ${guessed.guess} (the first row's start is ${guessed.guess === 1 ? "" : "not "}1)`;
  $("schemaChoice").hidden = false;
  if (schema.problem) {
    refuseLayout(`${file.name} looks like a schema (column,start,length) but is not used: line ${schema.line}: ${schema.problem}.`, fresh);
    return;
  }
  // The widths made from the schema are the layout, as if typed.
  if (fresh)
    takeLayout(schema.bytes, file);
  else {
    state.layoutFile = file;
    setLayout(schema.bytes, { record: "cut" });
  }
  state.layoutEdited = true;
  $("layoutOrigin").textContent = `${file.name} is a schema (column,start,length, starts counted from ${schema.base}${choice === "auto" ? ", as csvkit counts them" : ""}): it became the widths above, named after its columns, with a filler field “(gap)” for each gap, each name the schema's bytes.`;
}

function skipCount() {
  const text = new TextEncoder().encode($("skip").value);
  return Math.max(0, readInteger(text, 0, text.length).value);
}

function editSkip() {
  clearResult();
  renderPreview();
}

// The letters' code page: the one chosen, or the sample's guess (UTF-8 where it decodes whole,
// else Windows-1252), told in the choice.
function chooseLetters() {
  const choice = $("letters").value;
  const guess = state.sourceHead ? guessLetters(state.sourceHead, state.source.size <= state.sourceHead.length) : "utf-8";
  $("lettersGuess").textContent = state.sourceHead ? `As guessed from the sample: ${letterSets[guess]}` : "As guessed from the sample";
  state.letterSet = choice === "auto" ? guess : choice;
  $("lettersNote").textContent = state.sourceHead
    ? `Shown as ${letterSets[state.letterSet]}` + (guess === "utf-8" ? " (the sample decodes as UTF-8)." : " (the sample is not UTF-8).") +
      " This changes only how letters look: widths count bytes, and the CSV holds the source's bytes as they are."
    : "";
  renderPreview();
}
