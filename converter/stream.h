// A line longer than the read block: kept as it streams past, in a compact form whose size is
// bounded by the record limit, not by the line (stream.cpp).
#pragma once

#include "layout.h"

#include <cstdint>

// The compact form: every byte that is not a space and lies in some field is kept as it is; every
// run of spaces, or of bytes that no field takes, is kept as one space followed by the run's
// length, 7 bits a byte, low bits first, the top bit set on every byte but the last. A space is
// never kept as itself, so the form reads back unambiguously. Spaces after the last kept byte are
// not kept at all.
//
// Bound: every kept byte counts toward the record of some field that holds it, but for at most
// two slashes a field ("/  /" and "/" may still become an empty field); a run costs at most twice
// its length where it lies inside one field's text (but for the two bytes of the run inside
// "/  /"), and at most 11 bytes where a field boundary falls inside it (at most two boundaries a
// field) or before the first kept byte. So while the record can still fit, the stream holds at
// most 2 * recordTextLimit + 4 * maximumFields + 11 * (2 * maximumFields + 1) bytes: once it
// needs more, the record is certain to pass the limit.
inline constexpr std::size_t streamCapacityLimit = 2 * recordTextLimit + 4 * static_cast<std::size_t>(maximumFields) +
                                                   11 * (2 * static_cast<std::size_t>(maximumFields) + 1);
static_assert(streamCapacityLimit == 2 * recordTextLimit + 26 * static_cast<std::size_t>(maximumFields) + 11);
// The stream's first capacity; it grows up to streamCapacityLimit.
inline constexpr std::size_t streamFirstCapacity = 9999;

struct LineStream
{
    char* data;
    std::size_t size;
    std::size_t capacity;
    std::uint64_t length;     // bytes of the line seen so far
    std::uint64_t pendingRun; // spaces (or bytes no field takes) not yet written as a run
    Int coverIndex;           // the first covered range that does not end before length
    std::uint64_t checkedAt;  // length at the last check
    std::size_t checkedSize;  // size at the last check
};

// Keeps the line whose first piece is `piece` in stream, reading the rest of it from source:
// statusSuccess, statusOverflow when its record is certain to pass the limit, statusNoMemory, or
// the failure of a read.
Int KeepStreamedLine(CStdioFile& source, LineStream& stream, const FieldLayout& layout, char* recordBuffer, CTextPiece piece);
// Writes the fields of a line kept whole in stream as `,"text"` each, from write; the new write
// position, or null when the record passes limit.
char* WriteStreamedRecord(const LineStream& line, const FieldLayout& layout, char* write, char* limit);
