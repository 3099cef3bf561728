// Whole frames out of an MPEG audio or AC-3 stream that arrives in pieces. Bytes that open no
// frame, or a frame that does not share the first frame's format, are passed over up to the
// next sync byte; a frame goes out once all of it has come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpeg/Elementary.h"

namespace mpeg {

class AudioFramer {
 public:
  explicit AudioFramer(bool ac3) : ac3_(ac3) {}
  // The bytes taken so far: where the next bytes begin in the stream.
  uint64_t Taken() const { return base_ + buffer_.size(); }
  // Takes bytes and calls `frame(offset, bytes, info)` for each frame made whole, `offset`
  // counted in the stream; false as soon as a call is.
  template <typename Frame>
  bool Take(const uint8_t* bytes, size_t count, Frame&& frame) {
    if (begin_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(begin_));
      base_ += begin_;
      begin_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    const size_t headerSize = ac3_ ? Ac3ReadSize : MpegAudioHeaderSize;
    const uint8_t syncByte = ac3_ ? 0x0B : 0xFF;
    while (buffer_.size() - begin_ >= headerSize) {
      const uint8_t* p = buffer_.data() + begin_;
      const size_t left = buffer_.size() - begin_;
      AudioFrameInfo info;
      const bool read = (ac3_ ? ReadAc3Frame(p, info) : ReadMpegAudioFrame(p, info)) &&
                        (!known_ || info.Signature == signature_);
      if (!read) {
        const void* next = std::memchr(p + 1, syncByte, left - 1);
        begin_ = next ? static_cast<size_t>(static_cast<const uint8_t*>(next) - buffer_.data())
                      : buffer_.size();
        continue;
      }
      if (left < info.Size) break;
      known_ = true;
      signature_ = info.Signature;
      if (!frame(base_ + begin_, p, info)) return false;
      begin_ += info.Size;
    }
    return true;
  }

 private:
  bool ac3_;
  // buffer_[begin_..] is what is not yet a frame; base_ counts the bytes gone before.
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  uint64_t base_ = 0;
  bool known_ = false;
  uint32_t signature_ = 0;
};

}  // namespace mpeg
