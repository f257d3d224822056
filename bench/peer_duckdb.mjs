// The DuckDB peer: the layout as SQL over the source read as whole lines (read_csv with one
// column and no delimiter or quote), each field cut with substr, its spaces trimmed, an empty date
// made empty and its quotes doubled, the record built as one string and written with COPY ... TO.
// The same bytes as the tool on the benchmark data. bench/run installs @duckdb/node-api with npm
// in build-bench/duckdb and runs a copy of this file there.
//
// Usage: node peer_duckdb.mjs SOURCE DESTINATION SKIP WIDTH...
import { DuckDBInstance } from '@duckdb/node-api';

const [source, destination, skip, ...widthArguments] = process.argv.slice(2);
const count = text => {
  if (!/^[0-9]+$/.test(text)) throw new Error(`not a count: ${text}`);
  return Number(text);
};
const widths = widthArguments.map(count);
// Paths go into the statement as string literals (COPY takes no parameter for its file), quotes
// doubled; every number is checked to be one.
const literal = text => "'" + text.replaceAll("'", "''") + "'";
let start = 1;
const fields = widths.map(width => {
  const field = `coalesce(replace(nullif(trim(substr(line, ${start}, ${width}), ' '), '/  /'), '"', '""'), '')`;
  start += width;
  return field;
});
const statement = `COPY (SELECT '"' || concat_ws('","', ${fields.join(', ')}) || '"' || chr(13) AS line
  FROM read_csv(${literal(source)}, columns = {'line': 'VARCHAR'}, header = false, skip = ${count(skip)},
                delim = chr(1), quote = '', escape = '', new_line = '\\r\\n', strict_mode = false))
  TO ${literal(destination)} (FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER chr(1))`;
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
await connection.run(statement);
