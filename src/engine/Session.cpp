// Convert, Pause, Abort and the window's close: a conversion from the user's side.
#include "engine/ConversionEngine.h"
#include "engine/ConversionSession.h"
#include "engine/Pump.h"
#include "engine/RemuxState.h"
#include "engine/StartPosition.h"
#include "engine/Timeline.h"
#include "mpeg/PsHeaders.h"
#include "platform/Application.h"
#include "ui/Unit1.h"

bool ConversionEngine::RefusePath(const std::string& line, const std::string& path) {
  Form.StatusBox.Add(line);
  Form.StatusBox.Add(path);
  return Refuse(ConvertRefusal::File, line + " " + path, path);
}

// A file that cannot be opened or created: the system's reason follows the path.
bool ConversionEngine::RefuseFile(const std::string& line, const std::string& path) {
  const std::string why = LastFileErrorText();
  RefusePath(line, path);
  Form.StatusBox.Add(why);
  Session.Outcome.Reason += " (" + why + ")";
  return false;
}

// No output may name the recording, nor the audio file the video file: creating it
// would empty the other.
bool ConversionEngine::OutputsAreDistinct(const std::string& input, const std::string& video,
                                          const std::string* audio) {
  if (SameFile(input, video)) return RefusePath("Output file is the input file:", video);
  if (audio && SameFile(input, *audio)) return RefusePath("Output file is the input file:", *audio);
  if (audio && SameFile(*audio, video))
    return RefusePath("Audio and video output are the same file:", video);
  return true;
}

// Asks before an existing file is replaced. False when the user cancels.
bool ConversionEngine::MayReplace(const std::string& path) {
  if (!FileExists(path) || !Application || Application->ConfirmReplace(path)) return true;
  return Refuse(ConvertRefusal::Declined, path + " already exists; not overwritten", path);
}

bool ConversionEngine::CreateOutput(const std::string& path, THandle& handle) {
  handle = FileCreateWrite(path);
  return handle != INVALID_HANDLE_VALUE || RefuseFile("Failed to open output file:", path);
}

// The manual audio offset counts audio packets to drop; auto-sync does not use it.
bool ConversionEngine::AudioOffsetIsValid() {
  int32_t count = 0;
  if (Form.AudioSyncCheck.Checked() || TryStrToCount(Form.AudioOffsetEdit.Text(), count))
    return true;
  return RefuseValue("Invalid manual audio offset: " + Form.AudioOffsetEdit.Text() +
                     " (Manual audio offset takes a whole number of audio packets, 0 or more)");
}

// Whether the recording's first chunks look like a TiVo recording's. A failed read is
// reported in the "File error" box.
bool ConversionEngine::IsRecording(const std::string& path) {
  TyLayoutDetector detector;
  for (uint32_t i = 0; i < SniffChunks && !detector.Layout(); ++i) {
    bool failed = false;
    if (ReadChunk(i, Session.ScratchChunk, &failed) == 0) {
      if (!failed) break;
      FileErrorBox("Error reading input file", path);
      return Refuse(ConvertRefusal::File, Session.LastFileError, path);
    }
    detector.Add(Session.ScratchChunk);
  }
  if (const auto layout = detector.Layout()) {
    Session.Layout = *layout;
    return true;
  }
  const std::string why =
      Session.FileSizeBytes == 0 ? std::string("The file is empty.") : UnknownLayoutText;
  Form.StatusBox.Add("Not a TiVo recording: " + path);
  Form.StatusBox.Add(why);
  return Refuse(ConvertRefusal::NotARecording, "Not a TiVo recording: " + path + ". " + why, path);
}

// While a conversion runs, the fields and options it has read stay as they were read.
void ConversionEngine::LockOptions(bool locked) {
  for (TControl* c : std::initializer_list<TControl*>{
           &Form.StreamFileEdit, &Form.VideoFileEdit, &Form.AudioFileEdit, &Form.SkipEdit,
           &Form.ChunkCheck, &Form.PercentCheck, &Form.TimeCheck, &Form.SingleFileBtn,
           &Form.SeperateFilesBtn, &Form.DontSkipCheck, &Form.AudioSyncCheck, &Form.CorruptCheck})
    c->SetEnabled(!locked);
  Form.AudioOffsetEdit.SetEnabled(!locked && !Form.AudioSyncCheck.Checked());
}
void ConversionEngine::UnlockOptions() { LockOptions(false); }

namespace {
bool SamePath(const std::string& a, const std::string& b) { return a == b || SameFile(a, b); }
}  // namespace

std::string ConversionEngine::CaptionsPathFor(const std::string& input, const std::string& video,
                                              const std::string& audio) {
  // Captions go beside a file, not beside a device or a pipe.
  if (FileExists(video) && !IsRegularFile(video)) return "";
  std::string path = PathStem(video) + ".srt";
  // An output named .srt itself keeps its name whole.
  if (SamePath(path, video) || SamePath(path, input) || (!audio.empty() && SamePath(path, audio)))
    path = video + ".srt";
  return path;
}

