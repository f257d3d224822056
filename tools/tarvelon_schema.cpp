// tarvelon-schema: turns a schema of named columns (a CSV headed column,start,length, as csvkit's
// in2csv takes it) into a tarvelon layout file, one width per line with the column's name after
// it, and a filler width "(gap)" for every run of bytes that no column takes.
//
// The base of the starts follows csvkit: 1-based when the first row's start is 1, else 0-based;
// --base=0 or --base=1 says it outright. Columns are laid out by start; a column that starts
// inside another, or a layout of more widths than tarvelon reads, is refused with the schema's
// line, never cut some other way. The page's schema reading (web/cuts.js) follows the same rules;
// tests/schema/rows.json holds the cases both must give.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr int statusDone = 0;
constexpr int statusUsage = 1;
constexpr int statusUnreadable = 2;
constexpr int statusRefused = 3;
constexpr int statusWriteFailure = 4;

// What tarvelon reads of a layout: at most 255 widths, each at most 2147483647.
constexpr std::size_t maximumWidths = 255;
constexpr std::int64_t largestOffset = 2147483647;
// A schema of at most 255 columns is far smaller than this; more is not a schema.
constexpr std::size_t largestSchema = 16u << 20;
// The most cells a schema's row may have (its heading may name columns besides the three).
constexpr std::size_t maximumCells = 1024;

const char usageText[] =
    "usage: tarvelon-schema [--base=auto|0|1] SCHEMA\n"
    "Writes the tarvelon layout of a column,start,length schema to standard output.\n"
    "--base=auto (the default) takes the starts as 1-based when the first row's start is 1,\n"
    "else as 0-based, as csvkit's in2csv does; --base=0 and --base=1 say it outright.\n";

struct Cell
{
    std::string text;
    bool quoted = false;
};

struct Row
{
    std::vector<Cell> cells;
    long line = 0; // the file's line on which the row begins
};

struct Column
{
    std::string name;
    std::int64_t from = 0; // 0-based
    std::int64_t width = 0;
    long line = 0;
};

struct Refusal
{
    long line = 0;
    std::string reason;
};

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Splits CSV text into rows of cells: quotes group commas and line ends and "" is one quote;
// CR LF, LF and a lone CR end a row; rows of nothing but blanks are skipped. Reading stops after
// one data row more than a layout can take, or refuses a row of more than maximumCells cells, so
// that no input makes it hold more than a schema can need.
bool ReadRows(std::string_view text, std::vector<Row>& rows, Refusal& refusal)
{
    Row row;
    Cell cell;
    std::string raw;      // the cell's bytes outside quotes, trimmed when the cell ends
    bool sawText = false; // raw holds more than blanks
    bool inQuotes = false;
    long line = 1;
    row.line = 1;
    auto endCell = [&] {
        if (row.cells.size() == maximumCells)
            return refusal = {row.line, "the row has more than " + std::to_string(maximumCells) + " cells"}, false;
        if (!cell.quoted)
            cell.text = std::string(Trim(raw));
        row.cells.push_back(std::move(cell));
        cell = Cell{};
        raw.clear();
        sawText = false;
        return true;
    };
    auto endRow = [&] {
        const bool blank = row.cells.empty() && !cell.quoted && !sawText;
        if (!endCell())
            return false;
        if (!blank)
            rows.push_back(std::move(row));
        row = Row{};
        row.line = line;
        return true;
    };
    for (std::size_t i = 0; i < text.size() && rows.size() <= maximumWidths + 1; ++i)
    {
        const char c = text[i];
        bool fine = true;
        if (inQuotes)
        {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                cell.text += '"', ++i;
            else if (c == '"')
                inQuotes = false;
            else
            {
                if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
                    ++line;
                cell.text += c;
            }
        }
        else if (c == '"' && !sawText && !cell.quoted)
            inQuotes = cell.quoted = true;
        else if (c == ',')
            fine = endCell();
        else if (c == '\r' || c == '\n')
        {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++line;
            fine = endRow();
        }
        else if (cell.quoted)
        {
            if (c != ' ' && c != '\t')
                cell.text += c; // text after a closing quote: kept, as a reader would
        }
        else
        {
            raw += c;
            sawText = sawText || (c != ' ' && c != '\t');
        }
        if (!fine)
            return false;
    }
    if ((sawText || cell.quoted || !row.cells.empty()) && rows.size() <= maximumWidths + 1)
        return endRow();
    return true;
}

// A whole number of decimal digits, at most largestOffset; false for anything else.
bool ReadNumber(const std::string& text, std::int64_t& value)
{
    const std::string_view digits = Trim(text);
    if (digits.empty() || digits.size() > 12)
        return false;
    value = 0;
    for (char c : digits)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= largestOffset;
}

