#include "tystream/ChunkSource.h"

#include "platform/Files.h"

namespace {

// A recording that is a file of chunks, chunk n at n x ChunkSize.
class PlainChunkSource : public ChunkSource {
 public:
  PlainChunkSource(THandle file, uint64_t bytes) : file_(file), bytes_(bytes) {}
  ~PlainChunkSource() override { FileClose(file_); }
  PlainChunkSource(const PlainChunkSource&) = delete;
  PlainChunkSource& operator=(const PlainChunkSource&) = delete;

  uint64_t Bytes() const override { return bytes_; }

  uint32_t ReadChunk(uint64_t n, TyChunk& chunk, bool* failed) override {
    chunk.Length = Read(n * ChunkSize, chunk.Bytes, ChunkSize, failed);
    return chunk.Length;
  }

  uint32_t ReadPart(uint64_t n, uint32_t offset, uint8_t* to, uint32_t count,
                    bool* failed) override {
    return Read(n * ChunkSize + offset, to, count, failed);
  }

  void ExpectRandomReads(bool random) override { FileExpectRandomReads(file_, random); }
  void Prefetch(uint64_t n, uint32_t count) override { FilePrefetch(file_, n * ChunkSize, count); }

 private:
  // Reads in order need no seek; the position is kept to tell.
  uint32_t Read(uint64_t at, void* to, uint32_t count, bool* failed) {
    if (at != position_ && !FileSeek(file_, at)) {
      if (failed) *failed = false;
      return 0;
    }
    const uint32_t got = FileRead(file_, to, count, failed);
    position_ = at + got;
    return got;
  }

  THandle file_;
  uint64_t bytes_;
  uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ChunkSource> OpenChunkSource(const std::string& path, std::string* why) {
  const THandle file = FileOpenRead(path);
  if (file == INVALID_HANDLE_VALUE) {
    if (why) *why = LastFileErrorText();
    return nullptr;
  }
  return std::make_unique<PlainChunkSource>(file, FileSize(file));
}
