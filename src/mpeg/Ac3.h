// AC-3 audio frames (ATSC A/52, 5.3.1 syncinfo): their size from the header, and where frames
// start in a stream that arrives in pieces.
#pragma once

#include <cstdint>

inline constexpr uint8_t Ac3Sync0 = 0x0B, Ac3Sync1 = 0x77;
// syncword (2 bytes), crc1 (2), then fscod (2 bits) and frmsizecod (6 bits).
inline constexpr uint32_t Ac3HeaderSize = 5;
// The substream header of AC-3 in private stream 1: substream id, the number of frames that
// start in the packet, and the offset of the first of them, counted from the offset's last byte.
inline constexpr uint8_t Ac3SubstreamId = 0x80;
inline constexpr uint32_t Ac3SubstreamHeaderSize = 4;

// The size in bytes of the frame whose header this is; 0 for no valid header.
uint32_t Ac3FrameSize(const uint8_t* header);

// Follows the frames of an AC-3 stream through the pieces it arrives in.
class Ac3Framer {
 public:
  void Reset() { need_ = 0, have_ = 0; }
  // Walks `size` bytes. `start(i)` is called where a frame starts. Bytes outside any frame (the
  // junk some units write between frames) make `junk(i)`. A frame's header may be cut between
  // pieces.
  template <typename Start, typename Junk>
  void Walk(const uint8_t* bytes, uint32_t size, Start start, Junk junk) {
    for (uint32_t i = 0; i < size;) {
      if (need_ > 0) {
        const uint32_t take = need_ < size - i ? need_ : size - i;
        need_ -= take;
        i += take;
      } else if (have_ > 0) {
        head_[have_++] = bytes[i++];
        if (have_ == Ac3HeaderSize) Sized();
      } else if (bytes[i] == Ac3Sync0 && (i + 1 == size || bytes[i + 1] == Ac3Sync1)) {
        start(i);
        head_[0] = bytes[i++];
        have_ = 1;
      } else {
        junk(i++);
      }
    }
  }

 private:
  void Sized() {
    const uint32_t size = Ac3FrameSize(head_);
    // A header that does not parse is the rest of a frame of the last known size.
    need_ = size > Ac3HeaderSize ? size - Ac3HeaderSize : 0;
    have_ = 0;
  }

  uint32_t need_ = 0;  // bytes of the current frame still to come, its header read
  uint32_t have_ = 0;  // bytes of the current frame's header read so far
  uint8_t head_[Ac3HeaderSize] = {};
};
