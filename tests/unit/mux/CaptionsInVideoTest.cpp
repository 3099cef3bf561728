#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "captions/A53.h"
#include "mpeg/Elementary.h"
#include "mux/CaptionsInVideo.h"

namespace {

// What reached the output, unit by unit, in order.
struct Seen {
  char Kind = 'v';  // v picture, a audio, c cue
  std::vector<uint8_t> Bytes;
  std::vector<SkippedBytes> Skipped;
  int64_t DisplayTime = 0;
  bool HadHeader = false;
};

class Recorder final : public Output {
 public:
  explicit Recorder(std::vector<Seen>& seen) : seen_(seen) {}
  std::vector<OutputFile*> Files() override { return {}; }
  bool Open(const OutputStreams&, std::string&) override { return true; }
  PictureWrite Write(const PictureUnit& picture) override {
    Seen s{'v',
           std::vector<uint8_t>(picture.Size),
           {picture.Skipped.begin(), picture.Skipped.end()},
           picture.DisplayTime,
           picture.PesHeader != nullptr};
    CopyUnitBytes(picture.Bytes, s.Bytes.data());
    seen_.push_back(std::move(s));
    return picture.CutShort ? PictureWrite::LeftOut : PictureWrite::Written;
  }
  bool Write(const AudioUnit& audio) override {
    seen_.push_back(
        {'a', {audio.Bytes.begin(), audio.Bytes.end()}, {}, 0, audio.PesHeader != nullptr});
    return true;
  }
  void Write(const CaptionCue& cue) override {
    seen_.push_back({'c', {cue.Text.begin(), cue.Text.end()}, {}, 0, false});
  }
  using Output::Write;
  bool Close(MuxEnd) override { return true; }
  void Remove() override {}
  bool Sync() override { return true; }
  bool FilesOpen() const override { return true; }

 private:
  std::vector<Seen>& seen_;
};

// A picture's bytes: maybe a group header, a picture header of its type and temporal
// reference, maybe the video's own captions, a slice.
std::vector<uint8_t> PictureBytes(int type, int tr, uint8_t fill, bool group = false,
                                  bool ownCaptions = false) {
  std::vector<uint8_t> b;
  if (group) b = {0, 0, 1, 0xB8, 0, 8, 0, 0};
  const uint8_t header[] = {0,
                            0,
                            1,
                            0,
                            static_cast<uint8_t>(tr >> 2),
                            static_cast<uint8_t>((tr & 3) << 6 | type << 3),
                            0xFF,
                            0xF8};
  b.insert(b.end(), std::begin(header), std::end(header));
  if (ownCaptions) {
    const CaptionPair own[] = {{1, 0x94, 0x2C}};
    AppendA53Block(own, b);
  }
  const uint8_t slice[] = {0, 0, 1, 1, fill, fill, fill, fill};
  b.insert(b.end(), std::begin(slice), std::end(slice));
  return b;
}

struct Feed {
  CaptionsInVideo* Out;
  uint8_t Header[16] = {0, 0, 1, 0xE0};

  // `split`: where the bytes come in two pieces; 0: one piece.
  PictureWrite Picture(const std::vector<uint8_t>& bytes, int64_t display,
                       std::vector<CaptionPair> pairs, bool cutShort = false,
                       std::vector<SkippedBytes> skipped = {}, size_t split = 0) {
    const std::span<const uint8_t> all(bytes);
    const std::span<const uint8_t> pieces[] = {split ? all.first(split) : all, all.subspan(split)};
    PictureUnit u;
    u.Bytes = UnitBytes(pieces, split ? 2 : 1);
    u.Size = static_cast<uint32_t>(bytes.size());
    u.PesHeader = Header;
    u.Decodable = true;
    u.DisplayTime = display;
    u.Captions = pairs;
    u.CutShort = cutShort;
    u.Skipped = skipped;
    return Out->Write(u);
  }
};

// The pairs a picture carries, none when it carries no block.
std::vector<CaptionPair> Carried(const std::vector<uint8_t>& bytes) {
  const mpeg::PictureData data = mpeg::FindPictureData(bytes.data(), bytes.size());
  std::vector<CaptionPair> pairs;
  const size_t at = mpeg::FindStartCode(bytes.data(), data.Picture + 4, bytes.size());
  if (at < bytes.size() && bytes[at + 3] == mpeg::UserDataStartCode)
    ReadA53Block(bytes.data() + at, bytes.size() - at, pairs);
  return pairs;
}

CaptionPair Pair(int n) { return {1, static_cast<uint8_t>(n), static_cast<uint8_t>(n)}; }

// Coding order I0 P3 B1 B2 P6 B4 B5, then a new group I0 P1: the pictures and their
// temporal references, each picture coming with the pair of its place in the broadcast.
struct Coded {
  int Type, Tr;
  bool Group;
};
constexpr Coded kGroups[] = {{1, 0, true},  {2, 3, false}, {3, 1, false},
                             {3, 2, false}, {2, 6, false}, {3, 4, false},
                             {3, 5, false}, {1, 0, true},  {2, 1, false}};

TEST(CaptionsInVideo, PairsReadInDisplayOrderAreThePairsInTheOrderBroadcast) {
  std::vector<Seen> seen;
  CaptionsInVideo out(std::make_unique<Recorder>(seen));
  Feed feed{&out};
  std::vector<CaptionPair> broadcast;
  for (size_t i = 0; i < std::size(kGroups); ++i) {
    const Coded& c = kGroups[i];
    std::vector<CaptionPair> pairs = {Pair(static_cast<int>(i))};
    if (i == 4) pairs.push_back({2, 0x01, 0x03});  // the programme's facts, field 2
    broadcast.insert(broadcast.end(), pairs.begin(), pairs.end());
    const int64_t display = (i >= 7 ? 10 : 0) + c.Tr;
    ASSERT_EQ(feed.Picture(PictureBytes(c.Type, c.Tr, static_cast<uint8_t>(i), c.Group),
                           display * 3003, pairs),
              PictureWrite::Written);
  }
  ASSERT_EQ(seen.size(), std::size(kGroups));
  std::vector<std::pair<int64_t, std::vector<CaptionPair>>> shown;
  for (size_t i = 0; i < seen.size(); ++i) {
    const Coded& c = kGroups[i];
    const std::vector<uint8_t> plain = PictureBytes(c.Type, c.Tr, static_cast<uint8_t>(i), c.Group);
    const std::vector<CaptionPair> pairs = Carried(seen[i].Bytes);
    // A reference picture shown after pictures still to come carries a block without pairs.
    EXPECT_EQ(pairs.empty(), c.Type == 2 && c.Tr > 1) << "picture " << i;
    // The block sits between the header and the slice; the rest is as it came.
    const size_t block = A53BlockSize(pairs.size());
    ASSERT_EQ(seen[i].Bytes.size(), plain.size() + block);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 8, seen[i].Bytes.begin()));
    EXPECT_TRUE(std::equal(plain.end() - 8, plain.end(), seen[i].Bytes.end() - 8));
    shown.emplace_back(seen[i].DisplayTime, pairs);
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CaptionPair> stream;
  for (const auto& [time, pairs] : shown) stream.insert(stream.end(), pairs.begin(), pairs.end());
  EXPECT_EQ(stream, broadcast);
  EXPECT_EQ(out.PicturesWithCaptions(), 7u);
}

