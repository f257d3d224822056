// The page: files and layout, the cut preview, and the conversion in a worker (worker.js) that
// runs the converter's WebAssembly module. The layout's and the lines' rules are in cuts.js,
// which comes before this script.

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
  layoutFile: null,    // the chosen layout File (its name, size and time of change)
  layoutBytes: null,   // its bytes, read when it was chosen: the ones converted
  layoutEdited: false, // the text was typed or edited: its UTF-8 bytes are the layout
  layoutRefused: "",   // why the chosen layout cannot be used (nothing is converted until another is)
  schema: null,        // a chosen schema (its bytes and file), while its widths are the layout
  worker: null,
  run: null,
  downloadUrl: null,
};

const promiseIntegrationPossible = typeof WebAssembly.Suspending === "function" && typeof WebAssembly.promising === "function";
const streamingPossible = typeof window.showSaveFilePicker === "function" && promiseIntegrationPossible;

// ---------------------------------------------------------------- layout and skip count

function layoutBytes() {
  if (state.layoutFile && !state.layoutEdited)
    return state.layoutBytes;
  return new TextEncoder().encode($("layoutText").value);
}

function skipCount() {
  const text = new TextEncoder().encode($("skip").value);
  return Math.max(0, readInteger(text, 0, text.length).value);
}

// ---------------------------------------------------------------- rendering bytes

// The length of the UTF-8 letter of more than one byte that starts at i (its bytes all in
// bytes), or 0.
function utf8Length(bytes, i) {
  const b = bytes[i];
  let size = 0;
  let low = 0x80;
  let high = 0xbf;
  if (b >= 0xc2 && b <= 0xdf)
    size = 2;
  else if (b >= 0xe0 && b <= 0xef) {
    size = 3;
    low = b === 0xe0 ? 0xa0 : 0x80;
    high = b === 0xed ? 0x9f : 0xbf;
  } else if (b >= 0xf0 && b <= 0xf4) {
    size = 4;
    low = b === 0xf0 ? 0x90 : 0x80;
    high = b === 0xf4 ? 0x8f : 0xbf;
  }
  if (size === 0 || i + size > bytes.length || bytes[i + 1] < low || bytes[i + 1] > high)
    return 0;
  for (let k = 2; k < size; k++)
    if ((bytes[i + k] & 0xc0) !== 0x80)
      return 0;
  return size;
}

// Where each byte of a line lies in a UTF-8 letter: start[i] is the first byte of the letter
// that holds byte i, or -1 where byte i is not in one.
function letterStarts(line) {
  const start = new Int32Array(line.length).fill(-1);
  for (let i = 0; i < line.length;) {
    const size = line[i] >= 0x80 ? utf8Length(line, i) : 0;
    if (size) {
      start.fill(i, i, i + size);
      i += size;
    } else {
      i++;
    }
  }
  return start;
}

const hex = (b) => b.toString(16).toUpperCase().padStart(2, "0");

// A byte that is no printable ASCII and no whole letter: its two hex digits, one over the
// other in one column, drawn by the page's own style (no font has signs for every control byte).
function byteSign(b, split) {
  const sign = element("span", b < 0x80 ? "byte control" : "byte high");
  if (split)
    sign.classList.add("split");
  sign.title = split ? `byte 0x${hex(b)}, part of a letter the cut splits` : `byte 0x${hex(b)}`;
  sign.append(element("span", "", hex(b)[0]), element("span", "", hex(b)[1]));
  return sign;
}

// Appends bytes from..to of line to element: printable ASCII as it is, a UTF-8 letter as the
// letter when all its bytes lie in the range (as wide as its bytes when `columns`, so that the
// preview keeps one column a byte), and every other byte as its sign.
function appendBytes(element, line, from = 0, to = line.length, starts = null, columns = false) {
  starts = starts || letterStarts(line);
  let plain = "";
  const flush = () => {
    if (plain)
      element.append(plain);
    plain = "";
  };
  for (let i = from; i < to;) {
    const b = line[i];
    if (b >= 0x20 && b < 0x7f) {
      plain += String.fromCharCode(b);
      i++;
      continue;
    }
    const at = starts[i];
    const size = at === i ? utf8Length(line, i) : 0;
    if (size && i + size <= to) {
      const letter = new TextDecoder().decode(line.subarray(i, i + size));
      if (!columns) {
        plain += letter;
      } else {
        flush();
        const sign = document.createElement("span");
        sign.className = "letter";
        sign.style.width = `${size}ch`;
        sign.textContent = letter;
        sign.title = `${letter}: U+${letter.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}, ${size} bytes`;
        element.append(sign);
      }
      i += size;
      continue;
    }
    flush();
    element.append(byteSign(b, at >= 0));
    i++;
  }
  flush();
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className)
    e.className = className;
  if (text !== undefined)
    e.textContent = text;
  return e;
}

const heading = (field, i) => field.name || `Field ${i + 1}`;

// Whether the sample is UTF-8 text with letters of more than one byte: it decodes as UTF-8 as a
// whole (a letter cut by the end of a sample that is not the whole file aside), and holds a
// byte past ASCII. One valid sequence in a binary file is not enough.
function holdsMultibyteUtf8(bytes, whole) {
  let end = bytes.length;
  if (!whole) {
    // Back to the start of the last letter, if the sample's end falls inside it.
    let start = end;
    while (start > 0 && end - start < 4 && (bytes[start - 1] & 0xc0) === 0x80)
      start--;
    if (start > 0 && bytes[start - 1] >= 0xc0)
      end = start - 1;
  }
  const sample = bytes.subarray(0, end);
  if (!sample.some((b) => b >= 0x80))
    return false;
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(sample);
    return true;
  } catch (e) {
    return false;
  }
}

