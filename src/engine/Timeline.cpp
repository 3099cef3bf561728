#include "engine/Timeline.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Text.h"

namespace {
constexpr size_t kNone = SIZE_MAX;
// A forward jump of one stream alone up to this is a hole in that stream, not a cut.
constexpr int64_t kGapLimit = 10 * int64_t{PtsClock};
// Audio and video jump by about the same amount at a cut; their skew may change by this.
constexpr int64_t kCutMatch = 2 * int64_t{PtsJumpLimit};
// Pictures of the new segment whose earliest timestamp continues the timeline: more than
// the pictures reordering can hold back.
constexpr int kPicturesAfterCut = 4;
constexpr int kPicturesBeforeCut = 16;
constexpr int64_t kShortestPicture = 900;  // 100 pictures a second
// Timestamps past a jump that tell a cut from damage.
constexpr uint32_t kNearestAfterJump = 16;
constexpr int kAgreeingForCut = 8;

int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
bool Near(uint32_t a, uint32_t b, int64_t limit) { return std::abs(int64_t{Diff(a, b)}) <= limit; }
}  // namespace

bool PtsJumps(uint32_t pts, uint32_t previous, uint32_t limit) {
  const int32_t step = Diff(pts, previous);
  // -2^31 has no magnitude in 32 bits and counts as no jump.
  return step != INT32_MIN && static_cast<uint32_t>(std::abs(step)) > limit;
}

uint32_t TimelinePlanner::Line::Step() const {
  const uint32_t n = std::min<uint32_t>(RecentCount, std::size(Recent));
  if (n < 8) return DefaultStep;
  const uint32_t newest = Recent[(RecentCount - 1) % std::size(Recent)];
  int32_t lo = 0, hi = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t d = Diff(Recent[(RecentCount - 1 - i) % std::size(Recent)], newest);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  const int64_t step = (int64_t{hi} - lo) / (n - 1);
  return step > 0 && step <= PtsJumpLimit ? static_cast<uint32_t>(step) : DefaultStep;
}

void TimelinePlanner::Reset(bool repair) {
  repair_ = repair;
  head_ = tail_ = decided_ = 0;
  audio_ = Line{};
  video_ = Line{};
  audio_.DefaultStep = 2160;  // an MPEG audio frame of 1152 samples at 48 kHz
  video_.DefaultStep = 3003;  // a picture at 29.97 per second
}

void TimelinePlanner::Scan(const TyChunk& chunk, uint32_t chunkNumber) {
  TyRecordWalk walk(chunk);
  TyRecord r;
  while (walk.Next(r)) {
    const TyRecordKind kind = r.Header.Kind();
    if (kind == TyRecordKind::AudioPesHeader)
      Add(chunkNumber, r.Index, PesStream::Audio, ReadPts(r.Payload));
    else if (kind == TyRecordKind::VideoPesHeader)
      Add(chunkNumber, r.Index, PesStream::Video, ReadPts(r.Payload));
  }
}

void TimelinePlanner::Add(uint32_t chunkNumber, uint32_t record, PesStream stream, uint32_t pts) {
  if (tail_ - head_ == entries_.size()) {
    std::vector<Entry> grown(entries_.size() * 2);
    for (size_t p = head_; p < tail_; ++p) grown[p & (grown.size() - 1)] = Pos(p);
    entries_.swap(grown);
  }
  Pos(tail_++) = Entry{chunkNumber, record, pts, stream, {}};
}

void TimelinePlanner::Decide(uint32_t chunkNumber, const UntimedSink& report) {
  for (; decided_ < tail_ && Pos(decided_).Chunk <= chunkNumber; ++decided_)
    DecideOne(decided_, report);
}

PesTiming TimelinePlanner::Take(uint32_t chunkNumber, uint32_t record, PesStream stream) {
  for (; head_ < decided_; ++head_) {
    const Entry& e = Pos(head_);
    if (e.Chunk > chunkNumber || (e.Chunk == chunkNumber && e.Record > record)) break;
    if (e.Chunk == chunkNumber && e.Record == record) {
      ++head_;
      return e.Stream == stream ? e.Timing : PesTiming{};
    }
  }
  return {};
}

template <typename Test>
size_t TimelinePlanner::FindAhead(size_t from, PesStream stream, Test test, uint32_t limit) {
  const uint64_t horizon = uint64_t{Pos(from).Chunk} + GlitchChunks;
  uint32_t k = 0;
  for (size_t q = from + 1; q < tail_ && k < limit; ++q) {
    const Entry& x = Pos(q);
    if (x.Chunk > horizon) break;
    if (x.Stream != stream) continue;
    if (test(x, ++k)) return q;
  }
  return kNone;
}

