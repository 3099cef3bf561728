#include "engine/Pump.h"

#include <cstdio>
#include <utility>

#include "engine/ConversionEngine.h"
#include "engine/ConversionSession.h"
#include "engine/Remux.h"
#include "engine/RemuxState.h"
#include "engine/Timeline.h"
#include "mpeg/PsHeaders.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

bool ConversionEngine::EndConversion(bool writeEndCode) {
  Form.Timer1.SetEnabled(false);
  Form.ConvertBtn.SetEnabled(true);
  Form.AbortBtn.SetEnabled(false);
  Form.PauseBtn.SetCaption("Pause");
  Form.PauseBtn.SetEnabled(false);
  bool written = FlushOutput();
  if (written && writeEndCode && Session.Mode == OutputMode::SingleFile &&
      !FileWrite(Session.VideoOutHandle, ProgramEndCode, ProgramEndCodeSize)) {
    FileErrorBox("Error writing video file", Session.VideoPath);
    written = false;
  }
  CloseSessionFiles();
  UnlockOptions();
  return written;
}

void ConversionEngine::ReportStop(const std::string& reason) {
  End(ConversionEnd::Stopped, reason, Session.LastFileErrorPath);
  Form.StatusBox.Add("Conversion stopped: " + reason);
}

void ConversionEngine::End(ConversionEnd end, const std::string& reason, const std::string& file) {
  Session.Outcome.End = end;
  Session.Outcome.Reason = reason;
  Session.Outcome.File = file;
}

bool ConversionEngine::Refuse(ConvertRefusal why, const std::string& reason,
                              const std::string& file) {
  End(ConversionEnd::Refused, reason, file);
  Session.Outcome.Refusal = why;
  return false;
}

void ConversionEngine::EndConversionOnReadError() {
  // The conversion is over before the box opens, so no tick runs while it is shown. What
  // the remuxer holds is converted and goes out first.
  const bool finished = FinishRemux();
  EndConversion(finished);
  FileErrorBox("Error reading input file", Session.InputPath);
  ReportStop(Session.LastFileError);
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
  std::string files = sized(Session.VideoPath);
  if (Session.Mode == OutputMode::SeparateFiles) files += " and " + sized(Session.AudioPath);
  return "Wrote " + files + ", " + ClockText(Remux.VideoSpan) + " of pictures";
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
  ++Pump.TickCount;
  if (Pump.TickCount < ProgressPeriod) return;
  Pump.TickCount = 0;
  ++Session.ProgressGroups;
  const int64_t p =
      ProgressPercent(Session.StartChunk / 8 + Session.ProgressGroups, Session.FileSizeMiB,
                      Session.FileSizeBytes, Form.MSProgCheck.Checked());
  Form.ProgressLabel.SetCaption(IntToStr(p) + "%");
  Form.ProgressBar1.SetPosition(p);
}

void ConversionEngine::Tick() {
  if (!ReadAhead()) {
    // A failed read is no end of the recording: the rest of it was never seen.
    EndConversionOnReadError();
    return;
  }
  ChunkPipeline& pipeline = Session.Pipeline;
  if (pipeline.Count > 0) {
    Timeline.Decide(pipeline.NumberAt(0),
                    [this](const std::string& line) { Form.StatusBox.Add(line); });
    const RemuxResult result = RemuxChunk();
    pipeline.Pop();
    if (result == RemuxResult::Stop) {
      EndConversion(false);
      ReportStop(Session.LastFileError);
      ShowProgress();
      return;
    }
  }
  if (pipeline.Count == 0 && Session.InputExhausted) {
    // Everything read is converted: the open group goes out before the end code.
    const bool finished = FinishRemux();
    if (!EndConversion(finished) || !finished) {
      ReportStop(Session.LastFileError);
      return;
    }
    if (!Remux.VideoStarted || Session.FirstChunkPending) {
      // Headers alone are no output: the files go, and the conversion has failed.
      FileDelete(Session.VideoPath);
      if (Session.Mode == OutputMode::SeparateFiles) FileDelete(Session.AudioPath);
      const std::string line =
          "Nothing converted: the recording holds no start of video from the start position on; "
          "no output was kept";
      Form.StatusBox.Add(line);
      End(ConversionEnd::NothingConverted, line);
      return;
    }
    if (!WriteCaptions()) {
      ReportStop(Session.LastFileError);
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
