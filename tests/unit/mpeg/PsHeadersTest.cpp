#include <gtest/gtest.h>

#include <vector>

#include "mpeg/PsHeaders.h"
#include "tystream/TyStream.h"

namespace {
std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return {p, p + n}; }
}  // namespace

TEST(PsHeaders, PreparedTemplatesGiveTheOpeningBytesOfAStream) {
  StreamHeaders headers;
  headers.Pack[5] = 0x77;  // as a previous conversion may have left it
  headers.Prepare();
  EXPECT_EQ(Bytes(headers.Pack, PackHeaderSize),
            (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x0C, 0x01, 0x00,
                                  0xE8, 0x03, 0xF8}));
  EXPECT_EQ(Bytes(headers.System, SystemHeaderSize),
            (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x74, 0x01, 0x04, 0xE1,
                                  0x7F, 0xE0, 0xE1, 0x02, 0xC0, 0xC0, 0x20}));
  EXPECT_EQ(Bytes(VideoPesHeaderTemplate, VideoPesHeaderSize),
            (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x8C, 0x80, 0x07, 0x21, 0x00,
                                  0x07, 0x54, 0x29, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(ProgramEndCode, ProgramEndCodeSize), (std::vector<uint8_t>{0, 0, 1, 0xB9}));
}

TEST(PsHeaders, ScrFromPtsDropsBits32And31) {
  struct Case {
    uint8_t pts[5];
    uint8_t scr[6];
  } cases[] = {
      {{0x21, 0x00, 0x03, 0x5F, 0x91}, {0x44, 0x00, 0x0D, 0x7E, 0x44, 0x01}},
      {{0x21, 0x00, 0x07, 0x54, 0x29}, {0x44, 0x00, 0x1D, 0x50, 0xA4, 0x01}},
      {{0x25, 0x00, 0x01, 0x00, 0x01}, {0x44, 0x00, 0x04, 0x00, 0x04, 0x01}},
  };
  StreamHeaders headers;
  for (const auto& c : cases) {
    uint8_t copy[16] = {};
    std::copy(c.pts, c.pts + 5, copy + 9);
    headers.SetPackScr(copy);
    EXPECT_EQ(Bytes(headers.Pack + 4, 6), Bytes(c.scr, 6));
  }
}

TEST(PsHeaders, PtsEncodingRoundTrips) {
  struct Case {
    uint32_t pts;
    uint8_t bytes[5];
  } cases[] = {
      {45000, {0x21, 0x00, 0x03, 0x5F, 0x91}},
      {90000, {0x21, 0x00, 0x05, 0xBF, 0x21}},
      {0xFFFFFFFF, {0x27, 0xFF, 0xFF, 0xFF, 0xFF}},
      {109076, {0x21, 0x00, 0x07, 0x54, 0x29}},
  };
  for (const auto& c : cases) {
    uint8_t copy[16] = {0, 0, 1, 0xC0, 0x12, 0x34, 0x84, 0x80, 0x07, 0x31, 0, 0, 0, 0, 0xFF, 0xFF};
    WritePts(copy, c.pts);
    EXPECT_EQ(Bytes(copy + 9, 5), Bytes(c.bytes, 5));
    EXPECT_EQ(ReadPts(copy), c.pts);
    EXPECT_EQ(copy[4], 0x12) << "no other byte changes";
    EXPECT_EQ(copy[14], 0xFF);
  }
}

TEST(PsHeaders, PesLengthKeepsTheLow16Bits) {
  const std::pair<uint32_t, uint16_t> cases[] = {
      {65534, 0xFFFE}, {65527, 0xFFF7}, {256, 0x0100}, {65542, 0x0006}, {3010, 0x0BC2}};
  for (auto [length, stored] : cases) {
    uint8_t header[16] = {};
    SetPesLength(header, length);
    EXPECT_EQ(header[4], stored >> 8);
    EXPECT_EQ(header[5], stored & 0xFF);
    EXPECT_EQ(GetPesLength(header), stored);
  }
}
