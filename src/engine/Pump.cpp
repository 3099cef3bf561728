#include "engine/Pump.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/ConversionEngine.h"
#include "engine/Programme.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Text.h"

bool ConversionEngine::ReadAhead() { return session_.Reader.ReadAhead(session_.Pipeline); }

uint64_t ConversionEngine::RecordingBytes() const {
  const std::optional<uint32_t>& stop = session_.StopChunk;
  if (stop && uint64_t{*stop} * ChunkSize < session_.FileSizeBytes)
    return uint64_t{*stop} * ChunkSize;
  return session_.FileSizeBytes;
}

uint64_t ConversionEngine::BytesRead() const {
  return (uint64_t{session_.Reader.ChunkNumber()} + 1) * ChunkSize;
}

bool ConversionEngine::FinishRemux(bool atStop) {
  return !session_.Remuxer || session_.Remuxer->Finish(session_.Pipeline, atStop);
}

bool ConversionEngine::EndConversion(bool complete) {
  const bool wasRunning = running_;
  running_ = paused_ = false;
  const bool written =
      !session_.Output || session_.Output->Close(complete ? MuxEnd::Complete : MuxEnd::Broken);
  session_.Input.reset();
  if (wasRunning) events_.Running(false);
  return written;
}

void ConversionEngine::ReportStop(const std::string& reason) {
  End(ConversionEnd::Stopped, reason, session_.LastFileErrorPath);
  events_.Stopped(reason);
  SettleFailedOutput();
}

// A conversion that stops on the way. Alone, it keeps what it converted under the outputs'
// names: after a failed write (a full disk) what reached the files plays up to there and stays,
// and a file that holds nothing goes; the log says which. In a batch or a queue nothing
// unfinished takes an output's name.
void ConversionEngine::SettleFailedOutput() {
  if (!session_.Output) return;
  if (!session_.Options.KeepUnfinished) {
    RemoveUnfinished();
    return;
  }
  const std::vector<OutputFile*> files = session_.Output->Main().Files();
  if (std::none_of(files.begin(), files.end(), [this](const OutputFile* file) {
        return file->Name() == session_.LastFileErrorPath;
      })) {
    CommitOutputs();
    return;
  }
  std::string kept, removed;
  for (OutputFile* file : files) {
    if (!file->Created() || !IsRegularFile(file->Path())) continue;
    std::string& list = FileSizeAt(file->Path()) > 0 ? kept : removed;
    list += (list.empty() ? "" : " and ") + file->Name();
    if (&list == &removed) file->Discard();
  }
  if (session_.Captions) session_.Captions->File().Discard();
  if (!kept.empty() && CommitOutputs())
    events_.Status("Kept what was written before the failure in " + kept);
  if (!removed.empty()) events_.Status("Removed the empty output " + removed);
}

std::vector<OutputFile*> ConversionEngine::WrittenFiles() {
  if (!session_.Output) return {};
  return session_.Output->Files();
}

bool ConversionEngine::CommitOutputs() {
  if (!session_.Output) return true;
  // No cues, no picture: a file beside the output that the user let the conversion replace
  // belongs to no output of it.
  const std::vector<OutputFile*> mainFiles = session_.Output->Main().Files();
  const auto beside = [&mainFiles](const OutputFile* file) {
    return std::find(mainFiles.begin(), mainFiles.end(), file) == mainFiles.end();
  };
  for (OutputFile* file : WrittenFiles())
    if (beside(file) && !file->Created() && session_.Replaceable.count(file->Name()))
      FileDelete(file->Name());
  bool named = true;
  for (OutputFile* file : WrittenFiles()) {
    const bool replace = session_.Replaceable.count(file->Name()) > 0;
    if (file->Commit(replace)) continue;
    // A file of that name appeared while the conversion ran: it is asked about like any other.
    const bool appeared = !replace && FileExists(file->Name()) && IsRegularFile(file->Name());
    if (appeared && Application && Application->ConfirmReplace(file->Name()) && file->Commit(true))
      continue;
    if (appeared) SetLastFileError(EEXIST);
    FileErrorBox(
        appeared ? "Not overwritten, as it appeared while converting" : "Error naming output file",
        file->Name());
    named = false;
    if (beside(file)) {
      // The video is whole without its captions or a sidecar: it keeps its name; no file is
      // left beside it.
      if (!session_.Captions || file != &session_.Captions->File())
        session_.SidecarLost = file->Name();
      file->Discard();
      if (session_.Output->Main().Files().front()->Committed()) events_.Status(CaptionsLostText());
    } else if (session_.Options.KeepUnfinished) {
      events_.Status("Kept this conversion's output in " + file->Path() +
                     (appeared ? ": " + file->Name() + " exists and was not replaced" : ""));
    }
  }
  if (!named && !session_.Options.KeepUnfinished) RemoveUnfinished();
  return named;
}

