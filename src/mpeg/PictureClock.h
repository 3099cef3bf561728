// The times of MPEG-2 pictures in decode order: each picture's display time (the recording's
// when it gave one, else inferred from its place in the group of pictures), its decode time,
// and whether a decoder can start at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mpeg {

struct PictureTiming {
  // A picture header was read after the stream's first sequence header: nothing decodes before.
  bool Decodable = false;
  int64_t Pts = 0, Dts = 0;  // 90 kHz
  bool Key = false;          // an I picture after a sequence header
  // Where the sequence header before the picture begins in its bytes, when there is one.
  std::optional<size_t> SequenceAt;
};

class PictureClock {
 public:
  // The picture whose bytes begin at `bytes` (the headers before it, its picture header and
  // what follows, `size` bytes of it at hand); `pts`: the time the recording gave it.
  PictureTiming Next(const uint8_t* bytes, size_t size, std::optional<int64_t> pts);

 private:
  bool known_ = false;  // a sequence header has been read
  int64_t frameTicks_ = 3003;
  std::optional<int64_t> refPts_;  // a picture of this GOP that came with its time
  int refTr_ = 0;
  std::optional<int64_t> gopBase_, maxPts_, prevAnchorPts_, lastDts_;
};

}  // namespace mpeg
