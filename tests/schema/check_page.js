// The page's schema reading (web/cuts.js) on every row of rows.json, the cases tarvelon-schema
// gives too: the layout's bytes and the base used, or the schema line a refusal names.
// Usage: node check_page.js ROWS.json
"use strict";
const fs = require("fs");
const path = require("path");
const { schemaLayout } = require(path.join(__dirname, "../../web/cuts.js"));

const { rows } = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
let failures = 0;
// A row's text as bytes: UTF-8, or one byte a letter for a row of "encoding": "latin-1".
function encoded(text, encoding) {
  return encoding === "latin-1" ? Uint8Array.from(text, (c) => c.charCodeAt(0)) : new TextEncoder().encode(text);
}
for (const row of rows) {
  const got = schemaLayout(encoded(row.schema, row.encoding), row.base);
  const fine = "layout" in row
    ? got && got.bytes && Buffer.compare(Buffer.from(got.bytes), Buffer.from(encoded(row.layout, row.encoding))) === 0 && got.base === row.used
    : got && got.problem && got.line === row.refused;
  if (!fine) {
    failures++;
    console.log(`${row.name}: got ${JSON.stringify(got)}; expected ${JSON.stringify("layout" in row ? row.layout : { line: row.refused })}`);
  }
}
// A layout file is no schema: the page reads it as widths.
for (const layout of ["20 name\n9 account\n", "column\n", ""]) {
  if (schemaLayout(new TextEncoder().encode(layout)) !== null) {
    failures++;
    console.log(`${JSON.stringify(layout)} was taken for a schema`);
  }
}
console.log(`${rows.length} rows, ${failures} failures`);
process.exit(failures ? 1 : 0);
