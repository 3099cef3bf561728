#include "engine/Info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "captions/Captions.h"
#include "engine/Pipeline.h"
#include "engine/Remuxer.h"
#include "engine/Timeline.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "tystream/ChunkSource.h"

namespace {
constexpr uint8_t kPartHeader[] = {0xF5, 0x46, 0x7A, 0xBD};
constexpr uint32_t kPicturePeriod = 3003;

std::string Seconds(int64_t ticks) {
  char text[40];
  const long long ms = static_cast<long long>(ticks) * 1000 / PtsClock;
  std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "", std::llabs(ms) / 1000,
                std::llabs(ms) % 1000);
  return text;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Takes what a conversion would write and keeps nothing: info runs the conversion's pipeline
// without outputs.
class CountingMuxer : public Muxer {
 public:
  std::vector<std::string> Files() const override { return {}; }
  bool Create(std::string&) override { return true; }
  bool Begin() override { return true; }
  bool StartVideo(const uint8_t*, std::optional<uint32_t>, std::optional<uint32_t>) override {
    ++Pictures;
    return true;
  }
  bool VideoPacket(const uint8_t*, std::optional<uint32_t>, std::optional<uint32_t>) override {
    ++Pictures;
    return true;
  }
  bool VideoData(const uint8_t*, uint32_t, uint32_t) override { return true; }
  void AudioTime(std::optional<uint32_t>) override {}
  bool AudioPacket(const uint8_t*, std::optional<uint32_t>) override { return true; }
  bool AudioData(const uint8_t*, uint32_t, bool) override { return true; }
  bool DropOpenPicture() override { return false; }
  bool Flush() override { return true; }
  bool Finish(MuxEnd) override { return true; }
  void Remove() override {}
  bool Sync() override { return true; }
  bool FilesOpen() const override { return false; }

  uint64_t Pictures = 0;
};

// Reads the whole recording through the conversion's pipeline, keeping what it learns.
class Inspection {
 public:
  explicit Inspection(RecordingInfo& info) : info_(info) {}

  void Run(const std::string& path) {
    std::string why;
    const auto source = OpenChunkSource(path, &why);
    if (!source) {
      info_.Problem = "Failed to open input file: " + path + " (" + why + ")";
      return;
    }
    info_.Bytes = source->Bytes();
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
    // A cut is marked on the first record after it, of whichever stream switches first.
    reports.Cut = [this](const TimelineCut& cut) { info_.Cuts.push_back({cut.Chunk, cut.Jump}); };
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
    const auto glitch = [this](const UntimedStretch& stretch) {
      if (info_.Glitches.empty() || info_.Glitches.back() != stretch.Chunk)
        info_.Glitches.push_back(stretch.Chunk);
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
    if (info_.Timed) info_.DurationTicks = uint64_t(int64_t{high_} - low_) + kPicturePeriod;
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

  RecordingInfo& info_;
  ChunkPipeline pipeline_;
  ChunkReader reader_;
  TimelinePlanner timeline_;
  CountingMuxer muxer_;
  XdsDecoder xds_;
  uint64_t chunks_ = 0;
  bool firstSeen_ = false;
  uint32_t origin_ = 0;
  int32_t low_ = 0, high_ = 0;
};
}  // namespace

RecordingInfo InspectRecording(const std::string& path) {
  RecordingInfo info;
  auto inspection = std::make_unique<Inspection>(info);
  inspection->Run(path);
  return info;
}

std::vector<std::string> InfoLines(const std::string& path, const RecordingInfo& info) {
  std::vector<std::string> lines = {"Recording: " + path};
  if (!info.Layout) return lines;
  lines.push_back("Layout: " + LayoutText(*info.Layout));
  lines.push_back("Pictures: " + ClockText(static_cast<uint32_t>(info.DurationTicks)) + " (" +
                  Seconds(static_cast<int64_t>(info.DurationTicks)) + " s)");
  if (info.Timed)
    lines.push_back("Timestamps: first " + IntToHex(info.FirstPts, 8) + ", last " +
                    IntToHex(info.LastPts, 8) + " (as recorded)");
  lines.push_back("Chunks: " + std::to_string(info.Chunks) + ", " +
                  std::to_string(info.PartHeaders) +
                  (info.PartHeaders == 1 ? " part header, " : " part headers, ") +
                  std::to_string(info.DeadChunks) + " dead");
  for (const auto& cut : info.Cuts)
    lines.push_back("Cut in chunk #" + IntToHex(cut.Chunk, 8) + ": the timestamps jump by " +
                    (cut.Jump < 0 ? "" : "+") + Seconds(cut.Jump) + " seconds");
  for (const uint32_t chunk : info.Glitches)
    lines.push_back("Glitch in chunk #" + IntToHex(chunk, 8) + ": wrong timestamps for a moment");
  if (info.Cuts.empty() && info.Glitches.empty()) lines.push_back("No cuts or glitches");
  if (info.Programme) {
    std::string facts;
    if (info.ProgrammeMinutes) facts = std::to_string(*info.ProgrammeMinutes) + " min";
    if (info.Rating) facts += (facts.empty() ? "" : ", ") + *info.Rating;
    lines.push_back("Programme: " + *info.Programme + (facts.empty() ? "" : " (" + facts + ")"));
  }
  return lines;
}

std::string InfoJson(const std::string& path, const RecordingInfo& info) {
  std::string out = "{\"recording\":" + Json(path) + ",\"bytes\":" + std::to_string(info.Bytes);
  if (!info.Problem.empty()) out += ",\"problem\":" + Json(info.Problem);
  if (!info.Layout) return out + "}";
  const TyLayout& l = *info.Layout;
  out += ",\"layout\":{\"series\":" + std::to_string(l.Series) +
         ",\"directv\":" + (l.DirecTV ? "true" : "false") +
         ",\"audio\":" + (l.Ac3 ? "\"ac3\"" : "\"mpeg\"") + "}";
  out += ",\"duration_seconds\":" + Seconds(static_cast<int64_t>(info.DurationTicks));
  if (info.Timed)
    out += ",\"first_pts\":" + std::to_string(info.FirstPts) +
           ",\"last_pts\":" + std::to_string(info.LastPts);
  out += ",\"chunks\":" + std::to_string(info.Chunks) +
         ",\"part_headers\":" + std::to_string(info.PartHeaders) +
         ",\"dead_chunks\":" + std::to_string(info.DeadChunks) + ",\"cuts\":[";
  for (size_t i = 0; i < info.Cuts.size(); ++i)
    out += std::string(i ? "," : "") + "{\"chunk\":" + std::to_string(info.Cuts[i].Chunk) +
           ",\"jump_seconds\":" + Seconds(info.Cuts[i].Jump) + "}";
  out += "],\"glitches\":[";
  for (size_t i = 0; i < info.Glitches.size(); ++i)
    out += std::string(i ? "," : "") + std::to_string(info.Glitches[i]);
  out += "]";
  if (info.Programme) {
    out += ",\"programme\":{\"name\":" + Json(*info.Programme);
    if (info.ProgrammeMinutes) out += ",\"minutes\":" + std::to_string(*info.ProgrammeMinutes);
    if (info.Rating) out += ",\"rating\":" + Json(*info.Rating);
    out += "}";
  }
  return out + "}";
}
