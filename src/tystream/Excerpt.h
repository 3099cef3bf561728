// The recording excerpt: a raw copy of the first chunks of a recording, for diagnosis.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tystream/TyStream.h"

class ChunkSource;

inline constexpr uint32_t ExcerptChunkCount = 150;

using ExcerptSink = std::function<void(const std::string& line)>;

struct ExcerptResult {
  bool Complete = false;
  std::string Problem;  // why not, in one line: what failed, the file, the system's reason
};

// Copies the first ExcerptChunkCount chunks of the recording at `recordingPath` into a new
// file at `excerptPath`, a chunk at a time through `chunk`, and stops early at the end of the
// recording: the excerpt holds only bytes the recording delivered. Reports through `status`
// and says whether the excerpt is complete ("Done."). Failures give two lines, a message and
// the path: "Failed to open input file:", "Failed to open output file:",
// "Output file is the input file:" (the recording is never replaced by its own excerpt),
// "Error reading input file:" (the excerpt then holds the chunks read before) or
// "Error writing output file:".
ExcerptResult CopyExcerpt(const std::string& recordingPath, const std::string& excerptPath,
                          TyChunk& chunk, const ExcerptSink& status);

// The same from a recording already open, its chunks as the source gives them (a .tmf's or a
// .ty+'s become a plain recording); `recordingName` names it in the lines. The caller makes sure
// that `excerptPath` is not the recording. A short chunk before the last is padded with zeros,
// so that the chunks after it keep their places.
ExcerptResult CopyExcerpt(ChunkSource& recording, const std::string& recordingName,
                          const std::string& excerptPath, TyChunk& chunk,
                          const ExcerptSink& status);
