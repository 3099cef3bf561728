// A strict reader of the program streams the remuxer writes, for tests and fuzzing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// One element of a program stream as a player reads it.
struct PsElement {
  uint8_t Code;
  uint64_t Offset;
  uint32_t Length;               // PES_packet_length, for PES packets
  std::vector<uint8_t> Payload;  // PES payload after the optional header
};

// Reads a program stream strictly: every byte must belong to a pack header, a system
// header, a PES packet of 0xE0, 0xC0 or 0xBD whose length is right, or an end code. The payload
// of a 0xBD packet (AC-3) is what follows its 4-byte substream header, whose id must be 0x80.
inline std::vector<PsElement> ParseProgramStream(const std::vector<uint8_t>& s,
                                                 std::string* error) {
  std::vector<PsElement> out;
  size_t i = 0;
  auto fail = [&](const std::string& why) {
    *error = why + " at " + std::to_string(i);
    return out;
  };
  while (i < s.size()) {
    if (i + 4 > s.size() || s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
      return fail("no start code");
    const uint8_t code = s[i + 3];
    if (code == 0xBA) {
      if (i + 14 > s.size()) return fail("short pack header");
      out.push_back({code, i, 0, {}});
      i += 14 + (s[i + 13] & 7);
    } else if (code == 0xB9) {
      out.push_back({code, i, 0, {}});
      i += 4;
    } else if (code == 0xBB || code == 0xE0 || code == 0xC0 || code == 0xBD) {
      if (i + 6 > s.size()) return fail("short header");
      const uint32_t len = uint32_t{s[i + 4]} << 8 | s[i + 5];
      if (i + 6 + len > s.size()) return fail("packet runs past the end");
      PsElement e{code, i, len, {}};
      if (code != 0xBB) {
        if (len < 3) return fail("PES packet shorter than its flags");
        // The optional header is the recording's own; only the packet length is ours.
        size_t skip = std::min<size_t>(3 + s[i + 8], len);
        if (code == 0xBD) {
          if (skip + 4 > len || s[i + 6 + skip] != 0x80) return fail("no AC-3 substream header");
          skip += 4;
        }
        e.Payload.assign(s.begin() + i + 6 + skip, s.begin() + i + 6 + len);
      }
      out.push_back(std::move(e));
      i += 6 + len;
    } else {
      return fail("unexpected code");
    }
  }
  error->clear();
  return out;
}

inline std::vector<uint8_t> StreamPayload(const std::vector<PsElement>& elements, uint8_t code) {
  std::vector<uint8_t> out;
  for (const auto& e : elements)
    if (e.Code == code) out.insert(out.end(), e.Payload.begin(), e.Payload.end());
  return out;
}

// A video elementary stream without its user data (00 00 01 B2 up to the next start code), so
// that outputs with captions inside the video compare equal to the pictures they were made from.
inline std::vector<uint8_t> WithoutUserData(const std::vector<uint8_t>& video) {
  auto prefix_at = [&](size_t i) {
    return i + 3 <= video.size() && video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1;
  };
  std::vector<uint8_t> out;
  out.reserve(video.size());
  for (size_t i = 0; i < video.size();) {
    if (prefix_at(i) && i + 3 < video.size() && video[i + 3] == 0xB2) {
      for (i += 4; i < video.size() && !prefix_at(i);) ++i;
    } else {
      out.push_back(video[i++]);
    }
  }
  return out;
}
