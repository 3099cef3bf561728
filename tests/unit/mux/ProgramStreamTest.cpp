// The program stream output fed whole units, judged by the bytes of the file it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ProgramStreamReader.h"
#include "mpeg/Ac3.h"
#include "mpeg/PsHeaders.h"
#include "mux/ProgramStream.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Filler(size_t n, uint8_t value = 0x11) { return Bytes(n, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A recording's header copy for a stream, stamped with `pts`.
Bytes HeaderCopy(uint8_t stream, uint32_t pts) {
  Bytes copy = {0x00, 0x00, 0x01, stream, 0x00, 0x00, 0x80, 0x80, 0x07, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  WritePts(copy.data(), pts);
  return copy;
}

std::vector<uint32_t> Lengths(const std::vector<PsElement>& elements, uint8_t code) {
  std::vector<uint32_t> out;
  for (const auto& e : elements)
    if (e.Code == code) out.push_back(e.Length);
  return out;
}

// One output into a file of the test's own, fed units built from plain bytes.
class ProgramStream : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("quenby-ps-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".mpg");
  }
  void TearDown() override {
    output_.reset();
    fs::remove(path_);
  }

  void Open(bool ac3 = false, bool fixedFirst = false) {
    MuxerSettings settings;
    settings.FixedFirstPacket = fixedFirst;
    settings.Error = [this](const std::string& text, const std::string&) {
      errors_.push_back(text);
    };
    output_ = std::make_unique<ProgramStreamMuxer>(path_.string(), settings);
    OutputStreams streams;
    streams.Audio = ac3 ? AudioCodec::Ac3 : AudioCodec::Mpeg;
    std::string failed;
    ASSERT_TRUE(output_->Open(streams, failed)) << failed;
  }

  struct Picture {
    Bytes Data = {};
    std::optional<uint32_t> Pts = 90000;
    bool First = false, EndInSight = true, CutShort = false;
    std::vector<SkippedBytes> Skipped = {};
    std::optional<uint32_t> AudioClock = {};
    size_t Piece = SIZE_MAX;  // most bytes of one piece
    bool Continues = false, Continuation = false;
  };
  PictureWrite Write(const Picture& p) {
    const Bytes header = HeaderCopy(0xE0, p.Pts.value_or(0));
    std::vector<std::span<const uint8_t>> pieces;
    for (size_t at = 0; at < p.Data.size(); at += std::min(p.Piece, p.Data.size() - at))
      pieces.emplace_back(p.Data.data() + at, std::min(p.Piece, p.Data.size() - at));
    PictureUnit unit;
    unit.Bytes = pieces;
    unit.Size = static_cast<uint32_t>(p.Data.size());
    unit.PesHeader = header.data();
    unit.Pts = p.Pts;
    unit.First = p.First;
    unit.EndInSight = p.EndInSight;
    unit.CutShort = p.CutShort;
    unit.Skipped = p.Skipped;
    unit.AudioClock = p.AudioClock;
    unit.Continues = p.Continues;
    unit.Continuation = p.Continuation;
    return output_->Write(unit);
  }
  bool Audio(const Bytes& bytes, std::optional<uint32_t> pts, bool header = true,
             std::vector<uint32_t> frames = {}) {
    const Bytes copy = HeaderCopy(ac3_ ? PrivateStream1Id : AudioStreamId, pts.value_or(0));
    AudioUnit unit;
    unit.PesHeader = header ? copy.data() : nullptr;
    unit.Pts = pts;
    unit.Bytes = bytes;
    unit.FrameStarts = frames;
    unit.Clock = pts;
    return output_->Write(unit);
  }
  // Closes the output and reads what it wrote, the file committed under its name.
  Bytes Close(MuxEnd end = MuxEnd::Complete) {
    EXPECT_TRUE(output_->Close(end));
    for (OutputFile* file : output_->Files()) EXPECT_TRUE(file->Commit(true));
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<PsElement> Parse(const Bytes& stream) {
    std::string error;
    auto elements = ParseProgramStream(stream, &error);
    EXPECT_EQ(error, "");
    return elements;
  }

  fs::path path_;
  std::unique_ptr<ProgramStreamMuxer> output_;
  std::vector<std::string> errors_;
  bool ac3_ = false;
};

TEST_F(ProgramStream, OpensWithThePackAndSystemHeadersAndEndsWithTheEndCodeWhenComplete) {
  for (const MuxEnd end : {MuxEnd::Complete, MuxEnd::Broken}) {
    SCOPED_TRACE(end == MuxEnd::Complete ? "complete" : "broken");
    Open();
    Write({.Data = Concat({{0, 0, 1, 0xB3}, Filler(96)}), .First = true});
    const Bytes out = Close(end);
    const auto elements = Parse(out);
    ASSERT_EQ(elements.size(), end == MuxEnd::Complete ? 4u : 3u);
    EXPECT_EQ(elements[0].Code, PackStartCode);
    EXPECT_EQ(elements[1].Code, SystemHeaderStartCode);
    EXPECT_EQ(elements[2].Code, VideoStreamId);
    EXPECT_EQ(elements[2].Length, 110u);
    // The recording's header copy stays as it was, its length set.
    const Bytes copy = HeaderCopy(0xE0, 90000);
    EXPECT_EQ(Bytes(out.begin() + elements[2].Offset + 6, out.begin() + elements[2].Offset + 16),
              Bytes(copy.begin() + 6, copy.end()));
    EXPECT_EQ(Bytes(out.end() - 4, out.end()) == Bytes({0, 0, 1, 0xB9}), end == MuxEnd::Complete);
    EXPECT_TRUE(errors_.empty());
  }
}

// A packet holds at most 65524 bytes after a 16-byte header: the rest of a picture continues in
// packets of a 9-byte header, whether its end was in sight when it began or not, and however
// its bytes come in pieces or parts.
TEST_F(ProgramStream, LongPicturesContinueInPacketsOf65524Bytes) {
  struct Case {
    uint32_t payload;
    std::vector<uint32_t> lengths;
  } cases[] = {
      {3000, {3010}},
      {65524, {65534}},
      {65525, {65534, 4}},
      {65524 * 3, {65534, 65527, 65527}},
  };
  for (const auto& c : cases) {
    for (const bool inSight : {true, false}) {
      for (const bool parts : {false, true}) {
        SCOPED_TRACE(std::to_string(c.payload) + (inSight ? " in sight" : " not in sight") +
                     (parts ? " in parts" : ""));
        Open();
        Write({.Data = Concat({{0, 0, 1, 0xB3}, Filler(96)}), .First = true});
        const Bytes data = Filler(c.payload, 0x22);
        if (parts) {
          const size_t half = data.size() / 2;
          Write({.Data = Bytes(data.begin(), data.begin() + half),
                 .EndInSight = false,
                 .Continues = true});
          Write({.Data = Bytes(data.begin() + half, data.end()), .Continuation = true});
        } else {
          Write({.Data = data, .EndInSight = inSight, .Piece = 7777});
        }
        const auto elements = Parse(Close());
        auto lengths = Lengths(elements, VideoStreamId);
        lengths.erase(lengths.begin());  // the first picture's
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ(StreamPayload(elements, VideoStreamId),
                  Concat({{0, 0, 1, 0xB3}, Filler(96), data}));
      }
    }
  }
}

// Bytes of a record that the stream leaves out (those before a sequence header's start code)
// shorten the packet the plan sized for them, where they lay.
TEST_F(ProgramStream, SkippedBytesShortenThePlannedPacket) {
  Open();
  Write({.Data = Concat({{0, 0, 1, 0xB3}, Filler(96)}), .First = true});
  const Bytes data = Filler(70000, 0x22);
  Write({.Data = data, .Skipped = {{0, 3}}});
  const auto elements = Parse(Close());
  auto lengths = Lengths(elements, VideoStreamId);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{110, 65534 - 3, 70000 - 65524 + 3 + 3}));
  EXPECT_EQ(StreamPayload(elements, VideoStreamId), Concat({{0, 0, 1, 0xB3}, Filler(96), data}));
}

