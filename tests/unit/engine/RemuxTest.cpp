#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>

#include "EngineTestSupport.h"

namespace {
// A parse error is recorded as a non-fatal failure and the elements found so far are still
// returned. Callers that index the result therefore assert its size first.
std::vector<PsElement> ParseOk(const Bytes& stream) {
  std::string error;
  auto elements = ParseProgramStream(stream, &error);
  EXPECT_EQ(error, "");
  return elements;
}

// Returns the length fields of one stream's packets in stream order. The field counts what follows
// it, so a packet with the 16-byte header and 3000 payload bytes gives 10 + 3000 = 3010.
std::vector<uint32_t> Lengths(const std::vector<PsElement>& elements, uint8_t code) {
  std::vector<uint32_t> out;
  for (const auto& e : elements)
    if (e.Code == code) out.push_back(e.Length);
  return out;
}

using Remux_ = EngineTest;
}  // namespace

TEST_F(Remux_, NothingIsOutputBeforeTheFirstSequenceHeader) {
  StartRemux();
  ChunkBuilder c;
  c.VideoPes(100000).AudioPes(100000, 100).Audio(100).Video(300).Caption();
  RemuxAll({c});
  EXPECT_TRUE(FinishRemux());
  EXPECT_TRUE(muxer_->Pictures.empty());
  EXPECT_TRUE(muxer_->Audio.empty());
  EXPECT_FALSE(remuxer_->VideoStarted());
  EXPECT_TRUE(Output().empty());
}

// The first picture carries the timestamp of the video PES header record that introduces it,
// rebased; a header that introduced another picture, or none, leaves it without one.
TEST_F(Remux_, FirstPacketCarriesItsOwnPicturesTimestampOrNone) {
  const Bytes untimed = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x8C, 0x00,
                         0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    std::vector<ChunkBuilder> chunks;
    bool timed;
  } cases[] = {
      {"no header", {ChunkBuilder().Sequence(1000)}, false},
      {"header before", {ChunkBuilder().VideoPes(900000).Sequence(1000)}, true},
      {"header in the chunk before",
       {ChunkBuilder().Audio(10).VideoPes(900000), ChunkBuilder().Sequence(1000)},
       true},
      {"another picture's header",
       {ChunkBuilder().VideoPes(900000).Video(10).Sequence(1000)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRemux();
    RemuxAll(c.chunks);
    ASSERT_TRUE(FinishRemux());
    ASSERT_EQ(muxer_->Pictures.size(), 1u);
    const Bytes& head = muxer_->Pictures[0].Header;
    EXPECT_EQ(Bytes(muxer_->Pictures[0].Data.begin(), muxer_->Pictures[0].Data.begin() + 4),
              (Bytes{0, 0, 1, 0xB3}));
    if (c.timed) {
      EXPECT_EQ(head[7], 0x80);
      EXPECT_EQ(ReadPts(head.data()), 45000u) << "the origin is the first picture's own timestamp";
      EXPECT_EQ(remuxer_->VideoPts(), 45000u);
    } else {
      EXPECT_EQ(Bytes(head.begin() + 6, head.end()), Bytes(untimed.begin() + 6, untimed.end()));
    }
  }
}

TEST_F(Remux_, SequenceHeaderAdjustmentDropsBytesBeforeTheStartCode) {
  struct Case {
    Bytes payload;
    uint32_t dropped;
  } cases[] = {
      {SequenceStart(600, 0), 0}, {SequenceStart(600, 1), 1}, {SequenceStart(600, 3), 3},
      {Filler(600), 4},           {Bytes{0, 0}, 2},  // shorter than what is dropped: nothing is
                                                     // left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropped);
    StartRemux();
    ChunkBuilder chunk;
    chunk.Sequence(100).VideoPes(100000).Add(0xE0, 7, c.payload).Video(400).VideoPes(103003);
    chunk.Video(10).VideoPes(106006);
    RemuxAll({chunk});
    const auto elements = ParseOk(Output());
    ASSERT_GE(elements.size(), 2u);
    const uint32_t expected = 10 + c.payload.size() + 400 - c.dropped;
    EXPECT_EQ(elements[1].Length, expected);
    EXPECT_EQ(elements[1].Payload,
              Concat({Bytes(c.payload.begin() + c.dropped, c.payload.end()), Filler(400)}));
  }
}

// The output opens with a sequence header whatever the first sequence-header record holds
// before it; a damaged record without a whole one starts nothing, in either container.
TEST_F(Remux_, TheVideoStartsAtASequenceHeaderThatPlayersCanRead) {
  const Bytes good = SequenceStart(200);
  auto with = [&good](uint32_t at, Bytes bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  const Bytes extension = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  struct Case {
    const char* what;
    Bytes first;
    bool starts;  // the first record starts the video, from its sequence header on
  } cases[] = {
      {"junk before it", Concat({Filler(9), good}), true},
      {"its extension after it", with(12, extension), true},
      {"no start code", Filler(300), false},
      {"no frame rate", with(7, {0x20}), false},
      {"no width", with(4, {0x00, 0x00}), false},
      {"no marker bit", with(10, {0xC0}), false},
      {"a group without the sequence extension", with(12, {0x00, 0x00, 0x01, 0xB8}), false},
  };
  for (bool separate : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (separate ? ", separate" : ""));
      StartRemux(separate);
      ChunkBuilder chunk;
      chunk.VideoPes(100000).Add(0xE0, 7, c.first).Video(400).VideoPes(103003).Video(10);
      chunk.VideoPes(106006).Sequence(150).Video(20).VideoPes(109009).Video(30).VideoPes(112012);
      RemuxAll({chunk});
      const Bytes opening =
          c.starts ? Bytes(c.first.end() - 200, c.first.end()) : SequenceStart(150);
      const Bytes out = Output();
      Bytes video = out;
      if (!separate) {
        const auto elements = ParseOk(out);
        ASSERT_FALSE(elements.empty());
        video = StreamPayload(elements, 0xE0);
      }
      ASSERT_GE(video.size(), opening.size());
      EXPECT_EQ(Bytes(video.begin(), video.begin() + opening.size()), opening);
    }
  }
}

