// The converter's routines and shared data: the command line and outcome, the field layout, and
// the conversion of source lines into CSV records.
#pragma once

#include "../platform/platform.h"

#include <cstddef>

// Statuses returned up the call chain; each one is also the exit status.
inline constexpr Int statusSuccess = 0;
inline constexpr Int statusUsage = 1;
inline constexpr Int statusSourceOpen = 2;
inline constexpr Int statusParamOpen = 3;
inline constexpr Int statusParamRead = 4;
inline constexpr Int statusNoMemory = 5;
inline constexpr Int statusUnexpected = 7;
inline constexpr Int statusOverflow = 9;
inline constexpr Int statusWriteFailure = 11;

// The message of a status; any value without a message of its own is "Unexpected error".
const char* StatusMessage(Int status);
// The message when the destination cannot be opened (its status is still 4).
inline constexpr const char* destinationOpenMessage = "Error opening destination file";

// The field layout: widths in file order, at most maximumFields of them.
inline constexpr Int maximumFields = 255;
extern Int fieldWidths[maximumFields];
extern Int fieldCount;

// Conversion limits. A record, its newline included, may hold at most recordTextLimit
// characters: the record buffer keeps two bytes for the terminator and the rule that writing
// stays strictly below its end.
inline constexpr std::size_t lineBufferSize = 9999;
inline constexpr std::size_t recordBufferSize = 10767;
inline constexpr std::size_t recordTextLimit = recordBufferSize - 2;

// What an empty date looks like once trimmed.
inline constexpr char emptyDatePattern[] = "/  /";

// One source line: its text without the newline, or, for a line longer than the layout reaches,
// the first bytes of it (every field then lies inside them). pieceSlack bytes past its end may be
// read, and FormatRecord's buffer has recordSlack bytes past recordBufferSize that it may write,
// for word-wide copies.
inline constexpr std::size_t recordSlack = 64;
struct TextLine
{
    const char* text;
    std::size_t length;
};

[[noreturn]] void ReportAndExit(Int status, const char* message = nullptr);
Int RunConversion(CStdioFile& source, CStdioFile& layoutFile, CStdioFile& destination, Int skipCount);
// Reads the layout into fieldWidths and closes the file: 1 when that worked, 0 on a file error.
Int ReadFieldLayout(CStdioFile& layoutFile);
Int ConvertFile(CStdioFile& source, CStdioFile& destination, Int skipCount);
Int FormatRecord(const TextLine& line, char* recordBuffer, CStdioFile& destination);
// Whether the bytes [first, end) are exactly emptyDatePattern.
bool IsEmptyDate(const char* first, const char* end);
