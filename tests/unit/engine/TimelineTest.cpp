#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/Timeline.h"

namespace {
constexpr uint32_t kPicture = 3003, kAudioFrame = 2160, kSecond = 90000;

// One PES header record of a recording: its place, its stream and the timestamp it
// should have on a continuous timeline.
struct Record {
  uint32_t Chunk;
  PesStream Stream;
  uint32_t Truth;
};

// Pictures in coding order with two B pictures between references (display order
// I0 P3 B1 B2 P6 B4 B5 ...), audio frames between them by time, ten pictures a chunk.
std::vector<Record> Recording(uint32_t pictures, uint32_t origin) {
  std::vector<Record> out;
  uint32_t audio = 0;
  for (uint32_t i = 0; i < pictures; ++i) {
    while (audio * kAudioFrame <= i * kPicture)
      out.push_back({i / 10, PesStream::Audio, origin + audio++ * kAudioFrame});
    const uint32_t display = i == 0 ? 0 : (i % 3 == 1 ? i + 2 : i - 1);
    out.push_back({i / 10, PesStream::Video, origin + (display + 1) * kPicture});
  }
  return out;
}

struct Result {
  std::vector<PesTiming> Timings;
  std::vector<std::string> Lines;
};

// Feeds the recorded timestamps (the truth, falsified by `record`) to the planner and
// takes every decision back in order.
Result Plan(const std::vector<Record>& records,
            const std::function<uint32_t(size_t, const Record&)>& record, bool repair = true) {
  TimelinePlanner planner;
  planner.Reset(repair);
  for (size_t i = 0; i < records.size(); ++i)
    planner.Add(records[i].Chunk, static_cast<uint32_t>(i), records[i].Stream,
                record(i, records[i]));
  Result result;
  planner.Decide(records.back().Chunk, [&](const UntimedStretch& stretch) {
    ReportUntimed(stretch, [&](const std::string& line) { result.Lines.push_back(line); });
  });
  for (size_t i = 0; i < records.size(); ++i)
    result.Timings.push_back(
        planner.Take(records[i].Chunk, static_cast<uint32_t>(i), records[i].Stream));
  return result;
}

size_t FirstAt(const std::vector<Record>& records, uint32_t chunk, PesStream stream) {
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].Chunk >= chunk && records[i].Stream == stream) return i;
  return records.size();
}
}  // namespace

// A jump that lasts: both streams continue the timeline exactly, wherever in the coding
// order the cut falls and whichever stream jumps first; one line per cut.
TEST(Timeline, CutsContinueTheTimelineExactly) {
  const auto records = Recording(300, 36000 * kSecond);
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, int64_t>> cuts;  // from record index on, ticks added
    uint32_t origin = 36000 * kSecond;
  } cases[] = {
      {"forward, video first", {{FirstAt(records, 12, PesStream::Video), 100 * int64_t{kSecond}}}},
      {"backward, audio first",
       {{FirstAt(records, 12, PesStream::Audio), -100 * int64_t{kSecond}}}},
      {"after a P picture",
       {{FirstAt(records, 12, PesStream::Video) + 1, 5000 * int64_t{kSecond}}}},
      {"after a B picture", {{FirstAt(records, 12, PesStream::Video) + 3, 37 * int64_t{kSecond}}}},
      {"two",
       {{FirstAt(records, 8, PesStream::Video), 300 * int64_t{kSecond}},
        {FirstAt(records, 20, PesStream::Audio), -7200 * int64_t{kSecond}}}},
      {"across the 32-bit wrap",
       {{FirstAt(records, 12, PesStream::Video), 0x80000000LL - 36000LL * kSecond}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Plan(records, [&](size_t i, const Record& rec) {
      int64_t shift = 0;
      for (const auto& [from, jump] : c.cuts)
        if (i >= from) shift += jump;
      return static_cast<uint32_t>(rec.Truth + shift);
    });
    size_t cuts = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_TRUE(r.Timings[i].Known) << i;
      EXPECT_EQ(r.Timings[i].Pts, records[i].Truth) << i;
      if (r.Timings[i].Cut) {
        EXPECT_EQ(r.Timings[i].Jump, c.cuts[cuts].second) << i;
        ++cuts;
      }
    }
    EXPECT_EQ(cuts, c.cuts.size());
    EXPECT_TRUE(r.Lines.empty());
  }
}