// A chunk whose header copies do not open with a start code, or whose video holds a start code
// of the systems layer, is read from the wrong places (its record table is damaged): the video
// starts in a later chunk, or, when four in a row look so, in the fifth.
TEST_F(Remux_, TheVideoDoesNotStartInAChunkReadFromTheWrongPlaces) {
  const Bytes packHeader = Concat({Filler(50), {0x00, 0x00, 0x01, 0xBA}, Filler(40)});
  struct Case {
    const char* what;
    ChunkBuilder misread;
    size_t count;  // chunks that look so
    bool startsAfter;
  } cases[] = {
      {"a copy without its start code",
       ChunkBuilder().Add(0xE0, 6, Filler(16)).Sequence(100).Video(300), 1, true},
      {"a PES header in the video",
       ChunkBuilder().VideoPes(90000).Sequence(100).Add(0xE0, 2, packHeader), 1, true},
      {"five such chunks", ChunkBuilder().Add(0xE0, 6, Filler(16)).Sequence(100).Video(300), 5,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartRemux();
    std::vector<ChunkBuilder> chunks(c.count, c.misread);
    chunks.push_back(ChunkBuilder().VideoPes(100000).Sequence(150).Video(20).VideoPes(103003));
    chunks.back().Video(30).VideoPes(106006);
    RemuxAll(chunks);
    const Bytes video = StreamPayload(ParseOk(Output()), 0xE0);
    const Bytes opening = c.startsAfter ? SequenceStart(150) : SequenceStart(100);
    ASSERT_GE(video.size(), opening.size());
    EXPECT_EQ(Bytes(video.begin(), video.begin() + opening.size()), opening);
  }
}

// A PES header the output holds parses as it is written: '10' and no scrambling, fields that
// fit its header data, a payload that starts after it.
::testing::AssertionResult WellFormedPes(const Bytes& out, const PsElement& e) {
  const uint8_t* h = out.data() + e.Offset;
  const int fields = PesOptionalFieldsSize(h[7]);
  if ((h[6] & 0xF0) != 0x80 || fields < 0 || fields > h[8] || h[8] > 7)
    return ::testing::AssertionFailure() << "header " << IntToHex(h[6], 2) << IntToHex(h[7], 2)
                                         << IntToHex(h[8], 2) << " at " << e.Offset;
  return ::testing::AssertionSuccess();
}

// Damaged header copies (their flag bytes, header data length) are mended as they are copied:
// the streams' bytes and the timestamps stay those of the undamaged recording, and a copy that
// is well formed, if unusual, goes out as it is.
TEST_F(Remux_, DamagedPesHeaderCopiesGoOutWellFormed) {
  struct Case {
    const char* what;
    uint8_t b6, b7, b8;
    bool kept;  // the copy is well formed and goes out unchanged
  } cases[] = {
      {"no marker bits", 0x04, 0x80, 0x07, false},
      {"scrambled", 0xB4, 0x80, 0x07, false},
      {"DTS without PTS", 0x84, 0x40, 0x07, false},
      {"PTS and DTS in 7 bytes", 0x84, 0xC0, 0x07, false},
      {"an extension", 0x84, 0x81, 0x07, false},
      {"fields past the header data", 0x84, 0xA0, 0x07, false},
      {"header data past the copy", 0x84, 0x80, 0xFF, false},
      {"flags without room", 0x84, 0x80, 0x02, false},
      {"PTS and a CRC", 0x81, 0x82, 0x07, true},
      {"PTS in 5 bytes", 0x84, 0x80, 0x05, true},
  };
  auto build = [](const Case* c) {
    auto copy = [c](uint8_t id, uint32_t pts) {
      Bytes b = PesCopy(id, pts);
      if (c) b[6] = c->b6, b[7] = c->b7, b[8] = c->b8;
      return b;
    };
    ChunkBuilder chunk;
    chunk.Add(0xE0, 6, copy(0xE0, 100000)).Sequence(300).Video(200);
    chunk.Add(0xC0, 3, copy(0xC0, 100000)).Audio(100);
    chunk.Add(0xE0, 6, copy(0xE0, 103003)).Video(400).VideoPes(106006).Video(10);
    return std::vector<ChunkBuilder>{chunk};
  };
  StartRemux();
  RemuxAll(build(nullptr));
  const Bytes whole = Output();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartRemux();
    RemuxAll(build(&c));
    const Bytes out = Output();
    size_t headers = 0;
    for (const PsElement& e : ParseOk(out)) {
      if (e.Code != 0xE0 && e.Code != 0xC0) continue;
      ++headers;
      EXPECT_TRUE(WellFormedPes(out, e));
      const uint8_t* h = out.data() + e.Offset;
      if (c.kept && e.Length > 10) {
        EXPECT_EQ(Bytes(h + 6, h + 9), (Bytes{c.b6, c.b7, c.b8}));
      }
    }
    EXPECT_EQ(headers, 3u);  // the last picture is still held
    // Mended, the copies are those of the undamaged recording, whose byte 6 they share.
    if (!c.kept) {
      EXPECT_EQ(out, whole);
    }
  }
}

