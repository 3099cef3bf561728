// Convert, Pause, Abort and the window's close: a conversion from the user's side.
#include <algorithm>

#include "engine/ConversionEngine.h"
#include "engine/Programme.h"
#include "mux/CaptionsInVideo.h"
#include "mux/Containers.h"
#include "mux/ElementaryStreams.h"
#include "mux/OutputNames.h"
#include "platform/Application.h"
#include "platform/Language.h"
#include "platform/Text.h"

namespace {
// The facts in a container's terms: a series and its episode, or a film that stands alone.
MuxTags TagsOf(const ProgrammeFacts& p) {
  MuxTags tags;
  tags.Movie = p.IsEpisode == false && !p.Episode;
  if (tags.Movie) {
    tags.Title = p.Title.value_or("");
  } else {
    tags.Collection = (p.Show ? p.Show : p.Title).value_or("");
    tags.Title = p.Episode.value_or("");
  }
  tags.Season = p.Season.value_or("");
  tags.PartNumber = p.EpisodeNumber.value_or("");
  tags.Released = p.AirDate ? *p.AirDate : p.Year.value_or("");
  tags.Recorded = p.Date.value_or("");
  tags.Description = p.Description.value_or("");
  tags.Channel = p.Channel.value_or("");
  tags.Rating = p.Rating.value_or("");
  tags.Genres = p.Genres;
  tags.Actors = p.Actors;
  tags.Directors = p.Directors;
  return tags;
}
}  // namespace

ConversionEngine::ConversionEngine(ConversionEvents& events) : events_(events) {}
ConversionEngine::~ConversionEngine() = default;

bool ConversionEngine::RefuseValue(const std::string& line) {
  events_.Status(line);
  return Refuse(ConvertRefusal::BadValue, line);
}

bool ConversionEngine::RefusePath(const std::string& line, const std::string& path) {
  events_.Status(line);
  events_.Status(path);
  return Refuse(ConvertRefusal::File, line + " " + path, path);
}

// A file that cannot be opened or created: the system's reason follows the path.
bool ConversionEngine::RefuseFile(const std::string& line, const std::string& path,
                                  std::string why) {
  if (why.empty()) why = LastFileErrorText();
  RefusePath(line, path);
  events_.Status(why);
  session_.Outcome.Reason += " (" + why + ")";
  return false;
}

// No output may name the recording, nor the audio file the video file: creating it
// would empty the other. Such a name is a value the fields do not take, refused as the others are.
bool ConversionEngine::OutputsAreDistinct(const std::string& input, const std::string& video,
                                          const std::string* audio) {
  const auto refuse = [this](const std::string& line, const std::string& path) {
    events_.Status(line);
    events_.Status(path);
    return Refuse(ConvertRefusal::BadValue, line + " " + path, path);
  };
  // Standard input and output are the files behind them.
  const std::string in = input == StandardStream ? "/dev/stdin" : input;
  if (SameFile(in, video == StandardStream ? StandardOutputPath : video))
    return refuse("Output file is the input file:", video);
  if (audio && SameFile(in, *audio)) return refuse("Output file is the input file:", *audio);
  if (audio && SameFile(*audio, video))
    return refuse("Audio and video output are the same file:", video);
  return true;
}

// Asks before an existing file is replaced. False when the user cancels. A device or a pipe
// holds nothing to replace.
bool ConversionEngine::MayReplace(const std::string& path) {
  if (!FileExists(path) || !IsRegularFile(path)) return true;
  if (!Application || Application->ConfirmReplace(path)) {
    session_.Replaceable.insert(path);
    return true;
  }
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
  events_.Status("Not a TiVo recording: " + path);
  events_.Status(why);
  return Refuse(ConvertRefusal::NotARecording, "Not a TiVo recording: " + path + ". " + why, path);
}

std::unique_ptr<Output> ConversionEngine::MakeMuxer(const std::string& video,
                                                    const std::string& audio) {
  MuxerSettings settings;
  settings.FixedFirstPacket = session_.Options.FixedFirstPacket;
  settings.Error = [this](const std::string& text, const std::string& path) {
    FileErrorBox(text, path);
  };
  if (session_.Options.Separate)
    return std::make_unique<ElementaryStreamMuxer>(video, audio, settings);
  return KindOf(session_.Options.OutputContainer.value_or(ContainerFor(video)))
      .Make(video, settings);
}

