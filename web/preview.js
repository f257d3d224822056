// The preview: the first lines of the source under a byte ruler, each field shaded and named, the
// cuts' handles, and the first records as a table. Drawn again from the layout's bytes and the
// skip count after every change (renderPreview).
"use strict";

// A byte shown by a sign of the page's own: its two hex digits one over the other in one column
// (no font has signs for every control byte), named for a screen reader ("NUL", "byte F2").
function byteSign(piece) {
  const sign = element("span", piece.byte < 0x80 ? "byte control" : "byte high");
  if (piece.split)
    sign.classList.add("split");
  const name = byteName(piece);
  sign.setAttribute("role", "img");
  sign.setAttribute("aria-label", name);
  sign.title = piece.split ? `${name}: byte 0x${hexDigits(piece.byte)} of a letter the cut splits` : `${name}: byte 0x${hexDigits(piece.byte)}`;
  const digits = hexDigits(piece.byte);
  sign.append(element("span", "", digits[0]), element("span", "", digits[1]));
  return sign;
}

// Appends bytes from..to of line to an element, as the chosen letters show them: printable ASCII
// as it is, a letter as the letter (as wide as its bytes when `columns`, so that the preview keeps
// one column a byte), every other byte as its sign.
function appendBytes(target, line, from = 0, to = line.length, columns = false) {
  for (const piece of lineGlyphs(line, from, to, state.letterSet)) {
    if (piece.text !== undefined) {
      target.append(piece.text);
    } else if (piece.letter === undefined) {
      target.append(byteSign(piece));
    } else if (!columns) {
      target.append(piece.letter);
    } else {
      const sign = element("span", "letter", piece.letter);
      sign.style.width = `${piece.size}ch`;
      sign.title = `${piece.letter}: U+${piece.letter.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}, ${piece.size} byte${piece.size === 1 ? "" : "s"}`;
      target.append(sign);
    }
  }
}

// Whether the sample is UTF-8 text with letters of more than one byte: it decodes as UTF-8 as a
// whole and holds a byte past ASCII. One valid sequence in a binary file is not enough.
function holdsMultibyteUtf8(bytes, whole) {
  return bytes.some((b) => b >= 0x80) && guessLetters(bytes, whole) === "utf-8";
}

function renderFieldsTable(fields) {
  const body = $("fields").tBodies[0];
  body.replaceChildren();
  fields.forEach((field, i) => {
    const row = element("tr");
    row.append(element("th", "", String(i + 1)), element("td", "", heading(field, i)),
      element("td", "", String(field.width) + (field.hasNumber ? "" : " (no number)")),
      element("td", "", field.to > field.from ? `${field.from + 1}–${field.to}` : field.width < 0 ? `none; the next field starts ${-field.width} back` : "none"),
      element("td", "", String(field.line)));
    row.firstChild.scope = "row";
    body.append(row);
  });
  const head = element("tr");
  head.append(element("th", "", "Line"));
  fields.forEach((field, i) => {
    const th = element("th", "", heading(field, i));
    th.scope = "col";
    head.append(th);
  });
  $("records").tHead.replaceChildren(head);
  $("records").tBodies[0].replaceChildren();
}

// A pane is a tab stop (to scroll it by keyboard) only once it holds something.
const tabStop = (pane, on) => (on ? pane.setAttribute("tabindex", "0") : pane.removeAttribute("tabindex"));

function renderPreview() {
  const { fields } = parseLayout(state.layout);
  $("cuts").replaceChildren();
  renderFieldsTable(fields);
  const warnings = previewWarnings(fields);
  showWarnings(warnings);
  updateConvert();
  if (!state.sourceHead) {
    $("previewNote").textContent = "Choose a source file to see its first lines here." +
      (fields.length ? ` The layout has ${fields.length} field${fields.length > 1 ? "s" : ""}.` : "");
    $("utf8Note").hidden = true;
    $("splitNote").hidden = true;
    tabStop($("cutsPane"), false);
    tabStop($("recordsPane"), false);
    return;
  }
  const view = previewView();
  const lines = textLines(view.bytes, previewLines, view.whole);
  tabStop($("cutsPane"), true);
  const longest = lines.reduce((m, l) => Math.max(m, l.to - l.from), 0);
  const columns = Math.min(previewColumns, Math.max(longest, ...fields.map((f) => Math.max(f.to, f.offset)), 1));
  showPreviewNotes(view, lines, fields, longest);
  const top = element("div", "cutsHead");
  $("cuts").append(top);
  top.append(renderRuler(columns));
  top.append(renderHandles(fields, columns));
  top.append(...renderBands(fields, columns));
  const records = renderLines(view, lines, fields, columns, warnings);
  tabStop($("recordsPane"), records > 0);
  restoreCutFocus();
}

