#include "engine/Preview.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/Pipeline.h"
#include "engine/Remuxer.h"
#include "engine/Timeline.h"
#include "mux/Thumbnail.h"

namespace {
// Key pictures decoded for one preview at most: a recording black throughout is not decoded on.
constexpr int kTries = 8;
// How far a time may lie outside the recording's and still be taken for its end.
constexpr int64_t kSlack = 10 * PtsClock;

// Takes the pictures a conversion from the chunk on would write, and keeps the first key
// picture that decodes.
class PictureCatch final : public FilelessOutput {
 public:
  PictureCatch(int height, bool passFlat) : height_(height), passFlat_(passFlat) {}

  PictureWrite Write(const PictureUnit& picture) override {
    if (done_ || !picture.Key || picture.Continues || picture.Continuation || picture.CutShort)
      return PictureWrite::Written;
    if (++tries_ >= kTries) done_ = true;
    const std::span<const uint8_t> bytes = KeyPictureBytes(picture, scratch_);
    if (bytes.empty()) return PictureWrite::Written;
    auto pixels = DecodePicture(bytes, height_);
    if (!pixels || (found_ && pixels->Uniform)) return PictureWrite::Written;
    found_ = true;
    done_ = done_ || !pixels->Uniform || !passFlat_;
    Found.Rgb = std::move(pixels->Rgb);
    Found.Width = pixels->Width;
    Found.Height = pixels->Height;
    Found.Uniform = pixels->Uniform;
    Found.Pts.reset();
    if (picture.Pts && Remuxer) Found.Pts = Remuxer->Unrebased(*picture.Pts);
    return PictureWrite::Written;
  }
  using FilelessOutput::Write;

  bool Done() const { return done_; }
  bool Caught() const { return found_; }

  const RecordRemuxer* Remuxer = nullptr;
  PreviewPicture Found;

 private:
  int height_;
  bool passFlat_;
  bool done_ = false, found_ = false;
  int tries_ = 0;
  std::vector<uint8_t> scratch_;
};
}  // namespace

std::optional<PreviewPicture> PictureAtChunk(ChunkSource& source, const TyLayout& layout,
                                             uint64_t chunk, int height, bool passFlat) {
  if (!source.Seekable() || chunk >= source.Chunks() || chunk >= UINT32_MAX - PreviewChunks)
    return std::nullopt;
  TimelinePlanner timeline;
  timeline.Reset(true);
  RemuxSettings settings;
  settings.Ac3 = layout.Ac3;
  settings.Captions = false;
  RemuxReports reports;
  reports.Status = [](const std::string&) {};
  PictureCatch caught(height, passFlat);
  RecordRemuxer remuxer(settings, caught, timeline, std::move(reports));
  caught.Remuxer = &remuxer;
  auto pipeline = std::make_unique<ChunkPipeline>();
  ChunkReader reader;
  reader.Begin(source, layout, static_cast<uint32_t>(chunk), timeline);
  const auto ignore = [](const UntimedStretch&) {};
  uint32_t read = 0;
  while (!caught.Done()) {
    const uint32_t held = pipeline->Count;
    if (read < PreviewChunks && !reader.Exhausted()) {
      if (!reader.ReadAhead(*pipeline)) break;
      if (pipeline->Count > held) ++read;
    }
    // What is read is all there is to walk once the reads end.
    const bool ended = reader.Exhausted() || read >= PreviewChunks;
    if (pipeline->Count < PipelineChunks && !ended) continue;
    if (pipeline->Count == 0) break;
    timeline.Decide(pipeline->NumberAt(0), ignore);
    remuxer.RemuxChunk(*pipeline, ended);
    pipeline->Pop();
  }
  if (!caught.Caught()) return std::nullopt;
  caught.Found.Chunk = chunk;
  return std::move(caught.Found);
}

std::optional<PreviewPicture> PictureAt(const std::string& path, double fraction, int height,
                                        const RecordingOpener& open, bool passFlat) {
  const auto source = open ? open(nullptr) : OpenChunkSource(path);
  if (!source || !source->BytesKnown()) return std::nullopt;
  const std::optional<TyLayout> layout = DetectLayout(*source);
  const uint64_t chunks = source->Chunks();
  if (!layout || chunks == 0) return std::nullopt;
  if (!(fraction > 0)) fraction = 0;  // NaN too
  fraction = std::min(fraction, 1.0);
  const auto chunk =
      std::min(static_cast<uint64_t>(fraction * static_cast<double>(chunks)), chunks - 1);
  return PictureAtChunk(*source, *layout, chunk, height, passFlat);
}

std::optional<int64_t> PreviewTime(const RecordingInfo& info, const PreviewPicture& picture) {
  if (!info.Timed || !picture.Pts) return std::nullopt;
  // The steps are counted on the clock's circle, so that a wrap of it or a cut back in time
  // gives the same as any other step.
  uint32_t step = *picture.Pts - info.FirstPts;
  // The cuts after the chunk were on the picture's own timeline already.
  for (const RecordingInfo::Cut& cut : info.Cuts)
    if (cut.Chunk <= picture.Chunk) step -= static_cast<uint32_t>(cut.Jump);
  const int64_t ticks = step > UINT32_MAX - kSlack ? int64_t{step} - (int64_t{1} << 32) : step;
  const auto duration = static_cast<int64_t>(info.DurationTicks);
  if (ticks < -kSlack || ticks > duration + kSlack) return std::nullopt;
  return std::clamp<int64_t>(ticks, 0, duration);
}
