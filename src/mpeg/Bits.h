// Fields of a header read most significant bit first, as ISO/IEC 13818 and the AC-3 standard
// lay them out. A read past the end gives zeros and marks the reader short.
#pragma once

#include <cstddef>
#include <cstdint>

class BitReader {
 public:
  BitReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  uint32_t Read(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++at_) {
      const size_t byte = at_ / 8;
      if (byte >= size_) {
        short_ = true;
        value <<= 1;
        continue;
      }
      value = value << 1 | ((bytes_[byte] >> (7 - at_ % 8)) & 1);
    }
    return value;
  }
  void Skip(uint32_t count) { at_ += count; }
  size_t BytesUsed() const { return (at_ + 7) / 8; }
  bool Short() const { return short_ || BytesUsed() > size_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
  bool short_ = false;
};
