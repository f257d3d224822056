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

// The lines of a layout file one by one, as textLines reads them ({from, to, n: the line's
// index, end: where the next line starts}).
function* layoutLines(bytes) {
  let stop = bytes.indexOf(0x1a);
  if (stop < 0)
    stop = bytes.length;
  for (let at = 0, n = 0; at < stop; n++) {
    const newline = bytes.indexOf(0x0a, at);
    const last = newline < 0 || newline >= stop;
    const to = last ? stop : newline > at && bytes[newline - 1] === 0x0d ? newline - 1 : newline;
    const end = last ? stop : newline + 1;
    yield { from: at, to, n, end };
    at = end;
  }
}

// Where the box's view of a layout ends: after the line of its 255th width, the lines after it
// (which the converter does not read) being held as they are, out of the box; else its end.
function layoutTailAt(bytes) {
  let widths = 0;
  for (const { from, to, end } of layoutLines(bytes))
    if (to > from && bytes[from] !== 0x3b && ++widths === maximumFields)
      return bytes[end - 1] === 0x0a ? end : bytes.length;
  return bytes.length;
}

const latin1 = (bytes) => Array.from(bytes, (b) => String.fromCharCode(b)).join("");

// The widths of a layout, as the converter reads them, with the name after each width. Lines are
// read only through the 255th width, so that a long layout costs no more than its first widths.
function parseLayout(bytes) {
  const fields = [];
  for (const { from, to, n } of layoutLines(bytes)) {
    if (fields.length === maximumFields)
      break;
    if (to === from || bytes[from] === 0x3b)
      continue;
    const number = readInteger(bytes, from, to);
    let rest = new TextDecoder().decode(bytes.subarray(number.end, to)).trim();
    if (rest.startsWith(";"))
      rest = rest.slice(1).trim();
    fields.push({ width: number.value, name: rest, nameBytes: bytes.subarray(number.end, to), line: n + 1, hasNumber: number.digits > 0 });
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
// Names keep their bytes, whatever the code page (the schema is read as one character a byte).
// Returns {bytes, base, guess} (the layout, the base used, and the one "auto" takes),
// {problem, line}, or null when the bytes are no such schema (no heading of those names on their
// first line).
function schemaLayout(bytes, base = "auto") {
  // Whether the first row is a schema's heading is seen from the first 64 KB (a layout file's
  // first line may be a comment of megabytes); a heading longer than that is taken for none.
  const start = schemaRows(byteString(bytes.subarray(0, 65536)).replace(/^\xef\xbb\xbf/, ""));
  if (!start.problem && bytes.length > 65536 && start.length < 2 &&
      (start.length === 0 || !["column", "start", "length"].every((w) => start[0].cells.some((c) => blankTrimmed(c).toLowerCase() === w))))
    return null;
  const rows = schemaRows(byteString(bytes).replace(/^\xef\xbb\xbf/, ""));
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
      return { problem: `the column "${utf8Text(c.name)}" starts inside the column "${utf8Text(before.name)}" of line ${before.line}`, line: c.line };
    if (lines.length + (c.from > end ? 2 : 1) > maximumFields)
      return { problem: `the layout would pass ${maximumFields} widths (gaps count as one each), and the converter reads no more`, line: c.line };
    if (c.from > end)
      lines.push(`${c.from - end} ; (gap)`);
    lines.push(c.name ? `${c.width} ; ${c.name}` : `${c.width}`);
    end = c.from + c.width;
    before = c;
  }
  return { bytes: Uint8Array.from(lines.join("\n") + "\n", (c) => c.charCodeAt(0)), base: shift, guess };
}

// Bytes as a string of one character a byte (U+0000 to U+00FF), and such a string's bytes as
// UTF-8 text, for a message.
function byteString(bytes) {
  let text = "";
  for (let at = 0; at < bytes.length; at += 32768)
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
  return text;
}
const utf8Text = (text) => new TextDecoder().decode(Uint8Array.from(text, (c) => c.charCodeAt(0)));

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

// ---------------------------------------------------------------- the layout's bytes as rows

// A layout's bytes as the rows of the page's text box: split at each LF (a CR just before it is
// part of that line end, as the converter reads it); a lone CR, a NUL, a Ctrl-Z and what follows
// it stay in their row's bytes. rows[i] is {bytes, end}: end is "\n" or "\r\n", and "" for the
// last row. Row i is layout line i + 1 as parseLayout numbers them, and joinRows gives the same
// bytes back.
function layoutRows(bytes) {
  const rows = [];
  let at = 0;
  for (let newline = bytes.indexOf(0x0a); newline >= 0; newline = bytes.indexOf(0x0a, at)) {
    const crlf = newline > at && bytes[newline - 1] === 0x0d;
    rows.push({ bytes: bytes.slice(at, crlf ? newline - 1 : newline), end: crlf ? "\r\n" : "\n" });
    at = newline + 1;
  }
  rows.push({ bytes: bytes.slice(at), end: "" });
  return rows;
}

function joinRows(rows) {
  const ends = { "": [], "\n": [0x0a], "\r\n": [0x0d, 0x0a] };
  const total = rows.reduce((n, r) => n + r.bytes.length + r.end.length, 0);
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const row of rows) {
    bytes.set(row.bytes, at);
    bytes.set(ends[row.end], at + row.bytes.length);
    at += row.bytes.length + row.end.length;
  }
  return bytes;
}

