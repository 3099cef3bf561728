#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpeg/StreamFacts.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sequence headers and extensions as ffmpeg's MPEG-2 and MPEG-1 encoders write them.
const Bytes kNtscWide = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x34, 0x0E, 0xA6, 0x23, 0x80};
const Bytes kSmall = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x24, 0xFF, 0xFF, 0xE0, 0x88};
const Bytes kHd = {0x00, 0x00, 0x01, 0xB3, 0x78, 0x04, 0x38, 0x33, 0x24, 0x9F, 0x32, 0xA8};
const Bytes kMpeg1 = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0xA0};
const Bytes kExtension = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
const Bytes kHdExtension = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x4A, 0x00, 0x01, 0x00, 0x00};
// The same extension with frame_rate_extension_n 1: twice the frame rate.
const Bytes kDoubleRate = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x20};
const Bytes kGop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

// A 720x480 4:3 header that loads an intra quantiser matrix (64 bytes from the last bit of
// byte 11 on), so its extension follows the matrix.
Bytes WithIntraMatrix() {
  Bytes b = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0x0E, 0xA6, 0x23, 0x82};
  for (int i = 0; i < 63; ++i) b.push_back(static_cast<uint8_t>(0x10 + i));
  b.push_back(0x2A);  // the matrix's last 7 bits, then load_non_intra_quantiser_matrix 0
  return b;
}
}  // namespace

TEST(StreamFacts, VideoFromSequenceHeaders) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool mpeg2;
    uint32_t width, height;
    Ratio aspect, rate;
    uint64_t bitRate;
  } cases[] = {
      {"NTSC 16:9", kNtscWide + kExtension + kGop, true, 720, 480, {16, 9}, {30000, 1001}, 6000000},
      {"largest rate value", kSmall + kExtension, true, 352, 240, {4, 3}, {30000, 1001}, 104857200},
      {"HD", kHd + kHdExtension, true, 1920, 1080, {16, 9}, {25, 1}, 15000000},
      {"intra matrix",
       WithIntraMatrix() + kExtension,
       true,
       720,
       480,
       {4, 3},
       {30000, 1001},
       6000000},
      {"frame rate extension",
       kNtscWide + kDoubleRate,
       true,
       720,
       480,
       {16, 9},
       {60000, 1001},
       6000000},
      {"stuffing before the extension",
       kNtscWide + Bytes{0, 0, 0} + kExtension,
       true,
       720,
       480,
       {16, 9},
       {30000, 1001},
       6000000},
      // Square samples give the picture's own shape; a variable rate has no bit rate.
      {"MPEG-1", kMpeg1 + kGop, false, 352, 288, {11, 9}, {25, 1}, 0},
      {"after other bytes",
       Bytes{0x47, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00} + kNtscWide + kExtension,
       true,
       720,
       480,
       {16, 9},
       {30000, 1001},
       6000000},
  };
  for (const Case& c : cases) {
    const auto facts = VideoFactsFrom(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(facts) << c.name;
    EXPECT_EQ(facts->Mpeg2, c.mpeg2) << c.name;
    EXPECT_EQ(facts->Width, c.width) << c.name;
    EXPECT_EQ(facts->Height, c.height) << c.name;
    EXPECT_EQ(facts->Aspect, c.aspect) << c.name;
    EXPECT_EQ(facts->FrameRate, c.rate) << c.name;
    EXPECT_EQ(facts->BitRate, c.bitRate) << c.name;
  }
}

TEST(StreamFacts, NoVideoFactsFromBrokenHeaders) {
  auto changed = [](Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  const Bytes matrix = WithIntraMatrix();
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"nothing", {}},
      {"cut short", Bytes(kNtscWide.begin(), kNtscWide.end() - 1)},
      {"cut inside the matrix", Bytes(matrix.begin(), matrix.begin() + 40)},
      {"frame rate code 0", changed(kNtscWide + kExtension, 7, 0x30)},
      {"frame rate code 9", changed(kNtscWide + kExtension, 7, 0x39)},
      {"aspect code 0", changed(kNtscWide + kExtension, 7, 0x04)},
      {"reserved MPEG-2 aspect", changed(kNtscWide + kExtension, 7, 0x74)},
      {"marker bit clear", changed(kNtscWide + kExtension, 10, 0x03)},
      {"no width", changed(changed(kNtscWide + kExtension, 4, 0), 5, 0x01)},
  };
  for (const auto& [name, bytes] : cases)
    EXPECT_FALSE(VideoFactsFrom(bytes.data(), bytes.size())) << name;
}

