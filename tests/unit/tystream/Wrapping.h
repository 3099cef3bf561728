// Recordings wrapped as the units' other files write them, built in memory for the tests: tar
// members (.tmf) and the showing's XML after the chunks (.ty+).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tystream/ChunkSource.h"

namespace wrapping {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void SetChecksum(uint8_t* h) {
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += h[i];
  std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
  h[155] = ' ';
}

// A POSIX ustar header; `base256` writes the size as GNU tar does for large members.
inline Bytes TarHeader(const std::string& name, uint64_t size, char type = '0',
                       bool base256 = false) {
  Bytes h(512, 0);
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::memcpy(h.data() + 100, "0000644", 7);
  std::memcpy(h.data() + 108, "0000000", 7);
  std::memcpy(h.data() + 116, "0000000", 7);
  if (base256) {
    h[124] = 0x80;
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<uint8_t>(size >> (8 * i));
  } else {
    std::snprintf(reinterpret_cast<char*>(h.data() + 124), 12, "%011llo",
                  static_cast<unsigned long long>(size));
  }
  std::memcpy(h.data() + 136, "00000000000", 11);
  h[156] = static_cast<uint8_t>(type);
  std::memcpy(h.data() + 257,
              "ustar\0"
              "00",
              8);
  SetChecksum(h.data());
  return h;
}

inline Bytes Padded(Bytes data) {
  data.resize((data.size() + 511) / 512 * 512, 0);
  return data;
}

inline Bytes TarMember(const std::string& name, const Bytes& data, char type = '0') {
  return TarHeader(name, data.size(), type) + Padded(data);
}

inline Bytes TarEnd() { return Bytes(1024, 0); }

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The chunks, then the XML between two delimiters.
inline Bytes TyPlus(const Bytes& chunks, const std::string& xml) {
  const Bytes delimiter(TyPlusDelimiterSize, '#');
  return chunks + delimiter + Text(xml) + delimiter;
}

// A recording whose every byte tells where it lies, so that a byte out of place shows; each
// chunk opens with its number.
inline Bytes Recording(uint64_t size) {
  Bytes b(size);
  for (uint64_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 17));
  for (uint64_t c = 0; c * ChunkSize + 1 < size; ++c) {
    b[c * ChunkSize] = static_cast<uint8_t>(c);
    b[c * ChunkSize + 1] = static_cast<uint8_t>(c >> 8);
  }
  return b;
}

inline Bytes Slice(const Bytes& b, uint64_t from, uint64_t count) {
  from = std::min<uint64_t>(from, b.size());
  count = std::min<uint64_t>(count, b.size() - from);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

}  // namespace wrapping
