// The chunks of a conversion on their way: read from the recording's source, rewritten into the
// one layout the remuxer walks, shown to the timeline, and held until the remuxer takes them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/Timeline.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"
#include "tystream/TyStream.h"

// The chunks read and not yet remuxed, oldest first. The remuxer works on the oldest; the
// others are its look-ahead and the timeline's. Buffers pass from slot to slot, never copied.
struct ChunkPipeline {
  TyChunk Slots[PipelineChunks];
  uint32_t Numbers[PipelineChunks] = {};  // each chunk's index in the recording
  uint32_t First = 0;
  uint32_t Count = 0;
  // The recording ended after a chunk whose payloads fill it to its last byte: its last record
  // goes on in a chunk that is not there.
  bool EndsInsideRecord = false;

  TyChunk& At(uint32_t i) { return Slots[(First + i) % PipelineChunks]; }
  const TyChunk& At(uint32_t i) const { return Slots[(First + i) % PipelineChunks]; }
  uint32_t NumberAt(uint32_t i) const { return Numbers[(First + i) % PipelineChunks]; }
  // The buffer the next read fills.
  TyChunk& Free() { return Slots[(First + Count) % PipelineChunks]; }
  void Push(uint32_t number) { Numbers[(First + Count++) % PipelineChunks] = number; }
  void Pop() {
    First = (First + 1) % PipelineChunks;
    --Count;
  }
  void Clear() {
    First = Count = 0;
    EndsInsideRecord = false;
  }
};

// Reads a recording into a chunk pipeline from a start chunk on.
class ChunkReader {
 public:
  void Begin(ChunkSource& source, const TyLayout& layout, uint32_t startChunk,
             TimelinePlanner& timeline);
  // Reads the next chunk into the pipeline unless it is full or the recording is exhausted,
  // and shows it to the timeline. False when the read failed.
  bool ReadAhead(ChunkPipeline& pipeline);
  bool Exhausted() const { return exhausted_; }
  // The first chunk that the recording held when it was opened and no longer holds: another
  // program cut the file short while it was read. None while every chunk read was there.
  std::optional<uint32_t> Missing() const { return missing_; }
  // The chunk last read (or asked for, when the read failed).
  uint32_t ChunkNumber() const { return chunkNumber_; }
  // Sees every chunk as the recording holds it, before it is rewritten.
  std::function<void(const TyChunk&)> OnRead;

 private:
  ChunkSource* source_ = nullptr;
  TimelinePlanner* timeline_ = nullptr;
  TyLayoutNormalizer normalizer_;
  TyChunk scratch_;
  uint32_t chunkNumber_ = 0;
  bool exhausted_ = false;   // a read delivered nothing: every chunk left is in the pipeline
  bool lastFilled_ = false;  // the chunk last read is filled to its end by its payloads
  std::optional<uint32_t> missing_;
};
