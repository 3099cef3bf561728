#include "tystream/Excerpt.h"

#include "platform/Files.h"
#include "tystream/ChunkSource.h"

ExcerptResult CopyExcerpt(const std::string& recordingPath, const std::string& excerptPath,
                          TyChunk& chunk, const ExcerptSink& status) {
  // A failed open, read or write names the file, then the system's reason.
  const auto fail = [&](const char* message, const std::string& path, bool reason = true,
                        std::string why = {}) {
    ExcerptResult result{false, std::string(message) + " " + path};
    status(message);
    status(path);
    if (reason) {
      if (why.empty()) why = LastFileErrorText();
      status(why);
      result.Problem += " (" + why + ")";
    }
    return result;
  };
  std::string why;
  const auto recording = OpenChunkSource(recordingPath, &why);
  if (!recording) return fail("Failed to open input file:", recordingPath, true, why);
  // Creating the excerpt empties its file first, which would destroy the recording.
  if (SameFile(recordingPath, excerptPath))
    return fail("Output file is the input file:", excerptPath, false);
  const THandle excerpt = FileCreateWrite(excerptPath);
  if (excerpt == INVALID_HANDLE_VALUE) return fail("Failed to open output file:", excerptPath);

  bool written = true, readFailed = false;
  for (uint32_t i = 0; i < ExcerptChunkCount; ++i) {
    recording->ReadChunk(i, chunk, &readFailed);
    // A failed read is no end of the recording, so the excerpt is not whole.
    if (readFailed || chunk.Length == 0) break;
    written = FileWrite(excerpt, chunk.Bytes, chunk.Length);
    // A short read is the end of the recording.
    if (!written || chunk.Length < ChunkSize) break;
  }
  FileClose(excerpt);
  if (readFailed) return fail("Error reading input file:", recordingPath);
  if (!written) return fail("Error writing output file:", excerptPath);
  status("Done.");
  return {true, {}};
}