TEST_F(ProgramStream, TheFixedFirstPacketIs256BytesLong) {
  Open(false, true);
  Write({.Data = Concat({{0, 0, 1, 0xB3}, Filler(240)}), .First = true});
  Write({.Data = Filler(50)});
  const Bytes out = Close();
  // 256 bytes from the length field on: the first packet's length field says so.
  EXPECT_EQ(GetPesLength(out.data() + PackHeaderSize + SystemHeaderSize), 0x100u);
}

// The audio read with a picture goes behind its packets, after a pack header whose clock is the
// latest audio time; audio whose packet a picture interrupted goes on in a packet without a
// timestamp.
TEST_F(ProgramStream, AudioGoesBehindThePictureAfterAPackHeader) {
  Open();
  EXPECT_TRUE(Audio(Filler(200, 0x33), 100000));
  Write({.Data = Concat({{0, 0, 1, 0xB3}, Filler(96)}), .First = true, .AudioClock = 102160});
  EXPECT_TRUE(Audio(Filler(150, 0x33), std::nullopt, false));
  Write({.Data = Filler(50)});
  const Bytes out = Close();
  const auto elements = Parse(out);
  std::vector<uint8_t> codes;
  for (const auto& e : elements) codes.push_back(e.Code);
  EXPECT_EQ(codes, (std::vector<uint8_t>{0xBA, 0xBB, 0xE0, 0xBA, 0xC0, 0xE0, 0xBA, 0xC0, 0xB9}));
  StreamHeaders expected;
  expected.Prepare();
  const Bytes clock = HeaderCopy(0xC0, 102160);
  expected.SetPackScr(clock.data());
  EXPECT_EQ(Bytes(out.begin() + elements[3].Offset, out.begin() + elements[3].Offset + 14),
            Bytes(expected.Pack, expected.Pack + 14));
  EXPECT_EQ(Lengths(elements, 0xC0), (std::vector<uint32_t>{210, 153}));
  EXPECT_EQ(elements[7].Payload, Filler(150, 0x33));
  EXPECT_EQ(output_->StartTime(), std::optional<uint32_t>(90000));
}