// The line end of new rows: the layout's own (its first), LF in a layout without one.
const rowsNewline = (rows) => (rows[0].end || "\n");

const concatBytes = (a, b) => {
  const joined = new Uint8Array(a.length + b.length);
  joined.set(a);
  joined.set(b, a.length);
  return joined;
};

// The names of the control bytes, as the ASCII standard gives them.
const controlNames = ["NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "TAB", "LF", "VT", "FF", "CR", "SO", "SI",
  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"];

// Signs of the page's own for the bytes a text box cannot hold as typed text, in angle brackets
// that no layout needs: a control byte but TAB by its ASCII name (⟨CR⟩, ⟨NUL⟩, ⟨SUB⟩ for a
// Ctrl-Z, ⟨DEL⟩), a byte that is no part of a UTF-8 letter by its hex digits (⟨E9⟩). A letter the
// box would show as nothing or out of its place (a byte order mark, a zero-width space, a soft
// hyphen, a bidirectional control: any format or control character, a line or paragraph
// separator), and the sign's own opening bracket, show as the hex signs of their bytes, so that a
// width shown is a width read and text that looks like a sign stays text. Named, not drawn as
// Control Pictures, which many fonts lack. rowText and textRow are each other's inverse on every
// row's bytes. No sign stands for LF, which would end a line the box shows as one.
const signOpen = "\u27e8";
const signClose = "\u27e9";
const hexDigits = (b) => b.toString(16).toUpperCase().padStart(2, "0");
const signNames = new Map(controlNames.map((name, b) => [name, b]).filter(([name]) => name !== "LF").concat([["DEL", 0x7f]]));
const signPattern = new RegExp(`${signOpen}(${[...signNames.keys()].join("|")}|(?!0A)[0-9A-F]{2})${signClose}`, "g");
const hiddenLetters = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;
const hiddenLetter = (letter) => letter === signOpen || hiddenLetters.test(letter);

function rowText(bytes) {
  // Most rows are UTF-8 with nothing to sign: decoded whole, without a walk over their bytes.
  try {
    const whole = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
    if (!/[^\P{Cc}\t]|[\p{Cf}\p{Zl}\p{Zp}\u27e8]/u.test(whole))
      return whole;
  } catch (e) {
    // not UTF-8: the walk below signs the bytes that are not
  }
  let text = "";
  let from = 0;
  const flush = (to) => {
    if (to > from)
      text += new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes.subarray(from, to));
  };
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    const size = b >= 0x80 ? utf8Length(bytes, i) : 1;
    if (b === 0x09 || (b >= 0x20 && b < 0x7f)) {
      i++;
      continue;
    }
    const letter = b >= 0x80 && size ? new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes.subarray(i, i + size)) : "";
    if (letter && !hiddenLetter(letter)) {
      i += size;
      continue;
    }
    flush(i);
    for (const byte of bytes.subarray(i, i + Math.max(size, 1)))
      text += signOpen + (byte >= 0x80 ? hexDigits(byte) : byte === 0x7f ? "DEL" : controlNames[byte]) + signClose;
    from = i += Math.max(size, 1);
  }
  flush(bytes.length);
  return text;
}

function textRow(text) {
  const parts = [];
  let at = 0;
  for (const match of text.matchAll(signPattern)) {
    parts.push(new TextEncoder().encode(text.slice(at, match.index)));
    parts.push(Uint8Array.of(signNames.has(match[1]) ? signNames.get(match[1]) : parseInt(match[1], 16)));
    at = match.index + match[0].length;
  }
  parts.push(new TextEncoder().encode(text.slice(at)));
  return parts.reduce(concatBytes, new Uint8Array(0));
}

// The rows after the box's text became `text`: the lines that differ from the rows' texts (found
// from both ends) replace those rows, made from their text; every other row keeps its bytes and
// its line end.
function retypeRows(rows, text) {
  const lines = text.split("\n");
  const old = rows.map((r) => rowText(r.bytes));
  let p = 0;
  while (p < old.length && p < lines.length && old[p] === lines[p])
    p++;
  let s = 0;
  while (s < old.length - p && s < lines.length - p && old[old.length - 1 - s] === lines[lines.length - 1 - s])
    s++;
  const newline = rowsNewline(rows);
  const removed = rows.slice(p, rows.length - s);
  const fresh = lines.slice(p, lines.length - s).map((line, j) => ({ bytes: textRow(line), end: removed[j] ? removed[j].end : newline }));
  const result = rows.slice(0, p).concat(fresh, rows.slice(rows.length - s)).map((r) => ({ ...r }));
  // Every row but the last ends a line; the last ends none.
  result.forEach((row, i) => {
    row.end = i === result.length - 1 ? "" : row.end || newline;
  });
  return result;
}

