#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Wrapping.h"
#include "tystream/Layout.h"

namespace {
using Bytes = std::vector<uint8_t>;

struct Record {
  uint8_t Type, Subtype;
  Bytes Payload;
};

std::unique_ptr<TyChunk> Chunk(const std::vector<Record>& records, bool oldCount = false) {
  auto chunk = std::make_unique<TyChunk>();
  uint8_t* b = chunk->Bytes;
  b[0] = static_cast<uint8_t>(records.size());
  b[1] = oldCount ? 0x5A : static_cast<uint8_t>(records.size() >> 8);
  b[3] = oldCount ? 0x00 : 0x80;
  uint32_t pos = TyChunkHeaderSize + TyRecordHeaderSize * static_cast<uint32_t>(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    const auto size = static_cast<uint32_t>(r.Payload.size());
    uint8_t* h = b + TyChunkHeaderSize + TyRecordHeaderSize * i;
    h[0] = static_cast<uint8_t>(size >> 12);
    h[1] = static_cast<uint8_t>(size >> 4);
    h[2] = static_cast<uint8_t>((size & 0xF) << 4 | r.Subtype);
    h[3] = r.Type;
    if (size) std::memcpy(b + pos, r.Payload.data(), size);
    pos += size;
  }
  chunk->Length = pos;
  return chunk;
}

std::vector<Record> Records(const TyChunk& chunk) {
  std::vector<Record> out;
  TyRecordWalk walk(chunk);
  TyRecord r;
  while (walk.Next(r))
    out.push_back({r.Header.Type, r.Header.Subtype,
                   r.Payload ? Bytes(r.Payload, r.Payload + r.Header.Size) : Bytes()});
  return out;
}

Bytes Data(uint32_t size, uint8_t seed) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i % 50);
  return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// PES headers as each layout writes them, with the PTS `pts`.
Bytes Mpeg2Header(uint8_t id, uint32_t pts) {
  Bytes h = {0, 0, 1, id, 0, 0, 0x84, 0x80, 0x07, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  WritePts(h.data(), pts);
  return h;
}
Bytes Mpeg1Header(uint32_t pts) {
  Bytes h = {0, 0, 1, AudioStreamId, 0, 0, 0, 0, 0, 0, 0};
  EncodePts(h.data() + 6, pts);
  return h;
}

// Pictures and audio packets enough for the detector to read the chunk.
std::vector<Record> Series1StandAlone() {
  return {{0xE0, 6, Mpeg2Header(0xE0, 9000)},  {0xE0, 7, Data(100, 1)},
          {0xC0, 3, Mpeg2Header(0xC0, 9000)},  {0xC0, 2, Data(50, 2)},
          {0xE0, 6, Mpeg2Header(0xE0, 12003)}, {0xE0, 0xB, Data(80, 3)}};
}
}  // namespace

TEST(TyChunk, OlderUnitsCountRecordsInOneByte) {
  const auto records = Series1StandAlone();
  EXPECT_EQ(Chunk(records)->RecordCount(), records.size());
  EXPECT_EQ(Chunk(records, true)->RecordCount(), records.size()) << "byte 1 is something else";
  EXPECT_EQ(Records(*Chunk(records, true)).size(), records.size());
}

TEST(TyLayoutDetector, TellsEachLayoutFromItsRecords) {
  const Bytes bPicture = Mpeg2Header(0xE0, 9000) + Data(80, 3);
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::optional<TyLayout> layout;
  } cases[] = {
      {"series 1", Series1StandAlone(), TyLayout{1, false, false}},
      {"series 2",
       {{0xE0, 7, Mpeg2Header(0xE0, 9000) + Data(100, 1)},
        {0xE0, 0xB, bPicture},
        {0xC0, 3, Mpeg2Header(0xC0, 9000)},
        {0xC0, 2, Data(50, 2)},
        {0xE0, 0xB, bPicture}},
       TyLayout{2, false, false}},
      {"directv mpeg",
       {{0xE0, 7, Mpeg2Header(0xE0, 9000) + Data(100, 1)},
        {0xE0, 0xB, bPicture},
        {0xC0, 3, Data(2, 9) + Mpeg1Header(9000) + Data(50, 2)},
        {0xE0, 0xB, bPicture},
        {0xE0, 0xA, bPicture}},
       TyLayout{2, true, false}},
      {"directv ac-3",
       {{0xE0, 6, Mpeg2Header(0xE0, 9000)},
        {0xE0, 7, Data(100, 1)},
        {0xC0, TyAc3Subtype, Mpeg2Header(0xBD, 9000) + Data(60, 2)},
        {0xE0, 6, Mpeg2Header(0xE0, 12003)},
        {0xE0, 0xB, Data(80, 3)}},
       TyLayout{1, true, true}},
      // A record damaged into a video PES header's type, alone, makes no Series 1 unit.
      {"series 2, one record damaged",
       {{0xE0, 7, Mpeg2Header(0xE0, 9000) + Data(100, 1)},
        {0xE0, 6, Data(80, 3)},
        {0xC0, 3, Mpeg2Header(0xC0, 9000)},
        {0xC0, 2, Data(50, 2)},
        {0xE0, 0xB, bPicture}},
       TyLayout{2, false, false}},
      // Too few records to be one of the programme's chunks.
      {"part header", {{0xE0, 6, Mpeg2Header(0xE0, 9000)}, {0xC0, 3, Mpeg2Header(0xC0, 9000)}}, {}},
      // Neither video PES header records nor B pictures: the series cannot be told.
      {"no series",
       {{0xE0, 7, Data(100, 1)},
        {0xE0, 0xA, Data(100, 1)},
        {0xC0, 3, Mpeg2Header(0xC0, 9000)},
        {0xC0, 2, Data(50, 2)},
        {0xE0, 0xA, Data(80, 3)}},
       {}},
  };
  for (const auto& c : cases) {
    TyLayoutDetector detector;
    detector.Add(*Chunk(c.records));
    EXPECT_EQ(detector.Layout(), c.layout) << c.name;
  }
  EXPECT_EQ(LayoutText({2, true, true}), "Series 2 recording, DirecTV, AC-3 audio");
  EXPECT_EQ(LayoutText({1, false, false}), "Series 1 recording, MPEG audio");
}