TEST_F(Remux_, LookAheadSizesPacketsAcrossChunks) {
  StartRemux();
  ChunkBuilder c0, c1;
  c0.Sequence(100).VideoPes(100000);
  c1.Video(1000).AudioPes(100000, 500).Audio(500).Video(2000).VideoPes(103003);
  RemuxAll({c0, c1});
  ASSERT_EQ(muxer_->Pictures.size(), 2u);
  EXPECT_TRUE(muxer_->Pictures[1].EndInSight) << "the next header lies in the chunk after";
  EXPECT_EQ(muxer_->Pictures[1].Data.size(), 3000u);
}

TEST_F(Remux_, LongPacketsContinueInPacketsOf65524Bytes) {
  struct Case {
    uint32_t length;
    std::vector<uint32_t> lengths;
  } cases[] = {
      {3010, {3010}},
      {65534, {65534}},
      {65535, {65534, 4}},
      {70000, {65534, 4469}},
      {65534 + 2 * 65524, {65534, 65527, 65527}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    StartRemux();
    // The picture is split over records and chunks as recorders split big pictures.
    const uint32_t payload = c.length - 10;
    const uint32_t first = std::min(payload, 100000u);
    ChunkBuilder c0, c1;
    c0.Sequence(100).VideoPes(100000).Video(first);
    c1.Video(payload - first).VideoPes(103003);
    RemuxAll({c0, c1});
    auto elements = ParseOk(Output());
    elements.erase(elements.begin());  // the first packet, before the header
    EXPECT_EQ(Lengths(elements, 0xE0), c.lengths);
    EXPECT_EQ(StreamPayload(elements, 0xE0), Concat({Filler(first), Filler(payload - first)}));
    if (c.length == 65535) {
      EXPECT_EQ(elements[1].Payload.size(), 1u);
    }
  }
  // The continuation header as it stands in the stream.
  const uint8_t expected[9] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x04, 0x8C, 0x00, 0x00};
  uint8_t continuation[9];
  StreamHeaders headers;
  headers.Prepare();
  std::memcpy(continuation, headers.Continuation, 9);
  SetPesLength(continuation, 4);
  EXPECT_EQ(Bytes(continuation, continuation + 9), Bytes(expected, expected + 9));
}

TEST_F(Remux_, HeaderFoundOnlyInProbeChunkAndALookAheadMiss) {
  StartRemux();
  ChunkBuilder c0, c1, c2;
  c0.Sequence(100).VideoPes(100000).Video(5000);
  c1.Video(3000);
  c2.Video(3000).VideoPes(103003);
  RemuxAll({c0, c1, c2});
  EXPECT_TRUE(form.StatusBox.Items().empty()) << "the header in ProbeChunk is found";
  ASSERT_GE(muxer_->Pictures.size(), 2u);
  EXPECT_TRUE(muxer_->Pictures[1].EndInSight);
  EXPECT_EQ(muxer_->Pictures[1].Data.size(), 5000u + 3000 + 3000);

  // One chunk further away it is not found: the line names the call, and the packet is
  // still closed with the length of what it holds.
  StartRemux();
  ChunkBuilder d3;
  d3.Video(2000).VideoPes(103003).Video(10).VideoPes(106006);
  const std::vector<ChunkBuilder> chunks = {c0, c1, ChunkBuilder().Video(3000), d3};
  RemuxAll(chunks);
  ASSERT_FALSE(form.StatusBox.Items().empty());
  EXPECT_EQ(form.StatusBox.Items()[0], "Couldn't find video PES in chunk 0");
  const auto elements = ParseOk(Output());
  EXPECT_EQ(StreamPayload(elements, 0xE0), Concat({SequenceStart(100), Filler(5000), Filler(3000),
                                                   Filler(3000), Filler(2000), Filler(10)}));
}

