#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tystream/TyStream.h"

namespace {
struct Rec {
  uint8_t h0, h1, h2, type;
};

// A chunk with the given record headers and `payloadBytes` of payload area, filled with
// a running byte pattern so that payload positions can be checked.
std::unique_ptr<TyChunk> MakeChunk(const std::vector<Rec>& recs, uint32_t length = ChunkSize) {
  auto chunk = std::make_unique<TyChunk>();
  std::memset(chunk->Bytes, 0, ChunkSize);
  chunk->Bytes[0] = recs.size() & 0xFF;
  chunk->Bytes[1] = recs.size() >> 8;
  for (size_t i = 0; i < recs.size(); ++i) {
    uint8_t* h = chunk->Bytes + 4 + 16 * i;
    h[0] = recs[i].h0;
    h[1] = recs[i].h1;
    h[2] = recs[i].h2;
    h[3] = recs[i].type;
  }
  for (uint32_t i = 4 + 16 * recs.size(); i < ChunkSize; ++i) chunk->Bytes[i] = i & 0xFF;
  chunk->Length = length;
  return chunk;
}

std::vector<TyRecord> Walk(const TyChunk& chunk) {
  std::vector<TyRecord> out;
  TyRecordWalk walk(chunk);
  TyRecord r;
  while (walk.Next(r)) out.push_back(r);
  return out;
}
}  // namespace

TEST(TyRecordHeader, DecodesSizeSubtypeTypeAndKind) {
  struct Case {
    Rec bytes;
    uint32_t size;
    uint8_t subtype, type;
    TyRecordKind kind;
  } cases[] = {
      {{0x01, 0x23, 0x42, 0xE0}, 4660, 2, 0xE0, TyRecordKind::VideoData},
      {{0x00, 0x00, 0xF3, 0xC0}, 15, 3, 0xC0, TyRecordKind::AudioPesHeader},
      {{0x00, 0x01, 0x06, 0xE0}, 16, 6, 0xE0, TyRecordKind::VideoPesHeader},
      {{0x00, 0x10, 0x07, 0xE0}, 256, 7, 0xE0, TyRecordKind::SequenceHeader},
      {{0x00, 0x20, 0x02, 0xC0}, 512, 2, 0xC0, TyRecordKind::AudioData},
      {{0xFF, 0xFF, 0xFE, 0x01}, 1048575, 0xE, 0x01, TyRecordKind::Other},
  };
  for (const auto& c : cases) {
    const uint8_t raw[4] = {c.bytes.h0, c.bytes.h1, c.bytes.h2, c.bytes.type};
    const auto h = TyRecordHeader::Decode(raw);
    EXPECT_EQ(h.Size, c.size);
    EXPECT_EQ(h.Subtype, c.subtype);
    EXPECT_EQ(h.Type, c.type);
    EXPECT_EQ(h.Kind(), c.kind);
  }
}

TEST(TyRecordWalk, PayloadsFollowTheTableAndOnlyAudioAndVideoOwnBytes) {
  // video 1000, other type with size 200, audio header 16, video size 0, video 2000.
  auto chunk = MakeChunk({{0x00, 0x3E, 0x82, 0xE0},
                          {0x00, 0x0C, 0x8E, 0x01},
                          {0x00, 0x01, 0x03, 0xC0},
                          {0x00, 0x00, 0x02, 0xE0},
                          {0x00, 0x7D, 0x02, 0xE0}});
  const auto recs = Walk(*chunk);
  ASSERT_EQ(recs.size(), 5u);
  const uint8_t* area = chunk->Bytes + 4 + 16 * 5;
  EXPECT_EQ(recs[0].Payload, area);
  EXPECT_EQ(recs[1].Payload, nullptr);
  EXPECT_EQ(recs[2].Payload, area + 1000) << "the other record does not move the position";
  EXPECT_EQ(recs[3].Payload, area + 1016);
  EXPECT_EQ(recs[4].Payload, area + 1016) << "a record of size 0 owns nothing";
}

TEST(TyRecordWalk, CountAndEmptyChunks) {
  auto chunk = MakeChunk({});
  chunk->Bytes[0] = 0x34;
  chunk->Bytes[1] = 0x12;
  chunk->Bytes[3] = 0x80;  // a 16-bit count
  EXPECT_EQ(chunk->RecordCount(), 4660);
  TyRecordWalk walk(*chunk);
  TyRecord r;
  // The table of 4660 entries fits; every entry reads as zero bytes, an other record.
  ASSERT_TRUE(walk.Next(r));
  EXPECT_EQ(r.Header.Kind(), TyRecordKind::Other);

  auto dead = MakeChunk({});
  EXPECT_TRUE(Walk(*dead).empty());
  dead->Length = 0;
  EXPECT_EQ(dead->RecordCount(), 0) << "bytes the file did not deliver are not data";
}

TEST(TyRecordWalk, IsCutOffAtTheBytesTheChunkHolds) {
  // The part header chunk: its first bytes read as 18165 records.
  auto part = MakeChunk({});
  const uint8_t head[12] = {0xF5, 0x46, 0x7A, 0xBD, 0, 0, 0, 2, 0, 2, 0, 0};
  std::memcpy(part->Bytes, head, sizeof head);
  std::memset(part->Bytes + 12, 0, ChunkSize - 12);
  EXPECT_EQ(part->RecordCount(), 18165);
  const auto recs = Walk(*part);
  EXPECT_EQ(recs.size(), (ChunkSize - 4) / 16) << "the table stops at the end of the chunk";
  for (const auto& r : recs) EXPECT_EQ(r.Payload, nullptr);

  // Audio and video records whose payload would pass the end stop the walk.
  auto chunk =
      MakeChunk({{0x00, 0x3E, 0x82, 0xE0}, {0x1F, 0xFF, 0xF2, 0xE0}, {0x00, 0x01, 0x06, 0xE0}});
  EXPECT_EQ(Walk(*chunk).size(), 1u);

  // A chunk cut short by the end of the file: the second payload lies past what was read.
  auto shortChunk = MakeChunk({{0x00, 0x3E, 0x82, 0xE0}, {0x00, 0x3E, 0x82, 0xE0}}, 4 + 32 + 1500);
  EXPECT_EQ(Walk(*shortChunk).size(), 1u);
  // A PES header copy needs its 16 bytes even when the size field says less.
  auto tinyHeader = MakeChunk({{0x00, 0x00, 0xA6, 0xE0}}, 4 + 16 + 12);
  EXPECT_TRUE(Walk(*tinyHeader).empty());
  // A table entry that is only partly read is not a record.
  auto table = MakeChunk({{0x00, 0x00, 0x06, 0x01}, {0x00, 0x00, 0x06, 0x01}}, 4 + 16 + 8);
  EXPECT_EQ(Walk(*table).size(), 1u);
}

TEST(ExtractPts, TakesTheLow32BitsOfThePts) {
  struct Case {
    uint8_t b[5];
    uint32_t pts;
  } cases[] = {
      {{0x21, 0x00, 0x07, 0x54, 0x29}, 109076},
      {{0x29, 0x00, 0x01, 0x00, 0x01}, 0},  // 2^32: bit 32 is dropped
      {{0x27, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
      {{0x21, 0x00, 0x03, 0x5F, 0x91}, 45000},
      {{0x25, 0x00, 0x01, 0x00, 0x01}, 0x80000000},
  };
  for (const auto& c : cases) {
    uint8_t copy[16] = {};
    std::memcpy(copy + 9, c.b, 5);
    EXPECT_EQ(ReadPts(copy), c.pts);
  }
}
