// The record walk of the chunk remuxer and its video path.
#include "engine/Remux.h"

#include <algorithm>
#include <cstring>

#include "engine/ConversionEngine.h"
#include "engine/ConversionSession.h"
#include "engine/RemuxState.h"
#include "engine/Timeline.h"
#include "mpeg/PsHeaders.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

namespace {
bool IsVideoPesHeader(const TyRecord& r) { return r.Header.Kind() == TyRecordKind::VideoPesHeader; }
}  // namespace

// The payload of the video PES packet that starts here: the video bytes of the records
// up to the next video PES header record, through the rest of the chunk and the chunks
// read ahead of it. `rest` is the walk of the chunk just after the current record.
bool ConversionEngine::LookAhead(TyRecordWalk rest, uint32_t& payload) {
  payload = 0;
  ChunkPipeline& pipeline = Session.Pipeline;
  for (uint32_t i = 0; i < pipeline.Count; ++i) {
    TyRecordWalk walk = i == 0 ? rest : TyRecordWalk(pipeline.At(i));
    TyRecord r;
    while (walk.Next(r)) {
      if (IsVideoPesHeader(r)) return true;
      if (r.Header.Type == TyVideoType) payload += r.Header.Size;
    }
  }
  return false;
}

// Sets the counters of a new packet of `length` (PES_packet_length before splitting).
void ConversionEngine::PlanPacket(uint32_t length) {
  if (length > MaxPesLength) {
    Remux.PesRemaining = MaxPesLength;
    Remux.PesOverflow = length - MaxPesLength;
  } else {
    Remux.PesRemaining = length;
    Remux.PesOverflow = 0;
  }
}

// A packet the look-ahead cannot size: its length is set from what it holds when it closes.
void ConversionEngine::PlanUnsizedPacket() {
  Remux.PesRemaining = MaxPesLength;
  Remux.PesOverflow = 0;
}

// The first sequence-header record of the conversion. In one-file mode the first video
// packet begins here and is sized like every other, from this record on. It carries the
// timestamp of the video PES header record that introduces its picture, rebased like every
// other; without one it carries none.
StepResult ConversionEngine::StartVideo(const TyRecord& record, const TyRecordWalk& rest) {
  Remux.VideoStarted = true;
  uint8_t first[VideoPesHeaderSize];
  std::memcpy(first, VideoPesHeaderTemplate, VideoPesHeaderSize);
  // The start code is ours to write, as for every copy.
  if (Remux.IntroPesValid) std::memcpy(first + 4, Remux.IntroPes + 4, PesHeaderCopySize - 4);
  StampPesCopy(first, Remux.IntroPesValid ? Remux.IntroTiming : PesTiming{}, PesStream::Video,
               Remux.VideoPts);
  if (!SingleFileMode()) return StepResult::Continue;
  Remux.LastVideoPesHeader = VideoOutFill;
  uint8_t* header = VideoOutBuffer + VideoOutFill;
  std::memcpy(header, first, VideoPesHeaderSize);
  VideoOutFill += VideoPesHeaderSize;
  OpenVideoPes(Remux.LastVideoPesHeader, VideoPesHeaderTail);
  uint32_t ahead = 0;
  Remux.FirstPesSized = LookAhead(rest, ahead);
  if (Remux.FirstPesSized) {
    PlanPacket(VideoPesHeaderTail + record.Header.Size + ahead);
    if (Form.CorruptCheck.Checked()) {
      SetPesLength(header, 0x100);
      Remux.OpenPesFixed = true;
    } else {
      SetPesLength(header, Remux.PesRemaining);
    }
  } else {
    PlanUnsizedPacket();
  }
  Remux.PesRemaining -= VideoPesHeaderTail;
  return StepResult::Continue;
}

