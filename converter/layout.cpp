// The field layout file: one width per line, ";" comments.
#include "tarvelon.h"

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
} // namespace

Int ReadFieldLayout(CStdioFile& layoutFile)
{
    // Nothing after the last width that can be used is read: a layout line is judged whole, so
    // one more line could be endless.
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
    return result == FileResult::done ? 1 : 0;
}
