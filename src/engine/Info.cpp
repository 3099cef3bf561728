#include "engine/Info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "captions/Captions.h"
#include "engine/Pipeline.h"
#include "engine/Programme.h"
#include "engine/Remuxer.h"
#include "engine/Timeline.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "tystream/ChunkSource.h"

namespace {
constexpr uint8_t kPartHeader[] = {0xF5, 0x46, 0x7A, 0xBD};

// Ticks as whole milliseconds, rounded half away from zero.
long long Milliseconds(int64_t ticks) {
  const long long scaled = static_cast<long long>(ticks) * 1000;
  return (scaled + (scaled < 0 ? -1 : 1) * static_cast<long long>(PtsClock / 2)) / PtsClock;
}

// "8.008": seconds with three decimals, as a JSON number too.
std::string Seconds(int64_t ticks) {
  char text[40];
  const long long ms = Milliseconds(ticks);
  std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "", std::llabs(ms) / 1000,
                std::llabs(ms) % 1000);
  return text;
}

// "1:02:03.004", as players show a time.
std::string PlayerTime(int64_t ticks) {
  return TimeText(Milliseconds(ticks), ClockStyle::HoursMillis);
}

// A JSON string: control characters escaped as \u00XX, a byte that is no UTF-8 as U+FFFD, so
// that the line parses whatever the text holds.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const size_t length = Utf8CharAt(text, at, &c);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsControlChar(c)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// Takes what a conversion would write and keeps nothing: info runs the conversion's pipeline
// without outputs.
class CountingOutput : public FilelessOutput {
 public:
  PictureWrite Write(const PictureUnit& picture) override {
    if (!picture.Continuation) ++Pictures;
    return PictureWrite::Written;
  }
  using FilelessOutput::Write;

  uint64_t Pictures = 0;
};

// Reads the whole recording through the conversion's pipeline, keeping what it learns.
class Inspection {
 public:
  explicit Inspection(RecordingInfo& info) : info_(info) {}

  void Run(const std::string& path, const RecordingOpener& open) {
    std::string why;
    const auto source = open ? open(&why) : OpenChunkSource(path, &why);
    if (!source) {
      info_.Problem = "Failed to open input file: " + path + " (" + why + ")";
      return;
    }
    info_.Bytes = source->Bytes();
    info_.Wrapping = source->Facts().Wrapping;
    info_.Showing = source->Facts().Showing;
    info_.Notes = source->Facts().Notes;
    info_.Layout = DetectLayout(*source);
    if (!info_.Layout) {
      info_.Problem = "Not a TiVo recording: " + path + ". " + UnknownLayoutText;
      return;
    }
    timeline_.Reset(true);
    RemuxSettings settings;
    settings.Ac3 = info_.Layout->Ac3;
    RemuxReports reports;
    reports.Status = [](const std::string&) {};
    // A cut is marked on the first record after it, of whichever stream switches first, at the
    // time where the recording goes on.
    reports.Cut = [this](const TimelineCut& cut) {
      info_.Cuts.push_back({cut.Chunk, cut.Jump, Now()});
    };
    reports.Timing = [this](PesStream stream, const PesTiming& t) { Timing(stream, t); };
    RecordRemuxer remuxer(settings, muxer_, timeline_, std::move(reports));
    reader_.Begin(*source, *info_.Layout, 0, timeline_);
    reader_.OnRead = [this](const TyChunk& chunk) {
      if (chunk.Length >= sizeof kPartHeader &&
          std::equal(kPartHeader, kPartHeader + sizeof kPartHeader, chunk.Bytes))
        ++info_.PartHeaders;
      else if (chunk.RecordCount() == 0)
        ++info_.DeadChunks;
    };
    // A glitch lies where the pictures before it reach.
    const auto glitch = [this](const UntimedStretch& stretch) {
      if (info_.Glitches.empty() || info_.Glitches.back().Chunk != stretch.Chunk)
        info_.Glitches.push_back({stretch.Chunk, Now()});
    };
    for (;;) {
      const uint32_t held = pipeline_.Count;
      if (!reader_.ReadAhead(pipeline_)) {
        info_.Problem = "Error reading input file: " + path + " (" + LastFileErrorText() + ")";
        break;
      }
      if (pipeline_.Count > held) Read(pipeline_.At(pipeline_.Count - 1));
      if (pipeline_.Count < PipelineChunks && !reader_.Exhausted()) continue;
      if (pipeline_.Count == 0) break;
      timeline_.Decide(pipeline_.NumberAt(0), glitch);
      remuxer.RemuxChunk(pipeline_, reader_.Exhausted());
      pipeline_.Pop();
    }
    // What the pipeline still holds after a failed read is decided too.
    for (; pipeline_.Count > 0; pipeline_.Pop()) {
      timeline_.Decide(pipeline_.NumberAt(0), glitch);
      remuxer.RemuxChunk(pipeline_, true);
    }
    info_.Chunks = chunks_;
    // A pipe tells its size at its end, and an archive on one what it lacks as it is read.
    info_.Bytes = source->Bytes();
    info_.Showing = source->Facts().Showing;
    info_.Notes = source->Facts().Notes;
    // The cues a conversion would write.
    size_t cues = 0;
    SubRipText(remuxer.FinishCaptions(), &cues);
    info_.Captions = info_.Captions || cues > 0;
    if (info_.Captions) info_.CaptionCues = static_cast<uint32_t>(cues);
    if (info_.Timed) info_.DurationTicks = uint64_t(int64_t{high_} - low_) + PicturePeriod;
    if (xds_.ProgrammeName()) info_.Programme = xds_.ProgrammeName();
    info_.ProgrammeMinutes = xds_.ProgrammeMinutes();
    info_.Rating = xds_.Rating();
  }