// ---------------------------------------------------------------- the preview

function renderPreview() {
  const cuts = $("cuts");
  const recordsHead = $("records").tHead;
  const recordsBody = $("records").tBodies[0];
  const fieldsBody = $("fields").tBodies[0];
  const { fields } = parseLayout(layoutBytes());
  cuts.replaceChildren();
  recordsHead.replaceChildren();
  recordsBody.replaceChildren();
  fieldsBody.replaceChildren();

  fields.forEach((field, i) => {
    const row = element("tr");
    row.append(element("th", "", String(i + 1)), element("td", "", heading(field, i)),
      element("td", "", String(field.width) + (field.hasNumber ? "" : " (no number)")),
      element("td", "", field.to > field.from ? `${field.from + 1}–${field.to}` : field.width < 0 ? `none; the next field starts ${-field.width} back` : "none"),
      element("td", "", String(field.line)));
    row.firstChild.scope = "row";
    fieldsBody.append(row);
  });

  const head = element("tr");
  head.append(element("th", "", "Line"));
  fields.forEach((field, i) => {
    const th = element("th", "", heading(field, i));
    th.scope = "col";
    head.append(th);
  });
  recordsHead.append(head);

  // A pane is a tab stop (to scroll it by keyboard) only once it holds something.
  const tabStop = (pane, on) => (on ? pane.setAttribute("tabindex", "0") : pane.removeAttribute("tabindex"));
  const warnings = previewWarnings(fields);
  showWarnings(warnings);
  if (!state.sourceHead) {
    $("previewNote").textContent = "Choose a source file to see its first lines here." +
      (fields.length ? ` The layout has ${fields.length} field${fields.length > 1 ? "s" : ""}.` : "");
    $("utf8Note").hidden = true;
    tabStop($("cutsPane"), false);
    tabStop($("recordsPane"), false);
    return;
  }
  let bytes = state.sourceHead;
  let whole = state.source.size <= bytes.length;
  let skip = skipCount();
  // Where every line shown would be skipped, the lines after the skip are shown instead.
  let firstLine = 0;
  if (skip > 0 && textLines(bytes, previewLines, whole).length <= skip &&
      (!whole || textLines(bytes, Infinity, true).length > skip)) {
    const view = state.skipView;
    if (view && view.skip === skip && view.source === state.source) {
      if (view.bytes) {
        bytes = view.bytes;
        whole = view.whole;
        firstLine = skip;
        skip = 0;
      }
    } else {
      findSkipView(skipCount());
    }
  }
  const lines = textLines(bytes, previewLines, whole);
  tabStop($("cutsPane"), true);
  const longest = lines.reduce((m, l) => Math.max(m, l.to - l.from), 0);
  const columns = Math.min(previewColumns, Math.max(longest, ...fields.map((f) => Math.max(f.to, f.offset)), 1));
  $("utf8Note").hidden = !holdsMultibyteUtf8(bytes, whole);
  const skippedShown = Math.min(skip, lines.length);
  $("previewNote").textContent = (firstLine
    ? `Lines 1 to ${firstLine} of ${state.source.name} are skipped (${firstLine} line${firstLine === 1 ? "" : "s"}); shown: the ${lines.length} line${lines.length === 1 ? "" : "s"} after them`
    : `The first ${lines.length} line${lines.length === 1 ? "" : "s"} of ${state.source.name}`) +
    (skippedShown ? `, of which ${skippedShown} skipped` : "") +
    `; ${fields.length} field${fields.length === 1 ? "" : "s"}. Positions count bytes from 1.` +
    (longest > previewColumns ? ` Only the first ${previewColumns} bytes of each line are shown.` : "");

  // The ruler: every tenth position numbered, every position's last digit.
  const tens = new Array(columns).fill(" ");
  for (let c = 10; c <= columns; c += 10) {
    const label = String(c);
    for (let k = 0; k < label.length; k++)
      tens[c - label.length + k] = label[k];
  }
  const ruler = element("div", "ruler");
  ruler.setAttribute("aria-hidden", "true");
  ruler.append(element("span", "number", ""), element("span", "text", tens.join("") + "\n" +
    Array.from({ length: columns }, (_, c) => String((c + 1) % 10)).join("")));
  // The ruler, the handles and the fields stay at the top while the pane scrolls.
  const top = element("div", "cutsHead");
  top.append(ruler);
  cuts.append(top);

  // A handle at the end of each field of bytes: dragged or moved by the arrow keys it moves the
  // cut, Delete removes it. A click on the ruler or the text adds one (see the cut editing
  // below).
  const handles = element("div", "handles");
  const handleText = element("span", "text");
  handleText.style.width = `${columns}ch`;
  handles.append(element("span", "number", ""), handleText);
  fields.forEach((field, i) => {
    if (field.width <= 0 || field.to > columns)
      return;
    const handle = element("button", "cutHandle");
    handle.type = "button";
    handle.dataset.field = String(i);
    handle.style.left = `${field.to}ch`;
    handle.setAttribute("aria-label", `Cut after byte ${field.to}, the end of ${heading(field, i)}. ` +
      "The arrow keys move it, Delete removes it.");
    handle.title = `Cut after byte ${field.to} (end of ${heading(field, i)}): drag it, or focus it and use the arrow keys; Delete removes it`;
    handleText.append(handle);
  });
  top.append(handles);

  // The fields over the ruler: those with bytes on rows of their own where they overlap, and a
  // row of markers for zero and negative widths.
  // A field too narrow for its name is labelled by its number (the fields' table is the legend).
  const place = (box, from, to, label) => {
    box.style.left = `${from}ch`;
    box.style.width = `${Math.max(0, to - from)}ch`;
    const narrow = to - from > 0 && label.length > to - from;
    box.append(element("span", "label", narrow ? box.dataset.field : label));
    if (narrow)
      box.classList.add("narrow");
  };
  // Boxes go on the first row where they overlap nothing; a marker's label counts as its extent.
  const rows = [];
  const markerRows = [];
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
    const box = element("span", `cut f${i % shades}`);
    box.dataset.field = String(i + 1);
    box.dataset.from = String(field.from);
    box.dataset.to = String(field.to);
    box.dataset.width = String(field.width);
    box.dataset.name = heading(field, i);
    if (field.to > field.from && field.from < columns) {
      box.title = `${heading(field, i)}: bytes ${field.from + 1}–${field.to} (width ${field.width})`;
      place(box, field.from, Math.min(field.to, columns), heading(field, i));
      put(rows, box, field.from, field.to);
    } else if (field.to <= field.from) {
      const at = Math.min(Math.max(0, field.offset), columns);
      let label;
      let from = at;
      if (field.width < 0) {
        box.classList.add("negative");
        from = Math.min(Math.max(0, field.offset + field.width), columns);
        label = `◂${-field.width} ${heading(field, i)}`;
        box.title = `${heading(field, i)}: width ${field.width}, an empty field; the next field starts ${-field.width} bytes back`;
      } else {
        box.classList.add("zero");
        label = `${heading(field, i)} (0)`;
        box.title = `${heading(field, i)}: width 0, an empty field`;
      }
      place(box, from, at, label);
      put(markerRows, box, from, Math.max(at, from + Math.ceil(label.length * 0.8) + 1));
    }
  });
  for (const row of rows.concat(markerRows)) {
    const band = element("div", markerRows.includes(row) ? "band markers" : "band");
    band.append(element("span", "number", ""));
    const text = element("span", "text");
    text.append(...row.boxes);
    band.append(text);
    top.append(band);
  }

  // Which field shades each position: the first one that holds it.
  const cover = new Array(columns).fill(-1);
  fields.forEach((field, i) => {
    for (let c = field.from; c < Math.min(field.to, columns); c++)
      if (cover[c] < 0)
        cover[c] = i;
  });

  let records = 0;
  let stopped = false;
  lines.forEach((span, n) => {
    const line = bytes.subarray(span.from, span.to);
    const row = element("div", "line");
    row.dataset.line = String(firstLine + n + 1);
    row.append(element("span", "number", String(firstLine + n + 1)));
    const text = element("span", "text");
    const shown = line.subarray(0, columns);
    const starts = letterStarts(line);
    for (let c = 0; c < shown.length;) {
      let end = c + 1;
      while (end < shown.length && cover[end] === cover[c] && !(cover[c] >= 0 && fields[cover[c]].from === end))
        end++;
      const segment = element("span", cover[c] >= 0 ? `seg f${cover[c] % shades}` : "seg outside");
      if (cover[c] >= 0 && fields[cover[c]].from === c)
        segment.classList.add("start");
      if (cover[c] >= 0)
        segment.dataset.field = String(cover[c] + 1);
      appendBytes(segment, line, c, end, starts, true);
      text.append(segment);
      c = end;
    }
    row.append(text);
    let tag = "";
    if (n < skip) {
      row.classList.add("skipped");
      tag = "skipped";
    } else if (line.length === 0) {
      tag = "empty: no record";
    }
    if (span.cut || line.length > columns)
      tag += (tag ? "; " : "") + "continues";
    if (tag)
      row.append(element("span", "tag", tag));
    cuts.append(row);

    if (n < skip || line.length === 0 || records >= previewRecords || stopped || span.cut)
      return;
    const values = fields.map((field) => fieldBytes(line, field));
    const record = element("tr");
    const th = element("th", "", String(firstLine + n + 1));
    th.scope = "row";
    record.append(th);
    if (recordLength(values) + 1 > recordTextLimit) {
      warnings.push(`Line ${firstLine + n + 1} makes a record of more than 10,765 characters: the conversion will stop there (status 9, Output buffer overflow).`);
      showWarnings(warnings);
      const cell = element("td", "overflow", "Output buffer overflow: this record would pass 10,765 characters, and the conversion stops here.");
      cell.colSpan = Math.max(1, fields.length);
      record.append(cell);
      stopped = true;
    } else {
      for (const value of values) {
        const cell = element("td");
        appendBytes(cell, value);
        record.append(cell);
      }
    }
    recordsBody.append(record);
    records++;
  });
  tabStop($("recordsPane"), records > 0);
}

