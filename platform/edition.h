// The build settings of one edition of the program. Exactly one definition picks the edition:
// TARVELON_EDITION_DOS gives the 16-bit DOS behaviour; without it the build is the 32-bit console
// program. Nothing else in the sources tests the edition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(TARVELON_EDITION_DOS)

// The integer of the 16-bit run time: widths, counts, offsets and statuses wrap at 16 bits.
using Int = std::int16_t;
// Each text file writes out its output buffer when these many bytes are in it.
inline constexpr std::size_t fileBufferSize = 512;
// The DOS program writes its output a buffer at a time: its write-out block is the buffer.
inline constexpr std::size_t writeBlockSize = fileBufferSize;
// Input is read in small blocks: the DOS program's one 64 KiB segment must also hold the
// conversion buffers at their largest (the host build of this edition reads the same blocks).
inline constexpr std::size_t readBlockSize = 1024;
// Room before a read block's bytes: only a CR held for the LF that may follow it moves there.
inline constexpr std::size_t readBlockFront = 1;
// The DOS run time's text-to-integer conversion skips only spaces and tabs before the sign.
inline constexpr bool numberSkipsAllWhiteSpace = false;
// DOS direct console output goes to standard output (handle 1), redirected with it.
inline constexpr bool consoleIsStandardOutput = true;

#else

using Int = std::int32_t;
inline constexpr std::size_t fileBufferSize = 4096;
// Output goes to the system in blocks of this many bytes, a whole number of buffers, while every
// outcome stays what writing a buffer each time it fills would give (see CStdioFile::Settle).
inline constexpr std::size_t writeBlockSize = 128 * 1024;
// Input is read in large blocks so that a line is usually found whole inside one block.
inline constexpr std::size_t readBlockSize = 1024 * 1024;
// Room before a read block's bytes: a line that the block's end cuts moves there, when it fits,
// so that it arrives whole with the next block.
inline constexpr std::size_t readBlockFront = 4096;
inline constexpr bool numberSkipsAllWhiteSpace = true;
// Console characters go to the terminal device and are dropped when there is none.
inline constexpr bool consoleIsStandardOutput = false;

#endif

static_assert(std::is_signed_v<Int> && (sizeof(Int) == 2 || sizeof(Int) == 4));
static_assert(fileBufferSize >= 2, "a CR LF pair must be able to straddle a write-out");
static_assert(writeBlockSize % fileBufferSize == 0, "a write-out block holds whole buffers");

using UnsignedInt = std::make_unsigned_t<Int>;

// Adds with the silent two's-complement wrap of the edition's integer.
constexpr Int WrapAdd(Int a, Int b)
{
    return static_cast<Int>(static_cast<UnsignedInt>(static_cast<UnsignedInt>(a) + static_cast<UnsignedInt>(b)));
}
