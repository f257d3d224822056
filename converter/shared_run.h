// Runs of whole lines shared among threads (platform::CHelpers, the conversion's): the lines of a run are cut, at line
// ends, into one slice for each thread; the first slice's records go straight into the
// destination's block, each other's into a scratch buffer of its own, and are then copied on after
// the records before them, slice by slice in order, while the slice before went whole into records
// and the block has room for them. A slice that stopped early (a line the run cannot take, no room
// left) ends the run there; the records of slices after it, or of one that no longer fits, are
// dropped and made again by the next run. So the run writes no more than the destination's block
// had room for, as a run on one thread does, and the same bytes (tests/shared_run_test.cpp checks
// both for every number of parts).
#pragma once

#include "short_fields.h"

#include <cstddef>

// The most parts a run is cut into (the engine's helpers and the converter's thread, with room
// for a test's parts=8: more parts than helpers).
inline constexpr unsigned mostRunParts = 8;

struct SharedRuns
{
    unsigned parts = 1; // 1: every run on this thread
    // parts - 1 scratch buffers, scratchStride bytes apart from scratch on: the byte before the
    // records, room for twice a part's share of a block (scratchRoom), the slack, guard bytes.
    char* scratch = nullptr;
    std::size_t scratchOffset = 0; // where scratch lies in the allocation that holds it
    std::size_t scratchUsed = 0;
    std::size_t scratchStride = 0;
    std::size_t scratchRoom = 0;
    // The records' bytes per 1,024 bytes of lines in the run before (PlainOutputPerKiB at first).
    std::size_t outputPerKiB = 0;
};

// Plans runs shared in `parts` parts (at most mostRunParts; 1 or a layout without fields: none)
// for scratch buffers that follow the first `after` bytes of an allocation: how many bytes the
// allocation needs after those.
std::size_t PlanSharedRuns(SharedRuns& shares, unsigned parts, const FieldLayout& layout, std::size_t after);
// Places the scratch buffers planned in the allocation at block, and guards the bytes between
// them.
void PlaceSharedRuns(SharedRuns& shares, char* block, std::size_t after);
// How many bytes of the pending lines a shared run takes: 0 where the block's room or the lines
// waiting are too few, and the run goes on one thread.
std::size_t SharedRunAim(std::size_t pending, std::size_t room, const SharedRuns& shares);
// A run shared out among helpers over the first `aim` bytes of the pending lines: what it took and
// wrote, as one run on one thread would tell it.
LinesDone WriteSharedRun(const char* text, std::size_t pending, std::size_t aim, char* space, char* blockEnd,
                         const FieldLayout& layout, const SharedRuns& shares, platform::CHelpers& helpers);
// Learns the records' bytes per 1,024 bytes of lines from a run that wrote `output` bytes for
// `consumed` (the benchmark data's trimmed fields give less than the layout's estimate: with it a
// new ext4 file took 0.94 to 0.96 of the time without; bench/README.md).
void LearnOutputRate(SharedRuns& shares, std::size_t output, std::size_t consumed);
