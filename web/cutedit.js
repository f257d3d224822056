// The cut editor: the layout's bytes are the truth, and the layout box and the preview are views
// of them. A cut added, moved or removed in the preview, or a line typed in the box, changes only
// the lines it touches; the other lines keep their bytes (line ends, control bytes, letters in
// any code page). Cut edits and typing can be undone and redone.
"use strict";

// How many edits can be undone: each step keeps the layout's bytes, and a layout file may hold up
// to 16 MiB, so the steps kept also hold at most 128 MiB (eight steps of the largest layout), which
// the renderer can spare beside a run.
const historySteps = 100;
const historyBytes = 128 * 1024 * 1024;

// The layout set to `bytes`. how: {record: "cut" | "typing" (an undo step before it; a run of
// typing is one step), fresh (a new layout: the steps are forgotten), focus (the cut to focus)}.
function setLayout(bytes, how = {}) {
  const history = state.history;
  if (how.fresh) {
    history.undo = [];
    history.redo = [];
  } else if (how.record && (how.record !== "typing" || history.last !== "typing")) {
    history.undo.push(state.layout);
    history.undo.splice(0, history.undo.length - historySteps);
    let held = history.undo.reduce((n, step) => n + step.length, 0);
    while (held > historyBytes)
      held -= history.undo.shift().length;
    history.redo = [];
  }
  history.last = how.record || "";
  state.layout = bytes;
  // Typed text stays as typed (the caret in place, a sign half typed left alone) unless it holds
  // a letter the box would hide: its lines read back as the same bytes.
  if (!how.typed)
    showLayoutText(bytes);
  if (!how.fresh) {
    state.layoutRefused = "";
    state.layoutEdited = true;
    showLayoutOrigin();
  }
  if (how.focus !== undefined)
    state.cutFocus = { field: how.focus, wanted: true };
  else if (document.activeElement && document.activeElement.closest("#cuts"))
    state.cutFocus.wanted = true; // the focused handle is drawn again: the focus stays on it
  clearResult();
  renderPreview();
  updateHistoryButtons();
}

function showLayoutOrigin() {
  const file = state.layoutFile;
  if (state.schema && file) {
    $("layoutOrigin").textContent = `The conversion uses the widths made from the schema ${state.schema.file.name}, with the lines edited here.`;
    return;
  }
  $("layoutOrigin").textContent = !file
    ? "The conversion uses the layout above, as the UTF-8 bytes of what was typed."
    : `The conversion uses the bytes of ${file.name} as they were when it was chosen` +
      (state.layoutEdited ? ", with the lines edited here; every other line keeps its bytes." : ". After a change of the file on disk, choose it again.") +
      " Bytes the box cannot hold as text show as signs in angle brackets (⟨CR⟩ a carriage return that ends no line, ⟨NUL⟩, ⟨SUB⟩ a Ctrl-Z, ⟨E9⟩ a byte that is no UTF-8) and are kept." +
      (file.dropped ? ` Of ${file.name}, the page holds the first ${size(file.size - file.dropped)}, through the line of its ${maximumFields}th width: ` +
        `the ${size(file.dropped)} after it, which the program does not read, are not held, not converted and not saved, and no width is removed (one fewer would bring a width of theirs in).` : "");
}

// The box shows the layout through the line of its 255th width; the lines after it, which the
// program does not read, are held as they are and told under the box (state.tailAt: where they
// start in the layout's bytes).
function showLayoutText(bytes) {
  state.tailAt = layoutTailAt(bytes);
  const view = layoutRows(bytes.subarray(0, state.tailAt)).map((r) => rowText(r.bytes)).join("\n");
  if ($("layoutText").value !== view)
    $("layoutText").value = view;
  const tail = bytes.length - state.tailAt;
  $("layoutTail").hidden = tail === 0;
  $("layoutTail").textContent = tail ? `After these lines the layout holds ${size(tail)} more, after its ${maximumFields}th width: the program does not read them, and they are kept as they are.` : "";
}

// The box's text typed: the lines that changed replace theirs, the rest keep their bytes (and the
// lines after the box's, their place).
function typeLayout() {
  const text = $("layoutText").value;
  const { rows, tail } = headRows(state.layout, state.tailAt);
  const bytes = joinHead(retypeRows(rows, text), tail);
  state.tailAt = bytes.length - tail.length;
  setLayout(bytes, { record: "typing", typed: !hiddenLetters.test(text.replace(/[\t\n]/g, "")) });
}

// The layout with a cut at byte boundary b: the field that holds b split in two (the first part
// keeps the name), or a field added after the last one. {bytes} or {refused: why}.
function withCut(bytes, b) {
  const { fields } = parseLayout(bytes);
  if (fields.length >= maximumFields)
    return { refused: `the layout holds ${maximumFields} widths, the most the program reads` };
  const { rows, tail } = headRows(bytes);
  const i = fields.findIndex((f) => f.width > 0 && f.from < b && b < f.to);
  if (i >= 0) {
    // Widths count from where the field starts (its offset, which a negative width before it
    // makes lower than the first byte it holds), not from the first byte it holds.
    const field = fields[i];
    setRowWidth(rows, field.line - 1, (b - field.offset) | 0);
    insertRow(rows, field.line - 1, new TextEncoder().encode(String(field.to - b)));
    return { bytes: joinHead(rows, tail), field: i };
  }
  const end = fields.reduce((e, f) => (e + f.width) | 0, 0);
  if (b > end && fields.every((f) => f.to <= end)) {
    appendRow(rows, new TextEncoder().encode(String(b - end)));
    return { bytes: joinHead(rows, tail), field: fields.length };
  }
  return { refused: "give a byte position inside a field of bytes, or past the last field" };
}

