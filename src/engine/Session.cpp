// Convert, Pause, Abort and the window's close: a conversion from the user's side.
#include "engine/ConversionEngine.h"
#include "engine/Programme.h"
#include "mux/AvMuxer.h"
#include "mux/ElementaryStreams.h"
#include "mux/OutputNames.h"
#include "mux/ProgramStream.h"
#include "platform/Application.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

ConversionEngine::ConversionEngine(TForm1& form) : Form(form) {}
ConversionEngine::~ConversionEngine() = default;

bool ConversionEngine::RefuseValue(const std::string& line) {
  Form.StatusBox.Add(line);
  return Refuse(ConvertRefusal::BadValue, line);
}

bool ConversionEngine::RefusePath(const std::string& line, const std::string& path) {
  Form.StatusBox.Add(line);
  Form.StatusBox.Add(path);
  return Refuse(ConvertRefusal::File, line + " " + path, path);
}

// A file that cannot be opened or created: the system's reason follows the path.
bool ConversionEngine::RefuseFile(const std::string& line, const std::string& path,
                                  std::string why) {
  if (why.empty()) why = LastFileErrorText();
  RefusePath(line, path);
  Form.StatusBox.Add(why);
  session_.Outcome.Reason += " (" + why + ")";
  return false;
}

// No output may name the recording, nor the audio file the video file: creating it
// would empty the other.
bool ConversionEngine::OutputsAreDistinct(const std::string& input, const std::string& video,
                                          const std::string* audio) {
  // Standard input and output are the files behind them.
  const std::string in = input == StandardStream ? "/dev/stdin" : input;
  if (SameFile(in, video == StandardStream ? StandardOutputPath : video))
    return RefusePath("Output file is the input file:", video);
  if (audio && SameFile(in, *audio)) return RefusePath("Output file is the input file:", *audio);
  if (audio && SameFile(*audio, video))
    return RefusePath("Audio and video output are the same file:", video);
  return true;
}

// Asks before an existing file is replaced. False when the user cancels. A device or a pipe
// holds nothing to replace.
bool ConversionEngine::MayReplace(const std::string& path) {
  if (!FileExists(path) || !IsRegularFile(path) || !Application ||
      Application->ConfirmReplace(path))
    return true;
  return Refuse(ConvertRefusal::Declined, path + " already exists; not overwritten", path);
}

// The manual audio offset counts audio packets to drop; auto-sync does not use it.
bool ConversionEngine::AudioOffsetIsValid() {
  const ConversionOptions& o = session_.Options;
  int32_t count = 0;
  if (o.AutoSync || TryStrToCount(o.AudioOffset, count)) return true;
  return RefuseValue("Invalid manual audio offset: " + o.AudioOffset +
                     " (Manual audio offset takes a whole number of audio packets, 0 or more)");
}

// Whether the recording's first chunks look like a TiVo recording's. A failed read is
// reported in the "File error" box.
bool ConversionEngine::IsRecording(const std::string& path) {
  TyLayoutDetector detector;
  for (uint32_t i = 0; i < SniffChunks && !detector.Layout(); ++i) {
    bool failed = false;
    if (session_.Input->ReadChunk(i, session_.ScratchChunk, &failed) == 0) {
      if (!failed) break;
      FileErrorBox("Error reading input file", path);
      return Refuse(ConvertRefusal::File, session_.LastFileError, path);
    }
    detector.Add(session_.ScratchChunk);
  }
  if (const auto layout = detector.Layout()) {
    session_.Layout = *layout;
    return true;
  }
  const bool empty = session_.Input->BytesKnown() && session_.Input->Bytes() == 0;
  const std::string why = empty ? std::string("The file is empty.") : UnknownLayoutText;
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
  Form.AudioOffsetEdit.SetEnabled(!locked && !session_.Options.AutoSync);
}