StepResult ConversionEngine::VideoPesHeaderStep(const TyRecord& record, const TyRecordWalk& rest,
                                                const PesTiming& timing) {
  // The audio group goes behind the video packet that the header ends.
  if (SingleFileMode()) {
    CloseVideoPes();
    if (AudioOutFill > 0) {
      if (!PlaceAudioGroup()) return StepResult::Stop;
    }
    Remux.PesRemaining = Remux.PesOverflow = 0;
  } else if (AudioOutFill > 0 && !WriteAudioBuffer()) {
    return StepResult::Stop;
  }

  ProcessPesTimestamp(PesStream::Video, record, timing);

  uint32_t ahead = 0;
  if (LookAhead(rest, ahead)) {
    PlanPacket(VideoPesHeaderTail + ahead);
  } else {
    // At the end of the recording the last picture has no header after it.
    if (!Session.InputExhausted)
      Form.StatusBox.Add("Couldn't find video PES in chunk " + IntToStr(Remux.ChunksRemuxed));
    PlanUnsizedPacket();
  }
  SetPesLength(Remux.CurVideoPesHeader, Remux.PesRemaining);
  Remux.PesRemaining -= VideoPesHeaderTail;

  if (!WriteVideoBuffer()) return StepResult::Stop;
  Remux.GroupMixed = false;
  if (SingleFileMode()) {
    Remux.LastVideoPesHeader = 0;
    OpenVideoPes(0, VideoPesHeaderTail);
    std::memcpy(VideoOutBuffer, Remux.CurVideoPesHeader, PesHeaderCopySize);
    VideoOutFill = PesHeaderCopySize;
  }
  return StepResult::Continue;
}

StepResult ConversionEngine::VideoDataStep(const TyRecord& record) {
  uint32_t drop = 0;
  if (record.Header.Subtype == SequenceHeaderSubtype) {
    static const uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, SequenceHeaderCode};
    drop = 4;
    for (uint32_t k = 0; k < 4; ++k) {
      if (k + 4 <= record.Header.Size && std::memcmp(record.Payload + k, kSequenceHeader, 4) == 0) {
        drop = k;
        break;
      }
    }
    drop = std::min(drop, record.Header.Size);
  }
  if (drop > 0) {
    // The bytes before the start code are not part of the stream.
    const uint32_t fromPacket = std::min(drop, Remux.PesRemaining);
    if (Remux.OpenPesPos != NoPosition && !Remux.OpenPesFixed) {
      uint8_t* header = VideoOutBuffer + Remux.OpenPesPos;
      SetPesLength(header, GetPesLength(header) - fromPacket);
    }
    Remux.PesRemaining -= fromPacket;
    Remux.PesOverflow -= std::min(drop - fromPacket, Remux.PesOverflow);
  }
  return AppendVideo(record.Payload + drop, record.Header.Size - drop) ? StepResult::Continue
                                                                       : StepResult::Stop;
}

RemuxResult ConversionEngine::RemuxChunk() {
  if (Session.FirstChunkPending)
    ResetRemuxState();
  else
    ++Remux.ChunksRemuxed;

  const uint32_t number = Session.Pipeline.NumberAt(0);
  TyRecordWalk walk(Session.Pipeline.At(0));
  TyRecord record;
  while (walk.Next(record)) {
    const TyRecordKind kind = record.Header.Kind();
    PesTiming timing;
    if (kind == TyRecordKind::AudioPesHeader || kind == TyRecordKind::VideoPesHeader) {
      timing =
          Timeline.Take(number, record.Index,
                        kind == TyRecordKind::AudioPesHeader ? PesStream::Audio : PesStream::Video);
      ReportCut(timing, number);
    }
    StepResult result = StepResult::Continue;
    if (!Remux.VideoStarted) {
      if (kind == TyRecordKind::VideoPesHeader) {
        Remux.IntroPesValid = true;
        std::memcpy(Remux.IntroPes, record.Payload, PesHeaderCopySize);
        Remux.IntroTiming = timing;
      } else if (kind == TyRecordKind::VideoData) {
        Remux.IntroPesValid = false;  // the header introduced another picture
      }
      if (kind != TyRecordKind::SequenceHeader) continue;
      result = StartVideo(record, walk);
    }
    if (result == StepResult::Continue) {
      switch (kind) {
        case TyRecordKind::AudioPesHeader:
          result = AudioHeaderStep(record, timing);
          break;
        case TyRecordKind::AudioData:
          result = AudioDataStep(record);
          break;
        case TyRecordKind::VideoPesHeader:
          result = VideoPesHeaderStep(record, walk, timing);
          break;
        case TyRecordKind::SequenceHeader:
        case TyRecordKind::VideoData:
          result = VideoDataStep(record);
          break;
        case TyRecordKind::Other:
          CaptionStep(record);
          break;
      }
    }
    if (result == StepResult::Stop) return RemuxResult::Stop;
  }
  Remux.LastWalkCut = walk.Cut();
  return RemuxResult::Continue;
}