std::string ConversionEngine::CaptionsLostText() const {
  return "The video is complete and kept in " + KeptFiles() + "; " +
         (session_.SidecarLost.empty() ? std::string("its captions were")
                                       : session_.SidecarLost + " was") +
         " not written";
}

std::string ConversionEngine::DiscardOutputs() {
  std::string removed;
  for (OutputFile* file : WrittenFiles()) {
    if (!file->Created() || file->Committed()) continue;
    file->Discard();
    removed += (removed.empty() ? "" : " and ") + file->Name();
  }
  return removed;
}

void ConversionEngine::RemoveUnfinished() {
  const std::string removed = DiscardOutputs();
  if (!removed.empty())
    events_.Status("Removed the unfinished output " + removed + ": the conversion did not finish");
}

void ConversionEngine::End(ConversionEnd end, const std::string& reason, const std::string& file) {
  session_.Outcome.End = end;
  session_.Outcome.Reason = reason;
  session_.Outcome.File = file;
}

bool ConversionEngine::Refuse(ConvertRefusal why, const std::string& reason,
                              const std::string& file) {
  End(ConversionEnd::Refused, reason, file);
  session_.Outcome.Refusal = why;
  return false;
}

void ConversionEngine::EndConversionOnReadError() {
  // The conversion is over before the box opens, so no tick runs while it is shown. What
  // the remuxer holds is converted and goes out first.
  const bool finished = FinishRemux();
  EndConversion(finished);
  FileErrorBox("Error reading input file", session_.Options.Recording);
  ReportStop(session_.LastFileError);
}

std::string ConversionEngine::OutputSummary() {
  auto sized = [](const std::string& path) {
    return path + " (" + SizeText(FileSizeAt(path)) + ")";
  };
  const ConversionOptions& o = session_.Options;
  std::string files = ToStdout() ? std::string("standard output") : sized(o.Video);
  if (o.Separate) files += " and " + sized(o.Audio);
  files += SidecarsWritten();
  return "Wrote " + files + ", " + DurationText(session_.Remuxer->PicturesDuration()) +
         " of pictures";
}

bool ConversionEngine::WriteCaptions() {
  const CaptionsWhere& where = session_.CaptionsGo;
  if (!session_.Remuxer || !where.Any()) return true;
  // The broadcast names the programme where the recording's description did not.
  const std::optional<ShowingFacts>& showing = session_.Showing;
  if ((!showing || !showing->Title) && !session_.ProgrammeAhead &&
      session_.Remuxer->Xds().ProgrammeName())
    events_.Status(ProgrammeLine(ProgrammeFrom(showing, &session_.Remuxer->Xds())));
  size_t cues = 0;
  SubRipText(session_.Remuxer->FinishCaptions(), &cues);
  // Pairs that show nothing (a channel's padding) are carried too, but no captions are told.
  const bool inVideo = session_.InVideo && session_.InVideo->PicturesWithCaptions() > 0;
  if (inVideo && cues > 0) events_.Status("Captions: inside the video");
  if (!where.Beside) return true;
  if (where.Track) {
    if (cues > 0) events_.Status("Captions: " + std::to_string(cues) + " cues in track CC1");
    return true;
  }
  if (ToStdout() && !inVideo && !session_.Remuxer->FinishCaptions().empty())
    events_.Status(
        "Captions: not written: the output goes to standard output, with no file beside it for "
        "them");
  if (!session_.Captions) return true;
  // The captions file beside the output has taken every cue; it is written as it closes.
  if (!session_.Captions->Close(MuxEnd::Complete)) return false;
  if (const size_t written = session_.Captions->Written(); written > 0)
    events_.Status("Captions: " + std::to_string(written) + " cues written to " +
                   session_.Captions->Path());
  return true;
}