 private:
  // Every chunk as read, rewritten into the layout the remuxer walks.
  void Read(const TyChunk& chunk) {
    ++chunks_;
    TyRecordWalk walk(chunk);
    TyRecord r;
    uint8_t b1 = 0, b2 = 0;
    while (walk.Next(r)) {
      if (r.Header.Kind() == TyRecordKind::VideoPesHeader) {
        info_.LastPts = ReadPts(r.Payload);
        if (!firstSeen_) info_.FirstPts = info_.LastPts;
        firstSeen_ = true;
      } else if (r.Header.Type == TyXdsType && CaptionBytes(r.Header, b1, b2)) {
        xds_.Add(b1, b2);
      } else if (r.Header.Type == TyCaptionType && CaptionBytes(r.Header, b1, b2)) {
        // A CC1 command of the caption modes (RCL, RU2..RU4, RDC, EOC...) tells captions are there.
        info_.Captions = info_.Captions || ((b1 & 0x7F) == 0x14 && (b2 & 0x70) == 0x20);
      } else if (r.Header.Kind() == TyRecordKind::SequenceHeader && !info_.Video) {
        info_.Video = VideoFactsFrom(r.Payload, r.Header.Size);
      } else if (r.Header.Kind() == TyRecordKind::AudioData && !info_.Audio) {
        info_.Audio =
            (info_.Layout->Ac3 ? Ac3FactsFrom : MpegAudioFactsFrom)(r.Payload, r.Header.Size);
      }
    }
  }

  void Timing(PesStream stream, const PesTiming& t) {
    if (stream != PesStream::Video || !t.Known) return;
    if (!info_.Timed) {
      info_.Timed = true;
      origin_ = t.Pts;
    }
    const int32_t reach = static_cast<int32_t>(t.Pts - origin_);
    if (reach > high_) high_ = reach;
    if (reach < low_) low_ = reach;
  }

  // Ticks from the first picture to the furthest one so far, on the continuous timeline.
  std::optional<int64_t> Now() const {
    if (!info_.Timed) return std::nullopt;
    return high_;
  }

  RecordingInfo& info_;
  ChunkPipeline pipeline_;
  ChunkReader reader_;
  TimelinePlanner timeline_;
  CountingOutput muxer_;
  XdsDecoder xds_;
  uint64_t chunks_ = 0;
  bool firstSeen_ = false;
  uint32_t origin_ = 0;
  int32_t low_ = 0, high_ = 0;
};
}  // namespace

