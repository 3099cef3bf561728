#include "engine/Pump.h"

#include <utility>

#include "engine/ConversionSession.h"
#include "engine/Remux.h"
#include "engine/RemuxState.h"
#include "mpeg/PsHeaders.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

PumpCounters Pump;

bool EndConversion(bool writeEndCode) {
  Form1->Timer1.SetEnabled(false);
  Form1->ConvertBtn.SetEnabled(true);
  Form1->AbortBtn.SetEnabled(false);
  Form1->PauseBtn.SetCaption("Pause");
  Form1->PauseBtn.SetEnabled(false);
  bool written = FlushOutput();
  if (written && writeEndCode && Session.Mode == OutputMode::SingleFile &&
      !FileWrite(Session.VideoOutHandle, ProgramEndCode, ProgramEndCodeSize)) {
    FileErrorBox("Error writing video file");
    written = false;
  }
  CloseSessionFiles();
  return written;
}

void EndConversionOnReadError() {
  // The conversion is over before the box opens, so no tick runs while it is shown.
  EndConversion(true);
  FileErrorBox("Error reading input file");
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

bool ScreenProbeChunk() {
  TyRecordWalk walk(Session.ProbeChunk);
  TyRecord r;
  while (walk.Next(r)) {
    const TyRecordKind kind = r.Header.Kind();
    if (kind != TyRecordKind::AudioPesHeader && kind != TyRecordKind::VideoPesHeader) continue;
    const bool audio = kind == TyRecordKind::AudioPesHeader;
    uint32_t& stored = audio ? Pump.ProbeAudioPts : Pump.ProbeVideoPts;
    const uint32_t t = ExtractPts(r.Payload);
    if (stored != 0 && PtsJumps(t, stored, PtsJumpLimit) && !Form1->DontSkipCheck.Checked()) {
      Form1->StatusBox.Add(std::string(audio ? "aud: " : "vid: ") + IntToHex(t, 8) + " != " +
                           IntToHex(stored, 8));
      Form1->StatusBox.Add("skipping chunk #" + IntToHex(Session.ChunkNumber, 8));
      return false;
    }
    stored = t;
  }
  return true;
}

namespace {
void ShowProgress() {
  ++Pump.TickCount;
  if (Pump.TickCount < ProgressPeriod) return;
  Pump.TickCount = 0;
  ++Session.ProgressGroups;
  const int64_t p = ProgressPercent(Session.StartChunk / 8 + Session.ProgressGroups,
                                    Session.FileSizeMiB, Session.FileSizeBytes,
                                    Form1->MSProgCheck.Checked());
  Form1->ProgressLabel.SetCaption(IntToStr(p) + "%");
  Form1->ProgressBar1.SetPosition(p);
}
}  // namespace

void TForm1::Timer1Timer(TObject*) {
  if (Session.FirstChunkPending) Pump.ProbeAudioPts = Pump.ProbeVideoPts = 0;
  // The chunks move up one place; the oldest buffer receives the next read.
  std::swap(Session.WorkChunk, Session.NextChunk);
  std::swap(Session.NextChunk, Session.ProbeChunk);

  uint32_t rejections = 0;
  uint32_t delivered = 0;
  bool readFailed = false;
  while (true) {
    delivered = ReadChunk(Session.ProbeChunk, &readFailed);
    ++Session.ChunkNumber;
    if (readFailed || ScreenProbeChunk()) break;
    if (++rejections >= ChunkSkipLimit) break;
  }

  // A failed read is no end of the recording: the rest of it was never seen.
  if (readFailed) {
    EndConversionOnReadError();
    return;
  }
  if (delivered == 0 || rejections >= ChunkSkipLimit) {
    if (!EndConversion(true)) return;  // the box has told why; no "Done." after it
    ProgressLabel.SetCaption("100%");
    ProgressBar1.SetPosition(100);
    StatusBox.Add("Done.");
    return;
  }

  RemuxResult result;
  try {
    result = RemuxChunk();
  } catch (const EConvertError&) {
    // A manual audio offset that is not an integer: the conversion ends cleanly before
    // the error box tells why.
    EndConversion(true);
    throw;
  }
  if (result == RemuxResult::Stop) EndConversion(false);
  ShowProgress();
}
