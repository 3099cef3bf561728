// The process-wide state of one conversion: its files, the three chunk buffers the
// recording passes through, and where in the recording the conversion stands.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Timeline.h"
#include "platform/Files.h"
#include "tystream/TyStream.h"

enum class OutputMode { SingleFile, SeparateFiles };
// A value that a field does not allow, a file that is no recording, or a file that cannot
// be opened or created.
enum class ConvertRefusal { None, BadValue, NotARecording, File };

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
  THandle InputHandle = INVALID_HANDLE_VALUE;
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
  std::string LastFileError;  // the text of the latest "File error" box
  std::string InputPath, VideoPath, AudioPath;
  // Why the latest Convert did not start, and whether the latest conversion reached the
  // end of its recording: the command line's exit status follows them.
  ConvertRefusal Refusal = ConvertRefusal::None;
  bool Finished = false;
};

extern ConversionSession Session;

// Reads the next chunk of the recording into `chunk`; gives the bytes delivered.
// `failed`, when given, tells a read that stopped on an error from the end of the recording.
uint32_t ReadChunk(TyChunk& chunk, bool* failed = nullptr);
// Reads the next chunk of the recording into the pipeline unless it is full or the recording
// is exhausted, and shows it to the timeline. False when the read failed.
bool ReadAhead();
// Closes the recording, the audio file if there is one, then the video or MPEG file.
void CloseSessionFiles();
// Refuses to start on a value a field does not take: the status line says which and why.
bool RefuseValue(const std::string& line);
// The "File error" box with an OK button, for a read or write of the session's files
// that failed: the text, then the file and the system's reason.
void FileErrorBox(const std::string& text, const std::string& path);
