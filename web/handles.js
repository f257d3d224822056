// The cuts' handles in the preview, and the ways of setting cuts: a click on the ruler or the text
// adds one, a handle is dragged or keyed (one tab stop for all of them, the arrow keys up and down
// between them), Delete removes one, the byte typed in "Add a cut after byte", and the cuts the
// sample suggests.
"use strict";

// A handle is a target of 24 by 24 CSS pixels (WCAG 2.2's target size): handles closer than that
// stack in rows, each with a stem down to its cut.
const handleSize = 24;

function renderHandles(fields, columns) {
  const handles = element("div", "handles");
  const text = element("span", "text");
  text.style.width = `${columns}ch`;
  text.setAttribute("role", "group");
  text.setAttribute("aria-label", "Cuts");
  handles.append(element("span", "number", ""), text);
  const ch = columnWidth();
  const cuts = fields.map((field, i) => ({ field, i })).filter(({ field }) => field.width > 0)
    .sort((a, b) => a.field.to - b.field.to || a.i - b.i);
  // The first cut past the bytes shown has a handle at the right edge, so that every cut can be
  // reached: moved left into view, or deleted, the next one takes its place.
  const past = cuts.find(({ field }) => field.to > columns);
  const placed = cuts.filter(({ field }) => field.to <= columns).concat(past ? [past] : []);
  const rowEnds = [];
  for (const { field, i } of placed) {
    const left = Math.min(field.to, columns) * ch - handleSize / 2;
    let row = rowEnds.findIndex((end) => end <= left);
    if (row < 0)
      row = rowEnds.push(0) - 1;
    rowEnds[row] = left + handleSize;
    text.append(cutHandle(field, i, row, columns));
  }
  const rows = Math.max(1, rowEnds.length);
  text.style.height = `${rows * handleSize}px`;
  for (const handle of text.children)
    handle.style.setProperty("--drop", `${(rows - 1 - Number(handle.dataset.row)) * handleSize}px`);
  return handles;
}

function cutHandle(field, i, row, columns) {
  const handle = element("button", "cutHandle");
  handle.type = "button";
  handle.dataset.field = String(i);
  handle.dataset.row = String(row);
  handle.tabIndex = -1;
  handle.style.left = `${Math.min(field.to, columns)}ch`;
  handle.style.top = `${row * handleSize}px`;
  handle.setAttribute("aria-label", `Cut after byte ${field.to}${field.to > columns ? `, past the ${columns} bytes shown` : ""}, the end of ${heading(field, i)}`);
  handle.setAttribute("aria-describedby", "cutHelp");
  handle.title = `Cut after byte ${field.to} (end of ${heading(field, i)}): drag it, or use the arrow keys; Delete removes it`;
  return handle;
}

const handleList = () => Array.from(document.querySelectorAll("#cuts .cutHandle"));

// One handle is the cuts' tab stop (the one last focused, else the first); after an edit the cut
// edited keeps the focus, or its neighbour when it is gone, or the preview when no cut is left.
function restoreCutFocus() {
  const handles = handleList();
  const wanted = state.cutFocus;
  let current = handles.find((h) => Number(h.dataset.field) === wanted.field);
  if (!current && wanted.wanted)
    current = handles.filter((h) => Number(h.dataset.field) < wanted.field).pop() || handles[0];
  for (const handle of handles)
    handle.tabIndex = handle === (current || handles[0]) ? 0 : -1;
  if (wanted.wanted) {
    wanted.wanted = false;
    (current || $("cutsPane")).focus();
  }
}

function onHandleKey(event, handle) {
  const i = Number(handle.dataset.field);
  const handles = handleList();
  const at = handles.indexOf(handle);
  const step = event.shiftKey ? 10 : 1;
  const go = { ArrowUp: at - 1, ArrowDown: at + 1, Home: 0, End: handles.length - 1 }[event.key];
  if (go !== undefined) {
    const target = handles[Math.max(0, Math.min(handles.length - 1, go))];
    state.cutFocus = { field: Number(target.dataset.field), wanted: true };
    restoreCutFocus();
  } else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
    const field = parseLayout(state.layout).fields[i];
    editCuts(withCutMoved(state.layout, i, field.to + (event.key === "ArrowLeft" ? -step : step)));
  } else if (event.key === "Delete" || event.key === "Backspace") {
    editCuts(withoutCut(state.layout, i));
  } else {
    return;
  }
  event.preventDefault();
}

// Ctrl+Z undoes and Ctrl+Y (or Ctrl+Shift+Z) redoes an edit of the layout, in the preview and the
// cut tools (the box and the byte field keep their own undo).
function onUndoKey(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || state.run || event.target.matches("input[type=text], textarea"))
    return;
  const key = event.key.toLowerCase();
  if (key === "z" || key === "y") {
    undoCut(key === "z" && !event.shiftKey);
    event.preventDefault();
  }
}

function startDragging(cuts) {
  let drag = null;
  cuts.addEventListener("pointerdown", (event) => {
    const handle = event.target.closest(".cutHandle");
    if (!handle || state.run)
      return;
    drag = { handle, field: Number(handle.dataset.field) };
    handle.setPointerCapture(event.pointerId);
    event.preventDefault();
    handle.focus();
  });
  cuts.addEventListener("pointermove", (event) => {
    if (!drag)
      return;
    drag.to = boundaryAt(drag.handle.parentElement, event.clientX);
    drag.handle.style.left = `${drag.to}ch`;
  });
  const endDrag = () => {
    const ended = drag;
    drag = null;
    if (ended && ended.to !== undefined)
      editCuts(withCutMoved(state.layout, ended.field, ended.to));
  };
  cuts.addEventListener("pointerup", endDrag);
  cuts.addEventListener("pointercancel", endDrag);
}

