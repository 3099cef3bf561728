#include "engine/Pipeline.h"

namespace {
// Whether a whole chunk's payloads, as the recording lays them out, reach its last byte. A unit
// fills a chunk to its end only by cutting a record that goes on in the next chunk.
bool FilledToItsEnd(const TyChunk& chunk) {
  if (chunk.Length != ChunkSize) return false;
  TyRecordWalk walk(chunk, false);
  TyRecord r;
  const uint8_t* end = nullptr;
  while (walk.Next(r))
    if (r.Header.OwnsPayload()) end = r.Payload + r.Header.Size;
  return !walk.Cut() && end == chunk.Bytes + ChunkSize;
}
}  // namespace

void ChunkReader::Begin(ChunkSource& source, const TyLayout& layout, uint32_t startChunk,
                        TimelinePlanner& timeline) {
  source_ = &source;
  timeline_ = &timeline;
  normalizer_.Reset(layout);
  chunkNumber_ = startChunk - 1;
  exhausted_ = lastFilled_ = false;
  missing_.reset();
}

bool ChunkReader::ReadAhead(ChunkPipeline& pipeline) {
  if (exhausted_ || pipeline.Count == PipelineChunks) return true;
  bool failed = false;
  TyChunk& chunk = pipeline.Free();
  const uint32_t delivered = source_->ReadChunk(chunkNumber_ + 1, chunk, &failed);
  ++chunkNumber_;
  if (failed) return false;
  // The file's size when it was opened tells which chunks it holds: a shorter read than that is
  // a file cut short since. Short chunks before the last (a short part) are the archive's own.
  if (source_->BytesKnown() && chunkNumber_ < source_->Chunks() && !missing_) {
    const uint64_t left = source_->Bytes() - uint64_t{chunkNumber_} * ChunkSize;
    if (delivered == 0 || (left <= ChunkSize && delivered < left)) missing_ = chunkNumber_;
  }
  if (delivered == 0) {
    exhausted_ = true;
    pipeline.EndsInsideRecord = lastFilled_;
    return true;
  }
  if (OnRead) OnRead(chunk);
  lastFilled_ = FilledToItsEnd(chunk);
  normalizer_.Normalize(chunk, scratch_);
  timeline_->Scan(chunk, chunkNumber_);
  pipeline.Push(chunkNumber_);
  return true;
}
