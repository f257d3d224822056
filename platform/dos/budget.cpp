// The heap the DOS program needs at the least, published to the link (dosHeapMinimum in
// dos.ld), which fails when code, data, stack and these buffers do not fit one 64 KiB segment:
// both read blocks (source and layout file are open together), the line buffer and the record
// buffer, each with its slack and a heap block's header and rounding.
#include "../../converter/tarvelon.h"

namespace
{
constexpr std::size_t blockOverhead = 8;
constexpr std::size_t heapMinimum = 2 * (readBlockSize + pieceSlack + blockOverhead) +
                                    (lineBufferSize + pieceSlack + blockOverhead) +
                                    (recordBufferSize + recordSlack + blockOverhead);

[[gnu::used]] void PublishHeapMinimum()
{
    asm(".globl dosHeapMinimum\n\t.set dosHeapMinimum, %c0" : : "i"(heapMinimum));
}
} // namespace
