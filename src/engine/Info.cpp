#include "engine/Info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "captions/Captions.h"
#include "engine/Remux.h"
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

// Reads the whole recording through the layout rewriting and the timeline, as a conversion
// would, keeping what it learns.
class Inspection {
 public:
  explicit Inspection(RecordingInfo& info) : info_(info), ring_(PipelineChunks) {}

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
    planner_.Reset(true);
    normalizer_.Reset(*info_.Layout);
    uint32_t n = 0;
    for (;; ++n) {
      TyChunk& chunk = ring_[n % PipelineChunks];
      bool failed = false;
      source->ReadChunk(n, chunk, &failed);
      if (failed) {
        info_.Problem = "Error reading input file: " + path + " (" + LastFileErrorText() + ")";
        break;
      }
      if (chunk.Length == 0) break;
      Read(chunk, n);
      if (n >= GlitchChunks) Take(n - GlitchChunks);
    }
    for (uint32_t k = n > GlitchChunks ? n - GlitchChunks : 0; k < n; ++k) Take(k);
    info_.Chunks = n;
    if (info_.Timed) info_.DurationTicks = uint64_t(int64_t{high_} - low_) + kPicturePeriod;
    if (xds_.ProgrammeName()) info_.Programme = xds_.ProgrammeName();
    info_.ProgrammeMinutes = xds_.ProgrammeMinutes();
    info_.Rating = xds_.Rating();
  }

 private:
  void Read(TyChunk& chunk, uint32_t n) {
    if (chunk.Length >= sizeof kPartHeader &&
        std::equal(kPartHeader, kPartHeader + sizeof kPartHeader, chunk.Bytes))
      ++info_.PartHeaders;
    else if (chunk.RecordCount() == 0)
      ++info_.DeadChunks;
    normalizer_.Normalize(chunk, scratch_);
    planner_.Scan(chunk, n);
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

  void Take(uint32_t k) {
    planner_.Decide(k, [this](const std::string& line) {
      // "chunk #0000000A kept without its wrong video timestamps": one glitch a chunk.
      if (line.rfind("chunk #", 0) != 0) return;
      const auto chunk = static_cast<uint32_t>(std::strtoul(line.c_str() + 7, nullptr, 16));
      if (info_.Glitches.empty() || info_.Glitches.back() != chunk) info_.Glitches.push_back(chunk);
    });
    TyRecordWalk walk(ring_[k % PipelineChunks]);
    TyRecord r;
    while (walk.Next(r)) {
      const TyRecordKind kind = r.Header.Kind();
      if (kind != TyRecordKind::VideoPesHeader && kind != TyRecordKind::AudioPesHeader) continue;
      const bool video = kind == TyRecordKind::VideoPesHeader;
      const PesTiming t = planner_.Take(k, r.Index, video ? PesStream::Video : PesStream::Audio);
      // A cut is marked on the first record after it, of whichever stream switches first.
      if (t.Cut) info_.Cuts.push_back({k, t.Jump});
      if (!video || !t.Known) continue;
      if (!info_.Timed) {
        info_.Timed = true;
        origin_ = t.Pts;
      }
      const int32_t reach = static_cast<int32_t>(t.Pts - origin_);
      if (reach > high_) high_ = reach;
      if (reach < low_) low_ = reach;
    }
  }

  RecordingInfo& info_;
  std::vector<TyChunk> ring_;
  TyChunk scratch_;
  TimelinePlanner planner_;
  TyLayoutNormalizer normalizer_;
  XdsDecoder xds_;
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
