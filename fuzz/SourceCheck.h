// Opens fuzz input as a file through OpenChunkSource and checks what every chunk source must
// hold: chunks no longer than a chunk, parts of a chunk that agree with the chunk, nothing past
// the end, facts within their limits.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tystream/ChunkSource.h"

namespace sourcecheck {

inline void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// A file in memory holding `size` bytes at `at` (zeros before them); -1 when none can be made.
inline int MemoryFile(const uint8_t* data, size_t size, uint64_t at) {
  const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (::ftruncate(fd, static_cast<off_t>(at + size)) != 0 ||
      (size > 0 &&
       ::pwrite(fd, data, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void CheckFacts(const ChunkSourceFacts& facts) {
  Require(facts.Wrapping.empty() || facts.Wrapping == "ty+" || facts.Wrapping == "tmf");
  Require(facts.ShowingXml.size() <= ShowingXmlLimit);
  for (const auto& note : facts.Notes) Require(!note.empty());
  if (const auto& s = facts.Showing)
    for (const auto* field : {&s->Title, &s->EpisodeTitle, &s->Description, &s->Time, &s->Callsign,
                              &s->OriginalAirDate, &s->SeriesTitle, &s->Duration})
      Require(!*field || (!(*field)->empty() && (*field)->size() <= ShowingTextLimit));
}

// Opens the file and reads its chunks (up to a bound) in order and in parts.
inline void OpenAndCheck(int fd, uint64_t fileSize) {
  static std::unique_ptr<TyChunk> chunk = std::make_unique<TyChunk>();
  std::string why;
  const auto source = OpenChunkSource("/proc/self/fd/" + std::to_string(fd), &why);
  if (!source) {
    Require(!why.empty());
    return;
  }
  CheckFacts(source->Facts());
  Require(source->Seekable() && source->BytesKnown());
  Require(source->Facts().Wrapping != "ty+" || source->Bytes() % ChunkSize == 0);
  const uint64_t chunks = source->Chunks();
  uint64_t delivered = 0;
  for (uint64_t n = 0; n < chunks && n < 64; ++n) {
    bool failed = true;
    const uint32_t length = source->ReadChunk(n, *chunk, &failed);
    Require(!failed && length == chunk->Length && length > 0 && length <= ChunkSize);
    delivered += length;
    uint8_t part[64];
    const uint32_t offsets[] = {0, length / 2, length - 1, length, ChunkSize - 1};
    for (const uint32_t offset : offsets) {
      const uint32_t got = source->ReadPart(n, offset, part, sizeof part);
      Require(got <= sizeof part && (offset >= length ? got == 0 : offset + got <= length));
      if (offset < length) Require(std::memcmp(part, chunk->Bytes + offset, got) == 0);
    }
  }
  Require(delivered <= fileSize);
  if (chunks < 64) Require(source->ReadChunk(chunks, *chunk) == 0);
}

// The same bytes on a pipe, when they fit in one: read once, in order, to the end.
inline void PipeAndCheck(const uint8_t* data, size_t size) {
  static std::unique_ptr<TyChunk> chunk = std::make_unique<TyChunk>();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  const bool fits = ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(size) &&
                    (size == 0 || ::write(ends[1], data, size) == static_cast<ssize_t>(size));
  ::close(ends[1]);
  if (fits) {
    std::string why;
    const auto source = OpenChunkSource("/proc/self/fd/" + std::to_string(ends[0]), &why);
    Require(source || !why.empty());
    if (source) {
      Require(!source->Seekable());
      uint64_t delivered = 0, n = 0;
      for (;; ++n) {
        bool failed = true;
        const uint32_t length = source->ReadChunk(n, *chunk, &failed);
        Require(!failed && length == chunk->Length && length <= ChunkSize);
        if (length == 0) break;
        delivered += length;
        uint8_t part[64];
        const uint32_t got = source->ReadPart(n, length / 2, part, sizeof part);
        Require(got <= sizeof part && length / 2 + got <= length &&
                std::memcmp(part, chunk->Bytes + length / 2, got) == 0);
      }
      Require(delivered <= size && source->BytesKnown());
      Require(source->Chunks() == n && source->Bytes() <= n * uint64_t{ChunkSize});
      CheckFacts(source->Facts());
    }
  }
  ::close(ends[0]);
}

}  // namespace sourcecheck