TEST_F(Remux_, AudioGoesBehindAPackHeaderWithTheLatestAudioClock) {
  StartRemux();
  ChunkBuilder c;
  c.Sequence(100)
      .AudioPes(100000, 200)
      .Audio(200)
      .AudioPes(102160, 200)
      .Audio(200)
      .VideoPes(100000)
      .Video(50)
      .VideoPes(103003);
  RemuxAll({c});
  const Bytes out = Output();
  const auto elements = ParseOk(out);
  ASSERT_GE(elements.size(), 5u);
  EXPECT_EQ(elements[0].Code, 0xE0);
  EXPECT_EQ(elements[0].Length, 110u) << "audio before the first header is not counted in";
  EXPECT_EQ(elements[1].Code, 0xBA);
  const Bytes audioPes = PesCopy(0xC0, 102160, 210);
  StreamHeaders expected;
  expected.Prepare();
  expected.SetPackScr(audioPes.data());
  EXPECT_EQ(Bytes(out.begin() + elements[1].Offset, out.begin() + elements[1].Offset + 14),
            Bytes(expected.Pack, expected.Pack + 14));
  EXPECT_EQ(elements[2].Code, 0xC0);
  EXPECT_EQ(elements[3].Code, 0xC0);
  EXPECT_EQ(StreamPayload(elements, 0xC0), Concat({Filler(200, 0x21), Filler(200, 0x21)}));
  EXPECT_EQ(elements[4].Code, 0xE0);
  EXPECT_EQ(elements[4].Length, 60u);
}

TEST_F(Remux_, SeparateFilesGetPlainElementaryStreams) {
  StartRemux(/*separate=*/true);
  ChunkBuilder c;
  c.Sequence(100, 2)
      .AudioPes(100000, 200)
      .Audio(200)
      .VideoPes(100000)
      .Video(50)
      .AudioPes(102160, 300)
      .Audio(300)
      .VideoPes(103003);
  RemuxAll({c});
  // No pack or PES headers go into these files, but the bytes before the start code are still
  // dropped: 100 - 2 leaves 98.
  EXPECT_EQ(Output("video"), Concat({SequenceStart(98), Filler(50)}));
  EXPECT_EQ(Output("audio"), Concat({Filler(200, 0x21), Filler(300, 0x21)}));
}

// An origin above 450000 is moved to 45000 and everything else by the same shift; 450000 itself
// and anything lower stays as recorded. For 900000 the shift is 855000, so the audio time 903600
// is shown as 48600.
TEST_F(Remux_, TimestampsAreRebasedToHalfASecond) {
  struct Case {
    uint32_t origin;
    bool rebased;
  } cases[] = {{900000, true}, {450000, false}, {450001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    StartRemux();
    ChunkBuilder chunk;
    chunk.Sequence(100)
        .VideoPes(c.origin)
        .Video(20)
        .AudioPes(c.origin + 3600, 10)
        .Audio(10)
        .VideoPes(c.origin + 3003);
    RemuxAll({chunk});
    EXPECT_EQ(remuxer_->Rebasing(), c.rebased);
    const uint32_t shift = c.rebased ? c.origin - 45000 : 0;
    EXPECT_EQ(form.TimebasePanel.Caption(), IntToHex(c.origin + 3600 - shift, 8));
    const Bytes out = Output();
    const auto elements = ParseOk(out);
    ASSERT_GE(elements.size(), 2u);
    const Bytes header(out.begin() + elements[1].Offset, out.begin() + elements[1].Offset + 16);
    EXPECT_EQ(ReadPts(header.data()), c.origin - shift);
  }
  uint8_t copy[16] = {};
  WritePts(copy, 45000);
  // The 33 bits are spread over five bytes with marker bits in between. For 45000 the bits from 15
  // up give 1, stored as 03; the next eight give 0x5F; the low seven give 72, stored as 72 * 2 + 1
  // = 0x91.
  EXPECT_EQ(Bytes(copy + 9, copy + 14), (Bytes{0x21, 0x00, 0x03, 0x5F, 0x91}));
}

// Wrong timestamps that come back within a few chunks: every byte goes out in order, the
// packets that carried them go without, and the timeline goes on from the right ones.
TEST_F(Remux_, AGlitchKeepsEveryByteAndLeavesOutItsTimestamps) {
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    StartRemux(separate);
    form.StatusBox.Clear();
    ChunkBuilder c0, c1, c2;
    c0.Sequence(100).VideoPes(900000).Video(100).AudioPes(900000, 100).Audio(100);
    // One hour too far. Only chunk 1 carries such times, and chunk 2 returns to the old timeline,
    // which is what tells a glitch from a cut.
    c1.VideoPes(900000 + 3003 + 3600 * 90000)
        .Video(200)
        .AudioPes(902160 + 3600 * 90000, 100)
        .Audio(100)
        .Video(300);
    c2.AudioPes(904320, 50).Audio(50).VideoPes(906006).Video(10).VideoPes(909009);
    RemuxAll({c0, c1, c2});
    // The lines give times as recorded, before rebasing: 000DBBA0 is 900000, the last good
    // timestamp of either stream.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "vid: " + IntToHex(900000 + 3003 + 3600 * 90000, 8) + " != 000DBBA0",
                           "chunk #00000001 kept without its wrong video timestamps",
                           "aud: " + IntToHex(902160 + 3600 * 90000, 8) + " != 000DBBA0",
                           "chunk #00000001 kept without its wrong audio timestamps"}));
    const Bytes video =
        Concat({SequenceStart(100), Filler(100), Filler(200), Filler(300), Filler(10)});
    const Bytes audio = Concat({Filler(100, 0x21), Filler(100, 0x21), Filler(50, 0x21)});
    if (separate) {
      EXPECT_EQ(Output("video"), video);
      EXPECT_EQ(Output("audio"), audio);
      // The elementary streams carry no PES headers, so there are no timestamps to look at.
      continue;
    }
    const Bytes out = Output();
    const auto elements = ParseOk(out);
    EXPECT_EQ(StreamPayload(elements, 0xE0), video);
    EXPECT_EQ(StreamPayload(elements, 0xC0), audio);
    std::vector<int64_t> video_pts, audio_pts;  // -1: no timestamp
    for (const auto& e : elements) {
      if (e.Code != 0xE0 && e.Code != 0xC0) continue;
      const uint8_t* h = out.data() + e.Offset;
      const int64_t pts = (h[7] & 0x80) ? int64_t{ReadPts(h)} : -1;
      (e.Code == 0xE0 ? video_pts : audio_pts).push_back(pts);
    }
    // The first packet precedes any video PES header and has no time. With the shift of 855000,
    // 900000 becomes 45000 and 906006 becomes 51006; the packet from the glitch has none.
    EXPECT_EQ(video_pts, (std::vector<int64_t>{-1, 45000, -1, 51006}));
    EXPECT_EQ(audio_pts, (std::vector<int64_t>{45000, -1, 49320}));
  }
}