std::string Lower(std::string_view text)
{
    std::string lower(Trim(text));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The columns of the schema's rows, with their starts made 0-based; or a refusal.
bool ReadColumns(const std::vector<Row>& rows, const char* base, std::vector<Column>& columns, Refusal& refusal)
{
    if (rows.empty())
        return refusal = {1, "the schema is empty"}, false;
    std::size_t at[3] = {};
    const char* names[3] = {"column", "start", "length"};
    for (int k = 0; k < 3; ++k)
    {
        const auto& heading = rows[0].cells;
        const auto found = std::find_if(heading.begin(), heading.end(), [&](const Cell& c) { return Lower(c.text) == names[k]; });
        if (found == heading.end())
            return refusal = {rows[0].line, "the heading names no \"" + std::string(names[k]) + "\" (it must name column, start and length)"}, false;
        at[k] = static_cast<std::size_t>(found - heading.begin());
    }
    if (rows.size() < 2)
        return refusal = {rows[0].line, "the schema has a heading but no columns"}, false;
    if (rows.size() > maximumWidths + 1)
        return refusal = {rows[maximumWidths + 1].line, "the schema has more than 255 columns, and tarvelon reads no more widths"}, false;
    std::int64_t shift = std::strcmp(base, "1") == 0 ? 1 : 0;
    for (std::size_t r = 1; r < rows.size(); ++r)
    {
        const Row& row = rows[r];
        Column column;
        column.line = row.line;
        const std::size_t need = std::max({at[0], at[1], at[2]}) + 1;
        if (row.cells.size() < need)
            return refusal = {row.line, "the row has no column, start and length"}, false;
        if (!ReadNumber(row.cells[at[1]].text, column.from) || !ReadNumber(row.cells[at[2]].text, column.width))
            return refusal = {row.line, "the start and the length must be whole numbers from 0 to 2147483647"}, false;
        if (r == 1 && std::strcmp(base, "auto") == 0)
            shift = column.from == 1 ? 1 : 0; // csvkit's rule: the first row tells the base
        if (column.from < shift)
            return refusal = {row.line, "start 0 in a 1-based schema"}, false;
        column.from -= shift;
        if (column.from + column.width > largestOffset)
            return refusal = {row.line, "the column ends past byte 2147483647"}, false;
        for (char c : row.cells[at[0]].text)
            column.name += c == '\r' || c == '\n' || c == '\x1A' ? ' ' : c; // a line end or a Ctrl-Z would end the layout's line or file
        columns.push_back(column);
    }
    return true;
}

// The layout's lines: the columns by start, a filler width before each gap.
bool LayOut(std::vector<Column> columns, std::string& layout, Refusal& refusal)
{
    // By start, and an empty column before a column that starts where it is, whatever their order.
    std::stable_sort(columns.begin(), columns.end(),
                     [](const Column& a, const Column& b) { return a.from < b.from || (a.from == b.from && a.width < b.width); });
    std::int64_t at = 0;
    std::size_t widths = 0;
    const Column* before = nullptr;
    for (const Column& column : columns)
    {
        if (before && column.from < at)
            return refusal = {column.line, "the column \"" + column.name + "\" starts inside the column \"" + before->name +
                                               "\" of line " + std::to_string(before->line)},
                   false;
        widths += (column.from > at ? 1 : 0) + 1;
        if (widths > maximumWidths)
            return refusal = {column.line, "the layout would pass 255 widths (gaps count as one each), and tarvelon reads no more"},
                   false;
        if (column.from > at)
            layout += std::to_string(column.from - at) + " ; (gap)\n";
        layout += std::to_string(column.width) + (column.name.empty() ? "" : " ; " + column.name) + "\n";
        at = column.from + column.width;
        before = &column;
    }
    return true;
}

bool ReadWholeFile(const char* path, std::string& text)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    char block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0 && text.size() <= largestSchema)
        text.append(block, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}
} // namespace

int main(int argc, char** argv)
{
    const char* base = "auto";
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view argument = argv[i];
        if (argument == "--help")
            return std::fputs(usageText, stdout) >= 0 && std::fflush(stdout) == 0 ? statusDone : statusWriteFailure;
        if (argument == "--" && i + 2 == argc && !path)
        {
            path = argv[++i]; // the schema's name, even if it starts with a dash
            break;
        }
        if (argument.substr(0, 7) == "--base=" && (argument.substr(7) == "auto" || argument.substr(7) == "0" || argument.substr(7) == "1"))
            base = argv[i] + 7;
        else if (argument == "--base" && i + 1 < argc && (!std::strcmp(argv[i + 1], "auto") || !std::strcmp(argv[i + 1], "0") || !std::strcmp(argv[i + 1], "1")))
            base = argv[++i];
        else if (!path && (argument.empty() || argument[0] != '-' || argument == "-"))
            path = argv[i];
        else
            return std::fputs(usageText, stderr), statusUsage;
    }
    if (!path)
        return std::fputs(usageText, stderr), statusUsage;

    std::string text;
    if (!ReadWholeFile(std::strcmp(path, "-") == 0 ? "/dev/stdin" : path, text))
        return std::fprintf(stderr, "tarvelon-schema: %s: cannot be read: %s\n", path, std::strerror(errno)), statusUnreadable;
    if (text.size() > largestSchema)
        return std::fprintf(stderr, "tarvelon-schema: %s: larger than 16 MiB, which no schema of 255 columns is\n", path), statusRefused;
    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF")
        body.remove_prefix(3);

    std::vector<Column> columns;
    std::string layout;
    Refusal refusal;
    std::vector<Row> rows;
    if (!ReadRows(body, rows, refusal) || !ReadColumns(rows, base, columns, refusal) || !LayOut(columns, layout, refusal))
    {
        // Written whole: a name in the reason may hold a NUL.
        const std::string message = "tarvelon-schema: " + std::string(path) + ", line " + std::to_string(refusal.line) + ": " +
                                    refusal.reason + "; no layout written\n";
        std::fwrite(message.data(), 1, message.size(), stderr);
        return statusRefused;
    }
    if (std::fwrite(layout.data(), 1, layout.size(), stdout) != layout.size() || std::fflush(stdout) != 0)
        return std::fprintf(stderr, "tarvelon-schema: the layout could not be written: %s\n", std::strerror(errno)), statusWriteFailure;
    return statusDone;
}