// The bytes the preview shows: the source's first ones, or, where the skip passes every line
// shown, the lines after it (found by findSkipView).
function previewView() {
  const view = { bytes: state.sourceHead, whole: state.source.size <= state.sourceHead.length, skip: skipCount(), firstLine: 0 };
  const skip = view.skip;
  if (skip > 0 && textLines(view.bytes, previewLines, view.whole).length <= skip &&
      (!view.whole || textLines(view.bytes, Infinity, true).length > skip)) {
    const found = state.skipView;
    if (found && found.skip === skip && found.source === state.source) {
      if (found.bytes)
        return { bytes: found.bytes, whole: found.whole, skip: 0, firstLine: skip };
    } else {
      findSkipView(skip);
    }
  }
  return view;
}

function showPreviewNotes(view, lines, fields, longest) {
  const utf8 = state.letterSet === "utf-8";
  $("utf8Note").hidden = !utf8 || !holdsMultibyteUtf8(view.bytes, view.whole);
  const split = utf8 ? splitLetters(view.bytes, lines, fields) : null;
  $("splitNote").hidden = !split;
  if (split)
    $("splitNote").textContent = `Read as UTF-8, a letter lies across a cut on ${split.lines} line${split.lines === 1 ? "" : "s"} shown ` +
      `(first: line ${view.firstLine + split.first + 1}, the cut after byte ${split.cut}): its bytes are shown marked, and the CSV keeps them as they are, split between the fields.`;
  const skippedShown = Math.min(view.skip, lines.length);
  const count = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;
  $("previewNote").textContent = (view.firstLine
    ? `Lines 1 to ${view.firstLine} of ${state.source.name} are skipped (${count(view.firstLine, "line")}); shown: the ${count(lines.length, "line")} after them`
    : lines.length ? `The first ${count(lines.length, "line")} of ${state.source.name}` : `${state.source.name} has no line to show`) +
    (skippedShown ? `, of which ${skippedShown} skipped` : "") +
    `; ${count(fields.length, "field")}. Positions count bytes from 1.` +
    (longest > previewColumns ? ` Only the first ${previewColumns} bytes of each line are shown.` : "");
}

// Where a cut falls inside a UTF-8 letter, in the lines shown: how many lines, the first one's
// index and its cut.
function splitLetters(bytes, lines, fields) {
  const cuts = [...new Set(fields.filter((f) => f.from > 0).map((f) => f.from))];
  let found = null;
  lines.forEach((span, n) => {
    const line = bytes.subarray(span.from, span.to);
    const cut = cuts.find((c) => c < line.length && (letterAtCut(line, c)));
    if (cut === undefined)
      return;
    found = found || { lines: 0, first: n, cut };
    found.lines++;
  });
  return found;
}

const letterAtCut = (line, c) => {
  const letter = letterAt(line, c);
  return letter && letter.start < c;
};

// The ruler: every tenth position numbered, every position's last digit.
function renderRuler(columns) {
  const tens = new Array(columns).fill(" ");
  for (let c = 10; c <= columns; c += 10) {
    const label = String(c);
    for (let k = 0; k < label.length; k++)
      tens[c - label.length + k] = label[k];
  }
  const ruler = element("div", "ruler");
  ruler.setAttribute("aria-hidden", "true");
  const text = element("span", "text", tens.join("") + "\n" + Array.from({ length: columns }, (_, c) => String((c + 1) % 10)).join(""));
  ruler.append(element("span", "number", ""), text);
  // The suggested cuts still checked, as dashed marks (handles.js, suggest).
  if (!$("suggestions").hidden)
    for (const box of $("suggestList").querySelectorAll("input:checked")) {
      const mark = element("span", "suggested");
      mark.style.left = `${Number(box.value)}ch`;
      text.append(mark);
    }
  return ruler;
}