TEST_F(Remux_, DontSkipKeepsTheChunkAndReportsTheTimecode) {
  form.DontSkipCheck.Click();
  StartRemux();
  ChunkBuilder c;
  c.Sequence(100).VideoPes(900000).AudioPes(900000, 10).Audio(10).AudioPes(1100000, 10).Audio(10);
  RemuxAll({c});
  ASSERT_EQ(Lines().size(), 1u);
  // The later timestamp stands first in the line: 1100000 - 855000 = 245000, then the one before
  // it, 45000.
  EXPECT_EQ(Lines()[0], "Timecode jumps from " + IntToHex(245000, 8) + " to " + IntToHex(45000, 8));
}

// A step is reported when it is more than 7000 ticks. As the difference is unsigned, a step of -1
// wraps to 0xFFFFFFFF and counts as a huge one.
TEST_F(Remux_, TimecodeReportIsUnsignedSoEveryStepBackIsReported) {
  struct Case {
    int64_t step;
    bool reported;
  } cases[] = {{7000, false}, {7001, true}, {-1, true}, {2160, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    StartRemux();
    form.StatusBox.Clear();
    ChunkBuilder chunk;
    chunk.Sequence(100)
        .VideoPes(100000)
        .AudioPes(200000, 10)
        .AudioPes(static_cast<uint32_t>(200000 + c.step), 10);
    RemuxAll({chunk});
    EXPECT_EQ(Lines().size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(Lines()[0], "Timecode jumps from " +
                                IntToHex(static_cast<uint32_t>(200000 + c.step), 8) + " to " +
                                IntToHex(200000, 8));
    }
  }
}

// An offset of 2 drops the first two audio packets whatever their times are. With auto-sync,
// packets earlier than the video's 100000 go instead: 96000 and 98880 are dropped, 101760 is the
// first one kept.
TEST_F(Remux_, AudioAlignmentDropsHeadersByOffsetOrByVideoTime) {
  struct Case {
    const char* offset;
    bool autoSync;
    std::vector<uint32_t> audio;  // timestamps of the audio headers after the video header
    size_t kept;                  // audio packets that reach the output
  } cases[] = {
      {"2", false, {100000, 102160, 104320, 106480}, 2},
      {"0", false, {100000, 102160}, 2},
      {"0", true, {96000, 98880, 101760, 104640}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    form.AudioOffsetEdit.SetText(c.offset);
    if (form.AudioSyncCheck.Checked() != c.autoSync) form.AudioSyncCheck.SetChecked(c.autoSync);
    StartRemux();
    form.StatusBox.Clear();
    ChunkBuilder chunk;
    chunk.Sequence(100).VideoPes(100000);
    for (uint32_t pts : c.audio) chunk.AudioPes(pts, 30).Audio(30);
    chunk.VideoPes(103003);
    RemuxAll({chunk});
    const auto elements = ParseOk(Output());
    EXPECT_EQ(Lengths(elements, 0xC0).size(), c.kept);
    EXPECT_EQ(Lines().size(), c.audio.size() - c.kept);
    // Packets are dropped from the front only, so the line at index i belongs to the audio header
    // at index i.
    for (size_t i = 0; i < Lines().size(); ++i)
      EXPECT_EQ(Lines()[i], "Discarding audio, timecode: " + IntToHex(c.audio[i], 8));
    EXPECT_EQ(form.TimebasePanel.Caption(), IntToHex(c.audio.back(), 8));
  }
}

TEST(ClockText, HoursMinutesSeconds) {
  const std::pair<uint32_t, const char*> cases[] = {
      {45000, "0:00:00"}, {5490000, "0:01:01"}, {335250000, "1:02:05"}, {0xFFFFFFFF, "13:15:21"}};
  // Seconds are the timestamp divided by 90000 with the fraction dropped: 45000 is half a second
  // and shows as 0, and 335250000 is 3725 seconds, or 1:02:05. The largest 32-bit value must not
  // overflow on the way.
  for (auto [pts, text] : cases) EXPECT_EQ(ClockText(pts), text);
}

TEST_F(Remux_, AFailedWriteStopsWithOneBox) {
  // Writes past the first bytes of a file fail, as on a full disk: the headers that open the
  // output go in, and its first batch fails.
  struct FileLimit {
    rlimit old{};
    FileLimit() {
      getrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit small{64, old.rlim_max};
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileLimit() { setrlimit(RLIMIT_FSIZE, &old); }
  } limit;
  StartRemux();
  // Pictures of 100000 bytes: the output goes out in batches, and the first batch fails.
  std::vector<ChunkBuilder> chunks(40);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i == 0) chunks[i].Sequence(100);
    chunks[i].VideoPes(100000 + 3003 * static_cast<uint32_t>(i)).Video(100000);
  }
  size_t stopped = chunks.size();
  for (size_t i = 0; i < chunks.size() && stopped == chunks.size(); ++i)
    if (RemuxAt(chunks, i) == RemuxResult::Stop) stopped = i;
  EXPECT_LT(stopped, chunks.size());
  ASSERT_EQ(app.Boxes.size(), 1u);
  EXPECT_EQ(app.Boxes[0].Text.rfind("Error writing video file: ", 0), 0u);
  EXPECT_EQ(app.Boxes[0].Caption, "File error");
  // The failed batch is gone: ending the conversion reports nothing more.
  EXPECT_TRUE(muxer_->Close(MuxEnd::Broken));
  EXPECT_EQ(app.Boxes.size(), 1u);
}

// Every video byte lies inside a packet whose length is right, whatever precedes the
// first video PES header and however long the first group is.
TEST_F(Remux_, FirstPacketHoldsExactlyTheVideoBeforeTheFirstHeader) {
  // 400 bytes fit into one packet, while 70000 need a continuation. In both cases the first video
  // PES header comes a chunk later, with audio in between.
  for (uint32_t size : {400u, 70000u}) {
    SCOPED_TRACE(size);
    StartRemux();
    ChunkBuilder c0, c1;
    c0.Sequence(100).AudioPes(100000, 300).Audio(300).Video(size);
    c1.AudioPes(102160, 300).Audio(300).VideoPes(100000).Video(10).VideoPes(103003);
    RemuxAll({c0, c1});
    const auto elements = ParseOk(Output());
    EXPECT_EQ(StreamPayload(elements, 0xE0),
              Concat({SequenceStart(100), Filler(size), Filler(10)}));
    EXPECT_EQ(StreamPayload(elements, 0xC0), Concat({Filler(300, 0x21), Filler(300, 0x21)}));
  }
  // "Corrupt file" keeps its meaning: the first packet's length bytes are 01 00.
  form.CorruptCheck.Click();
  StartRemux();
  ChunkBuilder c;
  c.Sequence(100).Video(400).VideoPes(100000).Video(10).VideoPes(103003);
  RemuxAll({c});
  const Bytes out = Output();
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 6), (Bytes{0x01, 0x00}));
  // The first packet takes 16 header bytes, 100 of the sequence and 400 of video, so the next one
  // starts at 516. Its length is 10 + 10.
  EXPECT_EQ(GetPesLength(out.data() + 16 + 500), 20u) << "later packets keep their lengths";
}

