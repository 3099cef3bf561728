// The chunk remuxer: turns the chunk in WorkChunk into program stream bytes, or into
// separate video and audio bytes, and writes them group by group.
#pragma once

#include <cstdint>
#include <string>

#include "tystream/TyStream.h"

enum class RemuxResult { Continue = 0, Stop = 1 };
// Continue, Skip (drop the rest of the chunk), or Stop (a write failed and was reported).
enum class StepResult { Continue, Skip, Stop };
enum class PesStream { Audio, Video };

inline constexpr uint32_t RebaseThreshold = 450000;
inline constexpr uint32_t RebaseTarget = 45000;
inline constexpr uint32_t PtsJumpLimit = 90000;
inline constexpr uint32_t TimecodeJumpLimit = 7000;

RemuxResult RemuxChunk();

StepResult ProcessPesTimestamp(PesStream stream, const TyRecord& record);
StepResult AudioHeaderStep(const TyRecord& record);
StepResult AudioDataStep(const TyRecord& record);

// h:mm:ss of a 90 kHz timestamp.
std::string ClockText(uint32_t pts);
// Whether two timestamps lie more than `limit` apart, read as a signed 32-bit step.
bool PtsJumps(uint32_t pts, uint32_t previous, uint32_t limit);