// Every layout comes out as Series 1 stand-alone units write it: the same payload bytes, the
// headers in records of their own, the bytes before a header with the packet they end.
TEST(TyLayoutNormalizer, RewritesEachLayoutIntoSeries1StandAlone) {
  TyLayoutNormalizer normalizer;
  auto scratch = std::make_unique<TyChunk>();

  // Series 2: a header after two zero bytes opens a sequence-header record; an I picture's
  // record has none.
  normalizer.Reset({2, false, false});
  auto chunk = Chunk({{0xE0, 7, Bytes{0, 0} + Mpeg2Header(0xE0, 9000) + Data(100, 1)},
                      {0xE0, 8, Data(40, 4)},
                      {0x01, 0xE, {}},
                      {0xC0, 3, Mpeg2Header(0xC0, 9000)}});
  normalizer.Normalize(*chunk, *scratch);
  auto out = Records(*chunk);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].Subtype, VideoPesHeaderSubtype);
  EXPECT_EQ(ReadPts(out[0].Payload.data()), 9000u);
  EXPECT_EQ(out[1].Payload, Data(100, 1));
  EXPECT_EQ(out[2].Payload, Data(40, 4));
  EXPECT_EQ(out[3].Type, 0x01);
  EXPECT_EQ(out[4].Payload, Mpeg2Header(0xC0, 9000));

  // DirecTV MPEG: two bytes of the packet before, a header, its data; then a header cut by the
  // record's end, whose rest opens the next record, even in the next chunk.
  normalizer.Reset({1, true, false});
  const Bytes cut = Mpeg1Header(12160);
  chunk = Chunk({{0xC0, 3, Data(2, 9) + Mpeg1Header(10000) + Data(50, 2)},
                 {0xC0, 3, Bytes(cut.begin(), cut.begin() + 7)}});
  normalizer.Normalize(*chunk, *scratch);
  out = Records(*chunk);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Subtype, 2);
  EXPECT_EQ(out[0].Payload, Data(2, 9));
  EXPECT_EQ(out[1].Subtype, AudioPesHeaderSubtype);
  EXPECT_EQ(out[1].Payload.size(), PesHeaderCopySize);
  EXPECT_EQ(ReadPts(out[1].Payload.data()), 10000u);
  EXPECT_EQ(out[2].Payload, Data(50, 2));
  chunk = Chunk({{0xC0, 2, Bytes(cut.begin() + 7, cut.end()) + Data(30, 5)}});
  normalizer.Normalize(*chunk, *scratch);
  out = Records(*chunk);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(ReadPts(out[0].Payload.data()), 12160u);
  EXPECT_EQ(out[1].Payload, Data(30, 5));

  // Series 1 stand-alone chunks stay as they are.
  normalizer.Reset({1, false, false});
  chunk = Chunk(Series1StandAlone());
  const uint8_t* before = chunk->Bytes;
  normalizer.Normalize(*chunk, *scratch);
  EXPECT_EQ(chunk->Bytes, before);
}

TEST(AudioRecordPts, ReadsTheHeaderOfEachLayout) {
  EXPECT_EQ(AudioRecordPts(Mpeg2Header(0xC0, 123456).data(), 16), 123456u);
  const Bytes directv = Data(3, 1) + Mpeg1Header(654321) + Data(10, 2);
  EXPECT_EQ(AudioRecordPts(directv.data(), static_cast<uint32_t>(directv.size())), 654321u);
  const Bytes ac3 = Mpeg2Header(0xBD, 777);
  EXPECT_EQ(AudioRecordPts(ac3.data(), 14), 777u);
  EXPECT_EQ(AudioRecordPts(directv.data(), 10), std::nullopt) << "the header is not all there";
  EXPECT_EQ(AudioRecordPts(Data(20, 1).data(), 20), std::nullopt);
}

// The layout is told from the recording's chunks, whatever file holds them.
TEST(DetectLayout, ReadsThroughTheFileThatHoldsTheRecording) {
  const auto chunk = Chunk(Series1StandAlone());
  wrapping::Bytes data(chunk->Bytes, chunk->Bytes + chunk->Length);
  data.resize(ChunkSize);
  const wrapping::Bytes partHeader = {0xF5, 0x46, 0x7A, 0xBD, 0, 0, 0, 2, 0, 2, 0, 0};
  const wrapping::Bytes recording =
      wrapping::Padded(partHeader) + wrapping::Bytes(ChunkSize - 512) + data;
  const std::string path = ::testing::TempDir() + "layout-" + std::to_string(::getpid());
  const wrapping::Bytes files[] = {
      recording, wrapping::TyPlus(recording, "<x/>"),
      wrapping::TarMember("part00.ty", wrapping::Slice(recording, 0, ChunkSize)) +
          wrapping::TarMember("part01.ty", data) + wrapping::TarEnd()};
  for (const auto& file : files) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    EXPECT_EQ(DetectLayout(path), (TyLayout{1, false, false}));
  }
  std::remove(path.c_str());
}
