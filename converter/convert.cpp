// The conversion run: skip the leading lines, then turn every further line into a CSV record.
#include "tarvelon.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
enum class ReadResult { line, endOfFile, noMemory };

// How far into a line the layout reaches. Bytes past it are never looked at, so a line is kept
// only that far, whatever its length. At least 1, so that a non-empty line stays non-empty.
std::size_t LayoutReach()
{
    long long reach = 1;
    Int cutOffset = 0;
    for (Int i = 0; i < fieldCount; ++i)
    {
        reach = std::max(reach, static_cast<long long>(cutOffset) + fieldWidths[i]);
        cutOffset = WrapAdd(cutOffset, fieldWidths[i]);
    }
    return static_cast<std::size_t>(std::min<unsigned long long>(static_cast<unsigned long long>(reach), SIZE_MAX));
}

// Reads the next source line. A line found whole in the file's buffer is used where it lies;
// one that arrives in pieces is gathered in lineBuffer, which grows as needed but never past
// keep bytes.
ReadResult ReadSourceLine(CStdioFile& source, char*& lineBuffer, std::size_t& lineCapacity, std::size_t keep, TextLine& line)
{
    CTextPiece piece;
    if (!source.ReadPiece(piece))
        return ReadResult::endOfFile;
    if (piece.endsLine)
    {
        line = {piece.data, std::min(piece.size, keep)};
        return ReadResult::line;
    }
    std::size_t length = 0;
    for (;;)
    {
        const std::size_t take = std::min(piece.size, keep - length);
        if (take > lineCapacity - length)
        {
            const std::size_t wanted = std::min(keep, std::max(length + take, lineCapacity + lineCapacity / 2));
            char* grown = static_cast<char*>(platform::Reallocate(lineBuffer, wanted));
            if (grown == nullptr)
                return ReadResult::noMemory;
            lineBuffer = grown;
            lineCapacity = wanted;
        }
        std::memcpy(lineBuffer + length, piece.data, take);
        length += take;
        if (piece.endsLine || !source.ReadPiece(piece))
            break;
    }
    line = {lineBuffer, length};
    return ReadResult::line;
}

bool SkipLine(CStdioFile& source)
{
    CTextPiece piece;
    while (source.ReadPiece(piece))
        if (piece.endsLine)
            return true;
    return false;
}

std::uint64_t Load8(const char* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Narrows [first, end) to drop leading and trailing spaces (only 0x20), eight at a time where
// the padding is long.
void TrimSpaces(const char*& first, const char*& end)
{
    constexpr std::uint64_t eightSpaces = 0x2020202020202020u;
    while (end - first >= 8 && Load8(first) == eightSpaces)
        first += 8;
    while (first < end && *first == ' ')
        ++first;
    while (end - first >= 8 && Load8(end - 8) == eightSpaces)
        end -= 8;
    while (end > first && end[-1] == ' ')
        --end;
}

std::size_t CountQuotes(const char* first, const char* end)
{
    std::size_t count = 0;
    while (const void* quote = std::memchr(first, '"', static_cast<std::size_t>(end - first)))
    {
        ++count;
        first = static_cast<const char*>(quote) + 1;
    }
    return count;
}

// Copies [first, end) to write with every double quote doubled, as CSV requires.
char* CopyDoublingQuotes(char* write, const char* first, const char* end)
{
    while (first < end)
    {
        const char* quote = static_cast<const char*>(std::memchr(first, '"', static_cast<std::size_t>(end - first)));
        const char* stop = quote ? quote + 1 : end;
        std::memcpy(write, first, static_cast<std::size_t>(stop - first));
        write += stop - first;
        if (quote)
            *write++ = '"';
        first = stop;
    }
    return write;
}
} // namespace

bool IsEmptyDate(const char* first, const char* end)
{
    constexpr std::size_t patternLength = sizeof emptyDatePattern - 1;
    return static_cast<std::size_t>(end - first) == patternLength && std::memcmp(first, emptyDatePattern, patternLength) == 0;
}

Int FormatRecord(const TextLine& line, char* recordBuffer, CStdioFile& destination)
{
    if (line.length == 0)
        return statusSuccess;
    const char* const text = line.text;
    const long long length = static_cast<long long>(line.length);
    const bool lineHasQuotes = std::memchr(text, '"', line.length) != nullptr;
    char* write = recordBuffer;
    char* const limit = recordBuffer + recordTextLimit;
    Int cutOffset = 0;
    for (Int i = 0; i < fieldCount; ++i)
    {
        // The field is the part of the line's text inside its cut range; a negative width gives
        // an empty field and moves the next cut back.
        const long long from = std::clamp<long long>(cutOffset, 0, length);
        const long long to = std::clamp<long long>(static_cast<long long>(cutOffset) + fieldWidths[i], from, length);
        cutOffset = WrapAdd(cutOffset, fieldWidths[i]);
        const char* first = text + from;
        const char* end = text + to;
        TrimSpaces(first, end);
        if (IsEmptyDate(first, end))
            end = first;
        const std::size_t size = static_cast<std::size_t>(end - first);
        const std::size_t quotes = lineHasQuotes ? CountQuotes(first, end) : 0;
        // The separator, the two enclosing quotes, the field and the record's newline must fit.
        const std::uint64_t needed = (i > 0 ? 1u : 0u) + 2u + std::uint64_t{size} + quotes + 1u;
        if (needed > static_cast<std::uint64_t>(limit - write))
            return statusOverflow;
        if (i > 0)
            *write++ = ',';
        *write++ = '"';
        if (quotes == 0)
        {
            std::memcpy(write, first, size);
            write += size;
        }
        else
            write = CopyDoublingQuotes(write, first, end);
        *write++ = '"';
    }
    *write++ = '\n';
    try
    {
        destination.WriteString(recordBuffer, static_cast<std::size_t>(write - recordBuffer));
    }
    catch (const CFileException&)
    {
        return statusWriteFailure;
    }
    return statusSuccess;
}

Int ConvertFile(CStdioFile& source, CStdioFile& destination, Int skipCount)
{
    Int status = statusSuccess;
    char* lineBuffer = nullptr;
    char* recordBuffer = nullptr;
    try
    {
        std::size_t lineCapacity = lineBufferSize;
        lineBuffer = static_cast<char*>(platform::Allocate(lineBufferSize));
        if (lineBuffer != nullptr)
            recordBuffer = static_cast<char*>(platform::Allocate(recordBufferSize));
        if (recordBuffer == nullptr)
            status = statusNoMemory;
        else
        {
            for (Int skipped = 0; skipped < skipCount && SkipLine(source); ++skipped)
            {
            }
            const std::size_t keep = LayoutReach();
            TextLine line;
            for (;;)
            {
                const ReadResult got = ReadSourceLine(source, lineBuffer, lineCapacity, keep, line);
                if (got == ReadResult::endOfFile)
                    break;
                if (got == ReadResult::noMemory)
                {
                    status = statusNoMemory;
                    break;
                }
                status = FormatRecord(line, recordBuffer, destination);
                if (status != statusSuccess)
                    break;
            }
            source.Close();
            destination.Close();
        }
    }
    catch (const CFileException&)
    {
        status = statusUnexpected;
    }
    platform::Release(recordBuffer);
    platform::Release(lineBuffer);
    return status;
}
