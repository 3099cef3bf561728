// Feeds arbitrary chunks through the remuxer as the pump would. In one-file mode every
// output must read as a well-formed program stream: each byte inside a header or a
// packet whose length is right.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ProgramStreamReader.h"
#include "ReadBack.h"
#include "engine/Pipeline.h"
#include "engine/Remuxer.h"
#include "engine/Timeline.h"
#include "mux/ElementaryStreams.h"
#include "mux/ProgramStream.h"
#include "platform/Application.h"
#include "ui/Unit1.h"

namespace {
constexpr size_t kMaxChunks = 6;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static HeadlessApplication app;
  static TForm1 form;
  // The lines and boxes of earlier inputs would pile up over a long run.
  form.StatusBox.Clear();
  app.Boxes.clear();
  const uint8_t flags = data[0];
  ++data;
  --size;
  // Chunks: a 2-byte length, then that many bytes; the rest of each chunk is not held.
  std::vector<std::vector<uint8_t>> chunks;
  while (size >= 2 && chunks.size() < kMaxChunks) {
    const size_t length = std::min<size_t>({size - 2, (data[0] << 8 | data[1]) * 4u, ChunkSize});
    chunks.emplace_back(data + 2, data + 2 + length);
    data += 2 + length;
    size -= 2 + length;
  }
  const bool separate = flags & 1;
  if (form.DontSkipCheck.Checked() != bool(flags & 2)) form.DontSkipCheck.Click();
  if (form.AudioSyncCheck.Checked() != bool(flags & 4)) form.AudioSyncCheck.SetChecked(flags & 4);
  form.AudioOffsetEdit.SetText(std::to_string((flags >> 4) & 3));

  const int video = ::memfd_create("video", 0), audio = ::memfd_create("audio", 0);
  const auto path = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
  const ConversionOptions options = form.Options();
  MuxerSettings settings;
  settings.Error = [](const std::string&, const std::string&) {};
  std::unique_ptr<Output> muxer;
  if (separate)
    muxer = std::make_unique<ElementaryStreamMuxer>(path(video), path(audio), settings);
  else
    muxer = std::make_unique<ProgramStreamMuxer>(path(video), settings);
  std::string failed;
  if (!muxer->Open({}, failed)) std::abort();
  TimelinePlanner timeline;
  timeline.Reset(options.RepairTimeline);
  RemuxSettings remux;
  remux.AutoSync = options.AutoSync;
  remux.AudioDropCount = (flags >> 4) & 3;
  RemuxReports reports;
  reports.Status = [](const std::string&) {};
  RecordRemuxer remuxer(remux, *muxer, timeline, reports);
  // The pump's pipeline: every chunk shown to the timeline when read, remuxed oldest first.
  static ChunkPipeline pipeline;
  pipeline.Clear();
  size_t read = 0;
  auto readAhead = [&] {
    TyChunk& c = pipeline.Free();
    c.Length = static_cast<uint32_t>(chunks[read].size());
    if (c.Length) std::memcpy(c.Bytes, chunks[read].data(), c.Length);
    timeline.Scan(c, static_cast<uint32_t>(read));
    pipeline.Push(static_cast<uint32_t>(read++));
  };
  while (read < chunks.size() && pipeline.Count < PipelineChunks) readAhead();
  while (pipeline.Count > 0) {
    timeline.Decide(pipeline.NumberAt(0), [](const UntimedStretch&) {});
    // memfd writes never fail
    if (remuxer.RemuxChunk(pipeline, read == chunks.size()) != RemuxResult::Continue) std::abort();
    pipeline.Pop();
    if (read < chunks.size()) readAhead();
  }
  if (!remuxer.Finish(pipeline) || !muxer->Close(MuxEnd::Broken)) std::abort();
  if (!separate) {
    std::string error;
    ParseProgramStream(ReadBack(video), &error);
    if (!error.empty()) std::abort();
  }
  ::close(video);
  ::close(audio);
  return 0;
}
