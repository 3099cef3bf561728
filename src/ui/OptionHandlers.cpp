// Option handlers: keep the window's options consistent while the user changes them.
#include "mux/OutputNames.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "ui/Unit1.h"

namespace {
bool HasColon(const std::string& text) { return text.find(':') != std::string::npos; }

void Warn(const std::string& text, const std::string& caption) {
  if (Application) Application->MessageBox(text, caption, TMsgButtons::OK);
}
}  // namespace

void TForm1::FollowRecording() {
  const std::string stem = PathStem(StreamFileEdit.Text());
  if (stem.empty() || StreamFileEdit.Text() == StartStreamFileText) return;
  const bool separate = SeperateFilesBtn.Checked();
  auto follow = [](TEdit& edit, std::string& followed, const char* start, const std::string& name) {
    if (edit.Text() != start && edit.Text() != followed) return;
    followed = name;
    edit.SetText(name);
  };
  follow(VideoFileEdit, followedVideo_, StartVideoFileText,
         stem + VideoExtension(separate, OutputContainer.value_or(Container::ProgramStream)));
  follow(AudioFileEdit, followedAudio_, StartAudioFileText,
         stem + AudioExtension(AudioCodec::Mpeg));
}

void TForm1::StreamFileEditChange(TObject*) { FollowRecording(); }

void TForm1::NameAudioAfterVideo() {
  const std::string& video = VideoFileEdit.Text();
  const std::string mpeg = AudioExtension(AudioCodec::Mpeg);
  followedAudio_ = PathStem(video) + mpeg;
  if (followedAudio_ == video) followedAudio_ = video + mpeg;
  AudioFileEdit.SetText(followedAudio_);
}

void TForm1::SingleFileBtnClick(TObject*) {
  const bool separate = SeperateFilesBtn.Checked();
  FollowRecording();
  AudioFileLabel.SetVisible(separate);
  AudioFileEdit.SetVisible(separate);
  if (separate) {
    VideoFileLabel.SetCaption("Video MPEG filename");
    Warn(
        "By choosing to split the streams, you will be discarding the timecodes that keep audio "
        "and video synchronized.  Good luck!",
        "Warning");
  } else {
    VideoFileLabel.SetCaption("MPEG filename");
  }
}

void TForm1::AudioSyncCheckClick(TObject*) {
  AudioOffsetEdit.SetEnabled(!AudioSyncCheck.Checked());
  if (SingleFileBtn.Checked() && AudioSyncCheck.Checked())
    Warn(
        "This feature was intended to be used with 'seperate files' mode, but I'll try to do it "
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
