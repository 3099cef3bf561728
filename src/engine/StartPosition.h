// Where a conversion starts: a number of chunks, a percentage of the recording, or
// minutes and seconds of programme time found by searching the recording.
#pragma once

#include <cstdint>
#include <optional>

// The smallest step between two audio times, in whole seconds, that the search treats as a jump.
inline constexpr uint32_t SearchJumpLimit = 5;

// Sets Session.StartChunk from the skip unit and SkipEdit. False, with a status line that
// names the field and what it takes, when the amount is refused (not a count, a time
// that is no M:SS, a start past the end, a time not found), or with the "File error"
// box when the time search cannot read the recording.
bool ComputeStartChunk();

// The first chunk whose audio time lies `seconds` after the recording's first audio time.
// None when no chunk is found; `readFailed`, when given, tells whether a failed read of
// the recording stopped the search.
std::optional<uint32_t> FindChunkAtTime(int32_t seconds, bool* readFailed = nullptr);

// Percent of a recording as a start chunk, with the rounding of a 64-bit significand.
int64_t PercentStartChunk(int32_t percent, uint32_t fileSizeMiB);
