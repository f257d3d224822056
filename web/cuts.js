// How the converter reads a layout and cuts a line, for the page's preview: the same rules as
// converter/, in JavaScript. The page's script follows this one in the same inline script; the
// Node check of the preview against the WebAssembly module (tests/browser/preview_check.js) loads
// it as a module.
"use strict";

// The converter's limits (converter/tarvelon.h): at most 255 widths; a record and its newline
// may hold at most 10,765 characters.
const maximumFields = 255;
const recordTextLimit = 10765;
// The exit status of a record past that limit ("Output buffer overflow").
const statusOverflow = 9;

// The text-to-integer conversion of the program: leading blanks, one sign, digits; the value
// wraps at 32 bits. Returns the value and where the number's text ends.
function readInteger(bytes, from, to) {
  let i = from;
  while (i < to && (bytes[i] === 0x20 || (bytes[i] >= 0x09 && bytes[i] <= 0x0d)))
    i++;
  let negative = false;
  if (i < to && (bytes[i] === 0x2b || bytes[i] === 0x2d)) {
    negative = bytes[i] === 0x2d;
    i++;
  }
  let magnitude = 0;
  let digits = 0;
  for (; i < to && bytes[i] >= 0x30 && bytes[i] <= 0x39; i++, digits++)
    magnitude = (magnitude * 10 + (bytes[i] - 0x30)) % 4294967296;
  return { value: (negative ? 4294967296 - magnitude : magnitude) | 0, end: i, digits };
}

// The lines of a text file as text mode gives them: a Ctrl-Z ends the file, CR LF and LF end a
// line, a lone CR is data. At most `limit` lines; `complete` tells whether the bytes held them all.
function textLines(bytes, limit, whole) {
  let end = bytes.indexOf(0x1a);
  const stopped = end >= 0;
  if (end < 0)
    end = bytes.length;
  const lines = [];
  let at = 0;
  while (at < end && lines.length < limit) {
    const newline = bytes.indexOf(0x0a, at);
    if (newline < 0 || newline >= end) {
      // The last line has no newline (or its end is past what was read).
      lines.push({ from: at, to: end, cut: !whole && !stopped });
      at = end;
      break;
    }
    const to = newline > at && bytes[newline - 1] === 0x0d ? newline - 1 : newline;
    lines.push({ from: at, to, cut: false });
    at = newline + 1;
  }
  return lines;
}

const latin1 = (bytes) => Array.from(bytes, (b) => String.fromCharCode(b)).join("");

// The widths of a layout, as the converter reads them, with the name after each width.
function parseLayout(bytes) {
  const fields = [];
  const lines = textLines(bytes, Infinity, true);
  for (let n = 0; n < lines.length && fields.length < maximumFields; n++) {
    const { from, to } = lines[n];
    if (to === from || bytes[from] === 0x3b)
      continue;
    const number = readInteger(bytes, from, to);
    let rest = new TextDecoder().decode(bytes.subarray(number.end, to)).trim();
    if (rest.startsWith(";"))
      rest = rest.slice(1).trim();
    fields.push({ width: number.value, name: rest, line: n + 1, hasNumber: number.digits > 0 });
  }
  // Field i starts where the widths before it end (added with the 32-bit wrap); a negative start
  // counts from 0, and a range that ends before it starts is empty.
  let offset = 0;
  let reach = 0;
  for (const field of fields) {
    field.offset = offset;
    field.from = Math.max(0, offset);
    field.to = Math.max(field.from, offset + field.width);
    reach = Math.max(reach, field.to);
    offset = (offset + field.width) | 0;
  }
  return { fields, reach };
}

// One field's text as the converter makes it: the bytes of the line inside its range, spaces
// trimmed, an empty date made empty.
function fieldBytes(line, field) {
  let from = Math.min(field.from, line.length);
  let to = Math.min(field.to, line.length);
  while (from < to && line[from] === 0x20)
    from++;
  while (to > from && line[to - 1] === 0x20)
    to--;
  const text = line.subarray(from, to);
  return text.length === 4 && latin1(text) === "/  /" ? text.subarray(0, 0) : text;
}

// The length of the record a line gives (doubled quotes count twice), its newline not counted.
function recordLength(values) {
  let length = Math.max(0, values.length - 1);
  for (const v of values) {
    length += 2 + v.length;
    for (const b of v)
      if (b === 0x22)
        length++;
  }
  return length;
}

