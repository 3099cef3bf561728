// Convert, Pause, Abort and the window's close: a conversion from the user's side.
#include "engine/ConversionSession.h"
#include "engine/Pump.h"
#include "engine/RemuxState.h"
#include "engine/StartPosition.h"
#include "engine/Timeline.h"
#include "mpeg/PsHeaders.h"
#include "platform/Application.h"
#include "ui/Unit1.h"

namespace {
bool RefusePath(const std::string& line, const std::string& path) {
  Form1->StatusBox.Add(line);
  Form1->StatusBox.Add(path);
  Session.Refusal = ConvertRefusal::File;
  return false;
}

// No output may name the recording, nor the audio file the video file: creating it
// would empty the other.
bool OutputsAreDistinct(const std::string& input, const std::string& video,
                        const std::string* audio) {
  if (SameFile(input, video)) return RefusePath("Output file is the input file:", video);
  if (audio && SameFile(input, *audio)) return RefusePath("Output file is the input file:", *audio);
  if (audio && SameFile(*audio, video))
    return RefusePath("Audio and video output are the same file:", video);
  return true;
}

// Asks before an existing file is replaced. False when the user cancels.
bool MayReplace(const std::string& path) {
  return !FileExists(path) || Application->MessageBox(path + " already exists.  Overwrite?",
                                                      "File exists", TMsgButtons::OKCancel) == IDOK;
}

bool CreateOutput(const std::string& path, THandle& handle) {
  handle = FileCreateWrite(path);
  if (handle != INVALID_HANDLE_VALUE) return true;
  RefusePath("Failed to open output file:", path);
  Form1->StatusBox.Add(LastFileErrorText());
  return false;
}

// The manual audio offset counts audio packets to drop; auto-sync does not use it.
bool AudioOffsetIsValid() {
  int32_t count = 0;
  if (Form1->AudioSyncCheck.Checked() || TryStrToCount(Form1->AudioOffsetEdit.Text(), count))
    return true;
  return RefuseValue("Invalid manual audio offset: " + Form1->AudioOffsetEdit.Text() +
                     " (Manual audio offset takes a whole number of audio packets, 0 or more)");
}

// Whether the recording's first chunks look like a TiVo recording's. A failed read is
// reported in the "File error" box.
bool IsRecording(const std::string& path) {
  TyRecordingSniffer sniffer;
  FileSeek(Session.InputHandle, 0);
  for (uint32_t i = 0; i < SniffChunks && !sniffer.Recognised(); ++i) {
    bool failed = false;
    if (ReadChunk(Session.ScratchChunk, &failed) == 0) {
      if (!failed) break;
      Session.Refusal = ConvertRefusal::File;
      FileErrorBox("Error reading input file", path);
      return false;
    }
    sniffer.Add(Session.ScratchChunk);
  }
  if (sniffer.Recognised()) return true;
  Form1->StatusBox.Add("Not a TiVo recording: " + path);
  Form1->StatusBox.Add(Session.FileSizeBytes == 0
                           ? std::string("The file is empty.")
                           : "Its first chunks hold no video and audio records of a recording.");
  Session.Refusal = ConvertRefusal::NotARecording;
  return false;
}

// While a conversion runs, the fields and options it has read stay as they were read.
void LockOptions(bool locked) {
  for (TControl* c : std::initializer_list<TControl*>{
           &Form1->StreamFileEdit, &Form1->VideoFileEdit, &Form1->AudioFileEdit, &Form1->SkipEdit,
           &Form1->ChunkCheck, &Form1->PercentCheck, &Form1->TimeCheck, &Form1->SingleFileBtn,
           &Form1->SeperateFilesBtn, &Form1->DontSkipCheck, &Form1->AudioSyncCheck,
           &Form1->CorruptCheck})
    c->SetEnabled(!locked);
  Form1->AudioOffsetEdit.SetEnabled(!locked && !Form1->AudioSyncCheck.Checked());
}
}  // namespace

void UnlockOptions() { LockOptions(false); }