TEST(StreamFacts, MpegAudioFromFrameHeaders) {
  struct Case {
    Bytes header;
    uint32_t version, layer, sampleRate, channels;
    const char* layout;
    uint32_t bitRate;
  } cases[] = {
      // ffmpeg's mp2 and libmp3lame encoders
      {{0xFF, 0xFD, 0xA4, 0x04}, 10, 2, 48000, 2, "stereo", 192000},
      {{0xFF, 0xFD, 0xE4, 0x04}, 10, 2, 48000, 2, "stereo", 384000},
      {{0xFF, 0xFD, 0x48, 0xC4}, 10, 2, 32000, 1, "mono", 64000},
      {{0xFF, 0xFB, 0x90, 0x64}, 10, 3, 44100, 2, "joint stereo", 128000},
      {{0xFF, 0xF3, 0x80, 0x64}, 20, 3, 22050, 2, "joint stereo", 64000},
      // by hand: dual channel, layer I, MPEG-2.5, free format
      {{0xFF, 0xFD, 0xA4, 0x84}, 10, 2, 48000, 2, "dual channel", 192000},
      {{0xFF, 0xFF, 0xA4, 0x00}, 10, 1, 48000, 2, "stereo", 320000},
      {{0xFF, 0xE3, 0x80, 0xC0}, 25, 3, 11025, 1, "mono", 64000},
      {{0xFF, 0xFD, 0x04, 0x00}, 10, 2, 48000, 2, "stereo", 0},
  };
  for (const Case& c : cases) {
    const auto facts = MpegAudioFactsFrom(c.header.data(), c.header.size());
    ASSERT_TRUE(facts) << c.layout << " " << c.bitRate;
    EXPECT_EQ(facts->Codec, AudioCodec::Mpeg);
    EXPECT_EQ(facts->MpegVersion, c.version) << c.bitRate;
    EXPECT_EQ(facts->Layer, c.layer) << c.bitRate;
    EXPECT_EQ(facts->SampleRate, c.sampleRate) << c.bitRate;
    EXPECT_EQ(facts->Channels, c.channels) << c.bitRate;
    EXPECT_EQ(facts->Layout, c.layout) << c.bitRate;
    EXPECT_EQ(facts->BitRate, c.bitRate);
  }
  // Reserved values: version, layer, bit rate index, sample rate, emphasis; and no sync.
  for (const Bytes& bad : std::vector<Bytes>{{0xFF, 0xED, 0xA4, 0x04},
                                             {0xFF, 0xF9, 0xA4, 0x04},
                                             {0xFF, 0xFD, 0xF4, 0x04},
                                             {0xFF, 0xFD, 0xAC, 0x04},
                                             {0xFF, 0xFD, 0xA4, 0x06},
                                             {0xFE, 0xFD, 0xA4, 0x04},
                                             {0xFF, 0xFD, 0xA4}})
    EXPECT_FALSE(MpegAudioFactsFrom(bad.data(), bad.size())) << int{bad[1]} << " " << int{bad[2]};
}

TEST(StreamFacts, AudioFramesConfirmEachOther) {
  // A sync pattern inside the bytes before two real frames (48 kHz, 192 kbit/s: 576 bytes each)
  // claims a 32 kHz frame whose successor is not there; the real frames confirm each other.
  Bytes frame(576, 0x55);
  frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = 0xA4, frame[3] = 0x04;
  const Bytes stream = Bytes{0x12, 0xFF, 0xFD, 0x48, 0xC4, 0x00} + frame + frame;
  const auto facts = MpegAudioFactsFrom(stream.data(), stream.size());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->SampleRate, 48000u);
  EXPECT_EQ(facts->BitRate, 192000u);

  // AC-3 likewise: 48 kHz, 32 kbit/s frames of 128 bytes after a false header of a 160-byte frame.
  Bytes ac3(128, 0x00);
  const uint8_t head[] = {0x0B, 0x77, 0x00, 0x00, 0x00, 0x40, 0x43, 0xE1};
  std::copy(std::begin(head), std::end(head), ac3.begin());
  const Bytes lone = {0x0B, 0x77, 0x00, 0x00, 0x02, 0x40, 0xE0, 0x00};
  const Bytes both = lone + ac3 + ac3;
  const auto ac3Facts = Ac3FactsFrom(both.data(), both.size());
  ASSERT_TRUE(ac3Facts);
  EXPECT_EQ(ac3Facts->BitRate, 32000u);
  EXPECT_EQ(ac3Facts->Layout, "2.0");
}