function startCutEditing() {
  const cuts = $("cuts");
  cuts.addEventListener("focusin", (event) => {
    const handle = event.target.closest(".cutHandle");
    if (!handle)
      return;
    state.cutFocus = { field: Number(handle.dataset.field), wanted: false };
    restoreCutFocus();
    showFieldInfo(Number(handle.dataset.field));
  });
  cuts.addEventListener("click", (event) => {
    const box = event.target.closest(".cut");
    if (box)
      showFieldInfo(Number(box.dataset.field) - 1);
    if (state.run || event.target.closest(".cutHandle") || box)
      return;
    const text = event.target.closest(".ruler .text, .line .text, .handles .text");
    if (text)
      editCuts(withCut(state.layout, boundaryAt(text, event.clientX)), false);
  });
  startDragging(cuts);
  cuts.addEventListener("keydown", (event) => {
    const handle = event.target.closest(".cutHandle");
    if (handle && !state.run)
      onHandleKey(event, handle);
  });
  for (const id of ["cutsPane", "cutTools"])
    $(id).addEventListener("keydown", onUndoKey);
  $("addCut").addEventListener("click", addTypedCut);
  $("cutAt").addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      addTypedCut();
    }
  });
  $("undoCut").addEventListener("click", () => undoCut(true));
  $("redoCut").addEventListener("click", () => undoCut(false));
  $("saveLayout").addEventListener("click", saveLayout);
  startSuggestions();
}

function addTypedCut() {
  const text = new TextEncoder().encode($("cutAt").value);
  const b = readInteger(text, 0, text.length).value;
  const result = b > 0 ? withCut(state.layout, b) : { refused: "give a byte position inside a field of bytes, or past the last field" };
  if (editCuts(result, false))
    $("cutNote").textContent = `A cut after byte ${b} was added.`;
}

// The layout's bytes as a file: the ones the conversion reads.
function saveLayout() {
  const link = element("a");
  link.href = URL.createObjectURL(new Blob([state.layout], { type: "text/plain" }));
  const base = state.layoutFile ? state.layoutFile.name.replace(/\.[^.]*$/, "") :
    state.source ? state.source.name.replace(/\.[^.]*$/, "") : "layout";
  link.download = `${base || "layout"}.layout`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// ---------------------------------------------------------------- suggested cuts

// The sample's lines that are converted: the preview's bytes after the skipped lines, whole lines
// only.
function sampleLines() {
  const view = previewView();
  return textLines(view.bytes, 4000, view.whole).slice(view.skip).filter((l) => !l.cut)
    .map((l) => view.bytes.subarray(l.from, l.to));
}

// The cuts the sample suggests, offered as a list to keep or drop; nothing changes unasked.
function suggest() {
  if (!state.sourceHead) {
    $("cutNote").textContent = "Choose a source file first: the cuts are suggested from its first lines.";
    return;
  }
  const lines = sampleLines();
  const { cuts, end } = suggestCuts(lines);
  const { fields, reach } = parseLayout(state.layout);
  const present = new Set(fields.map((f) => f.to));
  const offered = cuts.filter((c) => !present.has(c)).map((c) => ({ at: c, end: false }));
  if (end > reach && !present.has(end))
    offered.push({ at: end, end: true });
  const list = $("suggestList");
  list.replaceChildren(...offered.map(({ at, end: last }) => {
    const choice = element("div", "choice");
    const box = element("input");
    Object.assign(box, { type: "checkbox", checked: true, value: String(at), id: `suggested${at}` });
    box.dataset.end = String(last);
    const label = element("label", "", last ? `Cut after byte ${at}, the end of the longest line` : `Cut after byte ${at}`);
    label.htmlFor = box.id;
    choice.append(box, " ", label);
    return choice;
  }));
  const already = cuts.length - cuts.filter((c) => !present.has(c)).length;
  $("suggestNote").textContent = offered.length
    ? `From ${lines.length} line${lines.length === 1 ? "" : "s"} of the sample: where text starts again after a column of spaces in at least 90 % of them` +
      (already ? ` (${already} more ${already === 1 ? "is a cut" : "are cuts"} already)` : "") + ". Uncheck the ones to drop, then add the others."
    : `The sample's ${lines.length} lines suggest no cut that the layout does not have.`;
  $("suggestions").hidden = false;
  $("keepSuggestions").disabled = offered.length === 0;
  renderPreview();
}

function keepSuggestions() {
  if (state.run)
    return;
  let bytes = state.layout;
  const chosen = Array.from($("suggestList").querySelectorAll("input:checked"), (box) => Number(box.value)).sort((a, b) => a - b);
  let added = 0;
  for (const at of chosen) {
    const result = withCut(bytes, at);
    if (result.bytes) {
      bytes = result.bytes;
      added++;
    }
  }
  $("suggestions").hidden = true;
  if (added)
    setLayout(bytes, { record: "cut" });
  else
    renderPreview();
  $("cutNote").textContent = `${added} suggested cut${added === 1 ? " was" : "s were"} added` + (added < chosen.length ? `; ${chosen.length - added} could not be.` : ".");
}

function startSuggestions() {
  $("suggestCuts").addEventListener("click", suggest);
  $("keepSuggestions").addEventListener("click", keepSuggestions);
  $("dropSuggestions").addEventListener("click", () => {
    $("suggestions").hidden = true;
    $("cutNote").textContent = "The suggested cuts were dropped.";
    renderPreview();
  });
  $("suggestList").addEventListener("change", renderPreview);
}
