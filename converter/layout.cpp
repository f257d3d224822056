// The field layout file (one width per line, ";" comments), and the layout built from its widths.
#include "layout.h"

#include <algorithm>

Int fieldWidths[maximumFields];
Int fieldCount = 0;

namespace
{
enum class LineKind { ignored, width };

// Reads one whole layout line, however long, and judges it: empty text and comments are
// ignored, anything else is a width read by the text-to-integer conversion.
FileResult ReadLayoutLine(CStdioFile& layoutFile, LineKind& kind, Int& width)
{
    CTextPiece piece;
    FileResult result = layoutFile.ReadPiece(piece);
    if (result != FileResult::done)
        return result;
    const bool ignored = piece.size == 0 || piece.data[0] == ';';
    CTextToInteger number;
    for (;;)
    {
        if (!ignored)
            number.Feed(piece.data, piece.size);
        if (piece.endsLine)
            break;
        result = layoutFile.ReadPiece(piece);
        if (result == FileResult::endOfFile)
            break;
        if (result != FileResult::done)
            return result;
    }
    width = number.Value();
    kind = ignored ? LineKind::ignored : LineKind::width;
    return FileResult::done;
}

// The ranges that some field takes, merged and in order.
void MergeCoveredRanges(FieldLayout& layout)
{
    Int count = 0;
    for (Int i = 0; i < layout.count; ++i)
    {
        const FieldCut& cut = layout.cuts[i];
        if (cut.from == cut.to)
            continue;
        // Insertion by start; few fields, once per run.
        Int at = count++;
        while (at > 0 && layout.covered[at - 1].from > cut.from)
        {
            layout.covered[at] = layout.covered[at - 1];
            --at;
        }
        layout.covered[at] = {cut.from, cut.to};
    }
    Int merged = 0;
    for (Int i = 0; i < count; ++i)
    {
        if (merged > 0 && layout.covered[i].from <= layout.covered[merged - 1].to)
            layout.covered[merged - 1].to = std::max(layout.covered[merged - 1].to, layout.covered[i].to);
        else
            layout.covered[merged++] = layout.covered[i];
    }
    layout.coveredCount = merged;
}

} // namespace

void BuildLayout(FieldLayout& layout)
{
    layout.count = fieldCount;
    layout.reach = 1;
    layout.longestRecord = emptyRecordLength;
    layout.kind = FieldsKind::shortNoDates;
    layout.widestShortField = 0;
    Int offset = 0;
    for (Int i = 0; i < fieldCount; ++i)
    {
        const FieldCut cut = CutField(offset, fieldWidths[i]);
        const std::size_t width = cut.to - cut.from;
        layout.cuts[i] = cut;
        if (width <= shortFieldWidth)
            layout.widestShortField = std::max(layout.widestShortField, width);
        if (width > shortFieldWidth)
            layout.kind = FieldsKind::someLong;
        else if (width >= emptyDateLength && layout.kind == FieldsKind::shortNoDates)
            layout.kind = FieldsKind::shortWithDates;
        layout.reach = std::max(layout.reach, cut.to);
        layout.longestRecord += LongestRecordPart(width);
        offset = WrapAdd(offset, fieldWidths[i]);
    }
    layout.cuts[fieldCount] = {0, 0, 0};
    layout.recordsAlwaysFit = layout.longestRecord <= recordTextLimit;
    MergeCoveredRanges(layout);
    layout.writeLong = WriteField;
    ChooseWriters(layout);
}

Int ReadFieldLayout(CStdioFile& layoutFile, FieldLayout& layout)
{
    // Nothing after the last width that can be used is read: a layout line is judged whole, so
    // one more line could be endless.
    fieldCount = 0;
    FileResult result = FileResult::done;
    while (fieldCount < maximumFields)
    {
        LineKind kind = LineKind::ignored;
        Int width = 0;
        result = ReadLayoutLine(layoutFile, kind, width);
        if (result != FileResult::done)
            break;
        if (kind == LineKind::width)
            fieldWidths[fieldCount++] = width;
    }
    if (result == FileResult::done || result == FileResult::endOfFile)
        result = layoutFile.Close();
    if (result == FileResult::otherFailure)
        return statusOtherFailure;
    if (result != FileResult::done)
        return 0;
    BuildLayout(layout);
    return 1;
}