// AC-3 in private stream 1: each packet's substream header counts the frames that start in it
// and points at the first.
TEST_F(ProgramStream, Ac3PacketsCountTheFramesThatStartInThem) {
  ac3_ = true;
  Open(true);
  Write({.Data = Concat({{0, 0, 1, 0xB3}, Filler(96)}), .First = true});
  EXPECT_TRUE(Audio(Filler(1000, 0x44), 100000, true, {100, 600}));
  Write({.Data = Filler(50)});
  const Bytes out = Close();
  const auto elements = Parse(out);
  const auto ac3 = std::find_if(elements.begin(), elements.end(),
                                [](const PsElement& e) { return e.Code == PrivateStream1Id; });
  ASSERT_NE(ac3, elements.end());
  EXPECT_EQ(ac3->Length, 10u + Ac3SubstreamHeaderSize + 1000);
  const uint8_t* sub = out.data() + ac3->Offset + 16;
  EXPECT_EQ(sub[0], Ac3SubstreamId);
  EXPECT_EQ(sub[1], 2);                      // frames that start in the packet
  EXPECT_EQ(sub[2] << 8 | sub[3], 100 + 1);  // counted from the offset's last byte
}

// A picture the recording cuts short decodes as damage: it is left out while none of it has
// reached the file, and kept once part of it had to go out for want of room.
TEST_F(ProgramStream, APictureCutShortIsLeftOutUnlessPartOfItWentOut) {
  for (const uint32_t size : {5000u, VideoOutBufferSize + 1000}) {
    SCOPED_TRACE(size);
    Open();
    Write({.Data = Concat({{0, 0, 1, 0xB3}, Filler(96)}), .First = true});
    const Bytes data = Filler(size, 0x22);
    const bool left = size < VideoOutBufferSize;
    EXPECT_EQ(Write({.Data = data, .EndInSight = false, .CutShort = true}),
              left ? PictureWrite::LeftOut : PictureWrite::Written);
    const auto elements = Parse(Close());
    EXPECT_EQ(
        StreamPayload(elements, VideoStreamId),
        left ? Concat({{0, 0, 1, 0xB3}, Filler(96)}) : Concat({{0, 0, 1, 0xB3}, Filler(96), data}));
  }
}

// Audio that fills its buffer while a picture is read goes out ahead of it; the picture is no
// longer whole in the window, and a cut short one stays, the audio with it.
TEST_F(ProgramStream, AudioThatOverflowsBeforeACutPictureKeepsItAndItself) {
  Open();
  Write({.Data = Concat({{0, 0, 1, 0xB3}, Filler(96)}), .First = true});
  Bytes audio;
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(Audio(Filler(20000, 0x33), 100000 + 2160 * i));
    audio = Concat({audio, Filler(20000, 0x33)});
  }
  EXPECT_EQ(Write({.Data = Filler(5000, 0x22), .EndInSight = false, .CutShort = true}),
            PictureWrite::Written);
  const auto elements = Parse(Close());
  EXPECT_EQ(StreamPayload(elements, AudioStreamId), audio);
  EXPECT_EQ(StreamPayload(elements, VideoStreamId),
            Concat({{0, 0, 1, 0xB3}, Filler(96), Filler(5000, 0x22)}));
}

}  // namespace
