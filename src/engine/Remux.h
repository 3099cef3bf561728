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

RemuxResult RemuxChunk();

// Copies a PES header record into the stream's current header with the timestamp the
// timeline gave it, rebased. False when the packet goes out without a timestamp.
bool ProcessPesTimestamp(PesStream stream, const TyRecord& record, const PesTiming& timing);
StepResult AudioHeaderStep(const TyRecord& record, const PesTiming& timing);
StepResult AudioDataStep(const TyRecord& record);

// Rebases a timestamp of the continuous timeline; the first one taken is the origin.
uint32_t RebasePts(uint32_t pts);
// Writes a PES header copy's timestamp as the timeline gave it, rebased, into `pts` and
// the copy; without one the copy carries none. False then.
bool StampPesCopy(uint8_t* copy, const PesTiming& timing, PesStream stream, uint32_t& pts);
// Keeps how far the pictures' timestamps reach, for the summary of a conversion.
void NoteVideoPts(uint32_t pts);
// The status line of a cut, at the output time where the timeline goes on.
void ReportCut(const PesTiming& timing, uint32_t chunkNumber);

// h:mm:ss of a 90 kHz timestamp.
std::string ClockText(uint32_t pts);