void ConversionEngine::Convert() {
  Headers.Prepare();
  Form.StatusBox.Clear();
  // A new conversion starts from nothing shown.
  Form.ProgressLabel.SetCaption("0%");
  Form.ProgressBar1.SetPosition(0);
  Form.TimePanel.SetCaption("");
  Form.TimebasePanel.SetCaption("");
  Session.Outcome = {};
  const std::string input = Form.StreamFileEdit.Text();
  Session.InputPath = input;
  Session.Input = OpenChunkSource(input);
  Session.AudioOutHandle = Session.VideoOutHandle = INVALID_HANDLE_VALUE;
  if (!Session.Input) {
    RefuseFile("Failed to open input file:", input);
    return;
  }
  Session.FileSizeBytes = Session.Input->Bytes();
  Session.FileSizeMiB = static_cast<uint32_t>(Session.FileSizeBytes >> 20);
  Session.ProgressGroups = 0;

  // Everything is checked before any output file is created or emptied.
  const bool separate = Form.SeperateFilesBtn.Checked();
  const std::string video = Form.VideoFileEdit.Text();
  if (!AudioOffsetIsValid() || !IsRecording(input)) {
    CloseSessionFiles();
    return;
  }
  // AC-3 goes into a file named for it when the name is the one the recording gave.
  if (separate && Session.Layout.Ac3) Form.NameAudioForAc3();
  const std::string audio = separate ? Form.AudioFileEdit.Text() : std::string();
  const std::string captions = CaptionsWanted ? CaptionsPathFor(input, video, audio) : "";
  if (!ComputeStartChunk() || !OutputsAreDistinct(input, video, separate ? &audio : nullptr) ||
      (separate && !MayReplace(audio)) || !MayReplace(video) ||
      (!captions.empty() && !MayReplace(captions))) {
    CloseSessionFiles();
    return;
  }
  // The mode holds for the whole conversion, whatever the buttons say later.
  Session.Mode = separate ? OutputMode::SeparateFiles : OutputMode::SingleFile;
  Session.AudioPath = audio;
  Session.VideoPath = video;
  Session.CaptionsPath = captions;
  Captions.Reset();
  Xds.Reset();
  if ((separate && !CreateOutput(audio, Session.AudioOutHandle)) ||
      !CreateOutput(video, Session.VideoOutHandle)) {
    // The audio file this press created is no output of a conversion that never started.
    const bool audioCreated = Session.AudioOutHandle != INVALID_HANDLE_VALUE;
    CloseSessionFiles();
    if (audioCreated) FileDelete(audio);
    return;
  }

  Headers.SetAudioStream(AudioStreamIdOut());
  if (!separate && (!FileWrite(Session.VideoOutHandle, Headers.Pack, PackHeaderSize) ||
                    !FileWrite(Session.VideoOutHandle, Headers.System, SystemHeaderSize))) {
    FileErrorBox("Error writing video file", video);
    End(ConversionEnd::Stopped, Session.LastFileError, video);
    CloseSessionFiles();
    return;
  }
  Form.StatusBox.Add("Converting file");
  Form.StatusBox.Add(LayoutText(Session.Layout));
  Session.Normalizer.Reset(Session.Layout);
  // The pipeline fills up to the chunk the first tick reads; the timeline sees every chunk.
  Timeline.Reset(!Form.DontSkipCheck.Checked());
  Session.Pipeline.Clear();
  Session.InputExhausted = false;
  Session.ChunkNumber = Session.StartChunk - 1;
  Session.FirstChunkPending = true;
  for (uint32_t i = 0; i + 1 < PipelineChunks; ++i) {
    if (!ReadAhead()) {
      EndConversionOnReadError();
      return;
    }
  }
  Session.Outcome.End = ConversionEnd::Running;
  LockOptions(true);
  Form.ConvertBtn.SetEnabled(false);
  Form.AbortBtn.SetEnabled(true);
  Form.PauseBtn.SetEnabled(true);
  Form.Timer1.SetEnabled(true);
}

void ConversionEngine::Abort() {
  if (!Form.AbortBtn.Enabled()) return;
  // What was converted so far goes out before the end code.
  const bool finished = FinishRemux();
  const bool written = EndConversion(finished) && finished && WriteCaptions();
  const bool separate = Session.Mode == OutputMode::SeparateFiles;
  const std::string kept =
      separate ? Session.VideoPath + " and " + Session.AudioPath : Session.VideoPath;
  Form.StatusBox.Add("Aborted: kept what was converted in " + kept);
  if (written)
    End(ConversionEnd::Aborted, "aborted; kept what was converted in " + kept);
  else
    End(ConversionEnd::Stopped, Session.LastFileError, Session.LastFileErrorPath);
}

void ConversionEngine::Pause() {
  const bool running = Form.Timer1.Enabled();
  Form.Timer1.SetEnabled(!running);
  Form.PauseBtn.SetCaption(running ? "Resume" : "Pause");
  Form.StatusBox.Add(running ? "Paused" : "Resumed");
}
