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
// Asks before replacing a file, then creates it. False when the user cancels or the
// file cannot be created (with the two status lines).
bool CreateOutput(const std::string& path, THandle& handle) {
  if (FileExists(path) &&
      Application->MessageBox(path + " already exists.  Overwrite?", "File exists",
                              TMsgButtons::OKCancel) != IDOK)
    return false;
  handle = FileCreateWrite(path);
  if (handle != INVALID_HANDLE_VALUE) return true;
  Form1->StatusBox.Add("Failed to open output file:");
  Form1->StatusBox.Add(path);
  return false;
}

bool RefusePath(const std::string& line, const std::string& path) {
  Form1->StatusBox.Add(line);
  Form1->StatusBox.Add(path);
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
}  // namespace

void TForm1::ConvertBtnClick(TObject*) {
  PrepareStreamHeaders();
  StatusBox.Clear();
  const std::string input = StreamFileEdit.Text();
  Session.InputHandle = FileOpenRead(input);
  Session.AudioOutHandle = Session.VideoOutHandle = INVALID_HANDLE_VALUE;
  if (Session.InputHandle == INVALID_HANDLE_VALUE) {
    StatusBox.Add("Failed to open input file:");
    StatusBox.Add(input);
    return;
  }
  Session.FileSizeBytes = FileSize(Session.InputHandle);
  Session.FileSizeMiB = static_cast<uint32_t>(Session.FileSizeBytes >> 20);
  Session.ProgressGroups = 0;
  ProgressBar1.SetPosition(0);

  // The mode holds for the whole conversion, whatever the buttons say later.
  const bool separate = SeperateFilesBtn.Checked();
  Session.Mode = separate ? OutputMode::SeparateFiles : OutputMode::SingleFile;
  const std::string video = VideoFileEdit.Text();
  const std::string audio = separate ? AudioFileEdit.Text() : std::string();
  if (!OutputsAreDistinct(input, video, separate ? &audio : nullptr) ||
      (separate && !CreateOutput(audio, Session.AudioOutHandle)) ||
      !CreateOutput(video, Session.VideoOutHandle)) {
    CloseSessionFiles();
    return;
  }

  bool started = false;
  try {
    started = ComputeStartChunk();
  } catch (...) {
    CloseSessionFiles();
    throw;
  }
  if (!started) {
    CloseSessionFiles();
    return;
  }
  // A start the file cannot be positioned at lies past its end: there is nothing to read,
  // and reading from where the file stands would convert chunks from before the start.
  const bool positioned = FileSeek(Session.InputHandle, uint64_t{Session.StartChunk} * ChunkSize);

  if (!separate && (!FileWrite(Session.VideoOutHandle, PackHeaderTemplate, PackHeaderSize) ||
                    !FileWrite(Session.VideoOutHandle, SystemHeaderTemplate, SystemHeaderSize))) {
    FileErrorBox("Error writing video file");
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
}

void TForm1::FormClose(TObject* Sender, TCloseAction&) { AbortBtnClick(Sender); }

void TForm1::PauseBtnClick(TObject*) {
  const bool running = Timer1.Enabled();
  Timer1.SetEnabled(!running);
  PauseBtn.SetCaption(running ? "Resume" : "Pause");
}
