#include "engine/Pump.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/ConversionEngine.h"
#include "engine/Programme.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

bool ConversionEngine::ReadAhead() { return session_.Reader.ReadAhead(session_.Pipeline); }

uint64_t ConversionEngine::BytesRead() const {
  return (uint64_t{session_.Reader.ChunkNumber()} + 1) * ChunkSize;
}

bool ConversionEngine::FinishRemux() {
  return !session_.Remuxer || session_.Remuxer->Finish(session_.Pipeline);
}

bool ConversionEngine::EndConversion(bool complete) {
  Form.Timer1.SetEnabled(false);
  Form.ConvertBtn.SetEnabled(true);
  Form.AbortBtn.SetEnabled(false);
  Form.PauseBtn.SetCaption("Pause");
  Form.PauseBtn.SetEnabled(false);
  const bool written =
      !session_.Output || session_.Output->Finish(complete ? MuxEnd::Complete : MuxEnd::Broken);
  session_.Input.reset();
  LockOptions(false);
  return written;
}

void ConversionEngine::ReportStop(const std::string& reason) {
  End(ConversionEnd::Stopped, reason, session_.LastFileErrorPath);
  Form.StatusBox.Add("Conversion stopped: " + reason);
  SettleFailedOutput();
}

// A write that failed (a full disk) ends the conversion where it stands: what reached the
// files plays up to there and stays; a file that holds nothing goes. The log says which.
void ConversionEngine::SettleFailedOutput() {
  if (!session_.Output || session_.LastFileErrorPath.empty()) return;
  const std::vector<std::string> files = session_.Output->Files();
  if (std::find(files.begin(), files.end(), session_.LastFileErrorPath) == files.end()) return;
  std::string kept, removed;
  for (const std::string& file : files) {
    if (!IsRegularFile(file)) continue;
    std::string& list = FileSizeAt(file) > 0 ? kept : removed;
    list += (list.empty() ? "" : " and ") + file;
    if (&list == &removed) FileDelete(file);
  }
  if (!kept.empty()) Form.StatusBox.Add("Kept what was written before the failure in " + kept);
  if (!removed.empty()) Form.StatusBox.Add("Removed the empty output " + removed);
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
    const uint64_t bytes = FileSizeAt(path);
    char size[32];
    if (bytes < 10'000'000)
      std::snprintf(size, sizeof size, "%llu kB", static_cast<unsigned long long>(bytes / 1000));
    else
      std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return path + " (" + size + ")";
  };
  const ConversionOptions& o = session_.Options;
  std::string files = ToStdout() ? std::string("standard output") : sized(o.Video);
  if (o.Separate) files += " and " + sized(o.Audio);
  return "Wrote " + files + ", " + DurationText(session_.Remuxer->PicturesDuration()) +
         " of pictures";
}

bool ConversionEngine::WriteCaptions() {
  if (!session_.Remuxer || !session_.Options.Captions) return true;
  // The broadcast names the programme where the recording's description did not.
  const std::optional<ShowingFacts>& showing = session_.Showing;
  if ((!showing || !showing->Title) && session_.Remuxer->Xds().ProgrammeName())
    Form.StatusBox.Add(ProgrammeLine(ProgrammeFrom(showing, &session_.Remuxer->Xds())));
  if (ToStdout() && !session_.Remuxer->FinishCaptions().empty())
    Form.StatusBox.Add(
        "Captions: not written: the output goes to standard output, with no file beside it for "
        "them");
  if (!session_.Captions) return true;
  // Players count a file's time from its smallest timestamp, not from the clock's zero.
  const uint32_t start = session_.Output->StartTime().value_or(0);
  const auto fromStart = [start](uint32_t ticks) {
    const auto step = static_cast<int32_t>(ticks - start);
    return step > 0 ? static_cast<uint32_t>(step) : 0u;
  };
  for (CaptionCue cue : session_.Remuxer->FinishCaptions()) {
    cue.Start = fromStart(cue.Start);
    cue.End = fromStart(cue.End);
    session_.Captions->Cue(cue);
  }
  size_t cues = 0;
  if (!session_.Captions->Write(cues)) return false;
  if (cues > 0)
    Form.StatusBox.Add("Captions: " + std::to_string(cues) + " cues written to " +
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
  const int64_t p =
      ProgressPercent(session_.StartChunk / 8 + session_.ProgressGroups, session_.FileSizeMiB,
                      session_.FileSizeBytes, microsoftProgress_);
  Form.ProgressLabel.SetCaption(IntToStr(p) + "%");
  Form.ProgressBar1.SetPosition(p);
}

void ConversionEngine::Tick() {
  if (!ReadAhead()) {
    // A failed read is no end of the recording: the rest of it was never seen.
    EndConversionOnReadError();
    return;
  }
  ChunkPipeline& pipeline = session_.Pipeline;
  if (pipeline.Count > 0) {
    session_.Timeline.Decide(pipeline.NumberAt(0), [this](const UntimedStretch& stretch) {
      ReportUntimed(stretch, [this](const std::string& line) { Form.StatusBox.Add(line); });
    });
    const RemuxResult result = session_.Remuxer->RemuxChunk(pipeline, session_.Reader.Exhausted());
    pipeline.Pop();
    if (result == RemuxResult::Stop) {
      EndConversion(false);
      ReportStop(session_.LastFileError);
      ShowProgress();
      return;
    }
  }
  if (pipeline.Count == 0 && session_.Reader.Missing()) {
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
  if (pipeline.Count == 0 && session_.Reader.Exhausted()) {
    // Everything read is converted: the open group goes out before what ends the container.
    const bool finished = FinishRemux();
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
      Form.StatusBox.Add(line);
      End(ConversionEnd::NothingConverted, line);
      return;
    }
    if (!WriteCaptions()) {
      ReportStop(session_.LastFileError);
      return;
    }
    Form.ProgressLabel.SetCaption("100%");
    Form.ProgressBar1.SetPosition(100);
    End(ConversionEnd::Done);
    Form.StatusBox.Add("Done.");
    Form.StatusBox.Add(OutputSummary());
    return;
  }
  ShowProgress();
}
