// The recording excerpt: a raw copy of the first chunks of a recording, for diagnosis.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tystream/TyStream.h"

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
