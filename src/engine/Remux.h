// The chunk remuxer: turns the oldest chunk of the pipeline into program stream bytes, or
// into separate video and audio bytes, and writes them group by group.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Timeline.h"
#include "tystream/TyStream.h"

enum class RemuxResult { Continue = 0, Stop = 1 };
// Continue, or Stop (a write failed and was reported).
enum class StepResult { Continue, Stop };

inline constexpr uint32_t RebaseThreshold = 450000;
inline constexpr uint32_t RebaseTarget = 45000;
inline constexpr uint32_t TimecodeJumpLimit = 7000;

// h:mm:ss of a 90 kHz timestamp.
std::string ClockText(uint32_t pts);
