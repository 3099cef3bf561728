// The two hidden diagnostic commands of the window: the recording excerpt and the
// program stream checker, both through the session's work chunk.
#include <span>

#include "engine/ConversionEngine.h"
#include "mpeg/Checker.h"
#include "tystream/Excerpt.h"

void ConversionEngine::CopyExcerpt(const std::string& recording, const std::string& excerpt) {
  lastExcerpt_ = ::CopyExcerpt(recording, excerpt, session_.ScratchChunk,
                               [this](const std::string& line) { events_.Status(line); });
}

void ConversionEngine::CheckProgramStream(const std::string& path) {
  lastCheck_ = ::CheckProgramStream(
      path, std::span<uint8_t, CheckBufferSize>(session_.ScratchChunk.Bytes, CheckBufferSize),
      [this](const std::string& line) { events_.Status(line); });
}