int64_t ProgressPercent(uint32_t numerator, uint32_t fileSizeMiB, uint64_t fileSizeBytes,
                        bool microsoftStyle) {
  // A recording under 1 MiB is measured in bytes, and never shows more than all of it.
  const bool tiny = fileSizeMiB == 0;
  const double f = tiny ? static_cast<double>(numerator) * (1 << 20) /
                              static_cast<double>(fileSizeBytes ? fileSizeBytes : 1)
                        : static_cast<double>(numerator) / fileSizeMiB;
  int64_t p;
  if (microsoftStyle) {
    p = static_cast<int64_t>(f * 1000);
    if (p > 990)
      p = 100;
    else if (p > 99)
      p = 99;
  } else {
    p = static_cast<int64_t>(f * 100);
  }
  return tiny && p > 100 ? 100 : p;
}

void ConversionEngine::ShowProgress() {
  if (session_.FileSizeBytes == 0) return;  // a pipe's size is not known before its end
  ++pump_.TickCount;
  if (pump_.TickCount < ProgressPeriod) return;
  pump_.TickCount = 0;
  ++session_.ProgressGroups;
  // A stop inside the recording is where the bar is full.
  const uint64_t bytes = RecordingBytes();
  const int64_t p = ProgressPercent(session_.StartChunk / 8 + session_.ProgressGroups,
                                    static_cast<uint32_t>(bytes >> 20), bytes, microsoftProgress_);
  events_.Progress(std::min<int64_t>(p, 100));
}

void ConversionEngine::Tick() {
  ChunkPipeline& pipeline = session_.Pipeline;
  // The chunk a stop names is not converted: it and those read after it are the look-ahead that
  // tells whether the last picture is whole.
  bool atStop =
      session_.StopChunk && pipeline.Count > 0 && pipeline.NumberAt(0) >= *session_.StopChunk;
  if (!atStop && !ReadAhead()) {
    // A failed read is no end of the recording: the rest of it was never seen.
    EndConversionOnReadError();
    return;
  }
  const std::vector<std::string>& notes = session_.Input->Facts().Notes;
  for (; session_.NotesShown < notes.size(); ++session_.NotesShown)
    Note(notes[session_.NotesShown]);
  if (pipeline.Count > 0 && !atStop) {
    session_.Timeline.Decide(pipeline.NumberAt(0), [this](const UntimedStretch& stretch) {
      session_.Outcome.UntimedChunks.insert(stretch.Chunk);
      ReportUntimed(stretch, [this](const std::string& line) { events_.Status(line); });
    });
    const RemuxResult result = session_.Remuxer->RemuxChunk(pipeline, session_.Reader.Exhausted());
    pipeline.Pop();
    atStop = result == RemuxResult::End;
    if (result == RemuxResult::Stop) {
      EndConversion(false);
      ReportStop(session_.LastFileError);
      ShowProgress();
      return;
    }
  }
  if (!atStop && pipeline.Count == 0 && session_.Reader.Missing()) {
    // The recording lost its end while it converted: what was read goes out, but the
    // conversion did not reach the end of the recording.
    const bool finished = FinishRemux();
    const bool written = EndConversion(finished);
    ReportStop(written && finished
                   ? "the recording became shorter while it was converted: its chunks from #" +
                         IntToHex(*session_.Reader.Missing(), 8) + " on are gone"
                   : session_.LastFileError);
    return;
  }
  if (atStop || (pipeline.Count == 0 && session_.Reader.Exhausted())) {
    // Everything read up to the end or the stop is converted: the open group goes out before
    // what ends the container.
    const bool finished = FinishRemux(atStop);
    if (!EndConversion(finished) || !finished) {
      ReportStop(session_.LastFileError);
      return;
    }
    if (!session_.Remuxer->VideoStarted() || !session_.Remuxer->Started()) {
      // Headers alone are no output: the files go, and the conversion has failed.
      session_.Output->Remove();
      const std::string line =
          "Nothing converted: the recording holds no start of video from the start position on; "
          "no output was kept";
      events_.Status(line);
      End(ConversionEnd::NothingConverted, line);
      return;
    }
    if (!WriteCaptions() || !WriteSidecars()) {
      // The video is whole: it keeps its name, and only the captions or a sidecar are missing.
      End(ConversionEnd::Stopped, session_.LastFileError, session_.LastFileErrorPath);
      if (CommitOutputs()) events_.Status(CaptionsLostText());
      return;
    }
    if (!CommitOutputs()) {
      End(ConversionEnd::Stopped, session_.LastFileError, session_.LastFileErrorPath);
      return;
    }
    events_.Progress(100);
    End(ConversionEnd::Done);
    events_.Status("Done.");
    session_.Outcome.Summary = OutputSummary();
    events_.Status(session_.Outcome.Summary);
    return;
  }
  ShowProgress();
}
