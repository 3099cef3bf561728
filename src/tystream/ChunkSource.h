// Where a recording's chunks come from. A chunk source is the only thing that opens a
// recording: a plain file is one kind; recordings inside other files are others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tystream/TyStream.h"

// What a source knows of the file besides the chunks.
struct ChunkSourceFacts {
  std::string Container;   // what holds the recording: empty for a plain recording
  std::string ShowingXml;  // the unit's description of the showing, as the file holds it
  // What of the file could not be read, one line each; the chunks that could be are there.
  std::vector<std::string> Notes;
};

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The recording's bytes (its chunks, not what a wrapper adds around them).
  virtual uint64_t Bytes() const = 0;
  // Whole chunks and a short last one.
  uint64_t Chunks() const { return (Bytes() + ChunkSize - 1) / ChunkSize; }
  // Reads chunk n into `chunk` and sets its Length to the bytes delivered: ChunkSize, less for
  // the last chunk, 0 past the end. `failed`, when given, tells a read that stopped on an error
  // (LastFileErrorText() then says why) from the end of the recording.
  virtual uint32_t ReadChunk(uint64_t n, TyChunk& chunk, bool* failed = nullptr) = 0;
  // Reads `count` bytes from `offset` of chunk n into `to`; gives the bytes delivered.
  virtual uint32_t ReadPart(uint64_t n, uint32_t offset, uint8_t* to, uint32_t count,
                            bool* failed = nullptr) = 0;
  // Chunks may be read in any order; a source that is not seekable gives them once, in order
  // (its first SniffChunks chunks may be read again).
  virtual bool Seekable() const { return true; }
  // Hints: reads will jump about rather than go in order; a part of a chunk is wanted soon.
  virtual void ExpectRandomReads(bool) {}
  virtual void Prefetch(uint64_t, uint32_t) {}
  const ChunkSourceFacts& Facts() const { return facts_; }

 protected:
  ChunkSourceFacts facts_;
};

// Opens the recording at `path`, of the kind its content tells. None when it cannot be opened;
// `why` then holds the reason in a few words ("No such file or directory").
std::unique_ptr<ChunkSource> OpenChunkSource(const std::string& path, std::string* why = nullptr);
