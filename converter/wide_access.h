// Every wide access of the record path, with how far past the end of its bytes each may reach,
// checked by the build against the slack of the buffer it lies in: one slack per kind of buffer.
//
// - A source line lies in the file's read block, whose bytes are followed by pieceSlack readable
//   bytes (CTextPiece, CStdioFile::PendingLines; platform.h). Those bytes may be anything: only
//   bits of a field's own mask, or of newlines before the end, are used.
// - A record is written in the record buffer, which has recordSlack bytes past its
//   recordBufferSize, or in place in the destination's block, which keeps lineSpaceSlack writable
//   bytes past its end (CStdioFile::LineSpace, CStdioFile::LineRoom; platform.h), or for a part
//   of a shared run in a scratch buffer, which keeps ScratchSlack bytes past its room.
// Under AddressSanitizer the bytes right after each slack are poisoned, so that an access one
// byte past it fails the tests.
#pragma once

#include "record.h"

#include <cstddef>

// Read slack, of the read block: the looks start inside the bytes of lines or at their end.
// - A field look: Spaces and Quotes read 32 bytes from a short field's first byte; a field wholly
//   in the line starts before its end, an empty one at most at it.
inline constexpr std::size_t fieldLookWidth = shortFieldWidth;
inline constexpr std::size_t fieldLookReach = fieldLookWidth;
// - The empty-date probe of the loop without branches (SizeAfterEmptyDate): 4 bytes from the
//   first kept byte of the look, at most its last.
inline constexpr std::size_t emptyDateProbeReach = fieldLookWidth - 1 + emptyDateProbeWidth;
// - A field's copy reads copyWidth bytes from its first kept byte (or its start when it is
//   empty), which is before the line's end.
inline constexpr std::size_t widestFieldCopy = 32;
inline constexpr std::size_t fieldCopyReadReach = widestFieldCopy;
// - Where no field is wider than 16 bytes (WriteShortPlainFields), the field look reads 16 bytes
//   from the field's first byte; a field with no byte kept copies, and probes for the empty date,
//   from 32 bytes past its first byte, at most 16 bytes.
inline constexpr std::size_t narrowFieldLookWidth = 16;
inline constexpr std::size_t narrowEmptyCopyReach = shortFieldWidth + narrowFieldLookWidth;
static_assert(narrowFieldLookWidth <= fieldLookWidth && emptyDateProbeWidth <= narrowFieldLookWidth);
// - A newline look reads 64 bytes from a byte before the end of the bytes of lines.
inline constexpr std::size_t newlineLookWidth = 64;
inline constexpr std::size_t newlineLookReach = newlineLookWidth - 1;
static_assert(fieldLookReach <= pieceSlack && emptyDateProbeReach <= pieceSlack && fieldCopyReadReach <= pieceSlack &&
                  narrowEmptyCopyReach <= pieceSlack && newlineLookReach <= pieceSlack,
              "a look at a line reads past the read block's slack");
// The slack is exactly the newline look's reach, so that the guard after it is met
// (tests/guard_shifts.sh).
static_assert(newlineLookReach == pieceSlack, "the read block's slack is not the newline look's reach");

// Write slack. Where a record of at most longestRecord bytes is written, its room ends at E: the
// record buffer's limit (recordTextLimit bytes into the record), or in place two bytes before
// the block's end at the least. Every store is from a byte before E:
// - a field's copy writes copyWidth bytes from its text's start;
// - a field's closing quote with the next one's separator and opening quote, one 4-byte store;
// - a record's CR LF with the next one's opening quote, one 4-byte store (WriteWholeLines);
// - a streamed field that may still be an empty date passes its text's limit by at most 4 bytes.
inline constexpr std::size_t closeOpenStoreWidth = 4;
inline constexpr std::size_t recordEndStoreWidth = 4;
inline constexpr std::size_t streamedDatePass = 4;
inline constexpr std::size_t recordWriteReach = widestFieldCopy + recordEndStoreWidth;
static_assert(closeOpenStoreWidth <= widestFieldCopy && streamedDatePass <= recordWriteReach);
// The record buffer, whose slack is exactly what its stores reach, so that the guard after it is
// met (tests/guard_shifts.sh). Wide stores go there only for a record that always fits
// (FormatRecord's writeFields): its fields, from the separator of the first on the buffer's first
// byte, end at most longestRecord - recordNewline bytes in, and no store starts after the last
// closing quote; the widest is a copy. The streamed path's empty date passes its text's limit
// (at most one byte before the limit) by at most streamedDatePass bytes.
inline constexpr std::size_t recordBufferWriteReach = recordTextLimit - recordNewline - 1 + widestFieldCopy;
static_assert(recordBufferWriteReach == recordBufferSize + recordSlack, "the record buffer's slack is not its stores' reach");
static_assert(1 + recordTextLimit - 1 + streamedDatePass <= recordBufferWriteReach && closeOpenStoreWidth <= widestFieldCopy);
// In place: the room ends two bytes before the block's end, so the stores pass the block's end
// by at most recordWriteReach - 2 bytes (a run's records, in the block or in a scratch buffer,
// end further in: WriteWholeLines).
inline constexpr std::size_t recordStoresPastRoom = recordWriteReach - 2;
static_assert(recordStoresPastRoom <= lineSpaceSlack, "a record's stores pass the destination block's slack");

// A shared run's copy of a part's records after the records before them (CopyRecords,
// shared_run.cpp) moves whole 64-byte steps from the records' first byte: up to
// recordsCopyReach bytes past the records' end are read, from the part's scratch buffer, and
// written, into the destination's block.
inline constexpr std::size_t recordsCopyStep = 64;
inline constexpr std::size_t recordsCopyReach = recordsCopyStep - 1;
// - The records copied end before the block's end (WriteSharedRun), anywhere in the block: the
//   last step of records that end one byte before it, with one byte in that step, ends 62 bytes
//   past it. That is the widest access after a block written in place, and the block's slack is
//   exactly it, so that the guard after it is met (tests/guard_shifts.sh).
static_assert(recordsCopyReach == 1 + lineSpaceSlack, "the write block's slack is not the records' copies' reach");
// - A part's records start at its scratch buffer's room and end at least runRecordsGap bytes
//   before the room's end (WriteWholeLines starts a record only where the longest, with its
//   CR LF, ends more than 2 bytes before the end), so the steps end where the step that holds
//   the byte runRecordsGap before the room's end does. The buffer's slack after its room is that
//   reach, or the part's own stores' where more, to the byte (so that the guard after it is met
//   where the copy reaches further: tests/guard_shifts.sh).
inline constexpr std::size_t runRecordsGap = 3;
constexpr std::size_t ScratchSlack(std::size_t room)
{
    const std::size_t stepsEnd = (room - runRecordsGap + recordsCopyStep - 1) / recordsCopyStep * recordsCopyStep;
    const std::size_t copyPastRoom = stepsEnd > room ? stepsEnd - room : 0;
    return copyPastRoom > recordStoresPastRoom ? copyPastRoom : recordStoresPastRoom;
}
static_assert(ScratchSlack(recordsCopyStep + runRecordsGap + 1) == recordsCopyReach - runRecordsGap &&
                  ScratchSlack(recordsCopyStep) == recordStoresPastRoom,
              "a scratch buffer's slack is not its copy's reach");
