// The output's one continuous timeline. Ahead of the remuxer it decides which timestamp
// every PES header record gets: a cut (a jump that lasts) continues the timeline at normal
// spacing, a glitch (wrong timestamps that come back) keeps its payload without them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tystream/TyStream.h"

enum class PesStream { Audio, Video };

inline constexpr uint32_t PtsJumpLimit = PtsClock;  // one second
// Chunks after a jump in which the timestamps may come back for it to be a glitch.
inline constexpr uint32_t GlitchChunks = 6;
// Chunks the pump holds: the one remuxed and those read ahead of it for the timeline and
// for sizing video packets.
inline constexpr uint32_t PipelineChunks = GlitchChunks + 2;

// What the remuxer writes for one PES header record.
struct PesTiming {
  bool Known = false;  // false: the packet goes out without a timestamp
  uint32_t Pts = 0;    // on the continuous timeline, before rebasing
  bool Cut = false;    // the first record of its stream after a cut
  int64_t Jump = 0;    // ticks by which the recording's timestamps jumped there
};

using StatusSink = std::function<void(const std::string&)>;

// A stream's records of one chunk left without their timestamps, which were wrong: reported at
// the first of them, with the timestamp found and the latest one kept before it.
struct UntimedStretch {
  uint32_t Chunk = 0;
  PesStream Stream = PesStream::Video;
  uint32_t Found = 0, Latest = 0;
};
using UntimedSink = std::function<void(const UntimedStretch&)>;
// The status lines of an untimed stretch.
void ReportUntimed(const UntimedStretch& stretch, const StatusSink& status);

class TimelinePlanner {
 public:
  // Without repair every timestamp stays as recorded.
  void Reset(bool repair);
  // Every chunk read, in recording order.
  void Scan(const TyChunk& chunk, uint32_t chunkNumber);
  void Add(uint32_t chunkNumber, uint32_t record, PesStream stream, uint32_t pts);
  // Decides every record of the chunks up to `chunkNumber`. It needs the chunks up to
  // GlitchChunks after it scanned, or the end of the recording.
  void Decide(uint32_t chunkNumber, const UntimedSink& report);
  // The timing of the next record decided, in recording order. A record the planner did not
  // see (or one out of order) goes without a timestamp.
  PesTiming Take(uint32_t chunkNumber, uint32_t record, PesStream stream);

 private:
  struct Entry {
    uint32_t Chunk;
    uint32_t Record;
    uint32_t Raw;
    PesStream Stream;
    PesTiming Timing;
  };
  // What the planner knows of one stream: where its timestamps run and how the current
  // segment maps onto the continuous timeline.
  struct Line {
    bool Known = false;
    uint32_t Last = 0;         // recorded timestamp of the latest record accepted
    uint32_t Adjust = 0;       // continuous = recorded + Adjust
    uint32_t Recent[64] = {};  // continuous timestamps of the latest records accepted
    uint32_t RecentCount = 0;
    uint32_t Missed = 0;     // records left out since the latest one accepted
    size_t GlitchUntil = 0;  // a glitch found ahead lasts up to this entry
    uint32_t ReportedChunk = UINT32_MAX;
    // A cut the other stream has taken, which this stream takes when it reaches it.
    bool CutPending = false;
    int64_t PendingJump = 0;
    uint32_t PendingDelta = 0;
    uint32_t DefaultStep = 0;

    uint32_t Step() const;
    uint32_t LastContinuous() const { return Last + Adjust; }
  };

  Entry& Pos(size_t p) { return entries_[p & (entries_.size() - 1)]; }
  Line& LineOf(PesStream s) { return s == PesStream::Audio ? audio_ : video_; }
  Line& OtherOf(PesStream s) { return s == PesStream::Audio ? video_ : audio_; }

  void DecideOne(size_t i, const UntimedSink& report);
  void Accept(Line& line, Entry& e);
  void LeaveOut(Line& line, Entry& e, const UntimedSink& report);
  // Index of the first later entry of `stream`, within the horizon, that passes `test`.
  template <typename Test>
  size_t FindAhead(size_t from, PesStream stream, Test test, uint32_t limit = 512);
  uint32_t VideoCutDelta(size_t videoSwitch);
  uint32_t Continuation(const Line& line, uint32_t raw) const;

  bool repair_ = true;
  std::vector<Entry> entries_ = std::vector<Entry>(1024);
  size_t head_ = 0, tail_ = 0, decided_ = 0;  // positions counted from the start
  Line audio_, video_;
};

// Whether two timestamps lie more than `limit` apart, read as a signed 32-bit step.
bool PtsJumps(uint32_t pts, uint32_t previous, uint32_t limit);