void ConversionEngine::Convert(const ConversionOptions& options) {
  if (running_) return;
  // A new conversion starts from nothing shown.
  events_.Started();
  session_.Outcome = {};
  session_.Options = options;
  session_.Replaceable.clear();
  session_.Showing.reset();
  session_.ProgrammeAhead = false;
  session_.SidecarLost.clear();
  // Nothing of the conversion before is open: its outputs and the pointers into them go.
  CloseSessionFiles();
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
  if (separate && session_.Layout.Ac3 && options.AudioFollows) {
    const std::string mpeg = AudioExtension(AudioCodec::Mpeg);
    std::string& name = session_.Options.Audio;
    if (name.size() >= mpeg.size() &&
        name.compare(name.size() - mpeg.size(), mpeg.size(), mpeg) == 0) {
      name = name.substr(0, name.size() - mpeg.size()) + AudioExtension(AudioCodec::Ac3);
      events_.AudioRenamed(name);
    }
  }
  const std::string audio = separate ? session_.Options.Audio : std::string();
  if (!StandardOutputIsPossible()) {
    CloseSessionFiles();
    return;
  }
  // A container with a subtitle track takes the captions; the others leave them beside.
  const bool cuesInside =
      !separate && KindOf(options.OutputContainer.value_or(ContainerFor(video))).CuesInside;
  session_.CaptionsGo = WhereCaptionsGo(options.Captions, cuesInside);
  std::unique_ptr<Output> muxer = MakeMuxer(ToStdout() ? StandardOutputPath : video, audio);
  if (session_.CaptionsGo.Video) {
    auto inVideo = std::make_unique<CaptionsInVideo>(std::move(muxer));
    session_.InVideo = inVideo.get();
    muxer = std::move(inVideo);
  }
  session_.Output = std::make_unique<OutputList>(std::move(muxer));
  const std::string captions = session_.CaptionsGo.Beside && !cuesInside && !ToStdout()
                                   ? CaptionsPathFor(input, video, audio)
                                   : "";
  const std::vector<std::string> sidecars = SidecarPaths();
  if (!ComputeStartChunk() || !ComputeStopPoint() ||
      !OutputsAreDistinct(input, video, separate ? &audio : nullptr) ||
      (separate && !MayReplace(audio)) || !MayReplace(video) ||
      (!captions.empty() && !MayReplace(captions)) || !SidecarsMayBeWritten(sidecars)) {
    CloseSessionFiles();
    return;
  }
  // A naming template's folders are made as the outputs need them.
  if (options.MakeFolders)
    for (OutputFile* file : session_.Output->Files()) MakeFolderFor(file->Name());
  std::string failed;
  OutputStreams streams;
  streams.Audio = session_.Layout.Ac3 ? AudioCodec::Ac3 : AudioCodec::Mpeg;
  streams.Captions = session_.CaptionsGo.Beside;
  streams.Language = options.Language.empty() ? LocaleLanguage() : options.Language;
  const bool opened = session_.Output->Open(streams, failed);
  if (!opened && !failed.empty()) {
    RefuseFile("Failed to open output file:", failed);
    CloseSessionFiles();
    return;
  }
  if (!captions.empty()) {
    // The cues are timed from where the main output's players count its time.
    auto writer = std::make_unique<SubRipWriter>(
        captions,
        [this](const std::string& text, const std::string& path) { FileErrorBox(text, path); },
        [this] { return session_.Output->StartTime(); });
    session_.Captions = writer.get();
    session_.Output->Add(std::move(writer));
  }
  AddSidecars(sidecars);
  if (!opened) {
    End(ConversionEnd::Stopped, session_.LastFileError, video);
    SettleFailedOutput();
    CloseSessionFiles();
    return;
  }
  events_.Status("Converting file");
  events_.Status(LayoutText(session_.Layout));
  // What could not be read of a wrapped recording, and the programme its description names.
  const ChunkSourceFacts& facts = session_.Input->Facts();
  for (const std::string& note : facts.Notes) Note(note);
  session_.NotesShown = facts.Notes.size();
  session_.Showing = facts.Showing;
  // A recording whose description names no programme: the broadcast may, in its first minute.
  XdsDecoder ahead;
  session_.ProgrammeAhead =
      (!facts.Showing || !facts.Showing->Title) && ReadXdsAhead(*session_.Input, ahead);
  const ProgrammeFacts programme = ProgrammeFrom(facts.Showing, &ahead);
  if (programme.Known()) {
    events_.Status(ProgrammeLine(programme));
    session_.Output->Write(TagsOf(programme));
  }

  RemuxSettings remux;
  remux.Ac3 = session_.Layout.Ac3;
  remux.AutoSync = options.AutoSync;
  // Convert has checked the offset where it is used; auto-sync does not use it.
  int32_t offset = 0;
  remux.AudioDropCount = TryStrToCount(options.AudioOffset, offset) ? offset : 0;
  remux.Captions = session_.CaptionsGo.Any();
  remux.StopAfter = session_.StopAfter;
  remux.StopChunk = session_.StopChunk;
  RemuxReports reports;
  reports.Status = [this](const std::string& line) { Note(line); };
  reports.Cut = [this](const TimelineCut& cut) {
    ++session_.Outcome.Cuts;
    events_.Status(CutText(cut));
  };
  reports.AudioClock = [this](uint32_t pts) { events_.Clock(pts); };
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
  running_ = true;
  paused_ = false;
  events_.Running(true);
}

