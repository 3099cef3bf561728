#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/Info.h"

namespace {
// A DirecTV recording with AC-3, a cut, glitches in a run and alone, and captions. Times are
// chosen to show rounding: 3003 ticks are 33.37 ms, 45 ticks half a millisecond.
RecordingInfo Example() {
  RecordingInfo info;
  info.Layout = TyLayout{};
  info.Layout->Series = 2;
  info.Layout->DirecTV = true;
  info.Layout->Ac3 = true;
  info.Bytes = 3 << 20;
  info.Chunks = 24, info.PartHeaders = 1;
  info.Timed = true;
  info.FirstPts = 3240003003u, info.LastPts = 3249717717u;
  info.DurationTicks = 720720;
  info.Cuts = {{9, 9000000, 360360}, {15, -45, std::nullopt}};
  info.Glitches = {{10, 363363}, {11, 366366}, {12, 369369}, {20, 3600 * 90000 + 45}};
  info.Video = VideoFacts{true, 720, 480, {16, 9}, {30000, 1001}, 6000000};
  info.Audio = AudioFacts{AudioCodec::Ac3, 0, 0, 48000, 6, "5.1", 448000};
  info.Captions = true, info.CaptionCues = 8;
  info.Programme = "NEWS", info.ProgrammeMinutes = 30;
  return info;
}
}  // namespace

TEST(InfoReport, LinesInTimesAndDecimalNumbers) {
  const std::vector<std::string> want = {
      "Recording: rec.ty",
      "Size: 3145728 bytes (3.1 MB)",
      "Layout: Series 2 recording, DirecTV, AC-3 audio",
      "Duration: 0:00:08.008",
      "Timestamps: first 10:00:00.033, last 10:01:47.975 (as recorded)",
      "Video: MPEG-2, 720x480, 16:9, 29.97 fps, at most 6000 kbit/s",
      "Audio: AC-3, 48000 Hz, 5.1, 448 kbit/s",
      "Captions: 8 cues",
      "Chunks: 24, 1 part header, 0 dead",
      "Cut in chunk 9 at 0:00:04.004: the timestamps jump by +100.000 seconds",
      "Cut in chunk 15: the timestamps jump by -0.001 seconds",
      "Glitch in chunks 10-12 at 0:00:04.037: wrong timestamps for a moment",
      "Glitch in chunk 20 at 1:00:00.001: wrong timestamps for a moment",
      "Programme: NEWS (30 min)",
  };
  EXPECT_EQ(InfoLines("rec.ty", Example()), want);
}

TEST(InfoReport, LinesOfAPlainRecording) {
  RecordingInfo info;
  info.Layout = TyLayout{};
  info.Audio = AudioFacts{AudioCodec::Mpeg, 10, 2, 48000, 2, "joint stereo", 192000};
  info.Video = VideoFacts{false, 352, 288, {0, 1}, {25, 1}, 0};
  auto lines = InfoLines("r.ty", info);
  for (const char* line :
       {"Audio: MPEG-1 Layer II, 48000 Hz, joint stereo, 192 kbit/s",
        "Video: MPEG-1, 352x288, 25 fps", "Captions: none", "No cuts or glitches"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  // Captions seen but not counted.
  info.Captions = true;
  lines = InfoLines("r.ty", info);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Captions: present"), lines.end());
  // Only the recording's name for a file of no known layout.
  EXPECT_EQ(InfoLines("x", RecordingInfo{}), std::vector<std::string>{"Recording: x"});
}

TEST(InfoReport, JsonHoldsEveryFact) {
  EXPECT_EQ(
      InfoJson("rec.ty", Example()),
      R"({"recording":"rec.ty","bytes":3145728,"layout":{"series":2,"directv":true,"audio":"ac3"},)"
      R"("duration_seconds":8.008,"duration":"0:00:08.008",)"
      R"("first_pts":3240003003,"first_time":"10:00:00.033",)"
      R"("last_pts":3249717717,"last_time":"10:01:47.975",)"
      R"("video":{"codec":"mpeg2video","width":720,"height":480,"display_aspect_ratio":"16:9",)"
      R"("frame_rate":"30000/1001","fps":29.97,"max_bit_rate":6000000},)"
      R"("audio":{"codec":"ac3","sample_rate":48000,"channels":6,"channel_layout":"5.1",)"
      R"("bit_rate":448000},"captions":{"present":true,"cues":8},)"
      R"("chunks":24,"part_headers":1,"dead_chunks":0,)"
      R"("cuts":[{"chunk":9,"jump_seconds":100.000,"seconds":4.004,"time":"0:00:04.004"},)"
      R"({"chunk":15,"jump_seconds":-0.001}],)"
      R"("glitches":[{"chunk":10,"seconds":4.037,"time":"0:00:04.037"},)"
      R"({"chunk":11,"seconds":4.071,"time":"0:00:04.071"},)"
      R"({"chunk":12,"seconds":4.104,"time":"0:00:04.104"},)"
      R"({"chunk":20,"seconds":3600.001,"time":"1:00:00.001"}],)"
      R"("programme":{"name":"NEWS","minutes":30}})");
  RecordingInfo mpeg;
  mpeg.Layout = TyLayout{};
  mpeg.Audio = AudioFacts{AudioCodec::Mpeg, 25, 3, 11025, 1, "mono", 0};
  const std::string json = InfoJson("r.ty", mpeg);
  EXPECT_NE(json.find(R"("audio":{"codec":"mp3","mpeg_version":"2.5","layer":3,)"
                      R"("sample_rate":11025,"channels":1,"channel_layout":"mono"})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("captions":{"present":false})"), std::string::npos) << json;
}
