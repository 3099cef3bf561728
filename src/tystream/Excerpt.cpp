#include "tystream/Excerpt.h"

#include <cstring>

#include "platform/Files.h"
#include "platform/OutputFile.h"
#include "tystream/ChunkSource.h"

namespace {

// A failed open, read or write names the file, then the system's reason.
ExcerptResult Fail(const ExcerptSink& status, const char* message, const std::string& path,
                   const std::string* why) {
  ExcerptResult result{false, std::string(message) + " " + path};
  status(message);
  status(path);
  if (why) {
    status(*why);
    result.Problem += " (" + *why + ")";
  }
  return result;
}

ExcerptResult Fail(const ExcerptSink& status, const char* message, const std::string& path) {
  const std::string why = LastFileErrorText();
  return Fail(status, message, path, &why);
}

enum class Copied { Done, ReadFailed, WriteFailed };

Copied CopyChunks(ChunkSource& recording, THandle excerpt, TyChunk& chunk) {
  for (uint32_t i = 0; i < ExcerptChunkCount; ++i) {
    bool readFailed = false;
    recording.ReadChunk(i, chunk, &readFailed);
    // A failed read is no end of the recording, so the excerpt is not whole.
    if (readFailed) return Copied::ReadFailed;
    if (chunk.Length == 0) break;
    // A short chunk is the end of the recording, or of a part of an archive: then the chunks
    // after it keep their places.
    const bool last = chunk.Length < ChunkSize &&
                      (!recording.BytesKnown() || uint64_t{i} + 1 >= recording.Chunks());
    uint32_t length = chunk.Length;
    if (chunk.Length < ChunkSize && !last) {
      std::memset(chunk.Bytes + chunk.Length, 0, ChunkSize - chunk.Length);
      length = ChunkSize;
    }
    if (!FileWrite(excerpt, chunk.Bytes, length)) return Copied::WriteFailed;
    if (last) break;
  }
  return Copied::Done;
}

}  // namespace

ExcerptResult CopyExcerpt(ChunkSource& recording, const std::string& recordingName,
                          const std::string& excerptPath, TyChunk& chunk,
                          const ExcerptSink& status) {
  // The excerpt takes its name when it is whole; one that fails leaves nothing.
  OutputFile file(excerptPath);
  const THandle excerpt = file.Create();
  if (excerpt == INVALID_HANDLE_VALUE)
    return Fail(status, "Failed to open output file:", excerptPath);
  const Copied copied = CopyChunks(recording, excerpt, chunk);
  FileClose(excerpt);
  if (copied != Copied::Done) {
    const std::string why = LastFileErrorText();
    file.Discard();
    return copied == Copied::ReadFailed
               ? Fail(status, "Error reading input file:", recordingName, &why)
               : Fail(status, "Error writing output file:", excerptPath, &why);
  }
  // The command line has asked before; the window replaces an excerpt without asking.
  if (!file.Commit(true)) return Fail(status, "Error naming output file:", excerptPath);
  status("Done.");
  return {true, {}};
}

ExcerptResult CopyExcerpt(const std::string& recordingPath, const std::string& excerptPath,
                          TyChunk& chunk, const ExcerptSink& status) {
  std::string why;
  const auto recording = OpenChunkSource(recordingPath, &why);
  if (!recording) return Fail(status, "Failed to open input file:", recordingPath, &why);
  // Creating the excerpt empties its file first, which would destroy the recording.
  if (SameFile(recordingPath, excerptPath))
    return Fail(status, "Output file is the input file:", excerptPath, nullptr);
  return CopyExcerpt(*recording, recordingPath, excerptPath, chunk, status);
}