// A schema of named columns, as csvkit's in2csv takes it: a CSV whose heading names column, start
// and length (any order, any case). The same rules as tarvelon-schema (tools/tarvelon_schema.cpp),
// checked against the same rows (tests/schema/rows.json): `base` "auto" is csvkit's rule (1-based
// when the first row's start is 1, else 0-based), "0" and "1" say it outright; columns are laid out
// by start with a filler width "(gap)" for each gap; a column that starts inside another, or more
// widths than the converter reads, is refused with the schema's line.
// Returns {text, base, guess} (the base used, and the one "auto" takes), {problem, line}, or null
// when the bytes are no such schema (no heading of those names on their first line).
function schemaLayout(bytes, base = "auto") {
  const rows = schemaRows(new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes).replace(/^\ufeff/, ""));
  if (rows.problem)
    return rows;
  if (rows.length === 0)
    return null;
  const heading = rows[0].cells.map((c) => blankTrimmed(c).toLowerCase());
  const at = ["column", "start", "length"].map((w) => heading.indexOf(w));
  if (at.some((i) => i < 0))
    return null;
  if (rows.length < 2)
    return { problem: "the schema has a heading but no columns", line: rows[0].line };
  if (rows.length > maximumFields + 1)
    return { problem: `the schema has more than ${maximumFields} columns, and the converter reads no more widths`, line: rows[maximumFields + 1].line };
  const whole = (text) => /^[0-9]{1,12}$/.test(blankTrimmed(text)) ? Number(blankTrimmed(text)) : -1;
  const largest = 2147483647;
  const guess = whole(rows[1].cells[at[1]] ?? "") === 1 ? 1 : 0;
  const shift = base === "auto" ? guess : Number(base);
  const columns = [];
  for (const { cells, line } of rows.slice(1)) {
    if (cells.length <= Math.max(...at))
      return { problem: "the row has no column, start and length", line };
    const from = whole(cells[at[1]]);
    const width = whole(cells[at[2]]);
    if (from < 0 || width < 0 || from > largest || width > largest)
      return { problem: "the start and the length must be whole numbers from 0 to 2147483647", line };
    if (from < shift)
      return { problem: "start 0 in a 1-based schema", line };
    if (from - shift + width > largest)
      return { problem: "the column ends past byte 2147483647", line };
    // A line end or a Ctrl-Z in a name would end the layout's line or file.
    columns.push({ name: cells[at[0]].replace(/[\r\n\x1a]/g, " "), from: from - shift, width, line });
  }
  // By start, and an empty column before a column that starts where it is, whatever their order.
  columns.sort((a, b) => a.from - b.from || a.width - b.width);
  const lines = [];
  let end = 0;
  let before = null;
  for (const c of columns) {
    if (before && c.from < end)
      return { problem: `the column "${c.name}" starts inside the column "${before.name}" of line ${before.line}`, line: c.line };
    if (lines.length + (c.from > end ? 2 : 1) > maximumFields)
      return { problem: `the layout would pass ${maximumFields} widths (gaps count as one each), and the converter reads no more`, line: c.line };
    if (c.from > end)
      lines.push(`${c.from - end} ; (gap)`);
    lines.push(c.name ? `${c.width} ; ${c.name}` : `${c.width}`);
    end = c.from + c.width;
    before = c;
  }
  return { text: lines.join("\n") + "\n", base: shift, guess };
}

// Spaces and tabs off both ends: the only blanks a schema's cells are trimmed of.
const blankTrimmed = (text) => text.replace(/^[ \t]+|[ \t]+$/g, "");

// CSV text as rows of cells, each with the line it begins on: quotes group commas and line ends
// and "" is one quote; CR LF, LF and a lone CR end a row; cells outside quotes are trimmed of
// spaces and tabs; rows of nothing but blanks are skipped. Reading stops after one data row more
// than a layout can take, and a row of more than 1,024 cells is refused ({problem, line}), so that
// no input makes it hold more than a schema can need.
function schemaRows(text) {
  const maximumCells = 1024;
  const rows = [];
  let cells = [];
  let cell = "";
  let quoted = false;
  let sawText = false;
  let inQuotes = false;
  let line = 1;
  let rowLine = 1;
  const endCell = () => {
    if (cells.length === maximumCells)
      return { problem: `the row has more than ${maximumCells} cells`, line: rowLine };
    cells.push(quoted ? cell : blankTrimmed(cell));
    cell = "";
    quoted = sawText = false;
    return null;
  };
  const endRow = () => {
    const blank = cells.length === 0 && !quoted && !sawText;
    const problem = endCell();
    if (problem)
      return problem;
    if (!blank)
      rows.push({ cells, line: rowLine });
    cells = [];
    rowLine = line;
    return null;
  };
  for (let i = 0; i < text.length && rows.length <= maximumFields + 1; i++) {
    const c = text[i];
    let problem = null;
    if (inQuotes) {
      if (c === '"' && text[i + 1] === '"')
        cell += '"', i++;
      else if (c === '"')
        inQuotes = false;
      else {
        if (c === "\n" || (c === "\r" && text[i + 1] !== "\n"))
          line++;
        cell += c;
      }
    } else if (c === '"' && !quoted && !sawText) {
      inQuotes = quoted = true;
      cell = "";
    } else if (c === ",")
      problem = endCell();
    else if (c === "\r" || c === "\n") {
      if (c === "\r" && text[i + 1] === "\n")
        i++;
      line++;
      problem = endRow();
    } else if (!quoted) {
      cell += c;
      sawText = sawText || (c !== " " && c !== "\t");
    } else if (c !== " " && c !== "\t")
      cell += c;
    if (problem)
      return problem;
  }
  if ((sawText || quoted || cells.length > 0) && rows.length <= maximumFields + 1)
    return endRow() || rows;
  return rows;
}

if (typeof module !== "undefined" && module.exports)
  module.exports = { maximumFields, recordTextLimit, statusOverflow, readInteger, textLines, latin1, parseLayout, fieldBytes, recordLength, schemaLayout };