TEST(StreamFacts, Ac3FromFrameHeaders) {
  struct Case {
    Bytes header;
    uint32_t sampleRate, channels;
    const char* layout;
    uint32_t bitRate;
  } cases[] = {
      // ffmpeg's AC-3 encoder: 5.1, stereo, mono at 44.1 kHz, 3/0
      {{0x0B, 0x77, 0xC4, 0xB7, 0x1E, 0x40, 0xEB, 0xF8}, 48000, 6, "5.1", 448000},
      {{0x0B, 0x77, 0xFE, 0x95, 0x14, 0x40, 0x43, 0xE1}, 48000, 2, "2.0", 192000},
      {{0x0B, 0x77, 0x1E, 0xF8, 0x4C, 0x40, 0x2F, 0x84}, 44100, 1, "1.0", 96000},
      {{0x0B, 0x77, 0x47, 0x43, 0x18, 0x40, 0x6B, 0xE1}, 48000, 3, "3.0", 256000},
      // by hand: 1+1 at 32 kHz; 2/2 with the low-frequency channel; 2/0 with it (after dsurmod)
      {{0x0B, 0x77, 0x00, 0x00, 0x9C, 0x40, 0x0F, 0x00}, 32000, 2, "1+1", 384000},
      {{0x0B, 0x77, 0x00, 0x00, 0x1C, 0x40, 0xC6, 0x00}, 48000, 5, "4.1", 384000},
      {{0x0B, 0x77, 0x00, 0x00, 0x1C, 0x40, 0x44, 0x00}, 48000, 3, "2.1", 384000},
  };
  for (const Case& c : cases) {
    const auto facts = Ac3FactsFrom(c.header.data(), c.header.size());
    ASSERT_TRUE(facts) << c.layout;
    EXPECT_EQ(facts->Codec, AudioCodec::Ac3);
    EXPECT_EQ(facts->SampleRate, c.sampleRate) << c.layout;
    EXPECT_EQ(facts->Channels, c.channels) << c.layout;
    EXPECT_EQ(facts->Layout, c.layout);
    EXPECT_EQ(facts->BitRate, c.bitRate) << c.layout;
  }
  // E-AC-3, a reserved sample rate, no sync, and a header cut before lfeon.
  for (const Bytes& bad : std::vector<Bytes>{{0x0B, 0x77, 0, 0, 0x1C, 0x80, 0x43, 0xE1},
                                             {0x0B, 0x77, 0, 0, 0xDC, 0x40, 0x43, 0xE1},
                                             {0x0B, 0x78, 0, 0, 0x1C, 0x40, 0x43, 0xE1},
                                             {0x0B, 0x77, 0, 0, 0x1C, 0x40, 0x43}})
    EXPECT_FALSE(Ac3FactsFrom(bad.data(), bad.size())) << int{bad[4]} << " " << bad.size();
}

TEST(StreamFacts, TextAsPlayersPrintIt) {
  EXPECT_EQ(AspectText({4, 3}), "4:3");
  EXPECT_EQ(AspectText({16, 9}), "16:9");
  EXPECT_EQ(AspectText({221, 100}), "2.21:1");
  EXPECT_EQ(AspectText({22, 15}), "22:15");
  EXPECT_EQ(FrameRateText({30000, 1001}), "29.97");
  EXPECT_EQ(FrameRateText({24000, 1001}), "23.976");
  EXPECT_EQ(FrameRateText({60000, 1001}), "59.94");
  EXPECT_EQ(FrameRateText({25, 1}), "25");
}