std::unique_ptr<Muxer> ConversionEngine::MakeMuxer(const std::string& video,
                                                   const std::string& audio) {
  MuxerSettings settings;
  settings.Audio = session_.Layout.Ac3 ? AudioCodec::Ac3 : AudioCodec::Mpeg;
  settings.FixedFirstPacket = session_.Options.FixedFirstPacket;
  settings.Error = [this](const std::string& text, const std::string& path) {
    FileErrorBox(text, path);
  };
  settings.Captions = session_.Options.Captions;
  if (session_.Options.Separate)
    return std::make_unique<ElementaryStreamMuxer>(video, audio, settings);
  switch (session_.Options.OutputContainer.value_or(ContainerFor(video))) {
    case Container::Matroska:
      return MakeMatroskaMuxer(video, settings);
    case Container::TransportStream:
      return MakeTransportStreamMuxer(video, settings);
    case Container::ProgramStream:
      break;
  }
  return std::make_unique<ProgramStreamMuxer>(video, settings);
}

void ConversionEngine::Convert(const ConversionOptions& options) {
  Form.StatusBox.Clear();
  // A new conversion starts from nothing shown.
  Form.ProgressLabel.SetCaption("0%");
  Form.ProgressBar1.SetPosition(0);
  Form.TimePanel.SetCaption("");
  Form.TimebasePanel.SetCaption("");
  session_.Outcome = {};
  session_.Options = options;
  session_.Showing.reset();
  session_.Output.reset();
  session_.Captions.reset();
  session_.Remuxer.reset();
  const std::string& input = options.Recording;
  std::string why;
  session_.Input = OpenSource(input, &why);
  if (!session_.Input) {
    RefuseFile("Failed to open input file:", input, why);
    return;
  }
  // A pipe tells its size only at its end: progress is not shown then.
  session_.FileSizeBytes = session_.Input->BytesKnown() ? session_.Input->Bytes() : 0;
  session_.FileSizeMiB = static_cast<uint32_t>(session_.FileSizeBytes >> 20);
  session_.ProgressGroups = 0;

  // Everything is checked before any output file is created or emptied.
  const bool separate = options.Separate;
  const std::string& video = options.Video;
  if (!AudioOffsetIsValid() || !IsRecording(input)) {
    CloseSessionFiles();
    return;
  }
  // AC-3 goes into a file named for it when the name is the one the recording gave.
  if (separate && session_.Layout.Ac3) {
    Form.NameAudioForAc3();
    session_.Options.Audio = Form.AudioFileEdit.Text();
  }
  const std::string audio = separate ? session_.Options.Audio : std::string();
  if (!StandardOutputIsPossible()) {
    CloseSessionFiles();
    return;
  }
  session_.Output = MakeMuxer(ToStdout() ? StandardOutputPath : video, audio);
  // A container with a subtitle track takes the captions; the others leave them beside.
  const std::string captions = options.Captions && !session_.Output->TakesCaptions() && !ToStdout()
                                   ? CaptionsPathFor(input, video, audio)
                                   : "";
  if (!ComputeStartChunk() || !OutputsAreDistinct(input, video, separate ? &audio : nullptr) ||
      (separate && !MayReplace(audio)) || !MayReplace(video) ||
      (!captions.empty() && !MayReplace(captions))) {
    CloseSessionFiles();
    return;
  }
  std::string failed;
  if (!session_.Output->Create(failed)) {
    RefuseFile("Failed to open output file:", failed);
    CloseSessionFiles();
    return;
  }
  if (!captions.empty())
    session_.Captions = std::make_unique<SubRipWriter>(
        captions,
        [this](const std::string& text, const std::string& path) { FileErrorBox(text, path); });
  if (!session_.Output->Begin()) {
    End(ConversionEnd::Stopped, session_.LastFileError, video);
    SettleFailedOutput();
    CloseSessionFiles();
    return;
  }
  Form.StatusBox.Add("Converting file");
  Form.StatusBox.Add(LayoutText(session_.Layout));
  // What could not be read of a wrapped recording, and the programme its description names.
  const ChunkSourceFacts& facts = session_.Input->Facts();
  for (const std::string& note : facts.Notes) Form.StatusBox.Add(note);
  session_.NotesShown = facts.Notes.size();
  session_.Showing = facts.Showing;
  const ProgrammeFacts programme = ProgrammeFrom(facts.Showing, nullptr);
  if (programme.Known()) {
    Form.StatusBox.Add(ProgrammeLine(programme));
    session_.Output->Tags({programme.Title.value_or(""), programme.Episode.value_or(""),
                           programme.Description.value_or(""), programme.Channel.value_or(""),
                           programme.Date.value_or("")});
  }

  RemuxSettings remux;
  remux.Ac3 = session_.Layout.Ac3;
  remux.AutoSync = options.AutoSync;
  // Convert has checked the offset where it is used; auto-sync does not use it.
  int32_t offset = 0;
  remux.AudioDropCount = TryStrToCount(options.AudioOffset, offset) ? offset : 0;
  remux.Captions = options.Captions;
  RemuxReports reports;
  reports.Status = [this](const std::string& line) { Form.StatusBox.Add(line); };
  reports.Cut = [this](const TimelineCut& cut) { Form.StatusBox.Add(CutText(cut)); };
  reports.AudioClock = [this](uint32_t pts) {
    Form.TimebasePanel.SetCaption(IntToHex(pts, 8));
    Form.TimePanel.SetCaption(ClockText(pts));
  };
  session_.Remuxer = std::make_unique<RecordRemuxer>(remux, *session_.Output, session_.Timeline,
                                                     std::move(reports));
  // The pipeline fills up to the chunk the first tick reads; the timeline sees every chunk.
  session_.Timeline.Reset(options.RepairTimeline);
  session_.Pipeline.Clear();
  session_.Reader.Begin(*session_.Input, session_.Layout, session_.StartChunk, session_.Timeline);
  for (uint32_t i = 0; i + 1 < PipelineChunks; ++i) {
    if (!ReadAhead()) {
      EndConversionOnReadError();
      return;
    }
  }
  session_.Outcome.End = ConversionEnd::Running;
  LockOptions(true);
  Form.ConvertBtn.SetEnabled(false);
  Form.AbortBtn.SetEnabled(true);
  Form.PauseBtn.SetEnabled(true);
  Form.Timer1.SetEnabled(true);
}

