// The libavformat outputs fed units as a conversion feeds them, judged by ffprobe, ffmpeg and
// mkvmerge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "elementary.hpp"
#include "mpeg/Elementary.h"
#include "mux/AvMuxer.h"
#include "mux/MatroskaTags.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t FrameTicks = 3003;

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::vector<std::vector<std::string>> Csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (!fields.empty()) rows.push_back(fields);
  }
  return rows;
}

// Short MPEG-2 video and MP2/AC-3 audio from ffmpeg's test sources, made once per build folder.
const fs::path& Sources() {
  static const fs::path dir = [] {
    const fs::path d = fs::path(MUX_TEST_DIR) / "sources";
    fs::create_directories(d);
    const std::pair<const char*, std::string> files[] = {
        {"video-4x3.m2v",
         "-f lavfi -i testsrc2=size=352x240:rate=30000/1001:duration=4 -c:v mpeg2video -g 15 "
         "-bf 2 -b:v 1500k -aspect 4:3 -f mpeg2video"},
        {"audio.mp2",
         "-f lavfi -i anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:duration=4 -ac 2 "
         "-c:a mp2 -b:a 192k -f mp2"},
        {"audio.ac3",
         "-f lavfi -i anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:duration=4 -ac 2 "
         "-c:a ac3 -b:a 192k -f ac3"},
    };
    for (const auto& [name, args] : files) {
      if (fs::exists(d / name)) continue;
      // Tests of other processes may make the same file: each writes its own and renames it.
      const fs::path part = d / (std::string(name) + "." + std::to_string(getpid()));
      Shell("ffmpeg -nostdin -v error -y " + args + " '" + part.string() + "'");
      fs::rename(part, d / name);
    }
    return d;
  }();
  return dir;
}

struct Case {
  std::string name;
  bool matroska = true;
  bool ac3 = false;
  // Pictures (coding order) whose packet comes without a timestamp.
  std::function<bool(size_t)> untimed = [](size_t) { return false; };
  size_t videoSplit = 1 << 20;       // most bytes of one piece of a picture
  size_t audioPacket = 1000;         // bytes of an audio packet, frames cut anywhere
  size_t stopAfter = SIZE_MAX;       // pictures fed before Finish
  std::vector<size_t> dropped = {};  // pictures that come cut short, and are left out
  bool extras = false;               // cues, chapters and tags
  int64_t audioGap = 0;              // from the 60th audio frame on, audio this much later
  int64_t start = 6006;              // when the first picture is shown
};

struct Fed {
  tybuild::VideoStream video;
  tybuild::AudioStream audio;
  std::vector<size_t> pictures;  // the pictures that went out, coding order
  size_t audioFrames = 0;
  int64_t audioTicks = 0;
  std::vector<CaptionCue> cues;
  std::vector<std::string> errors;
};

int64_t AudioTime(const Case& c, const Fed& fed, size_t frame) {
  return c.start + int64_t(frame) * fed.audioTicks + (frame >= 60 ? c.audioGap : 0);
}

int64_t PictureTime(const Case& c, const tybuild::Picture& p) {
  return c.start + p.display_index * FrameTicks;
}

