// The heap the DOS program needs at the least, published to the link (dosHeapMinimum in
// dos.ld), which fails when code, data, stack and these buffers do not fit one 64 KiB segment.
// The most the program holds at once is the larger of: both read blocks (source and layout file
// are open together at the start), or the source's read block with the record buffer and the
// line stream at its largest, each with its slack and a heap block's header and rounding.
#include "../../converter/stream.h"
#include "../os.h"

#include <algorithm>

namespace
{
constexpr std::size_t blockOverhead = 8;
constexpr std::size_t readBlock = readBlockFront + readBlockSize + os::readSlack + blockOverhead;
constexpr std::size_t lineStream = streamCapacityLimit + pieceSlack + blockOverhead;
constexpr std::size_t record = recordBufferSize + recordSlack + blockOverhead;
// The guard below the stack (os_dos.cpp).
constexpr std::size_t stackGuard = 16;
constexpr std::size_t heapMinimum = std::max(2 * readBlock, readBlock + lineStream + record) + stackGuard;

[[gnu::used]] void PublishHeapMinimum()
{
    asm(".globl dosHeapMinimum\n\t.set dosHeapMinimum, %c0" : : "i"(heapMinimum));
}
} // namespace