// A first packet that the look-ahead cannot size and that overflows into a continuation
// keeps its own length when the first PES header arrives chunks later.
TEST_F(Remux_, UnsizedFirstPacketKeepsItsLengthAfterAContinuation) {
  StartRemux();
  // Chunks 1 and 2 stay empty, which puts the first video PES header in chunk 3, beyond the
  // look-ahead from chunk 0. The first packet's 70100 bytes do not fit into one packet either.
  std::vector<ChunkBuilder> chunks(4);
  chunks[0].Sequence(100).Video(70000);
  chunks[3].VideoPes(100000).Video(10).VideoPes(103003);
  RemuxAll(chunks);
  const auto elements = ParseOk(Output());
  EXPECT_EQ(StreamPayload(elements, 0xE0), Concat({SequenceStart(100), Filler(70000), Filler(10)}));
}

TEST_F(Remux_, LongStretchesWithoutVideoHeadersAreWrittenOutEarly) {
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    StartRemux(separate);
    std::vector<ChunkBuilder> chunks(12);
    chunks[0].Sequence(100).VideoPes(100000).AudioPes(100000, 4000).Audio(4000);
    Bytes video = SequenceStart(100), audio = Filler(4000, 0x21);
    // Chunks 1 to 10 put a million video bytes between two video PES headers. The expected streams
    // grow alongside, so a lost, doubled or misplaced byte shows up.
    for (size_t i = 1; i + 1 < chunks.size(); ++i) {
      chunks[i].Video(100000).AudioPes(100000 + 2160 * i, 20000).Audio(20000);
      video = Concat({video, Filler(100000)});
      audio = Concat({audio, Filler(20000, 0x21)});
    }
    chunks.back().VideoPes(110000).Video(10).VideoPes(113003);
    video = Concat({video, Filler(10)});
    RemuxAll(chunks);
    if (separate) {
      EXPECT_EQ(Output("video"), video);
      EXPECT_EQ(Output("audio"), audio);
    } else {
      const auto elements = ParseOk(Output());
      EXPECT_EQ(StreamPayload(elements, 0xE0), video);
      EXPECT_EQ(StreamPayload(elements, 0xC0), audio);
    }
  }
}

