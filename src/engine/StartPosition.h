// Where a conversion starts: a number of chunks, a percentage of the recording, or
// minutes and seconds of programme time found by searching the recording.
#pragma once

#include <cstdint>

// The smallest step between two audio times, in whole seconds, that the search treats as a jump.
inline constexpr uint32_t SearchJumpLimit = 5;

// Percent of a recording as a start chunk, with the rounding of a 64-bit significand.
int64_t PercentStartChunk(int32_t percent, uint32_t fileSizeMiB);
