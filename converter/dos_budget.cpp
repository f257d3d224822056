// The converter's heap blocks at their largest, passed down to the MS-DOS program's heap minimum
// (platform/dos/budget.h), which is published to the link: the record buffer and the line stream,
// each with its slack. Built only for the MS-DOS program.
#include "../platform/dos/budget.h"
#include "stream.h"

namespace
{
constexpr std::size_t heapMinimum = dos::HeapMinimum(recordBufferSize + recordSlack, streamCapacityLimit + pieceSlack);

[[gnu::used]] void PublishHeapMinimum()
{
    asm(".globl dosHeapMinimum\n\t.set dosHeapMinimum, %c0" : : "i"(heapMinimum));
}
} // namespace