// The coding index of the picture the second chapter starts with: one that pictures shown
// before it follow, two seconds or so in.
size_t SecondChapter(const tybuild::VideoStream& video) {
  size_t i = 60;
  while (i + 1 < video.pictures.size() &&
         video.pictures[i + 1].display_index > video.pictures[i].display_index)
    ++i;
  return i;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every fact a showing gives, one of them with a character XML escapes.
MuxTags FullTags() {
  MuxTags tags;
  tags.Collection = "Test Card";
  tags.Season = "2";
  tags.Title = "Bars & Tone";
  tags.PartNumber = "204";
  tags.Released = "2004-03-14";
  tags.Recorded = "2026-12-16";
  tags.Description = "Colour bars.";
  tags.Channel = "KQNB";
  tags.Rating = "TV-G";
  tags.Genres = {"Documentary", "Educational"};
  tags.Actors = {"Ann Able", "Ben Baker"};
  tags.Directors = {"Cy Dee"};
  return tags;
}

// FullTags as mkvextract writes them.
std::string FullTagsXml() {
  std::string xml;
  const auto tag = [&](int level, const char* type,
                       std::vector<std::pair<const char*, const char*>> simples) {
    xml += "  <Tag>\n    <Targets>\n      <TargetTypeValue>" + std::to_string(level) +
           "</TargetTypeValue>\n      <TargetType>" + type + "</TargetType>\n    </Targets>\n";
    for (const auto& [name, value] : simples)
      xml += std::string("    <Simple>\n      <Name>") + name + "</Name>\n      <String>" + value +
             "</String>\n    </Simple>\n";
    xml += "  </Tag>\n";
  };
  tag(70, "COLLECTION", {{"TITLE", "Test Card"}});
  tag(60, "SEASON", {{"PART_NUMBER", "2"}});
  tag(50, "EPISODE",
      {{"TITLE", "Bars &amp; Tone"},
       {"PART_NUMBER", "204"},
       {"DATE_RELEASED", "2004-03-14"},
       {"DATE_RECORDED", "2026-12-16"},
       {"SYNOPSIS", "Colour bars."},
       {"DESCRIPTION", "Colour bars."},
       {"GENRE", "Documentary"},
       {"GENRE", "Educational"},
       {"LAW_RATING", "TV-G"},
       {"ACTOR", "Ann Able"},
       {"ACTOR", "Ben Baker"},
       {"DIRECTOR", "Cy Dee"},
       {"DISTRIBUTED_BY", "KQNB"}});
  return "<Tags>\n" + xml;
}

// Pictures and audio in the order a recording holds them: each picture's packet, with the
// audio of about the same time before it.
Fed Feed(const Case& c, const fs::path& out) {
  Fed fed;
  fed.video = tybuild::parse_video(tybuild::read_file((Sources() / "video-4x3.m2v").string()));
  const std::string audioFile = c.ac3 ? "audio.ac3" : "audio.mp2";
  fed.audio = c.ac3 ? tybuild::parse_ac3(tybuild::read_file((Sources() / audioFile).string()))
                    : tybuild::parse_audio(tybuild::read_file((Sources() / audioFile).string()));
  fed.audioTicks = int64_t{fed.audio.frame_samples} * 90000 / fed.audio.sample_rate;

  MuxerSettings settings;
  settings.Error = [&fed](const std::string& text, const std::string&) {
    fed.errors.push_back(text);
  };
  auto muxer = c.matroska ? MakeMatroskaMuxer(out.string(), settings)
                          : MakeTransportStreamMuxer(out.string(), settings);
  std::string failed;
  OutputStreams streams;
  streams.Audio = c.ac3 ? AudioCodec::Ac3 : AudioCodec::Mpeg;
  if (c.extras) streams.Language = "fre";
  EXPECT_TRUE(muxer->Open(streams, failed)) << failed;
  if (c.extras) {
    muxer->Write(FullTags());
    muxer->Write(ChapterUnit{0, "Opening"});
  }
  mpeg::PictureClock clock;
  std::vector<uint8_t> scratch;

  const uint8_t header[16] = {0x00, 0x00, 0x01, 0xE0};
  const auto& audioBytes = fed.audio.data;
  size_t audioAt = 0, frameAt = 0;
  auto audioPts = [&](size_t frame) { return AudioTime(c, fed, frame); };
  auto feedAudioUntil = [&](int64_t time) {
    while (audioAt < audioBytes.size() && frameAt < fed.audio.frames.size() &&
           audioPts(frameAt) <= time) {
      const size_t end = std::min(audioAt + c.audioPacket, audioBytes.size());
      std::optional<uint32_t> pts;
      size_t firstFrame = frameAt;
      while (firstFrame < fed.audio.frames.size() && fed.audio.frames[firstFrame].begin < audioAt)
        ++firstFrame;
      if (firstFrame < fed.audio.frames.size() && fed.audio.frames[firstFrame].begin < end)
        pts = static_cast<uint32_t>(audioPts(firstFrame));
      // Each packet's bytes in two units, cut at an odd place as a picture cuts them.
      const size_t middle = audioAt + (end - audioAt) / 3;
      for (auto [from, to] : {std::pair{audioAt, middle}, std::pair{middle, end}}) {
        AudioUnit unit;
        if (from == audioAt) {
          unit.PesHeader = header;
          unit.Pts = pts;
        }
        unit.Bytes = std::span(audioBytes.data() + from, to - from);
        EXPECT_TRUE(muxer->Write(unit));
      }
      audioAt = end;
      while (frameAt < fed.audio.frames.size() &&
             fed.audio.frames[frameAt].begin + fed.audio.frames[frameAt].size <= audioAt) {
        ++frameAt;
      }
    }
  };

  const auto& pictures = fed.video.pictures;
  const size_t count = std::min(c.stopAfter, pictures.size());
  // Cues as the caption decoder gives them: each starts at the picture beside which its pairs
  // lie (pictures in coding order), every picture it shows on tells it, and it comes itself
  // when it has ended, before the picture that ends it. Whole milliseconds, as Matroska keeps
  // them.
  struct Shown {
    size_t from, to;
    std::string text;
  };
  const std::vector<Shown> script = {
      {10, 40, "LINE 10\n<i>more</i>"}, {40, 52, "LINE 40"}, {70, 110, "LINE 70"}};
  auto cueTime = [&](size_t k) {
    return static_cast<uint32_t>(PictureTime(c, pictures[k]) / 90 * 90);
  };
  for (size_t i = 0; i < count; ++i) {
    const auto& p = pictures[i];
    feedAudioUntil(c.start + int64_t(i) * FrameTicks);
    PictureUnit picture;
    for (const Shown& cue : script) {
      if (!c.extras) break;
      if (cue.to == i) {
        fed.cues.push_back({cueTime(cue.from), cueTime(cue.to), cue.text});
        muxer->Write(fed.cues.back());
      }
      if (cue.from <= i && i < cue.to) picture.Caption = ShownCue{cueTime(cue.from), cue.text};
    }
    if (!c.untimed(i)) picture.Pts = static_cast<uint32_t>(PictureTime(c, p));
    if (c.extras && i == SecondChapter(fed.video))
      muxer->Write(ChapterUnit{static_cast<uint32_t>(PictureTime(c, p)), "Second half"});
    picture.PesHeader = header;
    picture.First = i == 0;
    std::vector<std::span<const uint8_t>> pieces;
    for (size_t at = p.begin; at < p.end;) {
      const size_t n = std::min(c.videoSplit, p.end - at);
      pieces.emplace_back(fed.video.data.data() + at, n);
      at += n;
    }
    picture.Bytes = pieces;
    picture.Size = uint32_t(p.end - p.begin);
    // A picture cut short never reaches the clock, as the last of a conversion.
    picture.CutShort = std::find(c.dropped.begin(), c.dropped.end(), i) != c.dropped.end();
    if (!picture.CutShort) TimePicture(clock, picture, scratch);
    EXPECT_EQ(muxer->Write(picture),
              picture.CutShort ? PictureWrite::LeftOut : PictureWrite::Written);
    if (!picture.CutShort) fed.pictures.push_back(i);
  }
  if (count == pictures.size()) feedAudioUntil(INT64_MAX);
  fed.audioFrames = frameAt;
  EXPECT_TRUE(muxer->Close(MuxEnd::Complete));
  EXPECT_EQ(muxer->Files().size(), 1u);
  EXPECT_EQ(muxer->Files().front()->Name(), out.string());
  EXPECT_FALSE(fs::exists(out)) << "the file takes its name only when committed";
  for (OutputFile* file : muxer->Files()) EXPECT_TRUE(file->Commit(false));
  return fed;
}

struct Packet {
  int64_t pts = 0, dts = 0;  // 90 kHz
  int64_t size = 0;
  bool key = false;
};

std::vector<Packet> Probe(const fs::path& file, const char* stream) {
  // ffprobe's times are in seconds; its 6 decimals are finer than either container's tick.
  const auto rows = Csv(Shell(std::string("ffprobe -v error -select_streams ") + stream +
                              " -show_entries packet=pts_time,dts_time,size,flags -of csv=p=0 '" +
                              file.string() + "'"));
  std::vector<Packet> packets;
  for (const auto& r : rows) {
    if (r.size() < 4) continue;
    Packet p;
    p.pts = std::llround(std::stod(r[0]) * 90000);
    p.dts = r[1] == "N/A" ? p.pts : std::llround(std::stod(r[1]) * 90000);
    p.size = std::stoll(r[2]);
    p.key = r[3].find('K') != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

// The stream types of a transport stream's first program map table.
std::vector<int> StreamTypes(const fs::path& file) {
  const auto ts = tybuild::read_file(file.string());
  int pmt = -1;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    if (!(p[1] & 0x40) || (p[3] & 0x30) != 0x10) continue;  // a section starts; payload only
    const uint8_t* s = p + 5 + p[4];
    const int length = (s[1] & 0x0F) << 8 | s[2];
    if (pid == 0 && s[0] == 0x00) pmt = (s[10] & 0x1F) << 8 | s[11];
    if (pid != pmt || s[0] != 0x02) continue;
    std::vector<int> types;
    const int info = (s[10] & 0x0F) << 8 | s[11];
    for (int i = 12 + info; i + 5 <= 3 + length - 4;) {
      types.push_back(s[i]);
      i += 5 + ((s[i + 3] & 0x0F) << 8 | s[i + 4]);
    }
    return types;
  }
  return {};
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AvMuxerCase : public ::testing::TestWithParam<Case> {};

TEST_P(AvMuxerCase, EveryPictureAndFrameWithItsTimeDecodesCleanly) {
  const Case& c = GetParam();
  // A file per process: ctest runs a case alone and inside the shuffled whole at the same time.
  const fs::path out = fs::path(MUX_TEST_DIR) /
                       (c.name + "-" + std::to_string(getpid()) + (c.matroska ? ".mkv" : ".ts"));
  // It goes when the case passes, and stays to be looked at when it fails.
  struct Leave {
    fs::path file;
    ~Leave() {
      if (!::testing::Test::HasFailure()) fs::remove(file);
    }
  } leave{out};
  const Fed fed = Feed(c, out);
  EXPECT_TRUE(fed.errors.empty());
  const std::string file = "'" + out.string() + "'";

  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i " + file + " -map 0 -c:s copy -f null - 2>&1"), "");

  // Matroska keeps milliseconds; a transport stream keeps ticks but shifts the whole timeline.
  const int64_t slack = c.matroska ? 45 : 0;
  const auto video = Probe(out, "v");
  const auto audio = Probe(out, "a");
  ASSERT_EQ(video.size(), fed.pictures.size());
  ASSERT_FALSE(video.empty());
  const int64_t shift =
      c.matroska ? 0 : video[0].pts - PictureTime(c, fed.video.pictures[fed.pictures[0]]);
  // No decode time below zero, where a transport stream's 33 bits would wrap.
  if (!c.matroska) {
    EXPECT_GE(video[0].dts, 0);
  }
  for (size_t k = 0; k < video.size(); ++k) {
    const auto& p = fed.video.pictures[fed.pictures[k]];
    SCOPED_TRACE("picture " + std::to_string(fed.pictures[k]));
    EXPECT_LE(std::abs(video[k].pts - shift - PictureTime(c, p)), slack);
    EXPECT_EQ(video[k].size, int64_t(p.end - p.begin));
    EXPECT_EQ(video[k].key, p.type == tybuild::PictureType::I && p.sequence_header > 0);
    EXPECT_LE(video[k].dts, video[k].pts);
    if (k > 0 && !c.matroska) {
      EXPECT_GT(video[k].dts, video[k - 1].dts);
    }
  }
  ASSERT_EQ(audio.size(), fed.audioFrames);
  for (size_t k = 0; k < audio.size(); ++k) {
    SCOPED_TRACE("audio frame " + std::to_string(k));
    EXPECT_LE(std::abs(audio[k].pts - shift - AudioTime(c, fed, k)), slack);
    EXPECT_EQ(audio[k].size, int64_t(fed.audio.frames[k].size));
  }

  if (!c.matroska) {
    // Stream types as players expect them: MPEG-2 video, MPEG-1 audio or AC-3.
    EXPECT_EQ(StreamTypes(out), (std::vector<int>{0x02, c.ac3 ? 0x81 : 0x03}));
    return;
  }

  const std::string json = Shell("mkvmerge -J " + file);
  EXPECT_NE(json.find("\"codec\": \"MPEG-1/2\""), std::string::npos) << json;
  // 4:3 on 352x240 pictures, which ffmpeg writes as a display aspect ratio.
  EXPECT_NE(json.find("\"display_dimensions\": \"4x3\""), std::string::npos);
  EXPECT_NE(json.find(c.ac3 ? "\"codec\": \"AC-3\"" : "\"codec\": \"MP2\""), std::string::npos);
  EXPECT_NE(json.find("\"track_name\": \"CC1\""), std::string::npos);
  EXPECT_NE(json.find("\"errors\": []"), std::string::npos) << json;
  // An index of the key pictures, so that players seek, also in a conversion cut short.
  EXPECT_NE(Shell("mkvinfo -a " + file).find("|+ Cues"), std::string::npos);
  if (c.extras) {
    EXPECT_NE(json.find("\"title\": \"Test Card - Bars & Tone\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"num_entries\": 2"), std::string::npos) << json;
    for (const char* track : {"video", "audio", "subtitles"})
      EXPECT_NE(json.find(std::string("\"type\": \"") + track + "\""), std::string::npos);
    EXPECT_EQ(Count(json, "\"language\": \"fre\""), 3u) << json;
    // The show, its season and the episode at their levels, with the tag list's names, a tag
    // for each value; the library's tags of the tracks kept beside them.
    const std::string tags = Shell("mkvextract " + file + " tags /dev/stdout");
    EXPECT_NE(tags.find(FullTagsXml()), std::string::npos) << tags;
    EXPECT_EQ(Count(tags, "<Name>DURATION</Name>"), 3u) << tags;
    EXPECT_EQ(Count(tags, "<Tag>"), 6u) << tags;
    // A chapter starts at the first picture shown of those handed over after it (the leading
    // pictures of a group show before the group's first), a millisecond before its time as the
    // file stores it (whole milliseconds), so that a player's seek to it lands in it.
    const auto chapters = Csv(Shell("ffprobe -v error -show_chapters -of csv=p=0 " + file));
    ASSERT_EQ(chapters.size(), 2u);
    const auto& pictures = fed.video.pictures;
    const size_t at = SecondChapter(fed.video);
    int64_t first = PictureTime(c, pictures[0]), second = PictureTime(c, pictures[at]);
    for (size_t i = at + 1;
         i < pictures.size() && pictures[i].display_index < pictures[at].display_index; ++i)
      second = std::min(second, PictureTime(c, pictures[i]));
    EXPECT_LT(second, PictureTime(c, pictures[at])) << "the case has leading pictures";
    for (int64_t* start : {&first, &second}) *start = ((*start + 45) / 90 - 1) * 1000000;
    EXPECT_EQ(chapters[0][2], std::to_string(first));
    EXPECT_EQ(chapters[0][4], std::to_string(second));
    EXPECT_EQ(chapters[0][6], "Opening");
    EXPECT_EQ(chapters[1][2], std::to_string(second));
    EXPECT_EQ(chapters[1][6], "Second half");
    // The subtitle track holds the cues as SubRip would: ordered, text as given.
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -copyts -i " + file + " -map 0:s -c copy -f srt -"),
              SubRipText(fed.cues));
    // Each block lies among the pictures of its start, where a player reading in order needs
    // it: the picture stored just before it shows within a picture or two of that start.
    const auto rows =
        Csv(Shell("ffprobe -v error -show_entries packet=stream_index,pts_time,pos "
                  "-of csv=p=0 " +
                  file));
    std::vector<std::pair<int64_t, std::pair<int, double>>> stored;  // pos, (stream, pts)
    for (const auto& r : rows)
      if (r.size() >= 3) stored.push_back({std::stoll(r[2]), {std::stoi(r[0]), std::stod(r[1])}});
    std::sort(stored.begin(), stored.end());
    std::optional<double> picture;
    size_t blocks = 0;
    for (const auto& [pos, packet] : stored) {
      if (packet.first == 0) picture = packet.second;
      if (packet.first != 2) continue;
      ++blocks;
      ASSERT_TRUE(picture) << "a block before every picture";
      EXPECT_LE(std::abs(*picture - packet.second), 0.15) << "block at " << packet.second;
    }
    EXPECT_EQ(blocks, fed.cues.size());
  }
}

const Case Cases[] = {
    {.name = "mkv_mp2_extras", .extras = true},
    {.name = "mkv_ac3_untimed_small_calls",
     .ac3 = true,
     .untimed = [](size_t i) { return i == 0 || i % 7 == 3 || (i >= 40 && i < 58); },
     .videoSplit = 777,
     .audioPacket = 333,
     .start = 0},
    {.name = "mkv_aborted_with_drop", .stopAfter = 50, .dropped = {8, 9}},
    {.name = "ts_mp2_untimed",
     .matroska = false,
     .untimed = [](size_t i) { return i % 5 == 2; },
     .videoSplit = 4096,
     .start = 0},
    {.name = "ts_ac3_audio_gap",
     .matroska = false,
     .ac3 = true,
     .audioPacket = 2000,
     .audioGap = 1500},
};

INSTANTIATE_TEST_SUITE_P(Cases, AvMuxerCase, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return info.param.name; });

TEST(AvMuxer, OpenRefusesAFolderThatIsNotThereAndLeavesNothing) {
  const fs::path path = fs::path(MUX_TEST_DIR) / "no-such-folder" / "out.mkv";
  for (auto make : {MakeMatroskaMuxer, MakeTransportStreamMuxer}) {
    auto muxer = make(path.string(), {});
    std::string failed;
    EXPECT_FALSE(muxer->Open({}, failed));
    EXPECT_EQ(failed, path.string());
    EXPECT_FALSE(fs::exists(path.parent_path()));
  }
}

TEST(AvMuxer, AFailedWriteIsReportedOnceAndEveryLaterCallFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const auto video =
      tybuild::parse_video(tybuild::read_file((Sources() / "video-4x3.m2v").string()));
  for (auto make : {MakeMatroskaMuxer, MakeTransportStreamMuxer}) {
    std::vector<std::pair<std::string, std::string>> errors;
    MuxerSettings settings;
    settings.Error = [&](const std::string& text, const std::string& path) {
      errors.emplace_back(text, path);
    };
    auto muxer = make("/dev/full", settings);
    std::string failed;
    ASSERT_TRUE(muxer->Open({}, failed));
    const uint8_t header[16] = {};
    mpeg::PictureClock clock;
    std::vector<uint8_t> scratch;
    const auto picture = [&](const tybuild::Picture& p) {
      PictureUnit unit;
      const std::span<const uint8_t> piece(video.data.data() + p.begin, p.end - p.begin);
      unit.Bytes = std::span(&piece, 1);
      unit.Size = uint32_t(piece.size());
      unit.PesHeader = header;
      unit.Pts = uint32_t(p.display_index * FrameTicks);
      TimePicture(clock, unit, scratch);
      return muxer->Write(unit);
    };
    // Video alone: the header waits for audio until enough pictures have come.
    bool ok = true;
    for (const auto& p : video.pictures) ok = ok && picture(p) == PictureWrite::Written;
    ok = ok && muxer->Close(MuxEnd::Complete);
    EXPECT_FALSE(ok);
    EXPECT_EQ(picture(video.pictures[0]), PictureWrite::Failed);
    AudioUnit audio;
    audio.PesHeader = header;
    EXPECT_FALSE(muxer->Write(audio));
    EXPECT_FALSE(muxer->Close(MuxEnd::Complete));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              (std::pair<std::string, std::string>{"Error writing output file", "/dev/full"}));
  }
}