// What the user should know before converting: a layout without widths, an empty source, a
// Ctrl-Z well before the source's end (text mode ends the file there).
function previewWarnings(fields) {
  const warnings = [];
  if (fields.length === 0 && (state.source || layoutBytes().length))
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
  const slice = 4 << 20;
  let line = 0;
  let at = 0;
  try {
    for (let offset = 0; offset < source.size && line < skip; offset += slice) {
      const bytes = new Uint8Array(await source.slice(offset, offset + slice).arrayBuffer());
      if (state.skipView !== view)
        return;
      const stop = bytes.indexOf(0x1a);
      const end = stop >= 0 ? stop : bytes.length;
      for (let i = bytes.indexOf(0x0a); i >= 0 && i < end && line < skip; i = bytes.indexOf(0x0a, i + 1)) {
        line++;
        at = offset + i + 1;
      }
      if (stop >= 0)
        break;
    }
    if (line === skip && at < source.size) {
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

// ---------------------------------------------------------------- cut editing

// Edits of the layout text by cuts: the text stays the one truth (its comments and names kept),
// and the preview is drawn again from it. Field i is the width at the start of text line
// fields[i].line.
function layoutLines() {
  return $("layoutText").value.split("\n");
}

function setWidth(lines, field, width) {
  const text = lines[field.line - 1];
  const bytes = new TextEncoder().encode(text);
  const number = readInteger(bytes, 0, bytes.length);
  const rest = new TextDecoder().decode(bytes.subarray(number.end));
  lines[field.line - 1] = `${width}${rest}`;
}

function applyLines(lines, focusField) {
  $("layoutText").value = lines.join("\n");
  editLayout();
  if (focusField !== undefined) {
    const handle = document.querySelector(`#cuts .cutHandle[data-field="${focusField}"]`);
    if (handle)
      handle.focus();
  }
}

// A cut at byte boundary b (b bytes before it): the field that holds b is split in two (the
// first part keeps the name), or a field is added after the last one.
function addCut(b) {
  const { fields } = parseLayout(layoutBytes());
  const lines = layoutLines();
  const i = fields.findIndex((f) => f.width > 0 && f.from < b && b < f.to);
  if (i >= 0) {
    const field = fields[i];
    setWidth(lines, field, b - field.from);
    lines.splice(field.line, 0, String(field.to - b));
    applyLines(lines);
    return true;
  }
  const end = fields.reduce((e, f) => (e + f.width) | 0, 0);
  if (b > end && fields.every((f) => f.to <= end)) {
    if (lines.length && lines[lines.length - 1] === "")
      lines.splice(lines.length - 1, 0, String(b - end));
    else
      lines.push(String(b - end));
    applyLines(lines);
    return true;
  }
  return false;
}

// Moves the cut at the end of field i to byte boundary b: the field grows or shrinks by as much
// as the next one (when it starts there) shrinks or grows; each keeps a byte at least.
function moveCut(i, b) {
  const { fields } = parseLayout(layoutBytes());
  const field = fields[i];
  const next = fields[i + 1];
  const joined = next && next.width > 0 && next.from === field.to;
  let to = Math.max(field.from + 1, b);
  if (joined)
    to = Math.min(to, next.to - 1);
  if (to === field.to)
    return;
  const lines = layoutLines();
  setWidth(lines, field, to - field.from);
  if (joined)
    setWidth(lines, next, next.to - to);
  applyLines(lines, i);
}

// Removes the cut at the end of field i: the next field (when it starts there) joins it, under
// field i's name, or the next one's when field i has none; the last cut removes the last field.
function removeCut(i) {
  const { fields } = parseLayout(layoutBytes());
  const field = fields[i];
  const next = fields[i + 1];
  const lines = layoutLines();
  if (next && next.width > 0 && next.from === field.to) {
    setWidth(lines, field, field.width + next.width);
    if (!field.name && next.name)
      lines[field.line - 1] = `${field.width + next.width} ; ${next.name}`;
    lines.splice(next.line - 1, 1);
    applyLines(lines, i);
  } else if (!next) {
    lines.splice(field.line - 1, 1);
    applyLines(lines, i - 1);
  }
}

// The byte boundary nearest to a point over the ruler or the text of a line.
function boundaryAt(text, clientX) {
  const ruler = $("cuts").querySelector(".ruler .text");
  const columns = ruler ? ruler.textContent.split("\n")[1].length : 1;
  const box = ruler.getBoundingClientRect();
  const ch = box.width / Math.max(columns, 1);
  return Math.max(0, Math.round((clientX - text.getBoundingClientRect().left) / ch));
}

// What a field is, in words: shown under the preview when its box is tapped or clicked, or its
// cut's handle focused, so that it is reachable without a tooltip.
function showFieldInfo(i) {
  const { fields } = parseLayout(layoutBytes());
  const field = fields[i];
  if (!field)
    return;
  $("fieldInfo").textContent = `Field ${i + 1}, ${heading(field, i)}: ` +
    (field.to > field.from ? `bytes ${field.from + 1} to ${field.to}` : "no bytes") +
    `, width ${field.width}, layout line ${field.line}.`;
}

function startCutEditing() {
  const cuts = $("cuts");
  cuts.addEventListener("focusin", (event) => {
    const handle = event.target.closest(".cutHandle");
    if (handle)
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
      addCut(boundaryAt(text, event.clientX));
  });
  let drag = null;
  cuts.addEventListener("pointerdown", (event) => {
    const handle = event.target.closest(".cutHandle");
    if (!handle || state.run)
      return;
    drag = { handle, field: Number(handle.dataset.field), moved: false };
    handle.setPointerCapture(event.pointerId);
    event.preventDefault();
  });
  cuts.addEventListener("pointermove", (event) => {
    if (!drag)
      return;
    const b = boundaryAt(drag.handle.parentElement, event.clientX);
    drag.to = b;
    drag.moved = true;
    drag.handle.style.left = `${b}ch`;
  });
  const endDrag = () => {
    if (!drag)
      return;
    const { field, to, moved } = drag;
    drag = null;
    if (moved && to !== undefined)
      moveCut(field, to);
  };
  cuts.addEventListener("pointerup", endDrag);
  cuts.addEventListener("pointercancel", endDrag);
  cuts.addEventListener("keydown", (event) => {
    const handle = event.target.closest(".cutHandle");
    if (!handle || state.run)
      return;
    const i = Number(handle.dataset.field);
    const { fields } = parseLayout(layoutBytes());
    const step = event.shiftKey ? 10 : 1;
    if (event.key === "ArrowLeft" || event.key === "ArrowRight")
      moveCut(i, fields[i].to + (event.key === "ArrowLeft" ? -step : step));
    else if (event.key === "Delete" || event.key === "Backspace")
      removeCut(i);
    else
      return;
    event.preventDefault();
  });
  $("addCut").addEventListener("click", () => {
    const text = new TextEncoder().encode($("cutAt").value);
    const b = readInteger(text, 0, text.length).value;
    $("cutNote").textContent = b > 0 && addCut(b) ? `A cut after byte ${b} was added.` :
      "No cut added: give a byte position inside a field of bytes, or past the last field.";
  });
  $("saveLayout").addEventListener("click", () => {
    const link = element("a");
    link.href = URL.createObjectURL(new Blob([layoutBytes()], { type: "text/plain" }));
    const base = state.layoutFile ? state.layoutFile.name.replace(/\.[^.]*$/, "") :
      state.source ? state.source.name.replace(/\.[^.]*$/, "") : "layout";
    link.download = `${base || "layout"}.layout`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  });
}

// ---------------------------------------------------------------- files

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
  state.source = file;
  state.sourceHead = head;
  $("sourceChosen").textContent = head ? `Chosen: ${file.name}, ${size(file.size)}.` :
    `${file.name} could not be read: choose it again.`;
  if (!head)
    state.source = null;
  renderPreview();
}

// The bytes of a layout file as far as the program reads them: all of it, or, when it is larger
// than the page holds, up to the end of the line of its 255th width or up to a Ctrl-Z. null when
// neither lies in what the page holds.
async function readLayoutFile(file) {
  const bytes = new Uint8Array(await file.slice(0, Math.min(file.size, layoutHoldCap)).arrayBuffer());
  if (file.size <= layoutHoldCap)
    return bytes;
  const lines = textLines(bytes, Infinity, false);
  let widths = 0;
  for (const { from, to, cut } of lines) {
    if (cut)
      break;
    if (to > from && bytes[from] !== 0x3b && ++widths === maximumFields)
      return bytes.slice(0, bytes.indexOf(0x0a, to) + 1);
  }
  const stop = bytes.indexOf(0x1a);
  return stop >= 0 ? bytes.slice(0, stop + 1) : null;
}

async function chooseLayout() {
  const file = takeFile($("layout"));
  if (!file)
    return;
  const ticket = ++chosen.layout;
  clearResult();
  let bytes = null;
  let problem = "";
  try {
    bytes = await readLayoutFile(file);
    if (!bytes)
      problem = `${file.name} is not used: its first ${layoutHoldCap / (1024 * 1024)} MiB hold neither ${maximumFields} widths nor the end of the layout, and the page holds no more of a layout file. Choose a layout file of one width per line.`;
  } catch (e) {
    problem = `${file.name} could not be read: choose it again.`;
  }
  if (ticket !== chosen.layout)
    return;
  if (problem) {
    $("layoutOrigin").textContent = problem;
    return;
  }
  state.schema = null;
  state.layoutRefused = "";
  $("schemaChoice").hidden = true;
  if (schemaLayout(bytes)) {
    state.schema = { bytes, file: { name: file.name, size: file.size, lastModified: file.lastModified } };
    $("schemaBase").value = "auto";
    applySchema();
    return;
  }
  state.layoutFile = { name: file.name, size: file.size, lastModified: file.lastModified };
  state.layoutBytes = bytes;
  state.layoutEdited = false;
  $("layoutText").value = new TextDecoder().decode(bytes);
  $("layoutOrigin").textContent = `The conversion uses the bytes of ${file.name} as they were when it was chosen; editing the text above makes the edited text (UTF-8) the layout. After a change of the file on disk, choose it again.`;
  renderPreview();
}

// The chosen schema as the layout, its starts counted as the base choice says: "auto" is csvkit's
// rule (1-based when the first row's start is 1), and the choice shows what that guess is.
function applySchema() {
  const { bytes, file } = state.schema;
  const choice = $("schemaBase").value;
  const schema = schemaLayout(bytes, choice);
  const guessed = schemaLayout(bytes, "auto");
  $("schemaGuess").textContent = guessed.problem ? "as csvkit counts them" : `as csvkit counts them: from ${guessed.guess} (the first row's start is ${guessed.guess === 1 ? "" : "not "}1)`;
  $("schemaChoice").hidden = false;
  clearResult();
  if (schema.problem) {
    state.layoutFile = null;
    state.layoutBytes = null;
    state.layoutEdited = true;
    $("layoutText").value = "";
    state.layoutRefused = `${file.name} looks like a schema (column,start,length) but is not used: line ${schema.line}: ${schema.problem}.`;
    $("layoutOrigin").textContent = state.layoutRefused;
    renderPreview();
    return;
  }
  // The widths made from the schema are the layout, as if typed.
  state.layoutRefused = "";
  state.layoutFile = file;
  state.layoutBytes = bytes;
  state.layoutEdited = true;
  $("layoutText").value = schema.text;
  $("layoutOrigin").textContent = `${file.name} is a schema (column,start,length, starts counted from ${schema.base}${choice === "auto" ? ", as csvkit counts them" : ""}): it became the widths above, named after its columns, with a filler field “(gap)” for each gap. The conversion uses the text above (UTF-8).`;
  renderPreview();
}

function editLayout() {
  clearResult();
  state.layoutEdited = true;
  state.layoutRefused = "";
  $("layoutOrigin").textContent = state.layoutFile
    ? `Edited: the conversion uses the text above (UTF-8), not the bytes of ${state.layoutFile.name}.`
    : "The conversion uses the text above (UTF-8).";
  renderPreview();
}

function editSkip() {
  clearResult();
  renderPreview();
}

// A result belongs to the inputs it was made from: any change of them takes it away.
function clearResult() {
  if (state.run)
    return;
  $("status").textContent = "";
  $("status").dataset.exitStatus = "";
  $("outcome").textContent = "";
  $("progress").value = 0;
  $("rate").textContent = "";
  for (const id of ["status", "outcome", "progress"])
    $(id).classList.remove("failed", "succeeded");
  if (state.downloadUrl)
    URL.revokeObjectURL(state.downloadUrl);
  state.downloadUrl = null;
  const link = $("download");
  link.hidden = true;
  link.removeAttribute("href");
  link.removeAttribute("download");
}

// ---------------------------------------------------------------- conversion

const megabytes = (n) => `${(n / 1e6).toFixed(n < 1e7 ? 2 : 1)} MB`;
const size = (n) => (n < 100000 ? `${n} byte${n === 1 ? "" : "s"}` : megabytes(n));

function resultName(partial) {
  const name = state.source ? state.source.name : "result";
  const base = name.includes(".") ? name.slice(0, name.lastIndexOf(".")) : name;
  return `${base || "result"}${partial ? ".partial" : ""}.csv`;
}

function engineModule() {
  const text = $("engineModule").textContent.trim();
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++)
    bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The module is compiled once, when the page opens, and handed to each run's worker compiled.
let compiled = null;

function engine() {
  if (!compiled)
    compiled = WebAssembly.compile(engineModule());
  return compiled;
}

let workerUrl = null;

// The page's policy takes Trusted Types: the one script URL it lets through is the worker's.
const workerUrls = window.trustedTypes ? window.trustedTypes.createPolicy("tarvelon-worker", {
  createScriptURL(url) {
    if (url !== workerUrl)
      throw new TypeError("not the page's worker");
    return url;
  },
}) : { createScriptURL: (url) => url };

function startWorker() {
  if (!workerUrl)
    workerUrl = URL.createObjectURL(new Blob([$("workerSource").textContent], { type: "text/javascript" }));
  return new Worker(workerUrls.createScriptURL(workerUrl));
}

function setRunning(running) {
  $("convert").disabled = running;
  $("cancel").disabled = !running;
  for (const id of ["source", "layout", "layoutText", "skip", "saveStream", "saveDownload", "addCut", "cutAt"])
    $(id).disabled = running || (id === "saveStream" && !streamingPossible);
}

function showDownload(url, name, partial, text) {
  const link = $("download");
  if (state.downloadUrl)
    URL.revokeObjectURL(state.downloadUrl);
  state.downloadUrl = url;
  if (url) {
    link.href = url;
    link.download = name;
  } else {
    link.removeAttribute("href");
    link.removeAttribute("download");
  }
  link.textContent = text;
  link.dataset.partial = String(partial);
  link.hidden = false;
}

// options.floor (for the benchmark): instead of converting, the worker reads the source as the
// module would and hands that many of its bytes to the sink (worker.js, runFloor).
async function convert(options = {}) {
  if (state.layoutRefused) {
    $("outcome").textContent = `${state.layoutRefused} Choose another layout, or type one.`;
    $("layout").focus();
    return;
  }
  if (!state.source) {
    $("outcome").textContent = "Choose a source file first.";
    $("source").focus();
    return;
  }
  const streaming = $("saveStream").checked && streamingPossible;
  let handle = null;
  let writable = null;
  if (streaming) {
    try {
      handle = await window.showSaveFilePicker({
        suggestedName: resultName(false),
        types: [{ description: "CSV file", accept: { "text/csv": [".csv"] } }],
      });
      // Saving over the source or the layout would lose it, as it would for the program, which
      // then stops with status 4 and leaves the file as it was. The page knows the chosen
      // files by name, size and time of change.
      const picked = typeof handle.getFile === "function" ? await handle.getFile() : null;
      const same = (file) => file && picked && file.name === picked.name && file.size === picked.size &&
        file.lastModified === picked.lastModified;
      if (same(state.source) || same(state.layoutFile)) {
        $("status").textContent = "Error opening destination file";
        $("status").dataset.exitStatus = "4";
        $("outcome").textContent = `${picked.name} is the ${same(state.source) ? "source" : "layout"} file: it was left as it was and nothing was converted. Choose another file to save in.`;
        showDownload(null, resultName(false), false, "No file was made.");
        return;
      }
      writable = await handle.createWritable();
    } catch (e) {
      $("outcome").textContent = e && e.name === "AbortError" ? "No file chosen: nothing was converted." : `The file could not be opened for writing: ${e && e.message}`;
      return;
    }
  }
  // The earlier result goes first, so that the browser's store of Blobs has room for this one.
  clearResult();
  const run = {
    streaming, handle, writable, chunks: [], written: 0, writes: Promise.resolve(), writeOk: true,
    started: performance.now(), total: state.source.size, ended: false,
    source: state.source, layout: layoutBytes(), skip: skipCount(),
  };
  state.run = run;
  $("outcome").textContent = "Converting…";
  $("progress").max = Math.max(1, run.total);
  setRunning(true);

  let module;
  try {
    module = await engine();
  } catch (e) {
    finishRun(run, { type: "error", message: `the converter could not be compiled (${e && e.message})` });
    return;
  }
  const worker = startWorker();
  state.worker = worker;
  // Where the module's reads can wait (Promise Integration), a second worker reads the source
  // while the module converts.
  let readerPort;
  if (promiseIntegrationPossible) {
    const channel = new MessageChannel();
    state.reader = startWorker();
    state.reader.postMessage({ type: "reader", source: state.source, port: channel.port1 }, [channel.port1]);
    readerPort = channel.port2;
  }
  worker.onmessage = (event) => onWorkerMessage(run, worker, event.data);
  worker.onerror = (event) => finishRun(run, { type: "error", message: event.message || "the worker failed" });
  const layout = new Blob([run.layout]);
  worker.postMessage({
    type: "run", module, source: state.source, layout, skip: $("skip").value,
    mode: streaming ? "stream" : "hold", cap: holdCap, floor: options.floor, readerPort,
  }, readerPort ? [readerPort] : []);
}

function onWorkerMessage(run, worker, message) {
  if (run.ended)
    return;
  switch (message.type) {
  case "chunk": {
    const bytes = new Uint8Array(message.buffer, 0, message.length);
    run.written += message.length;
    if (run.streaming) {
      // Once written, the buffer goes back to the worker for the next chunk.
      const answer = (ok) => worker.postMessage({ type: "ack", ok, buffer: message.buffer }, [message.buffer]);
      run.writes = run.writes.then(() => run.writable.write(bytes)).then(() => answer(true), () => {
        run.writeOk = false;
        answer(false);
      });
    } else {
      run.chunks.push(bytes);
    }
    break;
  }
  case "finish":
    run.writes = run.writes.then(() => (run.writeOk ? run.writable.close() : Promise.reject())).then(
      () => worker.postMessage({ type: "finished", ok: true }),
      () => worker.postMessage({ type: "finished", ok: false }));
    run.closed = true;
    break;
  case "progress":
    showProgress(run, message.read);
    break;
  case "done":
  case "refused":
  case "error":
    finishRun(run, message);
    break;
  }
}

function showProgress(run, read) {
  $("progress").value = Math.min(read, run.total);
  const seconds = (performance.now() - run.started) / 1000;
  const rate = seconds > 0 ? read / seconds : 0;
  $("rate").textContent = `${size(Math.min(read, run.total))} of ${size(run.total)} read, ${megabytes(rate)}/s`;
}

async function finishRun(run, message) {
  if (run.ended)
    return;
  run.ended = true;
  for (const w of [state.worker, state.reader])
    if (w)
      w.terminate();
  state.worker = null;
  state.reader = null;
  const seconds = (performance.now() - run.started) / 1000;
  $("rate").dataset.seconds = String(seconds);
  const cancelled = message.type === "cancelled";
  const partial = message.type !== "done" || message.status !== 0;
  // The exit status rides along for scripts and tests; the message shows as the program gives it.
  $("status").dataset.exitStatus = message.type === "done" ? String(message.status) : "";
  if (message.type === "done") {
    $("status").textContent = message.messages;
    if (message.status === 0) {
      showProgress(run, run.total);
      $("rate").textContent = `${size(run.total)} in ${seconds.toFixed(2)} s, ${megabytes(run.total / Math.max(seconds, 1e-3))}/s`;
    }
  } else if (cancelled) {
    $("status").textContent = "Cancelled";
  } else {
    $("status").textContent = "";
  }

  // What the destination holds: the file the user picked, closed with what reached it, or the
  // chunks kept here.
  const made = message.type !== "done" || message.created;
  let url = null;
  let unkept = false;
  if (run.streaming) {
    await run.writes.catch(() => {});
    if (!run.closed)
      await run.writable.close().catch(() => {});
    if (made && typeof run.handle.getFile === "function") {
      try {
        url = URL.createObjectURL(await run.handle.getFile());
      } catch (e) {
        url = null;
      }
    }
  } else if (made) {
    // The browser may fail to build a large Blob (its store runs out of room) and then reads it
    // as nothing: its last byte is read back before it is offered.
    const blob = new Blob(run.chunks, { type: "text/csv" });
    if (await readable(blob))
      url = URL.createObjectURL(blob);
    else
      unkept = true;
  }
  run.chunks = [];
  // A partial result is named so; a whole one keeps the name of the file it was saved in.
  const savedAs = run.streaming ? run.handle.name || resultName(false) : null;
  const name = partial || !savedAs ? resultName(partial) : savedAs;
  const written = size(run.written);
  // What holds a partial result, in words: the file the user picked, or the download.
  const holder = run.streaming ? savedAs : "the download";
  const Holder = run.streaming ? savedAs : "The download";
  const cutShort = `${Holder} ends where the run stopped, possibly inside a record; it is partial.`;
  let outcome;
  if (message.type === "done" && message.status === 0)
    outcome = run.streaming ? `Converted: ${written} written to ${savedAs}.` : `Converted: ${written} of CSV.`;
  else if (message.type === "done")
    outcome = `The conversion failed (exit status ${message.status}). ` +
      (made ? `${Holder} holds what the program leaves in the destination: it is partial.` : "No destination was made.");
  else if (cancelled)
    outcome = `Cancelled. ${cutShort}`;
  else if (message.type === "refused")
    outcome = `The result passed ${holdCap / (1024 * 1024)} MiB, more than this page keeps in memory, and the conversion was stopped. ` +
      (streamingPossible ? "Choose “Straight into a file” to convert it whole." : "This browser cannot write a file as it is made: convert this file with the tarvelon program.") +
      ` ${holder === "the download" ? "The download holds the first part: it" : holder} ends where the run stopped, possibly inside a record; it is partial.`;
  else
    outcome = `The conversion stopped on an internal failure: ${message.message}. ${cutShort}`;
  if (message.sourceFault)
    outcome = `The source file changed after it was chosen (or was moved or deleted): choose it again. ${outcome}`;
  if (unkept)
    outcome += ` The browser could not keep the ${written} of the result in memory, so there is nothing to download: ` +
      (streamingPossible ? "choose “Straight into a file”, or convert it with the tarvelon program." : "convert it with the tarvelon program.");
  // A failure looks like one: the message box, the outcome and the bar.
  const failed = partial || unkept;
  for (const id of ["status", "outcome", "progress"]) {
    $(id).classList.toggle("failed", failed);
    $(id).classList.toggle("succeeded", !failed);
  }
  if (message.type === "done" && message.status === statusOverflow) {
    const line = await overflowLine(run.source, run.layout, run.skip);
    if (line)
      outcome += ` Line ${line} of ${run.source.name} is the one whose record would pass 10,765 characters; the records before it are in the result.`;
  }
  const warnings = previewWarnings(parseLayout(run.layout).fields);
  if (warnings.length)
    outcome += " Warning: " + warnings.join(" ");
  $("outcome").textContent = outcome;
  if (unkept)
    showDownload(null, name, partial, "Nothing to download.");
  else if (made)
    showDownload(url, name, partial, `${url ? "Download" : "Saved as"} ${name}${partial ? " (partial)" : ""}, ${written}`);
  else
    showDownload(null, name, partial, "No file was made.");
  setRunning(false);
  state.run = null;
}

// Whether the browser can read the Blob (an empty one always).
async function readable(blob) {
  try {
    await blob.slice(Math.max(0, blob.size - 1)).arrayBuffer();
    return true;
  } catch (e) {
    return false;
  }
}

// The line whose record passes the record limit, found as the converter finds it: the first line
// after the skipped ones, before a Ctrl-Z, that is not empty and whose record is too long. Lines
// too short to make such a record are passed over quickly.
async function overflowLine(source, layout, skip) {
  const { fields } = parseLayout(layout);
  const shortest = Math.floor((recordTextLimit - 3 * fields.length) / 2);
  const slice = 4 << 20;
  let number = 0;
  let carry = new Uint8Array(0);
  try {
    for (let offset = 0; offset < source.size; offset += slice) {
      const read = new Uint8Array(await source.slice(offset, offset + slice).arrayBuffer());
      const bytes = new Uint8Array(carry.length + read.length);
      bytes.set(carry);
      bytes.set(read, carry.length);
      const last = offset + slice >= source.size;
      const stop = bytes.indexOf(0x1a);
      const end = stop >= 0 ? stop : bytes.length;
      let at = 0;
      for (;;) {
        let newline = bytes.indexOf(0x0a, at);
        if (newline < 0 || newline >= end) {
          if (!(last || stop >= 0) || at >= end)
            break;
          newline = end;
        }
        number++;
        const to = newline > at && bytes[newline - 1] === 0x0d && newline < end ? newline - 1 : newline;
        if (number > skip && to > at && to - at > shortest) {
          const line = bytes.subarray(at, to);
          if (recordLength(fields.map((field) => fieldBytes(line, field))) + 1 > recordTextLimit)
            return number;
        }
        at = newline + 1;
        if (newline === end)
          break;
      }
      if (stop >= 0)
        return 0;
      carry = bytes.slice(at);
    }
  } catch (e) {
    return 0;
  }
  return 0;
}

function cancel() {
  if (state.run)
    finishRun(state.run, { type: "cancelled" });
}

// ---------------------------------------------------------------- start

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
  $("layoutText").addEventListener("input", editLayout);
  $("schemaBase").addEventListener("change", applySchema);
  $("skip").addEventListener("input", editSkip);
  $("convert").addEventListener("click", () => convert());
  $("cancel").addEventListener("click", cancel);
  startCutEditing();
  renderPreview();
  engine().catch(() => {}); // a failure is told when converting
}

start();
