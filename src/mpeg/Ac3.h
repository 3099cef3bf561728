// AC-3 audio frames (ATSC A/52, 5.3.1 syncinfo and 5.3.2 bsi): their size from the header, and
// where frames start in a stream that arrives in pieces.
#pragma once

#include <cstdint>
#include <cstring>

inline constexpr uint8_t Ac3Sync0 = 0x0B, Ac3Sync1 = 0x77;
// syncword (2 bytes), crc1 (2), fscod (2 bits) and frmsizecod (6 bits), then bsid (5 bits).
inline constexpr uint32_t Ac3HeaderSize = 6;
// The substream header of AC-3 in private stream 1: substream id, the number of frames that
// start in the packet, and the offset of the first of them, counted from the offset's last byte.
inline constexpr uint8_t Ac3SubstreamId = 0x80;
inline constexpr uint32_t Ac3SubstreamHeaderSize = 4;

inline constexpr int Ac3FrameSamples = 1536;
// The size in bytes of the frame whose header this is; 0 for no valid header.
uint32_t Ac3FrameSize(const uint8_t* header);
// Of a header that Ac3FrameSize takes: its bit rate in bit/s and its sample rate in Hz.
uint32_t Ac3BitRate(const uint8_t* header);
uint32_t Ac3SampleRate(const uint8_t* header);

// Picks the frames out of an AC-3 stream that arrives in pieces, with junk between frames (as
// some units write). A header is held until it is whole and parses, so a byte that only looks
// like the start of a frame never costs the frame that follows it.
class Ac3Framer {
 public:
  void Reset() { need_ = 0, have_ = 0; }
  // Walks `size` bytes and calls `keep(bytes, count, starts)` for the bytes of frames, in order;
  // `starts` marks a frame's header, whose bytes come from the framer's own copy.
  template <typename Keep>
  void Walk(const uint8_t* bytes, uint32_t size, Keep keep) {
    for (uint32_t i = 0; i < size;) {
      if (need_ > 0) {
        const uint32_t take = need_ < size - i ? need_ : size - i;
        keep(bytes + i, take, false);
        need_ -= take;
        i += take;
      } else if (have_ > 0 || bytes[i] == Ac3Sync0) {
        head_[have_++] = bytes[i++];
        if (have_ == 2 && head_[1] != Ac3Sync1) {
          Resync();
        } else if (have_ == Ac3HeaderSize) {
          const uint32_t frame = Ac3FrameSize(head_);
          if (frame > Ac3HeaderSize) {
            keep(static_cast<const uint8_t*>(head_), Ac3HeaderSize, true);
            need_ = frame - Ac3HeaderSize;
            have_ = 0;
          } else {
            Resync();
          }
        }
      } else {
        ++i;
      }
    }
  }

 private:
  // The held bytes are no header: drop the first and look for one in the rest.
  void Resync() {
    uint32_t k = 1;
    while (k < have_ && !(head_[k] == Ac3Sync0 && (k + 1 == have_ || head_[k + 1] == Ac3Sync1)))
      ++k;
    std::memmove(head_, head_ + k, have_ - k);
    have_ -= k;
  }

  uint32_t need_ = 0;  // bytes of the current frame still to come, its header kept
  uint32_t have_ = 0;  // bytes of a header held so far
  uint8_t head_[Ac3HeaderSize] = {};
};
