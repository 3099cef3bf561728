// The process-wide state of one conversion: its files, the three chunk buffers the
// recording passes through, and where in the recording the conversion stands.
#pragma once

#include <cstdint>

#include "platform/Files.h"
#include "tystream/TyStream.h"

enum class OutputMode { SingleFile, SeparateFiles };

struct ConversionSession {
  uint32_t ChunkNumber = 0;  // the chunk last read into ProbeChunk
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
  TyChunk WorkChunk;
  TyChunk NextChunk;
  TyChunk ProbeChunk;
};

extern ConversionSession Session;

// Reads the next chunk of the recording into `chunk`; gives the bytes delivered.
// `failed`, when given, tells a read that stopped on an error from the end of the recording.
uint32_t ReadChunk(TyChunk& chunk, bool* failed = nullptr);
// Closes the recording, the audio file if there is one, then the video or MPEG file.
void CloseSessionFiles();
// The "File error" box with an OK button, for a read or write of the session's files
// that failed.
void FileErrorBox(const char* text);
