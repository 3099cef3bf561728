// Feeds arbitrary chunks through the remuxer as the pump would. In one-file mode every
// output must read as a well-formed program stream: each byte inside a header or a
// packet whose length is right.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ProgramStreamReader.h"
#include "ReadBack.h"
#include "engine/ConversionSession.h"
#include "engine/Remux.h"
#include "engine/RemuxState.h"
#include "engine/Timeline.h"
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
  form.Engine.Session.Mode = separate ? OutputMode::SeparateFiles : OutputMode::SingleFile;
  form.Engine.Session.VideoOutHandle = video;
  form.Engine.Session.AudioOutHandle = separate ? audio : INVALID_HANDLE_VALUE;
  form.Engine.Session.FirstChunkPending = true;
  form.Engine.Timeline.Reset(!form.DontSkipCheck.Checked());
  // The pump's pipeline: every chunk shown to the timeline when read, remuxed oldest first.
  ChunkPipeline& pipeline = form.Engine.Session.Pipeline;
  pipeline.Clear();
  size_t read = 0;
  auto readAhead = [&] {
    TyChunk& c = pipeline.Free();
    c.Length = static_cast<uint32_t>(chunks[read].size());
    if (c.Length) std::memcpy(c.Bytes, chunks[read].data(), c.Length);
    form.Engine.Timeline.Scan(c, static_cast<uint32_t>(read));
    pipeline.Push(static_cast<uint32_t>(read++));
  };
  while (read < chunks.size() && pipeline.Count < PipelineChunks) readAhead();
  while (pipeline.Count > 0) {
    form.Engine.Session.InputExhausted = read == chunks.size();
    form.Engine.Timeline.Decide(pipeline.NumberAt(0), [](const std::string&) {});
    if (form.Engine.RemuxChunk() != RemuxResult::Continue) std::abort();  // memfd writes never fail
    pipeline.Pop();
    if (read < chunks.size()) readAhead();
  }
  if (!form.Engine.FinishRemux() || !form.Engine.FlushOutput()) std::abort();
  if (!separate) {
    std::string error;
    ParseProgramStream(ReadBack(video), &error);
    if (!error.empty()) std::abort();
  }
  ::close(video);
  ::close(audio);
  return 0;
}
