// Plain reference models for the fuzz targets: what the tool must make of given bytes, written
// as simply as possible and independently of the code under test.
#pragma once

#include "../platform/edition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace model
{
// The lines of a text file in text mode: Ctrl-Z ends the file, LF ends a line, a CR just
// before the LF belongs to the line end, a last line without LF counts when it is not empty.
inline std::vector<std::string> Lines(std::string bytes)
{
    const std::size_t stop = bytes.find('\x1A');
    if (stop != std::string::npos)
        bytes.resize(stop);
    std::vector<std::string> lines;
    std::string line;
    for (const char c : bytes)
    {
        if (c == '\n')
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        }
        else
            line += c;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The run time's atoi for this edition, wrapping to Int.
inline Int Number(const std::string& text)
{
    std::size_t i = 0;
    auto blank = [](unsigned char c) {
        return c == ' ' || c == '\t' || (numberSkipsAllWhiteSpace && (c == '\n' || c == '\v' || c == '\f' || c == '\r'));
    };
    while (i < text.size() && blank(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        value = (value * 10 + static_cast<std::uint64_t>(text[i++] - '0')) % (std::uint64_t{1} << 32);
    if (negative)
        value = ((std::uint64_t{1} << 32) - value) % (std::uint64_t{1} << 32);
    const std::uint64_t modulus = std::uint64_t{1} << (8 * sizeof(Int));
    value %= modulus;
    const long long signedValue = value >= modulus / 2 ? static_cast<long long>(value) - static_cast<long long>(modulus)
                                                       : static_cast<long long>(value);
    return static_cast<Int>(signedValue);
}

// The widths a layout file gives.
inline std::vector<Int> Widths(const std::string& layout)
{
    std::vector<Int> widths;
    for (const std::string& line : Lines(layout))
    {
        if (widths.size() == 255)
            break;
        if (!line.empty() && line[0] != ';')
            widths.push_back(Number(line));
    }
    return widths;
}

// The fields of one line: each the bytes of the line inside its cut range, trimmed of spaces,
// with an empty date made empty.
inline std::vector<std::string> Fields(const std::string& line, const std::vector<Int>& widths)
{
    std::vector<std::string> fields;
    Int cut = 0;
    for (const Int width : widths)
    {
        long long from = cut, to = static_cast<long long>(cut) + width;
        cut = static_cast<Int>(static_cast<UnsignedInt>(static_cast<UnsignedInt>(cut) + static_cast<UnsignedInt>(width)));
        const long long length = static_cast<long long>(line.size());
        from = from < 0 ? 0 : from > length ? length : from;
        to = to < from ? from : to > length ? length : to;
        std::string field = line.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        const std::size_t begin = field.find_first_not_of(' ');
        field = begin == std::string::npos ? "" : field.substr(begin, field.find_last_not_of(' ') - begin + 1);
        if (field == "/  /")
            field.clear();
        fields.push_back(field);
    }
    return fields;
}

// How many characters the record of these fields takes, its newline counted as one.
inline std::size_t RecordLength(const std::vector<std::string>& fields)
{
    std::size_t length = 1;
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
        length += (i > 0 ? 1 : 0) + 2 + fields[i].size();
        for (const char c : fields[i])
            length += c == '"' ? 1 : 0;
    }
    return length;
}

// Parses CSV records ended by CR LF, every field in double quotes with doubled quotes inside.
// Returns nothing when the bytes are not such records.
inline std::optional<std::vector<std::vector<std::string>>> ParseRecords(const std::string& csv)
{
    std::vector<std::vector<std::string>> records;
    std::size_t i = 0;
    while (i < csv.size())
    {
        std::vector<std::string> fields;
        if (csv.compare(i, 2, "\r\n") != 0)
            for (;;)
            {
                if (i >= csv.size() || csv[i] != '"')
                    return std::nullopt;
                ++i;
                std::string field;
                for (;;)
                {
                    if (i >= csv.size())
                        return std::nullopt;
                    if (csv[i] == '"')
                    {
                        if (i + 1 < csv.size() && csv[i + 1] == '"')
                        {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += csv[i++];
                }
                fields.push_back(field);
                if (i < csv.size() && csv[i] == ',')
                {
                    ++i;
                    continue;
                }
                break;
            }
        if (csv.compare(i, 2, "\r\n") != 0)
            return std::nullopt;
        i += 2;
        records.push_back(fields);
    }
    return records;
}
} // namespace model
