// How the preview shows a source's letters: as UTF-8, or one letter a byte in a code page
// (Latin-1, Windows-1252, or the DOS code pages 437 and 850). Only the view changes: widths
// count bytes, and the CSV holds the source's bytes as they are.
"use strict";

// The DOS code pages' graphic signs for bytes 0x00 to 0x1F and 0x7F, as IBM's charts draw them.
const dosLow = "\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
// Bytes 0x80 to 0xFF of code page 437 (IBM PC, MS-DOS in the United States), row by row of the chart.
const dos437High =
  "ÇüéâäàåçêëèïîìÄÅ" + "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ" + "áíóúñÑªº¿⌐¬½¼¡«»" + "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
  "└┴┬├─┼╞╟╚╔╩╦╠═╬╧" + "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀" + "αßΓπΣσµτΦΘΩδ∞φε∩" + "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
// Bytes 0x80 to 0xFF of code page 850 (MS-DOS Latin-1, Western Europe).
const dos850High =
  "ÇüéâäàåçêëèïîìÄÅ" + "ÉæÆôöòûùÿÖÜø£Ø×ƒ" + "áíóúñÑªº¿®¬½¼¡«»" + "░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐" +
  "└┴┬├─┼ãÃ╚╔╩╦╠═╬¤" + "ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀" + "ÓßÔÒõÕµþÞÚÛÙýÝ¯´" + "\u00ad±‗¾¶§÷¸°¨·¹³²■\u00a0";

// Bytes 0x80 to 0x9F of Windows-1252, where it differs from Latin-1 (0x81, 0x8D, 0x8F, 0x90 and
// 0x9D have no letter, and stay C1 codes here).
const windows1252Extra = "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f" + "\u0090‘’“”•–—˜™š›œ\u009džŸ";

const asciiRange = (from, to) => Array.from({ length: to - from }, (_, i) => String.fromCharCode(from + i)).join("");

// Each table: 256 letters, one for each byte.
function codePageTables() {
  const dos = (high) => Array.from(dosLow + asciiRange(0x20, 0x7f) + "⌂" + high);
  return {
    latin1: Array.from(asciiRange(0, 256)),
    windows1252: Array.from(asciiRange(0, 0x80) + windows1252Extra + asciiRange(0xa0, 256)),
    dos437: dos(dos437High),
    dos850: dos(dos850High),
  };
}

const letterSets = {
  "utf-8": "UTF-8",
  latin1: "Latin-1 (ISO 8859-1)",
  windows1252: "Windows-1252 (Western)",
  dos437: "DOS code page 437 (United States)",
  dos850: "DOS code page 850 (Western Europe)",
};

let codePages = null;

// The letter of byte b in a code page, or "" where the byte is a control code there (shown by
// its sign: a control byte means the same in every code page, and C1 codes have no letter).
function codePageLetter(set, b) {
  if (!codePages)
    codePages = codePageTables();
  if (b < 0x20 || b === 0x7f)
    return "";
  const letter = codePages[set][b];
  const code = letter.charCodeAt(0);
  return code >= 0x80 && code < 0xa0 ? "" : letter;
}

// A name's bytes in the chosen code page, trimmed, without the ";" that may start it.
function codePageText(bytes) {
  const text = Array.from(bytes, (b) => codePageLetter(state.letterSet, b) || (b < 0x80 ? String.fromCharCode(b) : "\ufffd")).join("").trim();
  return text.startsWith(";") ? text.slice(1).trim() : text;
}

// The set a sample's letters are guessed to be in: UTF-8 where it decodes as UTF-8 as a whole (a
// letter cut by the end of a sample that is not the whole file aside), else Windows-1252.
function guessLetters(bytes, whole) {
  let end = bytes.length;
  if (!whole) {
    let start = end;
    while (start > 0 && end - start < 4 && (bytes[start - 1] & 0xc0) === 0x80)
      start--;
    if (start > 0 && bytes[start - 1] >= 0xc0)
      end = start - 1;
  }
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(0, end));
    return "utf-8";
  } catch (e) {
    return "windows1252";
  }
}

// The pieces a line's bytes from..to show as: {text} for printable ASCII, {letter, size} for a
// letter past ASCII (UTF-8's of `size` bytes, or a code page's of one), {byte, split, part, of} for a byte shown by
// its sign (split: it lies in a UTF-8 letter that the range cuts, as part `part` of `of`).
function lineGlyphs(line, from, to, set) {
  const pieces = [];
  let plain = "";
  const flush = () => {
    if (plain)
      pieces.push({ text: plain });
    plain = "";
  };
  for (let i = from; i < to;) {
    const b = line[i];
    if (b >= 0x20 && b < 0x7f) {
      plain += String.fromCharCode(b);
      i++;
      continue;
    }
    if (set !== "utf-8") {
      // A letter of its own, so that the preview keeps it one column wide whatever the font.
      const letter = b >= 0x80 ? codePageLetter(set, b) : "";
      flush();
      pieces.push(letter ? { letter, size: 1 } : { byte: b });
      i++;
      continue;
    }
    const whole = letterAt(line, i);
    if (whole && whole.start === i && i + whole.size <= to) {
      flush();
      pieces.push({ letter: new TextDecoder().decode(line.subarray(i, i + whole.size)), size: whole.size });
      i += whole.size;
      continue;
    }
    flush();
    pieces.push(whole ? { byte: b, split: true, part: i - whole.start + 1, of: whole.size } : { byte: b });
    i++;
  }
  flush();
  return pieces;
}

// The UTF-8 letter of more than one byte that holds byte i of line: {start, size}, or null.
function letterAt(line, i) {
  for (let start = i; start >= 0 && start > i - 4; start--) {
    if (line[start] < 0x80 || (start < i && line[start] >= 0xc0 && utf8Length(line, start) === 0))
      return null;
    const size = line[start] >= 0xc0 ? utf8Length(line, start) : 0;
    if (size)
      return start + size > i ? { start, size } : null;
  }
  return null;
}

// What a byte's sign is called: "NUL", "byte F2", "split letter, byte 1 of 2".
function byteName(piece) {
  if (piece.split)
    return `split letter, byte ${piece.part} of ${piece.of}`;
  if (piece.byte < 0x20)
    return controlNames[piece.byte];
  return piece.byte === 0x7f ? "DEL" : `byte ${hexDigits(piece.byte)}`;
}