bool ConversionEngine::ToStdout() const { return session_.Options.Video == StandardStream; }

// Standard output takes one stream, in order: one file of a container written front to back.
bool ConversionEngine::StandardOutputIsPossible() {
  const ConversionOptions& o = session_.Options;
  if (!ToStdout() && !(o.Separate && o.Audio == StandardStream)) return true;
  if (o.Separate)
    return RefuseValue(
        "Separate files cannot go to standard output (-): it takes one stream; name the files");
  if (o.OutputContainer.value_or(Container::ProgramStream) == Container::Matroska)
    return RefuseValue(
        "Matroska cannot go to standard output (-): its index is written where it must seek; "
        "use a program stream or a transport stream, or name the file");
  return true;
}

std::string ConversionEngine::KeptFiles() const {
  const ConversionOptions& o = session_.Options;
  return o.Separate ? o.Video + " and " + o.Audio : o.Video;
}

void ConversionEngine::Abort() {
  if (!Form.AbortBtn.Enabled()) return;
  // What was converted so far goes out before what ends the container.
  const bool finished = FinishRemux();
  const bool written = EndConversion(finished) && finished && WriteCaptions();
  const std::string kept = KeptFiles();
  Form.StatusBox.Add("Aborted: kept what was converted in " + kept);
  if (written) {
    End(ConversionEnd::Aborted, "aborted; kept what was converted in " + kept);
  } else {
    End(ConversionEnd::Stopped, session_.LastFileError, session_.LastFileErrorPath);
    SettleFailedOutput();
  }
}

void ConversionEngine::Pause() {
  const bool running = Form.Timer1.Enabled();
  Form.Timer1.SetEnabled(!running);
  Form.PauseBtn.SetCaption(running ? "Resume" : "Pause");
  Form.StatusBox.Add(running ? "Paused" : "Resumed");
}

void ConversionEngine::CloseSessionFiles() {
  session_.Input.reset();
  session_.Output.reset();
}

void ConversionEngine::FileErrorBox(const std::string& text, const std::string& path) {
  session_.LastFileError = text + ": " + path + " (" + LastFileErrorText() + ")";
  session_.LastFileErrorPath = path;
  if (Application) Application->ReportFileError(session_.LastFileError);
}
