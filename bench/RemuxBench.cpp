// Per-chunk costs of the record walk and the remuxer, on chunks laid out like a
// recording's: pictures with their PES header copies, audio frames and captions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/Pipeline.h"
#include "engine/Remuxer.h"
#include "engine/Timeline.h"
#include "mpeg/PsHeaders.h"
#include "mux/ElementaryStreams.h"
#include "mux/ProgramStream.h"
#include "platform/Application.h"
#include "ui/Unit1.h"

namespace {
struct Record {
  uint8_t type, subtype;
  uint32_t size;
};

// About 4 pictures and 6 audio frames per chunk, as at 6 Mbit/s.
void BuildChunk(TyChunk& chunk, uint32_t firstPts) {
  std::vector<Record> records;
  uint32_t used = 4;
  auto add = [&](uint8_t type, uint8_t subtype, uint32_t size) {
    records.push_back({type, subtype, size});
    used += 16 + ((type == 0xE0 || type == 0xC0) ? size : 0);
  };
  for (int picture = 0; picture < 4; ++picture) {
    add(0xE0, 6, 16);
    add(0xE0, picture == 0 ? 7 : 0xA, 24000);
    add(0x01, 0xE, 0);
    add(0xC0, 3, 16);
    add(0xC0, 2, 576);
    if (picture % 2 == 0) {
      add(0xC0, 3, 16);
      add(0xC0, 2, 576);
    }
  }
  std::memset(chunk.Bytes, 0, ChunkSize);
  chunk.Bytes[0] = records.size() & 0xFF;
  chunk.Bytes[1] = records.size() >> 8;
  uint32_t pos = 4 + 16 * records.size();
  uint32_t pts = firstPts;
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* h = chunk.Bytes + 4 + 16 * i;
    const Record& r = records[i];
    h[0] = (r.size >> 12) & 0xFF;
    h[1] = (r.size >> 4) & 0xFF;
    h[2] = ((r.size & 0xF) << 4) | r.subtype;
    h[3] = r.type;
    if (r.type != 0xE0 && r.type != 0xC0) continue;
    uint8_t* p = chunk.Bytes + pos;
    if (r.subtype == 6 || (r.type == 0xC0 && r.subtype == 3)) {
      const uint8_t copy[16] = {0, 0, 1, r.type, 0, 0, 0x84, 0x80, 7, 0, 0, 0, 0, 0, 0xFF, 0xFF};
      std::memcpy(p, copy, 16);
      WritePts(p, pts += 1500);
    } else if (r.subtype == 7) {
      p[2] = 1;
      p[3] = 0xB3;
    }
    pos += r.size;
  }
  chunk.Length = ChunkSize;
}

void BM_RecordWalk(benchmark::State& state) {
  auto chunk = std::make_unique<TyChunk>();
  BuildChunk(*chunk, 900000);
  for (auto _ : state) {
    TyRecordWalk walk(*chunk);
    TyRecord r;
    uint32_t sum = 0;
    while (walk.Next(r)) sum += r.Header.Size;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * ChunkSize);
}
BENCHMARK(BM_RecordWalk);

// The timeline's work on each chunk read: its PES headers scanned, decided and taken.
void BM_TimelineChunk(benchmark::State& state) {
  auto chunk = std::make_unique<TyChunk>();
  BuildChunk(*chunk, 900000);
  uint32_t number = 0;
  TimelinePlanner timeline;
  timeline.Reset(true);
  for (auto _ : state) {
    timeline.Scan(*chunk, number);
    timeline.Decide(number, [](const UntimedStretch&) {});
    TyRecordWalk walk(*chunk);
    TyRecord r;
    while (walk.Next(r)) {
      const TyRecordKind kind = r.Header.Kind();
      if (kind == TyRecordKind::AudioPesHeader || kind == TyRecordKind::VideoPesHeader)
        benchmark::DoNotOptimize(timeline.Take(
            number, r.Index,
            kind == TyRecordKind::AudioPesHeader ? PesStream::Audio : PesStream::Video));
    }
    // The fixture's timestamps repeat from chunk to chunk: a new conversion every time.
    timeline.Reset(true);
    ++number;
  }
  state.SetBytesProcessed(state.iterations() * ChunkSize);
}
BENCHMARK(BM_TimelineChunk);

// The record walk and an output on each chunk: one program stream, or separate files.
void BM_RemuxChunk(benchmark::State& state) {
  MuxerSettings settings;
  std::unique_ptr<Output> muxer;
  if (state.range(0))
    muxer = std::make_unique<ElementaryStreamMuxer>("/dev/null", "/dev/null", settings);
  else
    muxer = std::make_unique<ProgramStreamMuxer>("/dev/null", settings);
  std::string failed;
  if (!muxer->Open({}, failed)) state.SkipWithError("cannot open /dev/null");
  // The fixture's timestamps repeat from chunk to chunk: the timeline keeps them as they are.
  TimelinePlanner timeline;
  timeline.Reset(false);
  RemuxReports reports;
  reports.Status = [](const std::string&) {};
  RecordRemuxer remuxer(RemuxSettings{}, *muxer, timeline, reports);
  auto pipeline = std::make_unique<ChunkPipeline>();
  for (uint32_t i = 0; i < 3; ++i) {
    BuildChunk(pipeline->Free(), 900000);
    pipeline->Push(i);
  }
  for (auto _ : state) benchmark::DoNotOptimize(remuxer.RemuxChunk(*pipeline, false));
  state.SetBytesProcessed(state.iterations() * ChunkSize);
  muxer->Close(MuxEnd::Broken);
}
BENCHMARK(BM_RemuxChunk)->Arg(0)->Arg(1);
}  // namespace

BENCHMARK_MAIN();
