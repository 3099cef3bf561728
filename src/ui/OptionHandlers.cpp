// Option handlers: keep the window's options consistent while the user changes them.
#include "platform/Application.h"
#include "ui/Unit1.h"

namespace {
bool HasColon(const std::string& text) { return text.find(':') != std::string::npos; }

void Warn(const std::string& text, const std::string& caption) {
  if (Application) Application->MessageBox(text, caption, TMsgButtons::OK);
}
}  // namespace

void TForm1::SingleFileBtnClick(TObject*) {
  const bool separate = SeperateFilesBtn.Checked();
  AudioFileLabel.SetVisible(separate);
  AudioFileEdit.SetVisible(separate);
  if (separate) {
    VideoFileLabel.SetCaption("Video MPEG filename");
    Warn("By choosing to split the streams, you will be discarding the timecodes that keep audio "
         "and video synchronized.  Good luck!",
         "Warning");
  } else {
    VideoFileLabel.SetCaption("MPEG filename");
  }
}

void TForm1::AudioSyncCheckClick(TObject*) {
  AudioOffsetEdit.SetEnabled(!AudioSyncCheck.Checked());
  if (SingleFileBtn.Checked() && AudioSyncCheck.Checked())
    Warn("This feature was intended to be used with 'seperate files' mode, but I'll try to do it "
         "anyway.",
         "Incorrect use of feature");
}

void TForm1::TimeCheckClick(TObject*) {
  if (!HasColon(SkipEdit.Text())) SkipEdit.SetText("0:00");
}

void TForm1::PercentCheckClick(TObject*) {
  if (HasColon(SkipEdit.Text())) SkipEdit.SetText("0");
}

void TForm1::ChunkCheckClick(TObject* Sender) { PercentCheckClick(Sender); }
