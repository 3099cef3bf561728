// Where a conversion starts: a number of chunks, a percentage of the recording, or
// minutes and seconds of programme time found by searching the recording.
#pragma once

#include <cstdint>
#include <optional>

// The smallest step between two audio times, in whole seconds, that the search treats as a jump.
inline constexpr uint32_t SearchJumpLimit = 5;

// Percent of a recording as a start chunk, with the rounding of a 64-bit significand.
int64_t PercentStartChunk(int32_t percent, uint32_t fileSizeMiB);

// What a search of the recording's programme time found: the first chunk at least the time
// asked for in (or the chunk it was asked to reach), and the programme time of that chunk's
// first audio time in 90 kHz ticks. `Reached`: the programme time in seconds of the last chunk
// looked at when none lies far enough in (none when no chunk gives a time).
struct TimeFound {
  std::optional<uint32_t> Chunk;
  int64_t Ticks = 0;
  std::optional<int64_t> Reached;
  bool ReadFailed = false;
};