// The width at the start of row k set to `width`; the rest of the row keeps its bytes.
function setRowWidth(rows, k, width) {
  const bytes = rows[k].bytes;
  const number = readInteger(bytes, 0, bytes.length);
  rows[k].bytes = concatBytes(new TextEncoder().encode(String(width)), bytes.subarray(number.end));
}

// A row of `bytes` after row k (k = -1: before the first). After the row that holds the Ctrl-Z,
// the new row goes before the Ctrl-Z, so that the converter reads it and nothing after the Ctrl-Z.
function insertRow(rows, k, bytes) {
  const newline = rowsNewline(rows);
  const row = rows[k];
  const stop = row ? row.bytes.indexOf(0x1a) : -1;
  if (stop >= 0) {
    rows.splice(k + 1, 0, { bytes: concatBytes(bytes, row.bytes.subarray(stop)), end: row.end });
    row.bytes = row.bytes.slice(0, stop);
    row.end = newline;
  } else if (row && row.end === "") {
    row.end = newline;
    rows.push({ bytes, end: "" });
  } else {
    rows.splice(k + 1, 0, { bytes, end: row ? row.end : newline });
  }
}

// Where a width after the last goes: after the last line the converter reads (before the empty
// row of a final newline, before a Ctrl-Z).
function appendRow(rows, bytes) {
  if (rows.length === 1 && rows[0].bytes.length === 0) {
    rows.unshift({ bytes, end: "\n" });
    return;
  }
  const z = rows.findIndex((r) => r.bytes.includes(0x1a));
  let k = rows.length - 1;
  if (z >= 0)
    k = rows[z].bytes.indexOf(0x1a) > 0 ? z : z - 1;
  else if (k > 0 && rows[k].bytes.length === 0)
    k--;
  insertRow(rows, k, bytes);
}

// Row k's line taken away; a row that holds the Ctrl-Z keeps it and what follows it.
function removeRow(rows, k) {
  const stop = rows[k].bytes.indexOf(0x1a);
  if (stop >= 0) {
    rows[k].bytes = rows[k].bytes.slice(stop);
    return;
  }
  rows.splice(k, 1);
  if (rows.length === 0)
    rows.push({ bytes: new Uint8Array(0), end: "" });
  rows[rows.length - 1].end = "";
}

// Whether a line past the last width the converter reads holds a width: one more width or one
// fewer would change which widths it reads.
function widthsPastLimit(bytes) {
  let widths = 0;
  for (const { from, to } of layoutLines(bytes))
    if (to > from && bytes[from] !== 0x3b && ++widths > maximumFields)
      return true;
  return false;
}

// The rows of the box's view of a layout (through the line of its 255th width), and the bytes
// after them, held as they are.
function headRows(bytes, tailAt = layoutTailAt(bytes)) {
  return { rows: layoutRows(bytes.subarray(0, tailAt)), tail: bytes.subarray(tailAt) };
}

// The layout's bytes again from the rows and the tail: where a tail follows, the last row ends a
// line, so that the tail's first line stays a line of its own.
function joinHead(rows, tail) {
  if (tail.length && rows[rows.length - 1].bytes.length)
    rows[rows.length - 1].end = rowsNewline(rows);
  const head = joinRows(rows);
  return tail.length ? concatBytes(head, tail) : head;
}

// ---------------------------------------------------------------- suggested cuts

// Cuts guessed from sample lines, as a spreadsheet's import might: a cut before each column
// where text starts again after a column that holds a space (or lies past the line's end) in at
// least `share` of the lines that are not empty, text lying before it. Returns the byte
// boundaries, and the end of the longest line.
function suggestCuts(lines, share = 0.9) {
  const filled = lines.filter((l) => l.length > 0);
  const longest = filled.reduce((m, l) => Math.max(m, l.length), 0);
  const need = Math.ceil(share * filled.length);
  // How many lines hold a space at each column, and how many end at each length.
  const spaces = new Int32Array(longest + 1);
  const ended = new Int32Array(longest + 1);
  for (const line of filled) {
    ended[line.length]++;
    for (let c = 0; c < line.length; c++)
      if (line[c] === 0x20)
        spaces[c]++;
  }
  const blank = [];
  for (let c = 0, past = 0; c < longest; c++) {
    past += ended[c];
    blank.push(spaces[c] + past >= need);
  }
  const cuts = [];
  let text = false;
  for (let c = 1; c < longest; c++) {
    text = text || !blank[c - 1];
    if (text && blank[c - 1] && !blank[c])
      cuts.push(c);
  }
  return { cuts, end: longest };
}

if (typeof module !== "undefined" && module.exports)
  module.exports = { maximumFields, recordTextLimit, statusOverflow, readInteger, textLines, layoutLines, layoutTailAt, latin1, parseLayout, fieldBytes, recordLength, schemaLayout,
    utf8Length, signPattern, layoutRows, joinRows, rowText, textRow, retypeRows, setRowWidth, insertRow, appendRow, removeRow, widthsPastLimit, headRows, joinHead, suggestCuts };