void TForm1::ConvertBtnClick(TObject*) {
  PrepareStreamHeaders();
  StatusBox.Clear();
  // A new conversion starts from nothing shown.
  ProgressLabel.SetCaption("0%");
  ProgressBar1.SetPosition(0);
  TimePanel.SetCaption("");
  TimebasePanel.SetCaption("");
  Session.Refusal = ConvertRefusal::None;
  Session.Finished = false;
  const std::string input = StreamFileEdit.Text();
  Session.InputPath = input;
  Session.InputHandle = FileOpenRead(input);
  Session.AudioOutHandle = Session.VideoOutHandle = INVALID_HANDLE_VALUE;
  if (Session.InputHandle == INVALID_HANDLE_VALUE) {
    RefusePath("Failed to open input file:", input);
    StatusBox.Add(LastFileErrorText());
    return;
  }
  Session.FileSizeBytes = FileSize(Session.InputHandle);
  Session.FileSizeMiB = static_cast<uint32_t>(Session.FileSizeBytes >> 20);
  Session.ProgressGroups = 0;

  // Everything is checked before any output file is created or emptied.
  const bool separate = SeperateFilesBtn.Checked();
  const std::string video = VideoFileEdit.Text();
  const std::string audio = separate ? AudioFileEdit.Text() : std::string();
  if (!AudioOffsetIsValid() || !IsRecording(input) || !ComputeStartChunk() ||
      !OutputsAreDistinct(input, video, separate ? &audio : nullptr) ||
      (separate && !MayReplace(audio)) || !MayReplace(video)) {
    CloseSessionFiles();
    return;
  }
  // The mode holds for the whole conversion, whatever the buttons say later.
  Session.Mode = separate ? OutputMode::SeparateFiles : OutputMode::SingleFile;
  Session.AudioPath = audio;
  Session.VideoPath = video;
  if ((separate && !CreateOutput(audio, Session.AudioOutHandle)) ||
      !CreateOutput(video, Session.VideoOutHandle)) {
    // The audio file this press created is no output of a conversion that never started.
    const bool audioCreated = Session.AudioOutHandle != INVALID_HANDLE_VALUE;
    CloseSessionFiles();
    if (audioCreated) FileDelete(audio);
    return;
  }

  // A start the file cannot be positioned at lies past its end: there is nothing to read,
  // and reading from where the file stands would convert chunks from before the start.
  const bool positioned = FileSeek(Session.InputHandle, uint64_t{Session.StartChunk} * ChunkSize);

  if (!separate && (!FileWrite(Session.VideoOutHandle, PackHeaderTemplate, PackHeaderSize) ||
                    !FileWrite(Session.VideoOutHandle, SystemHeaderTemplate, SystemHeaderSize))) {
    FileErrorBox("Error writing video file", video);
    CloseSessionFiles();
    return;
  }
  StatusBox.Add("Converting file");
  // The pipeline fills up to the chunk the first tick reads; the timeline sees every chunk.
  Timeline.Reset(!DontSkipCheck.Checked());
  Session.Pipeline.Clear();
  Session.InputExhausted = !positioned;
  Session.ChunkNumber = Session.StartChunk - 1;
  Session.FirstChunkPending = true;
  for (uint32_t i = 0; i + 1 < PipelineChunks; ++i) {
    if (!ReadAhead()) {
      EndConversionOnReadError();
      return;
    }
  }
  LockOptions(true);
  ConvertBtn.SetEnabled(false);
  AbortBtn.SetEnabled(true);
  PauseBtn.SetEnabled(true);
  Timer1.SetEnabled(true);
}

void TForm1::AbortBtnClick(TObject*) {
  if (!AbortBtn.Enabled()) return;
  // What was converted so far goes out before the end code.
  const bool finished = FinishRemux();
  EndConversion(finished);
  const bool separate = Session.Mode == OutputMode::SeparateFiles;
  StatusBox.Add("Aborted: kept what was converted in " +
                (separate ? Session.VideoPath + " and " + Session.AudioPath : Session.VideoPath));
}

void TForm1::FormClose(TObject* Sender, TCloseAction&) { AbortBtnClick(Sender); }

void TForm1::PauseBtnClick(TObject*) {
  const bool running = Timer1.Enabled();
  Timer1.SetEnabled(!running);
  PauseBtn.SetCaption(running ? "Resume" : "Pause");
  StatusBox.Add(running ? "Paused" : "Resumed");
}
