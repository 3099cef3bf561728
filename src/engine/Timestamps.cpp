// The timestamp step of every PES header record, and the audio path with its alignment.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/ConversionSession.h"
#include "engine/Remux.h"
#include "engine/RemuxState.h"
#include "mpeg/PsHeaders.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

bool PtsJumps(uint32_t pts, uint32_t previous, uint32_t limit) {
  const auto step = static_cast<int32_t>(pts - previous);
  // -2^31 has no magnitude in 32 bits and counts as no jump.
  return step != INT32_MIN && static_cast<uint32_t>(std::abs(step)) > limit;
}

std::string ClockText(uint32_t pts) {
  const uint32_t s = pts / 90000;
  const uint32_t hours = s / 3600;
  const uint32_t minutes = s / 60 - 60 * hours;
  const uint32_t seconds = s % 60;
  char text[24];
  std::snprintf(text, sizeof text, "%u:%02u:%02u", hours, minutes, seconds);
  return text;
}

StepResult ProcessPesTimestamp(PesStream stream, const TyRecord& record) {
  const bool audio = stream == PesStream::Audio;
  uint8_t* cur = audio ? Remux.CurAudioPesHeader : Remux.CurVideoPesHeader;
  uint8_t* prev = audio ? Remux.PrevAudioPesHeader : Remux.PrevVideoPesHeader;
  uint32_t& pts = audio ? Remux.AudioPts : Remux.VideoPts;
  uint32_t& prevPts = audio ? Remux.PrevAudioPts : Remux.PrevVideoPts;

  std::memcpy(prev, cur, PesHeaderCopySize);
  std::memcpy(cur, record.Payload, PesHeaderCopySize);
  // The packet's start code is ours to write: a damaged copy still starts a packet.
  cur[0] = cur[1] = 0;
  cur[2] = 1;
  cur[3] = audio ? 0xC0 : 0xE0;
  if (Remux.FirstPesPending) {
    CloseFirstVideoPes();
    Remux.FirstPesPending = false;
    Remux.RebaseOrigin = ExtractPts(cur);
    if (Remux.RebaseOrigin > RebaseThreshold) Remux.RebaseActive = true;
  }
  prevPts = pts;
  pts = ExtractPts(cur);
  if (Remux.RebaseActive) {
    pts = pts + RebaseTarget - Remux.RebaseOrigin;
    WritePts(cur, pts);
  }
  if (prevPts != 0 && PtsJumps(pts, prevPts, PtsJumpLimit) && !Form1->DontSkipCheck.Checked()) {
    Form1->StatusBox.Add(std::string(audio ? "aud: " : "vid: ") + IntToHex(pts, 8) + "!=" +
                         IntToHex(prevPts, 8));
    Form1->StatusBox.Add("skipping chunk #" + IntToHex(Session.ChunkNumber, 8));
    std::memcpy(cur, prev, PesHeaderCopySize);
    pts = prevPts;
    RestoreToRestorePoint();
    return StepResult::Skip;
  }
  return StepResult::Continue;
}

StepResult AudioHeaderStep(const TyRecord& record) {
  if (ProcessPesTimestamp(PesStream::Audio, record) == StepResult::Skip) return StepResult::Skip;
  if (Remux.PrevAudioPts != 0 && Remux.AudioPts - Remux.PrevAudioPts > TimecodeJumpLimit)
    Form1->StatusBox.Add("Timecode jumps from " + IntToHex(Remux.AudioPts, 8) + " to " +
                         IntToHex(Remux.PrevAudioPts, 8));
  if (Remux.AudioDiscard) {
    if (Form1->AudioSyncCheck.Checked()) {
      if (static_cast<int32_t>(Remux.AudioPts) >= static_cast<int32_t>(Remux.VideoPts))
        Remux.AudioDiscard = false;
    } else if (Remux.AudioDropCount == 0) {
      Remux.AudioDiscard = false;
    } else if (Remux.AudioDropCount > 0) {
      --Remux.AudioDropCount;  // a negative offset never counts down: all audio is dropped
    }
  }
  StepResult result = StepResult::Continue;
  if (Remux.AudioDiscard) {
    Form1->StatusBox.Add("Discarding audio, timecode: " + IntToHex(Remux.AudioPts, 8));
  } else if (SingleFileMode() &&
             !AppendAudioPesHeader(Remux.CurAudioPesHeader)) {
    result = StepResult::Stop;
  }
  Form1->TimebasePanel.SetCaption(IntToHex(Remux.AudioPts, 8));
  Form1->TimePanel.SetCaption(ClockText(Remux.AudioPts));
  return result;
}

StepResult AudioDataStep(const TyRecord& record) {
  if (Remux.AudioDiscard) return StepResult::Continue;
  return AppendAudioData(record.Payload, record.Header.Size) ? StepResult::Continue
                                                                : StepResult::Stop;
}