// A glitch close behind a cut, so that most timestamps just past the jump are the glitch's:
// the cut still continues the timeline and the glitch still goes without.
TEST(Timeline, AGlitchRightAfterACutLeavesTheCutWhole) {
  const auto records = Recording(300, 36000 * kSecond);
  const size_t cut = FirstAt(records, 9, PesStream::Video) + 17;  // 3 pictures before chunk 10
  const Result r = Plan(records, [&](size_t i, const Record& rec) {
    const int64_t shift =
        (i >= cut ? 100 * int64_t{kSecond} : 0) + (rec.Chunk == 10 ? 3600 * int64_t{kSecond} : 0);
    return static_cast<uint32_t>(rec.Truth + shift);
  });
  size_t cuts = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(r.Timings[i].Known, records[i].Chunk != 10) << i;
    if (r.Timings[i].Known) {
      EXPECT_EQ(r.Timings[i].Pts, records[i].Truth) << i;
    }
    if (r.Timings[i].Cut) ++cuts;
  }
  EXPECT_EQ(cuts, 1u);
  EXPECT_EQ(r.Lines.size(), 4u);
}

// The audio takes the cut in the last record of a chunk; the video's first record after it
// lies in the glitched chunk that follows, so its first jump is the cut's and the glitch's.
// Each stream continues its own timeline: every timestamp kept is the true one.
TEST(Timeline, AStreamWhoseCutLiesInAGlitchStillContinues) {
  auto records = Recording(300, 36000 * kSecond);
  const size_t cut = FirstAt(records, 10, PesStream::Audio);
  ASSERT_LT(cut, FirstAt(records, 10, PesStream::Video));
  records[cut].Chunk = 9;
  const Result r = Plan(records, [&](size_t i, const Record& rec) {
    const int64_t shift =
        (i >= cut ? 100 * int64_t{kSecond} : 0) + (rec.Chunk == 10 ? 3600 * int64_t{kSecond} : 0);
    return static_cast<uint32_t>(rec.Truth + shift);
  });
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].Chunk != 10) {
      EXPECT_TRUE(r.Timings[i].Known) << i;
    }
    if (r.Timings[i].Known) {
      EXPECT_EQ(r.Timings[i].Pts, records[i].Truth) << i;
    }
  }
}

// Records left out as damage just before a cut still play, without timestamps, in the slots
// after the last one kept: the timeline after the cut makes room for them.
TEST(Timeline, ACutAfterDamageLeavesRoomForTheRecordsLeftOut) {
  const auto records = Recording(300, 36000 * kSecond);
  uint32_t noise = 777;
  const Result r = Plan(records, [&](size_t, const Record& rec) {
    noise = noise * 1103515245 + 12345;
    if (rec.Chunk == 9) return noise;
    return static_cast<uint32_t>(rec.Truth + (rec.Chunk >= 10 ? 100 * int64_t{kSecond} : 0));
  });
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(r.Timings[i].Known, records[i].Chunk != 9) << i;
    if (r.Timings[i].Known) {
      EXPECT_EQ(r.Timings[i].Pts, records[i].Truth) << i;
    }
  }
}