// The fields over the ruler: those with bytes on rows of their own where they overlap, and a row
// of markers for zero and negative widths. A field too narrow for its name is labelled by its
// number (the fields' table is the legend).
function renderBands(fields, columns) {
  const rows = [];
  const markerRows = [];
  // Boxes go on the first row where they overlap nothing; a marker's label counts as its extent.
  const put = (list, box, from, end) => {
    let row = list.find((r) => r.end <= from);
    if (!row) {
      row = { end: 0, boxes: [] };
      list.push(row);
    }
    row.end = end;
    row.boxes.push(box);
  };
  fields.forEach((field, i) => {
    const box = fieldBox(field, i, columns);
    if (box && field.to > field.from)
      put(rows, box.box, field.from, field.to);
    else if (box)
      put(markerRows, box.box, box.from, box.end);
  });
  return rows.concat(markerRows).map((row) => {
    const band = element("div", markerRows.includes(row) ? "band markers" : "band");
    const text = element("span", "text");
    text.append(...row.boxes);
    band.append(element("span", "number", ""), text);
    return band;
  });
}

function fieldBox(field, i, columns) {
  const box = element("span", `cut f${i % shades}`);
  Object.assign(box.dataset, { field: String(i + 1), from: String(field.from), to: String(field.to), width: String(field.width), name: heading(field, i) });
  const place = (from, to, label) => {
    box.style.left = `${from}ch`;
    box.style.width = `${Math.max(0, to - from)}ch`;
    const narrow = to - from > 0 && label.length > to - from;
    box.append(element("span", "label", narrow ? box.dataset.field : label));
    if (narrow)
      box.classList.add("narrow");
  };
  if (field.to > field.from && field.from < columns) {
    box.title = `${heading(field, i)}: bytes ${field.from + 1}–${field.to} (width ${field.width})`;
    place(field.from, Math.min(field.to, columns), heading(field, i));
    return { box };
  }
  if (field.to > field.from)
    return null;
  const at = Math.min(Math.max(0, field.offset), columns);
  const negative = field.width < 0;
  const from = negative ? Math.min(Math.max(0, field.offset + field.width), columns) : at;
  const label = negative ? `◂${-field.width} ${heading(field, i)}` : `${heading(field, i)} (0)`;
  box.classList.add(negative ? "negative" : "zero");
  box.title = negative ? `${heading(field, i)}: width ${field.width}, an empty field; the next field starts ${-field.width} bytes back`
    : `${heading(field, i)}: width 0, an empty field`;
  place(from, at, label);
  return { box, from, end: Math.max(at, from + Math.ceil(label.length * 0.8) + 1) };
}

// The lines shaded by field, and the first records beside them. Returns how many records.
function renderLines(view, lines, fields, columns, warnings) {
  // Which field shades each position: the first one that holds it.
  const cover = new Array(columns).fill(-1);
  fields.forEach((field, i) => {
    for (let c = field.from; c < Math.min(field.to, columns); c++)
      if (cover[c] < 0)
        cover[c] = i;
  });
  const made = { records: 0, stopped: false };
  lines.forEach((span, n) => {
    const line = view.bytes.subarray(span.from, span.to);
    const number = view.firstLine + n + 1;
    $("cuts").append(renderLine(line, span, number, n < view.skip, cover, fields, columns));
    if (n < view.skip || line.length === 0 || made.records >= previewRecords || made.stopped || span.cut)
      return;
    made.stopped = renderRecord(line, number, fields, warnings);
    made.records++;
  });
  return made.records;
}

function renderLine(line, span, number, skipped, cover, fields, columns) {
  const row = element("div", "line");
  row.dataset.line = String(number);
  row.append(element("span", "number", String(number)));
  const text = element("span", "text");
  const shown = Math.min(line.length, columns);
  for (let c = 0; c < shown;) {
    let end = c + 1;
    while (end < shown && cover[end] === cover[c] && !(cover[c] >= 0 && fields[cover[c]].from === end))
      end++;
    const segment = element("span", cover[c] >= 0 ? `seg f${cover[c] % shades}` : "seg outside");
    if (cover[c] >= 0 && fields[cover[c]].from === c)
      segment.classList.add("start");
    if (cover[c] >= 0)
      segment.dataset.field = String(cover[c] + 1);
    appendBytes(segment, line, c, end, true);
    text.append(segment);
    c = end;
  }
  row.append(text);
  const tags = [];
  if (skipped) {
    row.classList.add("skipped");
    tags.push("skipped");
  } else if (line.length === 0) {
    tags.push("empty: no record");
  }
  if (span.cut || line.length > columns)
    tags.push("continues");
  if (tags.length)
    row.append(element("span", "tag", tags.join("; ")));
  return row;
}