TEST(CaptionsInVideo, WithoutPairsEverythingPassesUnchanged) {
  std::vector<Seen> seen;
  CaptionsInVideo out(std::make_unique<Recorder>(seen));
  Feed feed{&out};
  const std::vector<uint8_t> bytes = PictureBytes(1, 0, 0x22, true);
  ASSERT_EQ(feed.Picture(bytes, 0, {}), PictureWrite::Written);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Bytes, bytes);
  EXPECT_EQ(out.PicturesWithCaptions(), 0u);
}

TEST(CaptionsInVideo, ThePicturesOwnCaptionsStayAlone) {
  std::vector<Seen> seen;
  CaptionsInVideo out(std::make_unique<Recorder>(seen));
  Feed feed{&out};
  const std::vector<uint8_t> own = PictureBytes(1, 0, 0x33, true, true);
  ASSERT_EQ(feed.Picture(own, 0, {Pair(1)}), PictureWrite::Written);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Bytes, own);
}

TEST(CaptionsInVideo, ABlockSplitsThePieceItFallsInAndSkippedBytesMoveWithTheSlice) {
  std::vector<Seen> seen;
  CaptionsInVideo out(std::make_unique<Recorder>(seen));
  Feed feed{&out};
  const std::vector<uint8_t> bytes = PictureBytes(1, 0, 0x44, true);
  // In two pieces, the slice's start code in the second; one stretch left out in the header,
  // one in the slice, and the recording ends in the picture.
  const size_t slice = bytes.size() - 8;
  EXPECT_EQ(feed.Picture(bytes, 0, {Pair(9)}, true,
                         {{4, 16}, {static_cast<uint32_t>(slice + 2), 32}}, slice - 3),
            PictureWrite::LeftOut);
  ASSERT_EQ(seen.size(), 1u);
  const auto block = static_cast<uint32_t>(A53BlockSize(1));
  ASSERT_EQ(seen[0].Skipped.size(), 2u);
  EXPECT_EQ(seen[0].Skipped[0].At, 4u);
  EXPECT_EQ(seen[0].Skipped[1].At, slice + 2 + block);
  EXPECT_EQ(Carried(seen[0].Bytes), std::vector<CaptionPair>{Pair(9)});
  EXPECT_TRUE(std::equal(bytes.end() - 8, bytes.end(), seen[0].Bytes.end() - 8));
}

TEST(CaptionsInVideo, PairsGoOnWhenOnePictureCannotTakeThemAll) {
  std::vector<Seen> seen;
  CaptionsInVideo out(std::make_unique<Recorder>(seen));
  Feed feed{&out};
  // Too many for one picture: the rest go into the next.
  std::vector<CaptionPair> many;
  for (int i = 0; i < 40; ++i) many.push_back(Pair(i));
  ASSERT_EQ(feed.Picture(PictureBytes(1, 0, 1, true), 0, many), PictureWrite::Written);
  ASSERT_EQ(feed.Picture(PictureBytes(2, 1, 2), 3003, {}), PictureWrite::Written);
  // Reference pictures whose pictures between never come: the pairs wait two of them at most.
  for (int tr : {3, 5, 7})
    ASSERT_EQ(feed.Picture(PictureBytes(2, tr, 3), tr * 3003, {Pair(100 + tr)}),
              PictureWrite::Written);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(Carried(seen[0].Bytes).size(), MaxA53Pairs);
  const std::vector<CaptionPair> rest = Carried(seen[1].Bytes);
  ASSERT_EQ(rest.size(), 40 - MaxA53Pairs);
  EXPECT_EQ(rest.front(), Pair(31));
  EXPECT_TRUE(Carried(seen[2].Bytes).empty());
  EXPECT_TRUE(Carried(seen[3].Bytes).empty());
  EXPECT_EQ(Carried(seen[4].Bytes), (std::vector<CaptionPair>{Pair(103), Pair(105), Pair(107)}));
}

}  // namespace