ProgrammeFacts ProgrammeOf(const RecordingInfo& info) {
  ProgrammeFacts facts = ProgrammeFrom(info.Showing, nullptr);
  if (!facts.Title && info.Programme) facts.Title = PrintableText(*info.Programme);
  facts.Minutes = info.ProgrammeMinutes;
  if (!facts.Rating) facts.Rating = info.Rating;
  if (!facts.Show) facts.Show = facts.Title;
  return facts;
}

RecordingInfo InspectRecording(const std::string& path, const RecordingOpener& open) {
  RecordingInfo info;
  auto inspection = std::make_unique<Inspection>(info);
  inspection->Run(path, open);
  return info;
}

std::string JsonText(const std::string& text) { return Json(text); }

namespace {
std::string KbitText(uint64_t bitRate) {
  return std::to_string((bitRate + 500) / 1000) + " kbit/s";
}

std::string VideoText(const VideoFacts& v) {
  std::string text = std::string(v.Mpeg2 ? "MPEG-2" : "MPEG-1") + ", " + std::to_string(v.Width) +
                     "x" + std::to_string(v.Height);
  if (v.Aspect.Num) text += ", " + AspectText(v.Aspect);
  text += ", " + FrameRateText(v.FrameRate) + " fps";
  // An MPEG-2 header gives the most the stream may use, not what it does use.
  if (v.BitRate) text += std::string(v.Mpeg2 ? ", at most " : ", ") + KbitText(v.BitRate);
  return text;
}

std::string MpegVersionText(const AudioFacts& a) {
  return a.MpegVersion == 25 ? "2.5" : std::to_string(a.MpegVersion / 10);
}

std::string AudioText(const AudioFacts& a) {
  static constexpr const char* kLayers[] = {"", "I", "II", "III"};
  std::string text = a.Codec == AudioCodec::Ac3
                         ? "AC-3"
                         : "MPEG-" + MpegVersionText(a) + " Layer " + kLayers[a.Layer & 3];
  text += ", " + std::to_string(a.SampleRate) + " Hz, " + a.Layout;
  if (a.BitRate) text += ", " + KbitText(a.BitRate);
  return text;
}

// " at 0:00:04.004", or nothing for a time not known.
std::string AtText(const std::optional<int64_t>& time) {
  return time ? " at " + PlayerTime(*time) : "";
}

// The seconds and the time of a place on the timeline, as JSON members after others.
std::string TimeJson(const std::optional<int64_t>& time) {
  if (!time) return "";
  return ",\"seconds\":" + Seconds(*time) + ",\"time\":" + Json(PlayerTime(*time));
}
}  // namespace