void TimelinePlanner::Accept(Line& line, Entry& e) {
  if (!line.Known) {
    // A stream that begins late joins the other one's timeline.
    const Line& other = OtherOf(e.Stream);
    line.Adjust = other.Known ? other.Adjust : 0;
    line.Known = true;
  }
  line.Last = e.Raw;
  line.Missed = 0;
  line.GlitchUntil = 0;
  e.Timing.Known = true;
  e.Timing.Pts = e.Raw + line.Adjust;
  line.Recent[line.RecentCount++ % std::size(line.Recent)] = e.Timing.Pts;
}

void TimelinePlanner::LeaveOut(Line& line, Entry& e, const UntimedSink& report) {
  e.Timing = {};
  ++line.Missed;
  if (line.ReportedChunk == e.Chunk) return;
  line.ReportedChunk = e.Chunk;
  report({e.Chunk, e.Stream, e.Raw, line.Last});
}

void ReportUntimed(const UntimedStretch& stretch, const StatusSink& status) {
  const bool audio = stretch.Stream == PesStream::Audio;
  status(std::string(audio ? "aud: " : "vid: ") + IntToHex(stretch.Found, 8) +
         " != " + IntToHex(stretch.Latest, 8));
  status("chunk #" + IntToHex(stretch.Chunk, 8) + " kept without its wrong " +
         (audio ? "audio" : "video") + " timestamps");
}

uint32_t TimelinePlanner::Continuation(const Line& line, uint32_t raw) const {
  // The first record after the cut follows the latest one at the stream's normal spacing, and
  // after those left out since, which play in between without timestamps.
  return line.Last + (line.Missed + 1) * line.Step() - raw;
}

uint32_t TimelinePlanner::VideoCutDelta(size_t videoSwitch) {
  // The pictures before the cut, on the continuous timeline: the latest accepted and those
  // still on the old line between here and the switch.
  const Line& v = video_;
  const uint32_t ref = v.LastContinuous();
  std::vector<int32_t> before;
  const uint32_t held = std::min<uint32_t>(v.RecentCount, kPicturesBeforeCut);
  for (uint32_t i = 0; i < held; ++i)
    before.push_back(Diff(v.Recent[(v.RecentCount - 1 - i) % std::size(v.Recent)], ref));
  // Pictures left out before the cut show without timestamps, each in the next slot.
  uint32_t n = v.Missed, leftOut = v.Missed;
  for (size_t q = decided_ + 1; q < videoSwitch; ++q) {
    const Entry& x = Pos(q);
    if (x.Stream != PesStream::Video) continue;
    if (!PtsJumps(x.Raw, v.Last + n++ * v.Step(), PtsJumpLimit))
      before.push_back(Diff(x.Raw + v.Adjust, ref));
    else
      ++leftOut;
  }
  // The earliest of the first pictures after it: reordering may put it after the first.
  const uint32_t first = Pos(videoSwitch).Raw;
  int32_t after = 0;
  int pictures = 0;
  for (size_t q = videoSwitch; q < tail_ && pictures < kPicturesAfterCut; ++q) {
    const Entry& x = Pos(q);
    if (x.Stream != PesStream::Video || !Near(x.Raw, first, PtsJumpLimit)) continue;
    const int32_t d = Diff(x.Raw, first);
    after = pictures++ == 0 ? d : std::min(after, d);
  }
  if (before.empty())
    return v.Last + (leftOut + 1) * v.Step() - (first + static_cast<uint32_t>(after));

  // The first display slot that no picture before the cut fills: reordering leaves a hole
  // of one or two pictures below the latest reference picture.
  std::sort(before.begin(), before.end());
  int64_t period = INT64_MAX;
  for (size_t i = 1; i < before.size(); ++i) {
    const int64_t gap = int64_t{before[i]} - before[i - 1];
    if (gap >= kShortestPicture && gap < period) period = gap;
  }
  if (period == INT64_MAX) period = v.DefaultStep;
  size_t top = before.size() - 1;
  for (size_t j = before.size() - 1; j >= 1 && j + 3 >= before.size(); --j)
    if (int64_t{before[j]} - before[j - 1] > period * 7 / 4) top = j - 1;
  // Pictures left out fill the hole and the slots above it, after those already there.
  const uint32_t filled = leftOut ? leftOut + static_cast<uint32_t>(before.size() - 1 - top) : 0;
  const uint32_t frontier =
      ref + static_cast<uint32_t>(before[top]) + static_cast<uint32_t>(period) * (filled + 1);
  return frontier - (first + static_cast<uint32_t>(after) + v.Adjust);
}

