#include "engine/Pipeline.h"

void ChunkReader::Begin(ChunkSource& source, const TyLayout& layout, uint32_t startChunk,
                        TimelinePlanner& timeline) {
  source_ = &source;
  timeline_ = &timeline;
  normalizer_.Reset(layout);
  chunkNumber_ = startChunk - 1;
  exhausted_ = false;
}

bool ChunkReader::ReadAhead(ChunkPipeline& pipeline) {
  if (exhausted_ || pipeline.Count == PipelineChunks) return true;
  bool failed = false;
  TyChunk& chunk = pipeline.Free();
  const uint32_t delivered = source_->ReadChunk(chunkNumber_ + 1, chunk, &failed);
  ++chunkNumber_;
  if (failed) return false;
  if (delivered == 0) {
    exhausted_ = true;
    return true;
  }
  if (OnRead) OnRead(chunk);
  normalizer_.Normalize(chunk, scratch_);
  timeline_->Scan(chunk, chunkNumber_);
  pipeline.Push(chunkNumber_);
  return true;
}
