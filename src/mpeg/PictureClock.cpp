#include "mpeg/PictureClock.h"

#include <algorithm>

#include "mpeg/Elementary.h"

namespace mpeg {
namespace {
// A picture without a timestamp whose GOP gives no time is placed after everything shown so
// far; its distance back to decode time is never taken as more pictures than this.
constexpr int MaxReorder = 8;
}  // namespace

PictureTiming PictureClock::Next(const uint8_t* d, size_t end, std::optional<int64_t> given) {
  PictureTiming timing;
  size_t picture = end;
  for (size_t at = FindStartCode(d, 0, end); at < end; at = FindStartCode(d, at + 4, end)) {
    if (d[at + 3] == PictureStartCode) {
      picture = at;
      break;
    }
  }
  PictureInfo pic;
  if (picture == end || !ReadPicture(d, picture, end, pic)) return timing;
  bool sequence = false, gop = false;
  for (size_t at = FindStartCode(d, 0, end); at < picture; at = FindStartCode(d, at + 4, end)) {
    if (d[at + 3] == GroupStartCode) gop = true;
    if (d[at + 3] != SequenceHeaderCode) continue;
    if (!sequence) timing.SequenceAt = at;
    sequence = true;
    SequenceInfo info;
    if (!known_ && ReadSequence(d, at, end, info)) {
      known_ = true;
      timing.SequenceAt = at;
      frameTicks_ = std::max<int64_t>(1, 90000LL * info.RateDen / info.RateNum);
    }
  }
  if (!known_) return timing;

  const int64_t D = frameTicks_;
  const int tr = pic.TemporalReference;
  if (sequence || gop) {
    refPts_.reset();
    gopBase_ = maxPts_;
  }
  int64_t pts;
  if (given) {
    pts = *given;
    refPts_ = pts;
    refTr_ = tr;
  } else if (refPts_) {
    // temporal_reference counts pictures in display order within the GOP, modulo 1024.
    int distance = (tr - refTr_) & 1023;
    if (distance >= 512) distance -= 1024;
    pts = *refPts_ + distance * D;
  } else {
    pts = (gopBase_ ? *gopBase_ + D : 0) + tr * D;
    refPts_ = pts;
    refTr_ = tr;
  }
  // Decode order: an anchor is decoded while the one before it is shown; a B picture when shown.
  int64_t dts = pts;
  if (pic.Type != 3) {
    dts = prevAnchorPts_ ? *prevAnchorPts_ : pts - D * std::min(tr + 1, MaxReorder);
    prevAnchorPts_ = pts;
  }
  dts = std::min(dts, pts);
  if (lastDts_ && dts <= *lastDts_) dts = *lastDts_ + 1;
  pts = std::max(pts, dts);
  lastDts_ = dts;
  maxPts_ = std::max(maxPts_.value_or(pts), pts);
  timing.Decodable = true;
  timing.Pts = pts;
  timing.Dts = dts;
  timing.Key = pic.Type == 1 && sequence;
  return timing;
}

}  // namespace mpeg
