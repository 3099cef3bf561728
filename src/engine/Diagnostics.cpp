// The two hidden diagnostic commands of the window: the recording excerpt and the
// program stream checker, both through the session's work chunk.
#include <span>

#include "engine/ConversionEngine.h"
#include "mpeg/Checker.h"
#include "tystream/Excerpt.h"
#include "ui/Unit1.h"

void ConversionEngine::CopyExcerpt() {
  lastExcerpt_ =
      ::CopyExcerpt(Form.StreamFileEdit.Text(), Form.VideoFileEdit.Text(), Session.ScratchChunk,
                    [this](const std::string& line) { Form.StatusBox.Add(line); });
}

void ConversionEngine::CheckProgramStream() {
  lastCheck_ = ::CheckProgramStream(
      Form.StreamFileEdit.Text(),
      std::span<uint8_t, CheckBufferSize>(Session.ScratchChunk.Bytes, CheckBufferSize),
      [this](const std::string& line) { Form.StatusBox.Add(line); });
}
