// The converter's routines and shared data: the command line and outcome, the field layout, and
// the conversion of source lines into CSV records (the rules of a record: record.h).
#pragma once

#include "../platform/platform.h"
#include "record.h"
#include "statuses.h"

#include <cstddef>

// The field layout: widths in file order, at most maximumFields of them.
inline constexpr Int maximumFields = 255;
extern Int fieldWidths[maximumFields];
extern Int fieldCount;

// One source line: its text without the newline where it arrived whole; a line that arrived in
// pieces is in stream instead (length is then 1 when the line is not empty, 0 when it is).
struct LineStream;
struct TextLine
{
    const char* text;
    std::size_t length;
    const LineStream* stream;
};

struct FieldLayout;
[[noreturn]] void ReportAndExit(Int status, const char* message = nullptr);
Int RunConversion(CStdioFile& source, CStdioFile& layoutFile, CStdioFile& destination, Int skipCount);
// Reads the layout into fieldWidths and closes the file, and builds from the widths the layout
// the conversion uses: 1 when that worked, 0 on a file error, statusOtherFailure on any other
// failure.
Int ReadFieldLayout(CStdioFile& layoutFile, FieldLayout& layout);
Int ConvertFile(CStdioFile& source, CStdioFile& destination, Int skipCount, const FieldLayout& layout);
Int FormatRecord(const TextLine& line, const FieldLayout& layout, char* recordBuffer, CStdioFile& destination);