// Timestamps that jump and stay: the output's timeline goes on at the normal spacing, the
// audio moved by as much as the video, with one line for the cut.
TEST_F(Remux_, ACutContinuesTheTimeline) {
  StartRemux();
  form.StatusBox.Clear();
  std::vector<ChunkBuilder> chunks(4);
  chunks[0].Sequence(100);
  const uint32_t jump = 5000u * 90000;
  for (uint32_t i = 0; i < 4; ++i) {
    // Chunks 2 and 3 both carry the jump and nothing returns to the old times, so it is taken as a
    // cut.
    const uint32_t shift = i >= 2 ? jump : 0;
    for (uint32_t k = 0; k < 3; ++k) {
      // Numbers the pictures from 0 to 11 across the chunks, so that without the shift all
      // timestamps are 3003 apart.
      const uint32_t n = 3 * i + k;
      chunks[i]
          .VideoPes(900000 + n * 3003 + shift)
          .Video(10)
          .AudioPes(900000 + n * 3003 + shift, 20)
          .Audio(20);
    }
  }
  RemuxAll(chunks);
  ASSERT_EQ(Lines().size(), 1u);
  // The jump is measured against the time due next, not against the last timestamp, which would
  // give 5000.033. The clock shows the output's time at the cut, 45000 + 6 * 3003 = 63018, which
  // is less than a second.
  EXPECT_EQ(Lines()[0],
            "Cut in chunk #00000002 at 0:00:00: the timestamps jump by +5000.000 seconds; "
            "the timeline goes on without a gap");
  const Bytes out = Output();
  std::vector<uint32_t> video_pts, audio_pts;
  for (const auto& e : ParseOk(out)) {
    if (e.Code == 0xE0 && (out[e.Offset + 7] & 0x80))
      video_pts.push_back(ReadPts(out.data() + e.Offset));
    if (e.Code == 0xC0 && (out[e.Offset + 7] & 0x80))
      audio_pts.push_back(ReadPts(out.data() + e.Offset));
  }
  // Keeps the loop below from passing on an empty or short list.
  ASSERT_GE(video_pts.size(), 10u);
  for (size_t i = 0; i < video_pts.size(); ++i) EXPECT_EQ(video_pts[i], 45000 + 3003 * i) << i;
  for (size_t i = 0; i < audio_pts.size(); ++i) EXPECT_EQ(audio_pts[i], 45000 + 3003 * i) << i;
}

TEST_F(Remux_, TheModeOfTheStartHoldsForTheWholeConversion) {
  StartRemux();
  ChunkBuilder c0, c1;
  c0.Sequence(100).VideoPes(100000).Video(100);
  c1.Sequence(50, 1).VideoPes(103003).Video(10).VideoPes(106006);
  ASSERT_EQ(RemuxAt({c0, c1}, 0), RemuxResult::Continue);
  // The button is clicked between two chunks of a running conversion; chunk 1 must still go into
  // the same program stream.
  form.SeperateFilesBtn.Click();
  ASSERT_EQ(RemuxAt({c0, c1}, 1), RemuxResult::Continue);
  const auto elements = ParseOk(Output());
  EXPECT_EQ(StreamPayload(elements, 0xE0),
            Concat({SequenceStart(100), Filler(100), SequenceStart(49), Filler(10)}));
}

