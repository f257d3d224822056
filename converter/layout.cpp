// The field layout file: one width per line, ";" comments.
#include "tarvelon.h"

Int fieldWidths[maximumFields];
Int fieldCount = 0;

namespace
{
enum class LineKind { none, ignored, width };

// Reads one whole layout line, however long, and judges it: empty text and comments are
// ignored, anything else is a width read by the text-to-integer conversion.
LineKind ReadLayoutLine(CStdioFile& layoutFile, Int& width)
{
    CTextPiece piece;
    if (!layoutFile.ReadPiece(piece))
        return LineKind::none;
    const bool ignored = piece.size == 0 || piece.data[0] == ';';
    CTextToInteger number;
    for (;;)
    {
        if (!ignored)
            number.Feed(piece.data, piece.size);
        if (piece.endsLine || !layoutFile.ReadPiece(piece))
            break;
    }
    width = number.Value();
    return ignored ? LineKind::ignored : LineKind::width;
}
} // namespace

Int ReadFieldLayout(CStdioFile& layoutFile)
{
    try
    {
        Int width = 0;
        for (LineKind kind = ReadLayoutLine(layoutFile, width); kind != LineKind::none && fieldCount < maximumFields;
             kind = ReadLayoutLine(layoutFile, width))
        {
            if (kind == LineKind::width)
                fieldWidths[fieldCount++] = width;
        }
        layoutFile.Close();
        return 1;
    }
    catch (const CFileException&)
    {
        return 0;
    }
}