// Wrong timestamps that come back: their records go without, everything else keeps the
// truth, and each chunk and stream says so once.
TEST(Timeline, GlitchesLeaveOutTheirTimestampsOnly) {
  const auto records = Recording(300, 36000 * kSecond);
  struct Case {
    const char* name;
    std::vector<uint32_t> chunks;
    int64_t offset;
  } cases[] = {
      {"one chunk an hour off", {10}, 3600 * int64_t{kSecond}},
      {"three chunks, backwards", {10, 11, 12}, -2 * int64_t{kSecond}},
      {"two apart", {5, 7}, 9 * int64_t{kSecond}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto glitched = [&](const Record& rec) {
      return std::find(c.chunks.begin(), c.chunks.end(), rec.Chunk) != c.chunks.end();
    };
    const Result r = Plan(records, [&](size_t, const Record& rec) {
      return static_cast<uint32_t>(rec.Truth + (glitched(rec) ? c.offset : 0));
    });
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(r.Timings[i].Known, !glitched(records[i])) << i;
      EXPECT_FALSE(r.Timings[i].Cut) << i;
      if (r.Timings[i].Known) {
        EXPECT_EQ(r.Timings[i].Pts, records[i].Truth) << i;
      }
    }
    ASSERT_EQ(r.Lines.size(), 4 * c.chunks.size());
    const size_t first = FirstAt(records, c.chunks[0], PesStream::Video);
    EXPECT_EQ(r.Lines[0].substr(0, 5),
              first < FirstAt(records, c.chunks[0], PesStream::Audio) ? "vid: " : "aud: ");
    EXPECT_NE(r.Lines[0].find(" != "), std::string::npos);
    EXPECT_EQ(r.Lines[1].rfind("chunk #0000000", 0), 0u) << r.Lines[1];
    EXPECT_NE(r.Lines[1].find(" kept without its wrong "), std::string::npos);
  }
}

TEST(Timeline, DamageHolesAndNoRepair) {
  const auto records = Recording(200, 500 * kSecond);
  // Timestamps that agree with nothing: each goes without.
  {
    uint32_t noise = 12345;
    const Result r = Plan(records, [&](size_t, const Record& rec) {
      noise = noise * 1103515245 + 12345;
      return rec.Chunk == 9 ? noise : rec.Truth;
    });
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(r.Timings[i].Known, records[i].Chunk != 9) << i;
      if (r.Timings[i].Known) {
        EXPECT_EQ(r.Timings[i].Pts, records[i].Truth) << i;
      }
    }
  }
  // Audio alone skips three seconds and stays there: a hole in the audio, kept as recorded.
  {
    const size_t from = FirstAt(records, 10, PesStream::Audio);
    const Result r = Plan(records, [&](size_t i, const Record& rec) {
      return rec.Truth + (i >= from && rec.Stream == PesStream::Audio ? 3 * kSecond : 0);
    });
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_TRUE(r.Timings[i].Known) << i;
      EXPECT_FALSE(r.Timings[i].Cut) << i;
      EXPECT_EQ(r.Timings[i].Pts,
                records[i].Truth +
                    (i >= from && records[i].Stream == PesStream::Audio ? 3 * kSecond : 0));
    }
  }
  // Without repair every timestamp stays as recorded.
  {
    const Result r = Plan(
        records, [&](size_t, const Record& rec) { return rec.Chunk == 9 ? 7u : rec.Truth; },
        /*repair=*/false);
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_TRUE(r.Timings[i].Known);
      EXPECT_EQ(r.Timings[i].Pts, records[i].Chunk == 9 ? 7u : records[i].Truth);
    }
    EXPECT_TRUE(r.Lines.empty());
  }
}

// Records the planner never saw, or asks out of order, go without a timestamp.
TEST(Timeline, TakeFollowsTheRecordingsOrder) {
  TimelinePlanner planner;
  planner.Reset(true);
  planner.Add(0, 1, PesStream::Video, 100000);
  planner.Add(0, 4, PesStream::Audio, 100000);
  planner.Add(1, 0, PesStream::Video, 103003);
  planner.Decide(1, [](const UntimedStretch&) {});
  EXPECT_FALSE(planner.Take(0, 0, PesStream::Video).Known);
  EXPECT_FALSE(planner.Take(0, 4, PesStream::Video).Known) << "stream differs";
  const PesTiming t = planner.Take(1, 0, PesStream::Video);
  EXPECT_TRUE(t.Known);
  EXPECT_EQ(t.Pts, 103003u);
}
