// The two hidden diagnostic commands of the window: the recording excerpt and the
// program stream checker, both through the session's work chunk.
#include <span>

#include "engine/ConversionSession.h"
#include "mpeg/Checker.h"
#include "tystream/Excerpt.h"
#include "ui/Unit1.h"

void TForm1::Button1Click(TObject*) {
  CopyExcerpt(StreamFileEdit.Text(), VideoFileEdit.Text(), Session.ScratchChunk,
              [this](const std::string& line) { StatusBox.Add(line); });
}

void TForm1::Button2Click(TObject*) {
  CheckProgramStream(
      StreamFileEdit.Text(),
      std::span<uint8_t, CheckBufferSize>(Session.ScratchChunk.Bytes, CheckBufferSize),
      [this](const std::string& line) { StatusBox.Add(line); });
}
