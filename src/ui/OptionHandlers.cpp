// Option handlers: keep the window's options consistent while the user changes them.
#include "mux/OutputNames.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "ui/Unit1.h"

namespace {
bool HasColon(const std::string& text) { return text.find(':') != std::string::npos; }

// Without an Application there is nothing to show the box, and the warning is silently dropped.
void Warn(const std::string& text, const std::string& caption) {
  if (Application) Application->MessageBox(text, caption, TMsgButtons::OK);
}
}  // namespace

// Does nothing while the recording field is empty or still holds its start text, so the outputs
// keep theirs until a recording is named.
void TForm1::FollowRecording() {
  const std::string stem = PathStem(StreamFileEdit.Text());
  if (stem.empty() || StreamFileEdit.Text() == StartStreamFileText) return;
  const bool separate = SeperateFilesBtn.Checked();
  // Renames a field only if it holds its start text or the name last put there. Once the user
  // types another name, it is left alone.
  auto follow = [](TEdit& edit, std::string& followed, const char* start, const std::string& name) {
    if (edit.Text() != start && edit.Text() != followed) return;
    followed = name;
    edit.SetText(name);
  };
  follow(VideoFileEdit, followedVideo_, StartVideoFileText,
         stem + VideoExtension(separate, OutputContainer.value_or(DefaultContainer)));
  follow(AudioFileEdit, followedAudio_, StartAudioFileText,
         stem + AudioExtension(AudioCodec::Mpeg));
}

void TForm1::StreamFileEditChange(TObject*) { FollowRecording(); }

// Overwrites the field unconditionally, so the caller decides when. Remembering the name makes
// Options() report the audio name as following.
void TForm1::NameAudioAfterVideo() {
  followedAudio_ = AudioNamedAfter(VideoFileEdit.Text());
  AudioFileEdit.SetText(followedAudio_);
}

// Runs for both output buttons. The button's state, already changed, decides the video extension,
// so the names are refreshed here too.
void TForm1::SingleFileBtnClick(TObject*) {
  const bool separate = SeperateFilesBtn.Checked();
  FollowRecording();
  AudioFileLabel.SetVisible(separate);
  AudioFileEdit.SetVisible(separate);
  ShowOutputWords();
  if (separate) Warn(SeparateFilesWarning, SeparateFilesWarningCaption);
}

void TForm1::ShowOutputWords() {
  const bool mpeg = OutputContainer.value_or(DefaultContainer) == Container::ProgramStream;
  VideoFileLabel.SetCaption(SeperateFilesBtn.Checked() ? "Video MPEG filename"
                            : mpeg                     ? "MPEG filename"
                                                       : "Output file");
  SingleFileBtn.SetCaption(mpeg ? "One MPEG file" : "One file");
}

// The manual offset can be edited only while auto-sync is off.
void TForm1::AudioSyncCheckClick(TObject*) {
  AudioOffsetEdit.SetEnabled(!AudioSyncCheck.Checked());
  if (SingleFileBtn.Checked() && AudioSyncCheck.Checked())
    Warn(AutoSyncWarning, AutoSyncWarningCaption);
}

// Replaces only an amount of the wrong form: "12" becomes "0:00", while "1:30" stays.
void TForm1::TimeCheckClick(TObject*) {
  if (!HasColon(SkipEdit.Text())) SkipEdit.SetText("0:00");
}

// The reverse: "1:30" becomes "0", while a plain number survives a switch between percent and
// chunks.
void TForm1::PercentCheckClick(TObject*) {
  if (HasColon(SkipEdit.Text())) SkipEdit.SetText("0");
}

void TForm1::ChunkCheckClick(TObject* Sender) { PercentCheckClick(Sender); }