// The layout with the cut at the end of field i moved to boundary b: the field grows or shrinks
// by as much as the next one (when it starts there) shrinks or grows; each keeps a byte at least.
function withCutMoved(bytes, i, b) {
  const { fields } = parseLayout(bytes);
  const field = fields[i];
  const next = fields[i + 1];
  const joined = next && next.width > 0 && next.from === field.to;
  let to = Math.max(field.from + 1, b);
  if (joined)
    to = Math.min(to, next.to - 1);
  if (to === field.to)
    return { refused: "" };
  const { rows, tail } = headRows(bytes);
  // As in withCut, a width counts from the field's offset; the next field ends where it ended.
  setRowWidth(rows, field.line - 1, (to - field.offset) | 0);
  if (joined)
    setRowWidth(rows, next.line - 1, (next.offset + next.width - to) | 0);
  return { bytes: joinHead(rows, tail), field: i };
}

// The layout without the cut at the end of field i: the next field (when it starts there) joins
// it, under field i's name, or the next one's when field i has none; the last cut removes the
// last field. `field` is the cut to focus then: the one after, else the one before.
function withoutCut(bytes, i) {
  if (widthsPastLimit(bytes) || (state.layoutFile && state.layoutFile.dropped))
    return { refused: `lines after the ${maximumFields}th width hold widths the program does not read, and one width fewer would bring the next one in; edit the box's text instead` };
  const { fields } = parseLayout(bytes);
  const field = fields[i];
  const next = fields[i + 1];
  const { rows, tail } = headRows(bytes);
  if (next && next.width > 0 && next.from === field.to) {
    setRowWidth(rows, field.line - 1, field.width + next.width);
    if (!field.name && next.name) {
      const nextRow = rows[next.line - 1].bytes;
      const width = new TextEncoder().encode(String(field.width + next.width));
      rows[field.line - 1].bytes = concatBytes(width, nextRow.subarray(readInteger(nextRow, 0, nextRow.length).end));
    }
    removeRow(rows, next.line - 1);
    return { bytes: joinHead(rows, tail), field: i };
  }
  if (next)
    return { refused: "the next field does not start at this cut" };
  removeRow(rows, field.line - 1);
  return { bytes: joinHead(rows, tail), field: i - 1 };
}

// Makes a cut edit an undo step, or tells why it is not made. Returns whether it was made.
function editCuts(result, focus = true) {
  if (state.layoutReading)
    result = { refused: `${state.layoutReading} is being read, and its bytes will be the layout` };
  if (!result.bytes) {
    if (result.refused)
      $("cutNote").textContent = `No change: ${result.refused}.`;
    return false;
  }
  setLayout(result.bytes, { record: "cut", focus: focus ? result.field : undefined });
  return true;
}

function undoCut(back) {
  const history = state.history;
  const from = back ? history.undo : history.redo;
  if (!from.length || state.layoutReading)
    return;
  (back ? history.redo : history.undo).push(state.layout);
  const bytes = from.pop();
  const redo = history.redo;
  // From the preview, the focus goes back to the cut (or its neighbour) once drawn again.
  if (document.activeElement && document.activeElement.closest("#cutsPane"))
    state.cutFocus.wanted = true;
  setLayout(bytes, { record: "" });
  history.redo = redo;
  $("cutNote").textContent = back ? "The last edit of the layout was undone." : "The edit was made again.";
  updateHistoryButtons();
}

function updateHistoryButtons() {
  const off = !!state.run || !!state.layoutReading;
  $("undoCut").disabled = off || state.history.undo.length === 0;
  $("redoCut").disabled = off || state.history.redo.length === 0;
}

// The byte boundary nearest to a point over the ruler or the text of a line.
function boundaryAt(text, clientX) {
  return Math.max(0, Math.round((clientX - text.getBoundingClientRect().left) / columnWidth()));
}

// One byte column's width in CSS pixels: the ruler's width over its columns.
function columnWidth() {
  const ruler = $("cuts").querySelector(".ruler .text");
  const columns = ruler ? ruler.textContent.split("\n")[1].length : 1;
  return ruler ? ruler.getBoundingClientRect().width / Math.max(columns, 1) : 8;
}

// What a field is, in words: shown under the preview when its box is tapped or clicked, or its
// cut's handle focused, so that it is reachable without a tooltip.
function showFieldInfo(i) {
  const field = parseLayout(state.layout).fields[i];
  if (!field)
    return;
  $("fieldInfo").textContent = `Field ${i + 1}, ${heading(field, i)}: ` +
    (field.to > field.from ? `bytes ${field.from + 1} to ${field.to}` : "no bytes") +
    `, width ${field.width}, layout line ${field.line}.`;
}