// An EBML element read back: its id, where its body starts, its size.
struct Ebml {
  uint32_t id = 0;
  size_t body = 0, size = 0;
  size_t end() const { return body + size; }
};
Ebml ReadEbml(const std::vector<uint8_t>& b, size_t at) {
  Ebml e;
  int n = 1;
  while (n < 4 && !(b.at(at) & (0x80 >> (n - 1)))) ++n;
  for (int i = 0; i < n; ++i) e.id = e.id << 8 | b.at(at + i);
  at += n;
  int m = 1;
  while (m < 8 && !(b.at(at) & (0x80 >> (m - 1)))) ++m;
  uint64_t size = b.at(at) & (0xFF >> m);
  for (int i = 1; i < m; ++i) size = size << 8 | b.at(at + i);
  e.body = at + m;
  e.size = size_t(size);
  return e;
}

std::vector<uint8_t> Element(uint32_t id, std::vector<uint8_t> body) {
  std::vector<uint8_t> out;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (id >> shift) out.push_back(uint8_t(id >> shift));
  out.push_back(0x01);  // an eight-byte size, as the library writes a segment's
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(uint8_t(body.size() >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A Void of any size is that size, its size field as short as it can be, across the bounds
// where the field grows.
TEST(MatroskaTags, AVoidIsExactlyTheSizeAsked) {
  for (size_t size : {2, 3, 128, 129, 130, 131, 16385, 16386, 16387, 16388, 100000}) {
    const auto v = MatroskaVoid(size);
    ASSERT_EQ(v.size(), size);
    const Ebml e = ReadEbml(v, 0);
    EXPECT_EQ(e.id, 0xECu);
    EXPECT_EQ(e.end(), size) << size;
  }
}

// The tags take the place of the library's segment-wide tag in its Tags element and of the
// room after it, the tags of tracks kept, a Void after them: for every size of what is left,
// a byte too little for a Void included. Tags that do not fit leave the file as it was.
TEST(MatroskaTags, PlacedOverTheLibrarysTagsAndTheRoomAfterThem) {
  const auto simple = [](const std::string& name) {
    return Element(0x67C8, Join({Element(0x45A3, {name.begin(), name.end()})}));
  };
  const auto global = Element(0x7373, Join({Element(0x63C0, {}), simple("ENCODER")}));
  const auto track =
      Element(0x7373, Join({Element(0x63C0, Element(0x63C5, {7})), simple("DURATION")}));
  const auto ebml = Element(0x1A45DFA3, {0x42, 0x82, 0x81, 0x01});
  const auto info = Element(0x1549A966, {0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40});
  const auto libraryTags = Element(0x1254C367, Join({global, track}));
  const auto cluster = Element(0x1F43B675, {0xE7, 0x81, 0x00});
  const auto ours = MatroskaTagElements(FullTags());
  const std::string path = std::string(MUX_TEST_DIR) + "/place-" + std::to_string(getpid());
  // The region is the library's Tags and the room; what we write takes ours and the track's.
  const size_t needed = MatroskaTagsElement(Join({ours, track})).size();
  ASSERT_GT(needed, libraryTags.size() + 2);
  for (size_t left : {size_t(0), size_t(1), size_t(2), size_t(50)}) {
    SCOPED_TRACE(left);
    const size_t room = needed + left - libraryTags.size();
    const auto segmentBody = Join({info, libraryTags, MatroskaVoid(room), cluster});
    const auto file = Join({ebml, Element(0x18538067, segmentBody)});
    const uint64_t roomAt = ebml.size() + 12 + info.size() + libraryTags.size();
    {
      FILE* f = fopen(path.c_str(), "wb");
      fwrite(file.data(), 1, file.size(), f);
      fclose(f);
    }
    const int in = ::open(path.c_str(), O_RDONLY), out = ::open(path.c_str(), O_WRONLY);
    EXPECT_EQ(PlaceMatroskaTags(in, out, roomAt, room, ours), TagPlacement::Placed);
    ::close(in);
    ::close(out);
    const auto placed = tybuild::read_file(path);
    ASSERT_EQ(placed.size(), file.size());
    // The same elements up to the Tags, then Tags, a Void (none when nothing is left) and the
    // cluster where it was.
    const size_t tagsAt = roomAt - libraryTags.size();
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + long(tagsAt), placed.begin()));
    const Ebml tags = ReadEbml(placed, tagsAt);
    EXPECT_EQ(tags.id, 0x1254C367u);
    EXPECT_EQ(
        std::vector<uint8_t>(placed.begin() + long(tags.body), placed.begin() + long(tags.end())),
        Join({ours, track}));
    size_t next = tags.end();
    if (left > 0 && left != 1) {
      const Ebml v = ReadEbml(placed, next);
      EXPECT_EQ(v.id, 0xECu);
      next = v.end();
    }
    EXPECT_EQ(next, tagsAt + libraryTags.size() + room);
    EXPECT_EQ(ReadEbml(placed, next).id, 0x1F43B675u);
  }
  // Too big: nothing changes.
  const size_t room = 4;
  const auto file =
      Join({ebml, Element(0x18538067, Join({info, libraryTags, MatroskaVoid(room), cluster}))});
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  const int in = ::open(path.c_str(), O_RDONLY), out = ::open(path.c_str(), O_WRONLY);
  EXPECT_EQ(
      PlaceMatroskaTags(in, out, ebml.size() + 12 + info.size() + libraryTags.size(), room, ours),
      TagPlacement::NoRoom);
  ::close(in);
  ::close(out);
  EXPECT_EQ(tybuild::read_file(path), file);
  fs::remove(path);
}

TEST(MatroskaTags, SegmentTitleIsShowAndEpisodeOrTheOneKnown) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Show", "Episode", "Show - Episode"},
      {"Show", "", "Show"},
      {"", "The Film", "The Film"},
      {"", "", ""},
  };
  for (const auto& [collection, title, want] : cases) {
    MuxTags tags;
    tags.Collection = collection;
    tags.Title = title;
    EXPECT_EQ(SegmentTitle(tags), want);
  }
  // Nothing known, no tag.
  EXPECT_TRUE(MatroskaTagElements({}).empty());
}

