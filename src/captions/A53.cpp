#include "captions/A53.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t kHead[] = {0x00, 0x00, 0x01, 0xB2, 'G', 'A', '9', '4', 0x03};
// The reserved bit, process_cc_data_flag, no additional data; then em_data, unused.
constexpr uint8_t kFlags = 0xC0, kEmData = 0xFF, kMarker = 0xFF;
// Five marker bits and cc_valid; cc_type 0 is field 1, 1 field 2.
constexpr uint8_t kValidPair = 0xFC;
// Not valid, field 1, the bytes of a null pair.
constexpr uint8_t kPaddingPair = 0xF8;
}  // namespace

size_t A53BlockSize(size_t pairs) { return sizeof kHead + 2 + 3 * std::max<size_t>(pairs, 1) + 1; }

void AppendA53Block(std::span<const CaptionPair> pairs, std::vector<uint8_t>& out) {
  if (pairs.size() > MaxA53Pairs) pairs = pairs.first(MaxA53Pairs);
  out.insert(out.end(), std::begin(kHead), std::end(kHead));
  out.push_back(static_cast<uint8_t>(kFlags | std::max<size_t>(pairs.size(), 1)));
  out.push_back(kEmData);
  if (pairs.empty()) out.insert(out.end(), {kPaddingPair, 0x80, 0x80});
  for (const CaptionPair& pair : pairs) {
    out.push_back(static_cast<uint8_t>(kValidPair | (pair.Field == 2 ? 1 : 0)));
    out.push_back(pair.Byte1);
    out.push_back(pair.Byte2);
  }
  out.push_back(kMarker);
}

bool ReadA53Block(const uint8_t* bytes, size_t size, std::vector<CaptionPair>& pairs) {
  pairs.clear();
  if (size < sizeof kHead + 2 || std::memcmp(bytes, kHead, sizeof kHead) != 0) return false;
  const uint8_t flags = bytes[sizeof kHead];
  if (!(flags & 0x40)) return true;  // nothing to process
  const size_t count = flags & 0x1F;
  const uint8_t* pair = bytes + sizeof kHead + 2;
  if (sizeof kHead + 2 + 3 * count > size) return false;
  for (size_t i = 0; i < count; ++i, pair += 3) {
    const bool valid = pair[0] & 0x04;
    const int type = pair[0] & 0x03;
    if (valid && type <= 1) pairs.push_back({static_cast<uint8_t>(type + 1), pair[1], pair[2]});
  }
  return true;
}