void TimelinePlanner::DecideOne(size_t p, const UntimedSink& report) {
  Entry& e = Pos(p);
  Line& line = LineOf(e.Stream);
  if (!repair_) {
    e.Timing = {true, e.Raw};
    return;
  }
  // Where the stream was going: past records left out, it has moved on by their spacing.
  const uint32_t expected = line.Missed ? line.Last + line.Missed * line.Step() : line.Last;
  if (!line.Known || !PtsJumps(e.Raw, expected, PtsJumpLimit)) {
    Accept(line, e);
    return;
  }
  const int64_t jump = Diff(e.Raw, line.Last);
  // A cut that the other stream has already taken.
  if (line.CutPending && std::abs(jump - line.PendingJump) <= kCutMatch) {
    line.CutPending = false;
    line.Adjust += line.PendingDelta;
    Accept(line, e);
    return;
  }
  if (p < line.GlitchUntil) {
    LeaveOut(line, e, report);
    return;
  }
  const uint32_t step = line.Step();
  const uint32_t missed = line.Missed;
  // A glitch: the stream comes back to where it was going within a few chunks.
  const size_t back = FindAhead(
      p, e.Stream,
      [&](const Entry& x, uint32_t k) {
        return !PtsJumps(x.Raw, line.Last + (missed + k) * step, PtsJumpLimit);
      },
      512);
  if (back != kNone) {
    line.GlitchUntil = back;
    LeaveOut(line, e, report);
    return;
  }
  // A cut: the timestamps after the jump agree with each other. Otherwise they are damage.
  // The nearest decide by a majority; further on, enough that agree settle it too, as when a
  // glitch follows close behind a cut (damage agrees with nothing).
  int agree = 0, disagree = 0, agreeing = 0;
  FindAhead(
      p, e.Stream,
      [&](const Entry& x, uint32_t k) {
        const bool near = Near(x.Raw, e.Raw + k * step, PtsJumpLimit);
        if (k <= kNearestAfterJump) (near ? agree : disagree)++;
        return near && ++agreeing == kAgreeingForCut;
      },
      512);
  if (agree < disagree && agreeing < kAgreeingForCut) {
    // Damage. Each record after it is judged on its own: a lasting line may begin among
    // them, as when a cut follows.
    LeaveOut(line, e, report);
    return;
  }

  const PesStream os = e.Stream == PesStream::Audio ? PesStream::Video : PesStream::Audio;
  Line& other = OtherOf(e.Stream);
  const uint32_t otherStep = other.Step();
  const bool otherAhead =
      other.Known && FindAhead(p, os, [](const Entry&, uint32_t) { return true; }) != kNone;
  size_t otherSwitch = kNone;
  if (otherAhead) {
    otherSwitch = FindAhead(p, os, [&](const Entry& x, uint32_t k) {
      return PtsJumps(x.Raw, other.Last + (other.Missed + k - 1) * otherStep, PtsJumpLimit);
    });
    if (otherSwitch != kNone &&
        std::abs(int64_t{Diff(Pos(otherSwitch).Raw, other.Last)} - jump) > kCutMatch)
      otherSwitch = kNone;
  }
  const bool video = e.Stream == PesStream::Video;
  uint32_t delta;
  if (otherAhead && otherSwitch == kNone) {
    // Only this stream jumps: a hole in it stays a hole; anything else continues it.
    if (jump > 0 && jump <= kGapLimit) {
      Accept(line, e);
      return;
    }
    delta = video ? VideoCutDelta(p) : Continuation(line, e.Raw);
  } else {
    const size_t videoSwitch = video ? p : otherSwitch;
    delta = videoSwitch != kNone && video_.Known && video_.RecentCount > 0
                ? VideoCutDelta(videoSwitch)
                : Continuation(line, e.Raw);
    if (other.Known) {
      other.CutPending = true;
      other.PendingJump = jump;
      other.PendingDelta = delta;
    }
  }
  line.Adjust += delta;
  e.Timing.Cut = true;
  e.Timing.Jump = -int64_t{static_cast<int32_t>(delta)};
  Accept(line, e);
}
