#include "cli/Sniff.h"

#include <memory>

#include "platform/Files.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"

std::string NotARecording(const std::string& path) {
  if (!IsRegularFile(path)) return "";
  const auto source = OpenChunkSource(path);
  if (!source) return "";
  const auto chunk = std::make_unique<TyChunk>();
  TyLayoutDetector detector;
  for (uint32_t i = 0; i < SniffChunks && !detector.Layout(); ++i) {
    bool failed = false;
    if (source->ReadChunk(i, *chunk, &failed) == 0) {
      if (failed) return "";
      break;
    }
    detector.Add(*chunk);
  }
  if (detector.Layout()) return "";
  const bool empty = source->BytesKnown() && source->Bytes() == 0;
  return "Not a TiVo recording: " + path + ". " +
         (empty ? std::string("The file is empty.") : std::string(UnknownLayoutText));
}
