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
// Not a status of the run: a failure that is not a file error. Every routine passes it up
// unchanged, and main ends the process abnormally on it.
inline constexpr Int statusOtherFailure = -1;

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
// The most a line longer than the read block can need while its record can still fit (the
// compact form of such a line; see KeepPiece in convert.cpp).
inline constexpr std::size_t streamCapacityLimit = 2 * recordTextLimit + 26 * static_cast<std::size_t>(maximumFields) + 11;

// What an empty date looks like once trimmed.
inline constexpr char emptyDatePattern[] = "/  /";

// Buffer slack, the one reasoning behind every wide access of the record path. A field of at most
// 32 bytes is looked at 32 bytes at a time from its first byte (what the look sees is used for a
// field of 1 to 32 bytes only), and the text of such a field is copied 32 bytes at a time (8 or
// 16 in a run of whole lines whose widest field is no wider), from its first byte kept. The
// look starts inside the line or at its end (a field that is wholly in the line starts before its
// end, an empty one at most at it) and so reads at most 32 bytes past the line's last byte: every
// buffer a line can lie in (the file's read block, lineBuffer) keeps pieceSlack (64) readable
// bytes past its end, so the look never leaves the block. Those bytes may be anything; only bits
// of the field's own mask are used. A copy writes at most 31 bytes past the field's last byte;
// the record path stops recordTextLimit bytes into recordBuffer, which has recordSlack (64) bytes
// past recordBufferSize, so no copy leaves it either. A record written in place in the
// destination's block (CStdioFile::LineSpace) is at most longestRecord bytes with room after it
// to spare, and the block keeps lineSpaceSlack (64) writable bytes past its end. A run of whole
// lines (WriteWholeLines in short_fields.h) looks for newlines (and quotes) 64 bytes at a time
// from a byte before the end of the source block's bytes read, so at most 63 bytes past them:
// inside the read block's pieceSlack (CStdioFile::PendingLines); bits of bytes past the end are
// dropped, or only make a line count as holding quotes.
inline constexpr std::size_t recordSlack = 64;

// One source line: its text without the newline where it arrived whole; a line that arrived in
// pieces is in stream instead (length is then 1 when the line is not empty, 0 when it is).
struct LineStream;
struct TextLine
{
    const char* text;
    std::size_t length;
    const LineStream* stream;
};

[[noreturn]] void ReportAndExit(Int status, const char* message = nullptr);
Int RunConversion(CStdioFile& source, CStdioFile& layoutFile, CStdioFile& destination, Int skipCount);
// Reads the layout into fieldWidths and closes the file: 1 when that worked, 0 on a file error,
// statusOtherFailure on any other failure.
Int ReadFieldLayout(CStdioFile& layoutFile);
Int ConvertFile(CStdioFile& source, CStdioFile& destination, Int skipCount);
Int FormatRecord(const TextLine& line, char* recordBuffer, CStdioFile& destination);
// Whether the bytes [first, end) are exactly emptyDatePattern.
bool IsEmptyDate(const char* first, const char* end);