std::vector<std::string> InfoLines(const std::string& path, const RecordingInfo& info) {
  std::vector<std::string> lines = {"Recording: " + path};
  if (!info.Layout) return lines;
  lines.push_back(info.Bytes == UnknownRecordingSize ? "Size: unknown"
                                                     : "Size: " + std::to_string(info.Bytes) +
                                                           " bytes (" + SizeText(info.Bytes) + ")");
  lines.push_back("Layout: " + LayoutText(*info.Layout));
  lines.push_back("Duration: " + PlayerTime(static_cast<int64_t>(info.DurationTicks)));
  if (info.Timed)
    lines.push_back("Timestamps: first " + PlayerTime(info.FirstPts) + ", last " +
                    PlayerTime(info.LastPts) + " (as recorded)");
  if (info.Video) lines.push_back("Video: " + VideoText(*info.Video));
  if (info.Audio) lines.push_back("Audio: " + AudioText(*info.Audio));
  std::string captions = info.Captions ? "present" : "none";
  if (info.CaptionCues)
    captions = std::to_string(*info.CaptionCues) + (*info.CaptionCues == 1 ? " cue" : " cues");
  lines.push_back("Captions: " + captions);
  lines.push_back("Chunks: " + std::to_string(info.Chunks) + ", " +
                  std::to_string(info.PartHeaders) +
                  (info.PartHeaders == 1 ? " part header, " : " part headers, ") +
                  std::to_string(info.DeadChunks) + " dead");
  for (const auto& cut : info.Cuts)
    lines.push_back("Cut in chunk " + std::to_string(cut.Chunk) + AtText(cut.Time) +
                    ": the timestamps jump by " + (cut.Jump < 0 ? "" : "+") + Seconds(cut.Jump) +
                    " seconds");
  // Glitches in chunks one after another are one glitch, at the time of its first chunk.
  for (size_t i = 0; i < info.Glitches.size();) {
    size_t last = i;
    while (last + 1 < info.Glitches.size() &&
           info.Glitches[last + 1].Chunk == info.Glitches[last].Chunk + 1)
      ++last;
    const std::string chunks = last == i ? "chunk " + std::to_string(info.Glitches[i].Chunk)
                                         : "chunks " + std::to_string(info.Glitches[i].Chunk) +
                                               "-" + std::to_string(info.Glitches[last].Chunk);
    lines.push_back("Glitch in " + chunks + AtText(info.Glitches[i].Time) +
                    ": wrong timestamps for a moment");
    i = last + 1;
  }
  if (info.Cuts.empty() && info.Glitches.empty()) lines.push_back("No cuts or glitches");
  const ProgrammeFacts programme = ProgrammeOf(info);
  if (programme.Known()) lines.push_back(ProgrammeLine(programme));
  if (programme.Description) lines.push_back("Description: " + *programme.Description);
  for (const auto& [what, fact] : ProgrammeDetails(programme)) lines.push_back(what + ": " + fact);
  for (const std::string& note : info.Notes) lines.push_back("Note: " + note);
  // Notes name an archive's members, and a path may hold anything: the lines are printable.
  for (std::string& line : lines) line = PrintableText(line);
  return lines;
}