// One record of the first records' table; returns whether it passes the record limit (the
// conversion stops there).
function renderRecord(line, number, fields, warnings) {
  const values = fields.map((field) => fieldBytes(line, field));
  const record = element("tr");
  const th = element("th", "", String(number));
  th.scope = "row";
  record.append(th);
  const over = recordLength(values) + 1 > recordTextLimit;
  if (over) {
    warnings.push(`Line ${number} makes a record of more than 10,765 characters: the conversion will stop there (status 9, Output buffer overflow).`);
    showWarnings(warnings);
    const cell = element("td", "overflow", "Output buffer overflow: this record would pass 10,765 characters, and the conversion stops here.");
    cell.colSpan = Math.max(1, fields.length);
    record.append(cell);
  } else {
    // Each value is shown in its line, so that a letter its field's ends split is told so.
    for (const value of values) {
      const cell = element("td");
      const from = value.byteOffset - line.byteOffset;
      appendBytes(cell, line, from, from + value.length);
      record.append(cell);
    }
  }
  $("records").tBodies[0].append(record);
  return over;
}

// What the user should know before converting: a layout without widths, an empty source, a
// Ctrl-Z well before the source's end (text mode ends the file there).
function previewWarnings(fields) {
  const warnings = [];
  if (fields.length === 0 && (state.source || state.layout.length))
    warnings.push("The layout has no width: every record will be empty (a bare newline for each line that is not empty).");
  if (state.source && state.source.size === 0)
    warnings.push(`${state.source.name} is empty: the result will be an empty file.`);
  if (state.sourceHead) {
    const stop = state.sourceHead.indexOf(0x1a);
    const after = stop >= 0 ? state.source.size - stop - 1 : 0;
    if (stop >= 0 && after > 2)
      warnings.push(`${state.source.name} holds a Ctrl-Z byte at position ${stop + 1}: the program reads a text file only up to it, so the ${size(after)} after it are not converted.`);
  }
  return warnings;
}

function showWarnings(warnings) {
  const box = $("warnings");
  const text = warnings.join("\n");
  if (box.dataset.text === text)
    return;
  box.dataset.text = text;
  box.replaceChildren(...warnings.map((w) => element("p", "warning", w)));
}

// The first lines after a skip past the ones the preview holds: the source is scanned for the
// start of line skip + 1 (up to a Ctrl-Z), and a preview's worth of bytes read from there.
async function findSkipView(skip) {
  const source = state.source;
  const view = { skip, source, bytes: null, whole: true };
  state.skipView = view;
  try {
    const at = await lineStart(source, skip, () => state.skipView !== view);
    if (at >= 0 && at < source.size) {
      view.bytes = new Uint8Array(await source.slice(at, at + previewBytes).arrayBuffer());
      view.whole = at + previewBytes >= source.size;
      const stop = view.bytes.indexOf(0x1a);
      if (stop >= 0)
        view.bytes = view.bytes.slice(0, stop + 1);
    }
  } catch (e) {
    view.bytes = null;
  }
  if (state.skipView === view)
    renderPreview();
}

// Where line `skip` + 1 of a file starts, or -1 (fewer lines before a Ctrl-Z or the end, or
// `stale()` came true).
async function lineStart(source, skip, stale) {
  const slice = 4 << 20;
  let line = 0;
  let at = 0;
  for (let offset = 0; offset < source.size && line < skip; offset += slice) {
    const bytes = new Uint8Array(await source.slice(offset, offset + slice).arrayBuffer());
    if (stale())
      return -1;
    const stop = bytes.indexOf(0x1a);
    const end = stop >= 0 ? stop : bytes.length;
    for (let i = bytes.indexOf(0x0a); i >= 0 && i < end && line < skip; i = bytes.indexOf(0x0a, i + 1)) {
      line++;
      at = offset + i + 1;
    }
    if (stop >= 0)
      break;
  }
  return line === skip ? at : -1;
}
