// The timestamp step of every PES header record, and the audio path with its alignment.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/ConversionEngine.h"
#include "engine/ConversionSession.h"
#include "engine/Remux.h"
#include "engine/RemuxState.h"
#include "mpeg/PsHeaders.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

std::string ClockText(uint32_t pts) {
  const uint32_t s = pts / PtsClock;
  const uint32_t hours = s / 3600;
  const uint32_t minutes = s / 60 - 60 * hours;
  const uint32_t seconds = s % 60;
  char text[24];
  std::snprintf(text, sizeof text, "%u:%02u:%02u", hours, minutes, seconds);
  return text;
}

// A timestamp of the continuous timeline on the output's, once the origin is taken.
uint32_t ConversionEngine::Rebased(uint32_t pts) const {
  return Remux.RebaseActive ? pts + RebaseTarget - Remux.RebaseOrigin : pts;
}

uint32_t ConversionEngine::RebasePts(uint32_t pts) {
  if (Remux.OriginPending) {
    Remux.OriginPending = false;
    Remux.RebaseOrigin = pts;
    Remux.RebaseActive = pts > RebaseThreshold;
  }
  return Rebased(pts);
}

bool ConversionEngine::StampPesCopy(uint8_t* copy, const PesTiming& timing, PesStream stream,
                                    uint32_t& pts) {
  if (!timing.Known) {
    ClearPts(copy);
    return false;
  }
  pts = RebasePts(timing.Pts);
  WritePts(copy, pts);
  if (stream == PesStream::Video) NoteVideoPts(pts);
  return true;
}

void ConversionEngine::NoteVideoPts(uint32_t pts) {
  if (!Remux.VideoTimed) {
    Remux.VideoTimed = true;
    Remux.FirstVideoPts = pts;
  }
  const int32_t reach = static_cast<int32_t>(pts - Remux.FirstVideoPts);
  if (reach > 0 && static_cast<uint32_t>(reach) > Remux.VideoSpan)
    Remux.VideoSpan = static_cast<uint32_t>(reach);
}

void ConversionEngine::ReportCut(const PesTiming& timing, uint32_t chunkNumber) {
  if (!timing.Cut) return;
  const long long ms = static_cast<long long>(timing.Jump) * 1000 / PtsClock;
  char jump[48];
  std::snprintf(jump, sizeof jump, "%c%lld.%03lld", ms < 0 ? '-' : '+', std::llabs(ms) / 1000,
                std::llabs(ms) % 1000);
  std::string line = "Cut in chunk #" + IntToHex(chunkNumber, 8);
  // Before the output's first timestamp there is no output time to tell.
  if (!Remux.OriginPending) {
    line += " at " + ClockText(Rebased(timing.Pts));
  }
  Form.StatusBox.Add(line + ": the timestamps jump by " + jump +
                     " seconds; the timeline goes on without a gap");
}

bool ConversionEngine::ProcessPesTimestamp(PesStream stream, const TyRecord& record,
                                           const PesTiming& timing) {
  const bool audio = stream == PesStream::Audio;
  uint8_t* cur = audio ? Remux.CurAudioPesHeader : Remux.CurVideoPesHeader;
  uint32_t& pts = audio ? Remux.AudioPts : Remux.VideoPts;
  uint32_t& prevPts = audio ? Remux.PrevAudioPts : Remux.PrevVideoPts;

  std::memcpy(cur, record.Payload, PesHeaderCopySize);
  // The packet's start code is ours to write: a damaged copy still starts a packet.
  cur[0] = cur[1] = 0;
  cur[2] = 1;
  cur[3] = audio ? AudioStreamIdOut() : VideoStreamId;
  // AC-3's substream header follows the copy, so the copy's optional fields end with it.
  if (audio && Session.Layout.Ac3) cur[PesPtsOffset - 1] = PesHeaderCopySize - PesPtsOffset;
  if (Remux.FirstPesPending) {
    CloseFirstVideoPes();
    Remux.FirstPesPending = false;
  }
  const uint32_t previous = pts;
  if (!StampPesCopy(cur, timing, stream, pts)) return false;
  prevPts = previous;
  return true;
}

StepResult ConversionEngine::AudioHeaderStep(const TyRecord& record, const PesTiming& timing) {
  Remux.AudioHeaderSeen = true;
  const bool timed = ProcessPesTimestamp(PesStream::Audio, record, timing);
  // Headers without timestamps in between make the step no jump.
  if (timed && !Remux.AudioUntimed && Remux.PrevAudioPts != 0 &&
      Remux.AudioPts - Remux.PrevAudioPts > TimecodeJumpLimit)
    Form.StatusBox.Add("Timecode jumps from " + IntToHex(Remux.AudioPts, 8) + " to " +
                       IntToHex(Remux.PrevAudioPts, 8));
  Remux.AudioUntimed = !timed;
  if (Remux.AudioDiscard) {
    if (Form.AudioSyncCheck.Checked()) {
      // A header without a timestamp cannot tell whether it reaches the pictures.
      if (timed && static_cast<int32_t>(Remux.AudioPts) >= static_cast<int32_t>(Remux.VideoPts))
        Remux.AudioDiscard = false;
    } else if (Remux.AudioDropCount == 0) {
      Remux.AudioDiscard = false;
    } else if (Remux.AudioDropCount > 0) {
      --Remux.AudioDropCount;  // a negative offset never counts down: all audio is dropped
    }
  }
  StepResult result = StepResult::Continue;
  if (Remux.AudioDiscard) {
    Form.StatusBox.Add("Discarding audio, timecode: " + IntToHex(Remux.AudioPts, 8));
  } else if (SingleFileMode() && !AppendAudioPesHeader(Remux.CurAudioPesHeader)) {
    result = StepResult::Stop;
  }
  Form.TimebasePanel.SetCaption(IntToHex(Remux.AudioPts, 8));
  Form.TimePanel.SetCaption(ClockText(Remux.AudioPts));
  return result;
}

StepResult ConversionEngine::AudioDataStep(const TyRecord& record) {
  // Audio before the first header the conversion takes is the end of a frame whose start it
  // never saw: it cannot decode.
  if (Remux.AudioDiscard || !Remux.AudioHeaderSeen) return StepResult::Continue;
  const uint8_t* bytes = record.Payload;
  const uint32_t size = record.Header.Size;
  if (!Session.Layout.Ac3)
    return AppendAudioData(bytes, size) ? StepResult::Continue : StepResult::Stop;
  // AC-3 keeps its frames only: the rest of a frame begun before the conversion, and what units
  // write between frames, go.
  bool written = true;
  Remux.Ac3Arriving.Walk(bytes, size, [&](const uint8_t* kept, uint32_t count, bool starts) {
    written = written && AppendAudioData(kept, count, starts);
  });
  return written ? StepResult::Continue : StepResult::Stop;
}

uint8_t ConversionEngine::AudioStreamIdOut() const {
  return Session.Layout.Ac3 ? PrivateStream1Id : AudioStreamId;
}