std::string InfoJson(const std::string& path, const RecordingInfo& info) {
  std::string out = "{\"recording\":" + Json(path) + ",\"bytes\":" +
                    (info.Bytes == UnknownRecordingSize ? "null" : std::to_string(info.Bytes));
  if (!info.Problem.empty()) out += ",\"problem\":" + Json(PrintableText(info.Problem));
  if (!info.Layout) return out + "}";
  const TyLayout& l = *info.Layout;
  out += ",\"layout\":{\"series\":" + std::to_string(l.Series) +
         ",\"directv\":" + (l.DirecTV ? "true" : "false") +
         ",\"audio\":" + (l.Ac3 ? "\"ac3\"" : "\"mpeg\"") + "}";
  const auto duration = static_cast<int64_t>(info.DurationTicks);
  out +=
      ",\"duration_seconds\":" + Seconds(duration) + ",\"duration\":" + Json(PlayerTime(duration));
  if (info.Timed)
    out += ",\"first_pts\":" + std::to_string(info.FirstPts) +
           ",\"first_time\":" + Json(PlayerTime(info.FirstPts)) +
           ",\"last_pts\":" + std::to_string(info.LastPts) +
           ",\"last_time\":" + Json(PlayerTime(info.LastPts));
  if (info.Video) {
    const VideoFacts& v = *info.Video;
    out += ",\"video\":{\"codec\":" + Json(v.Mpeg2 ? "mpeg2video" : "mpeg1video") +
           ",\"width\":" + std::to_string(v.Width) + ",\"height\":" + std::to_string(v.Height);
    if (v.Aspect.Num) out += ",\"display_aspect_ratio\":" + Json(AspectText(v.Aspect));
    out += ",\"frame_rate\":" +
           Json(std::to_string(v.FrameRate.Num) + "/" + std::to_string(v.FrameRate.Den)) +
           ",\"fps\":" + FrameRateText(v.FrameRate);
    if (v.BitRate)
      out += std::string(v.Mpeg2 ? ",\"max_bit_rate\":" : ",\"bit_rate\":") +
             std::to_string(v.BitRate);
    out += "}";
  }
  if (info.Audio) {
    const AudioFacts& a = *info.Audio;
    if (a.Codec == AudioCodec::Ac3)
      out += ",\"audio\":{\"codec\":\"ac3\"";
    else
      out += ",\"audio\":{\"codec\":\"mp" + std::to_string(a.Layer) +
             "\",\"mpeg_version\":" + Json(MpegVersionText(a)) +
             ",\"layer\":" + std::to_string(a.Layer);
    out += ",\"sample_rate\":" + std::to_string(a.SampleRate) +
           ",\"channels\":" + std::to_string(a.Channels) + ",\"channel_layout\":" + Json(a.Layout);
    if (a.BitRate) out += ",\"bit_rate\":" + std::to_string(a.BitRate);
    out += "}";
  }
  out += ",\"captions\":{\"present\":" + std::string(info.Captions ? "true" : "false");
  if (info.CaptionCues) out += ",\"cues\":" + std::to_string(*info.CaptionCues);
  out += "}";
  out += ",\"chunks\":" + std::to_string(info.Chunks) +
         ",\"part_headers\":" + std::to_string(info.PartHeaders) +
         ",\"dead_chunks\":" + std::to_string(info.DeadChunks) + ",\"cuts\":[";
  for (size_t i = 0; i < info.Cuts.size(); ++i)
    out += std::string(i ? "," : "") + "{\"chunk\":" + std::to_string(info.Cuts[i].Chunk) +
           ",\"jump_seconds\":" + Seconds(info.Cuts[i].Jump) + TimeJson(info.Cuts[i].Time) + "}";
  out += "],\"glitches\":[";
  for (size_t i = 0; i < info.Glitches.size(); ++i)
    out += std::string(i ? "," : "") + "{\"chunk\":" + std::to_string(info.Glitches[i].Chunk) +
           TimeJson(info.Glitches[i].Time) + "}";
  out += "]";
  const ProgrammeFacts programme = ProgrammeOf(info);
  if (programme.Known()) {
    std::string fields;
    const auto field = [&fields](const char* name, const std::optional<std::string>& value) {
      if (value)
        fields += std::string(fields.empty() ? "" : ",") + "\"" + name + "\":" + Json(*value);
    };
    field("name", programme.Title);
    field("episode", programme.Episode);
    field("channel", programme.Channel);
    field("date", programme.Date);
    field("description", programme.Description);
    if (programme.Minutes)
      fields += std::string(fields.empty() ? "" : ",") +
                "\"minutes\":" + std::to_string(*programme.Minutes);
    field("rating", programme.Rating);
    if (programme.Show != programme.Title) field("show", programme.Show);
    field("episode_number", programme.EpisodeNumber);
    field("season", programme.Season);
    field("air_date", programme.AirDate);
    field("year", programme.Year);
    if (programme.IsEpisode)
      fields += std::string(fields.empty() ? "" : ",") +
                "\"is_episode\":" + (*programme.IsEpisode ? "true" : "false");
    field("channel_number", programme.ChannelNumber);
    field("series_id", programme.SeriesId);
    field("program_id", programme.ProgramId);
    const auto list = [&fields](const char* name, const std::vector<std::string>& names) {
      if (names.empty()) return;
      std::string items;
      for (const std::string& n : names) items += (items.empty() ? "" : ",") + Json(n);
      fields += std::string(fields.empty() ? "" : ",") + "\"" + name + "\":[" + items + "]";
    };
    list("genres", programme.Genres);
    list("actors", programme.Actors);
    list("directors", programme.Directors);
    out += ",\"programme\":{" + fields + "}";
  }
  if (!info.Wrapping.empty()) out += ",\"container\":" + Json(info.Wrapping);
  if (!info.Notes.empty()) {
    out += ",\"notes\":[";
    for (size_t i = 0; i < info.Notes.size(); ++i)
      out += (i ? "," : "") + Json(PrintableText(info.Notes[i]));
    out += "]";
  }
  return out + "}";
}