// Frame sizes at every sample rate, with and without padding, and AC-3's odd size codes at
// 44.1 kHz: a walk from header to header ends exactly at the end of what ffmpeg wrote.
TEST(AudioFrames, AWalkFromHeaderToHeaderCoversTheWholeStream) {
  struct Stream {
    const char* codec;
    int rate, kbps;
    mpeg::AudioKind kind;
  };
  const Stream streams[] = {
      {"mp2", 44100, 192, mpeg::AudioKind::Layer2}, {"mp2", 32000, 64, mpeg::AudioKind::Layer2},
      {"mp2", 24000, 64, mpeg::AudioKind::Layer2},  {"ac3", 44100, 192, mpeg::AudioKind::Ac3},
      {"ac3", 32000, 96, mpeg::AudioKind::Ac3},     {"ac3", 48000, 448, mpeg::AudioKind::Ac3},
  };
  for (const auto& s : streams) {
    const std::string name = std::string(s.codec) + "-" + std::to_string(s.rate);
    SCOPED_TRACE(name);
    const fs::path file = fs::path(MUX_TEST_DIR) / "sources" / name;
    if (!fs::exists(file)) {
      const fs::path part = file.string() + "." + std::to_string(getpid());
      fs::create_directories(file.parent_path());
      Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=" +
            std::to_string(s.rate) + ":duration=1 -ac 2 -c:a " + s.codec + " -b:a " +
            std::to_string(s.kbps) + "k -f " + s.codec + " '" + part.string() + "'");
      fs::rename(part, file);
    }
    const auto bytes = tybuild::read_file(file.string());
    const bool ac3 = std::string(s.codec) == "ac3";
    size_t at = 0, frames = 0;
    mpeg::AudioFrameInfo first, info;
    while (at + mpeg::Ac3ReadSize <= bytes.size()) {
      const bool read = ac3 ? mpeg::ReadAc3Frame(bytes.data() + at, info)
                            : mpeg::ReadMpegAudioFrame(bytes.data() + at, info);
      ASSERT_TRUE(read) << "at " << at;
      if (frames++ == 0) first = info;
      EXPECT_EQ(info.Signature, first.Signature);
      at += info.Size;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(first.Kind, s.kind);
    EXPECT_EQ(first.SampleRate, s.rate);
    EXPECT_EQ(first.Channels, 2);
    EXPECT_EQ(first.BitRate, s.kbps * 1000);
    EXPECT_NEAR(double(frames * size_t(first.Samples)) / s.rate, 1.0, 0.1);
  }
}

}  // namespace
