// The state of one conversion: its files, the chunk buffers the recording passes through,
// where in the recording the conversion stands, and how it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Timeline.h"
#include "platform/Files.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"
#include "tystream/TyStream.h"

enum class OutputMode { SingleFile, SeparateFiles };
// A value that a field does not allow, a file that is no recording, or a file that cannot
// be opened or created.
// Declined: the user kept an existing file that the conversion would replace.
enum class ConvertRefusal { None, BadValue, NotARecording, File, Declined };

// Refused: the conversion did not start. Stopped: a read or write failed on the way.
// NothingConverted: the recording held no start of video from the start position on.
enum class ConversionEnd { None, Running, Done, Aborted, Stopped, NothingConverted, Refused };

struct ConversionOutcome {
  ConversionEnd End = ConversionEnd::None;
  ConvertRefusal Refusal = ConvertRefusal::None;  // why, when Refused
  std::string Reason;  // one line for a failure: what went wrong, the file, the system's reason
  std::string File;    // the file concerned, when a file is the reason
  bool Succeeded() const { return End == ConversionEnd::Done; }
};

// The chunks read and not yet remuxed, oldest first. The remuxer works on the oldest; the
// others are its look-ahead and the timeline's. Buffers pass from slot to slot, never copied.
struct ChunkPipeline {
  TyChunk Slots[PipelineChunks];
  uint32_t Numbers[PipelineChunks] = {};  // each chunk's index in the recording
  uint32_t First = 0;
  uint32_t Count = 0;

  TyChunk& At(uint32_t i) { return Slots[(First + i) % PipelineChunks]; }
  uint32_t NumberAt(uint32_t i) const { return Numbers[(First + i) % PipelineChunks]; }
  // The buffer the next read fills.
  TyChunk& Free() { return Slots[(First + Count) % PipelineChunks]; }
  void Push(uint32_t number) { Numbers[(First + Count++) % PipelineChunks] = number; }
  void Pop() {
    First = (First + 1) % PipelineChunks;
    --Count;
  }
  void Clear() { First = Count = 0; }
};

struct ConversionSession {
  uint32_t ChunkNumber = 0;  // the chunk last read into the pipeline
  bool FirstChunkPending = false;
  THandle AudioOutHandle = INVALID_HANDLE_VALUE;
  THandle VideoOutHandle = INVALID_HANDLE_VALUE;
  std::unique_ptr<ChunkSource> Input;
  // The recording's bytes (its chunks), whole MiB and exact.
  uint32_t FileSizeMiB = 0;
  uint64_t FileSizeBytes = 0;
  uint32_t ProgressGroups = 0;
  uint32_t StartChunk = 0;
  // The output mode the conversion started with; it holds until the conversion ends.
  OutputMode Mode = OutputMode::SingleFile;
  ChunkPipeline Pipeline;
  bool InputExhausted = false;  // a read delivered nothing: every chunk left is in the pipeline
  // For the start-position search and the diagnostic commands, which must not disturb a
  // paused conversion.
  TyChunk ScratchChunk;
  // The recording's layout, and each chunk read rewritten into the one the remuxer walks.
  TyLayout Layout;
  TyLayoutNormalizer Normalizer;
  TyChunk NormalizeScratch;
  std::string LastFileError;  // the text of the latest "File error" box
  std::string InputPath, VideoPath, AudioPath;
  std::string CaptionsPath;  // empty: no captions are written
  std::string LastFileErrorPath;
  ConversionOutcome Outcome;
};
