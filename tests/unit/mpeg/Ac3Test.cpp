#include <gtest/gtest.h>

#include <vector>

#include "mpeg/Ac3.h"

namespace {
using Bytes = std::vector<uint8_t>;

// A frame of 128 bytes (48 kHz, 32 kbit/s) whose bytes after the header are `fill`; `crc1` is
// its second and third byte.
Bytes Frame(uint8_t fill, uint8_t crc1 = 0x12) {
  Bytes f(128, fill);
  const uint8_t head[] = {Ac3Sync0, Ac3Sync1, crc1, 0x34, 0x00, 0x08 << 3};
  std::copy(std::begin(head), std::end(head), f.begin());
  return f;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Feeds `stream` to a framer in pieces of `piece` bytes and returns what it keeps; `starts`,
// when given, receives where each frame it marks starts in those bytes.
Bytes Kept(const Bytes& stream, size_t piece, std::vector<size_t>* starts = nullptr) {
  Ac3Framer framer;
  Bytes kept;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const auto n = static_cast<uint32_t>(std::min(piece, stream.size() - at));
    framer.Walk(stream.data() + at, n, [&](const uint8_t* p, uint32_t count, bool opens) {
      if (opens && starts) starts->push_back(kept.size());
      kept.insert(kept.end(), p, p + count);
    });
  }
  return kept;
}
}  // namespace

TEST(Ac3, FrameSizeFromTheHeader) {
  struct Case {
    uint8_t fscodFrmsize, bsid;
    uint32_t size;
  } cases[] = {
      {0x1C, 8, 1536},         // 48 kHz, 384 kbit/s: the frames of DirecTV units
      {0x00, 8, 128},          // 48 kHz, 32 kbit/s
      {0x40 | 0x1C, 8, 1670},  // 44.1 kHz, 384 kbit/s, even code: no padding word
      {0x40 | 0x1D, 6, 1672},  // odd code: one word more
      {0x80 | 0x1C, 8, 2304},  // 32 kHz
      {0xC0 | 0x1C, 8, 0},     // reserved sample rate
      {0x26, 8, 0},            // no such frame size code
      {0x1C, 16, 0},           // E-AC-3
  };
  for (const auto& c : cases) {
    const uint8_t header[] = {Ac3Sync0, Ac3Sync1,       0,
                              0,        c.fscodFrmsize, static_cast<uint8_t>(c.bsid << 3)};
    EXPECT_EQ(Ac3FrameSize(header), c.size) << int{c.fscodFrmsize} << " " << int{c.bsid};
  }
}

TEST(Ac3, FramerKeepsEveryFrameWhateverLiesBetweenThemAndWhereverThePiecesEnd) {
  const Bytes a = Frame(0xA1), b = Frame(0xB2), c = Frame(0xC3);
  // A false header whose fscod is reserved once a real sync word follows it.
  const Bytes falseStart = Frame(0xB2, 0xC0);
  struct Case {
    const char* name;
    Bytes stream, frames;
  } cases[] = {
      {"back to back", a + b + c, a + b + c},
      {"the tail of a frame begun before", Bytes(40, 0x55) + a + b, a + b},
      {"two junk bytes after each frame", a + Bytes{0x9F, 0x0B} + b + Bytes{0x80, 0x0B} + c,
       a + b + c},
      {"a sync word in the junk", a + Bytes{0x0B, 0x77} + falseStart + c, a + falseStart + c},
      {"a header that does not parse", Bytes{0x0B, 0x77, 0, 0, 0x3F, 0} + a, a},
      {"sync bytes doubled", Bytes{0x0B, 0x0B, 0x0B} + a + Bytes{0x0B} + b, a + b},
  };
  for (const auto& c : cases) {
    for (size_t piece :
         {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{127}, size_t{129}, c.stream.size()}) {
      EXPECT_EQ(Kept(c.stream, piece), c.frames) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(Ac3, FrameStartsAreMarkedWhereTheirSyncWordLies) {
  const Bytes stream = Frame(1) + Bytes{0x80, 0x0B} + Frame(2) + Frame(3);
  for (size_t piece : {size_t{1}, size_t{4}, size_t{100}, stream.size()}) {
    std::vector<size_t> at;
    Kept(stream, piece, &at);
    EXPECT_EQ(at, (std::vector<size_t>{0, 128, 256})) << "pieces of " << piece;
  }
}
