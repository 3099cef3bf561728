// The chunk pump: one tick moves the conversion on by one chunk.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t ProgressPeriod = 9;

struct PumpCounters {
  int32_t TickCount = 0;  // carries over from one conversion of the window to the next
};

// The percentage shown for `numerator` MiB converted of the recording.
int64_t ProgressPercent(uint32_t numerator, uint32_t fileSizeMiB, uint64_t fileSizeBytes,
                        bool microsoftStyle);