TEST_F(Remux_, WalksStayInsideTheBytesAChunkHolds) {
  StartRemux();
  ChunkBuilder c;
  c.Sequence(100).VideoPes(100000).Video(10);
  // The pipeline is filled by hand from here on, because the builder cannot make chunks damaged in
  // this way.
  pipeline.Clear();
  // A record whose size reaches far past the chunk, then the part header chunk, then a
  // chunk cut short by the end of the file.
  TyChunk& first = pipeline.Free();
  c.Build(first);
  // The builder wrote three records. The count is raised to 4, and the header of the fourth goes
  // to 4 + 16 * 3 = 52, after the chunk's own 4 bytes and three headers of 16.
  first.Bytes[0] = 4;
  uint8_t* h = first.Bytes + 4 + 16 * 3;
  h[0] = 0xFF, h[1] = 0xFF, h[2] = 0xF2, h[3] = 0xE0;
  pipeline.Push(0);
  TyChunk& part = pipeline.Free();
  std::memset(part.Bytes, 0, ChunkSize);
  const uint8_t header[12] = {0xF5, 0x46, 0x7A, 0xBD, 0, 0, 0, 2, 0, 2, 0, 0};
  std::memcpy(part.Bytes, header, sizeof header);
  part.Length = ChunkSize;
  pipeline.Push(1);
  pipeline.Free().Length = 100;
  pipeline.Push(2);
  // The timeline has to see the chunks in order and decide on them before the remuxer is called,
  // as it is called directly here.
  for (uint32_t i = 0; i < 3; ++i) timeline.Scan(pipeline.At(i), i);
  timeline.Decide(2, [](const UntimedStretch&) {});
  EXPECT_EQ(remuxer_->RemuxChunk(pipeline, true), RemuxResult::Continue);
  // Makes the part header chunk the one to remux, with the short chunk behind it in reach of the
  // look-ahead.
  pipeline.Pop();
  EXPECT_EQ(remuxer_->RemuxChunk(pipeline, true), RemuxResult::Continue);
}

TEST_F(Remux_, AudioPacketLengthsFollowTheBytesTheyHold) {
  StartRemux();
  ChunkBuilder c;
  // Audio before any audio header (the end of a frame whose start came before the video: left
  // out), then a header whose recorded length is wrong, then an audio record longer than any
  // packet can be.
  c.Sequence(100)
      .Audio(50)
      .AudioPes(100000, 200)
      .Audio(300)
      .VideoPes(100000)
      .Video(10)
      .AudioPes(102160, 10)
      .Audio(70000)
      .VideoPes(103003)
      .Video(10)
      .VideoPes(106006);
  RemuxAll({c});
  const auto elements = ParseOk(Output());
  EXPECT_EQ(StreamPayload(elements, 0xC0), Concat({Filler(300, 0x21), Filler(70000, 0x21)}));
  // 310 is 10 + 300, not the 210 its header would suggest. The 70000 bytes fill a packet up to the
  // field's limit, 10 + 65525 = 65535, and the other 4475 follow in a continuation of length 4478.
  EXPECT_EQ(Lengths(elements, 0xC0), (std::vector<uint32_t>{310, 65535, 70000 - 65525 + 3}));
}

// The caption byte pairs of both fields go with the picture they came with, as its side data.
TEST_F(Remux_, CaptionPairsGoWithTheirPicture) {
  StartRemux();
  ChunkBuilder c;
  c.Sequence(100)
      .Pair(0x01, 0x94, 0x2C)
      .VideoPes(100000)
      .Video(50)
      .Pair(0x02, 0x01, 0x03)
      .Pair(0x01, 0x94, 0x20)
      .VideoPes(103003)
      .Video(50);
  RemuxAll({c});
  ASSERT_TRUE(FinishRemux());
  ASSERT_EQ(muxer_->Pictures.size(), 3u);
  const auto pairs = [](const LoggedPicture& p) {
    std::vector<std::array<uint8_t, 3>> out;
    for (const CaptionPair& pair : p.Captions) out.push_back({pair.Field, pair.Byte1, pair.Byte2});
    return out;
  };
  using Pairs = std::vector<std::array<uint8_t, 3>>;
  EXPECT_EQ(pairs(muxer_->Pictures[0]), (Pairs{{1, 0x94, 0x2C}}));
  EXPECT_EQ(pairs(muxer_->Pictures[1]), (Pairs{{2, 0x01, 0x03}, {1, 0x94, 0x20}}));
  EXPECT_TRUE(pairs(muxer_->Pictures[2]).empty());
}

// A picture longer than the walk holds (video without a header for megabytes) goes out in
// parts as it is read, and the program stream holds every byte as before.
TEST_F(Remux_, APictureTooLongToHoldGoesOutInParts) {
  StartRemux();
  std::vector<ChunkBuilder> chunks(48);
  chunks[0].Sequence(100).VideoPes(100000);
  Bytes video = SequenceStart(100);
  for (size_t i = 1; i + 1 < chunks.size(); ++i) {
    chunks[i].Video(100000);
    video = Concat({video, Filler(100000)});
  }
  chunks.back().VideoPes(110000).Video(10);
  video = Concat({video, Filler(10)});
  RemuxAll(chunks);
  ASSERT_TRUE(FinishRemux());
  ASSERT_GE(muxer_->Pictures.size(), 4u);
  EXPECT_TRUE(muxer_->Pictures[1].Continues);
  EXPECT_FALSE(muxer_->Pictures[1].EndInSight);
  EXPECT_TRUE(muxer_->Pictures[2].Continuation);
  size_t held = 0;
  for (const LoggedPicture& p : muxer_->Pictures) held = std::max(held, p.Data.size());
  EXPECT_LE(held, (4u << 20) + 100000) << "no more than a part is held";
  const auto elements = ParseOk(Output());
  EXPECT_EQ(StreamPayload(elements, 0xE0), video);
}
