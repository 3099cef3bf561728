// Where a recording's chunks come from. A chunk source is the only thing that opens a
// recording: a plain file is one kind; recordings inside other files are others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tystream/Showing.h"
#include "tystream/TyStream.h"

// What a source knows of the file besides the chunks.
struct ChunkSourceFacts {
  std::string Wrapping;    // what holds the recording: empty for a plain recording, "ty+", "tmf"
  std::string ShowingXml;  // the unit's description of the showing, as the file holds it
  std::optional<ShowingFacts> Showing;  // ShowingXml read; none when there is none or it is bad
  // What of the file could not be read, one line each; the chunks that could be are there.
  std::vector<std::string> Notes;
};

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The recording's bytes (its chunks, not what a wrapper adds around them). A short chunk
  // before the last (a short part of a .tmf) counts whole. UINT64_MAX while !BytesKnown().
  virtual uint64_t Bytes() const = 0;
  // False for a pipe until its end has been read.
  virtual bool BytesKnown() const { return true; }
  // Whole chunks and a short last one.
  uint64_t Chunks() const { return Bytes() / ChunkSize + (Bytes() % ChunkSize != 0); }
  // Reads chunk n into `chunk` and sets its Length to the bytes delivered: ChunkSize, less for
  // the last chunk, 0 past the end. `failed`, when given, tells a read that stopped on an error
  // (LastFileErrorText() then says why) from the end of the recording.
  virtual uint32_t ReadChunk(uint64_t n, TyChunk& chunk, bool* failed = nullptr) {
    chunk.Length = ReadPart(n, 0, chunk.Bytes, ChunkSize, failed);
    return chunk.Length;
  }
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

// The most of a showing's XML that is read.
inline constexpr uint64_t ShowingXmlLimit = uint64_t{16} << 20;
// Where a .ty+ file's chunks end: this many '#' open and close the showing's XML after them.
inline constexpr uint32_t TyPlusDelimiterSize = 512;

// Opens the recording at `path`, of the kind its content tells: a tar archive of parts (.tmf),
// chunks followed by the showing's XML (.ty+), or a plain file of chunks. "-" and a path that
// names a pipe or a device read it once, in order: a tar archive's parts as they come, anything
// else as a plain recording; notes of what an archive on a pipe lacks join the facts as it is
// read. None when it cannot be opened; `why` then holds the reason ("No such file or directory",
// or the notes of an archive that holds no part that can be read).
std::unique_ptr<ChunkSource> OpenChunkSource(const std::string& path, std::string* why = nullptr);

// One of the recordings of an input that holds several (a recorder's drive), as it is listed.
struct HeldRecording {
  uint32_t Number = 0;  // how it is opened
  ChunkSourceFacts Facts;
  uint64_t Bytes = 0;
};
// The recordings `path` holds when it holds several; none for an input of one recording.
std::vector<HeldRecording> ListHeldRecordings(const std::string& path, std::string* why = nullptr);
// Opens recording `number` of an input that holds several; none, with `why`, otherwise.
std::unique_ptr<ChunkSource> OpenHeldRecording(const std::string& path, uint32_t number,
                                               std::string* why = nullptr);