bool ConversionEngine::ToStdout() const { return session_.Options.Video == StandardStream; }

// Standard output takes one stream, in order: one file of a container written front to back.
bool ConversionEngine::StandardOutputIsPossible() {
  const ConversionOptions& o = session_.Options;
  if (!ToStdout() && !(o.Separate && o.Audio == StandardStream)) return true;
  if (o.Separate)
    return RefuseValue(
        "Separate files cannot go to standard output (-): it takes one stream; name the files");
  const ContainerKind& kind = KindOf(o.OutputContainer.value_or(DefaultContainer));
  if (kind.NoPipe)
    return RefuseValue(std::string(kind.ShortLabel) +
                       " cannot go to standard output (-): " + kind.NoPipe);
  return true;
}

std::string ConversionEngine::KeptFiles() const {
  const ConversionOptions& o = session_.Options;
  return o.Separate ? o.Video + " and " + o.Audio : o.Video;
}

void ConversionEngine::Abort() {
  if (!running_) return;
  // What was converted so far goes out before what ends the container.
  const bool finished = FinishRemux();
  const bool keep = session_.Options.KeepUnfinished;
  const bool written =
      EndConversion(finished) && finished && (!keep || (WriteCaptions() && WriteSidecars()));
  const std::string kept = KeptFiles();
  if (written && !keep) {
    // In a batch or a queue an aborted output is unfinished: it goes.
    const std::string removed = DiscardOutputs();
    events_.Status("Aborted: removed the unfinished output " + removed);
    End(ConversionEnd::Aborted, "aborted; removed the unfinished output " + removed);
    return;
  }
  events_.Status("Aborted: kept what was converted in " + kept);
  if (written && CommitOutputs()) {
    End(ConversionEnd::Aborted, "aborted; kept what was converted in " + kept);
  } else if (written) {
    End(ConversionEnd::Stopped, session_.LastFileError, session_.LastFileErrorPath);
  } else {
    End(ConversionEnd::Stopped, session_.LastFileError, session_.LastFileErrorPath);
    SettleFailedOutput();
  }
}

void ConversionEngine::Pause() {
  if (!running_) return;
  paused_ = !paused_;
  events_.Paused(paused_);
  events_.Status(paused_ ? "Paused" : "Resumed");
}

void ConversionEngine::Note(const std::string& line) {
  std::vector<std::string>& notes = session_.Outcome.Notes;
  if (std::find(notes.begin(), notes.end(), line) == notes.end()) notes.push_back(line);
  events_.Status(line);
}

void ConversionEngine::CloseSessionFiles() {
  session_.Input.reset();
  session_.Remuxer.reset();
  session_.Output.reset();
  session_.Captions = nullptr;
  session_.InVideo = nullptr;
  session_.Sidecars.clear();
  session_.Thumbnail = nullptr;
}

void ConversionEngine::FileErrorBox(const std::string& text, const std::string& path) {
  session_.LastFileError = text + ": " + path + " (" + LastFileErrorText() + ")";
  session_.LastFileErrorPath = path;
  if (Application) Application->ReportFileError(session_.LastFileError);
}
