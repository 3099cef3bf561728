#include "engine/RemuxState.h"

#include <algorithm>
#include <cstring>

#include "engine/ConversionSession.h"
#include "mpeg/PsHeaders.h"
#include "platform/Application.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

uint8_t VideoOutBuffer[VideoOutBufferSize];
uint8_t AudioOutBuffer[AudioOutBufferSize];
uint32_t VideoOutFill = 0;
uint32_t AudioOutFill = 0;
RemuxState Remux;

bool SingleFileMode() { return Session.Mode == OutputMode::SingleFile; }

void ResetRemuxState() {
  Remux.ChunksRemuxed = 0;
  Session.FirstChunkPending = false;
  Remux.FirstPesPending = true;
  Remux.RebaseActive = false;
  AudioOutFill = 0;
  VideoOutFill = 0;
  Remux.OpenPesPos = NoPosition;
  Remux.OpenPesTail = Remux.OpenPesPayload = 0;
  Remux.OpenPesFixed = Remux.FirstPesSized = false;
  Remux.LastAudioPesPos = NoPosition;
  Remux.AudioDropCount = StrToInt(Form1->AudioOffsetEdit.Text());
  Remux.AudioPts = Remux.PrevAudioPts = Remux.VideoPts = Remux.PrevVideoPts = 0;
  Remux.LastVideoPesHeader = NoPosition;
  Remux.PesRemaining = Remux.PesOverflow = 0;
  Remux.VideoStarted = false;
  Remux.AudioDiscard = Form1->AudioSyncCheck.Checked() || Remux.AudioDropCount != 0;
  for (uint8_t* copy : {Remux.CurVideoPesHeader, Remux.PrevVideoPesHeader, Remux.CurAudioPesHeader,
                        Remux.PrevAudioPesHeader})
    std::memset(copy, 0, PesHeaderCopySize);
}

void CloseFirstVideoPes() {
  if (Remux.LastVideoPesHeader == NoPosition || Remux.FirstPesSized) return;
  uint8_t* header = VideoOutBuffer + Remux.LastVideoPesHeader;
  if (Form1->CorruptCheck.Checked()) {
    SetPesLength(header, 0x100);
    if (Remux.OpenPesPos == Remux.LastVideoPesHeader) Remux.OpenPesFixed = true;
  } else {
    SetPesLength(header, VideoPesHeaderTail + Remux.OpenPesPayload);
  }
}

void SaveRestorePoint() {
  auto& p = Remux.FillsAtStart;
  p.VideoFill = VideoOutFill;
  p.AudioFill = AudioOutFill;
  p.PesRemaining = Remux.PesRemaining;
  p.PesOverflow = Remux.PesOverflow;
  p.LastVideoPesHeader = Remux.LastVideoPesHeader;
  p.OpenPesPos = Remux.OpenPesPos;
  p.OpenPesTail = Remux.OpenPesTail;
  p.OpenPesPayload = Remux.OpenPesPayload;
  p.OpenPesFixed = Remux.OpenPesFixed;
  p.LastAudioPesPos = Remux.LastAudioPesPos;
}

void RestoreToRestorePoint() {
  const auto& p = Remux.FillsAtStart;
  VideoOutFill = p.VideoFill;
  AudioOutFill = p.AudioFill;
  Remux.PesRemaining = p.PesRemaining;
  Remux.PesOverflow = p.PesOverflow;
  Remux.LastVideoPesHeader = p.LastVideoPesHeader;
  Remux.OpenPesPos = p.OpenPesPos;
  Remux.OpenPesTail = p.OpenPesTail;
  Remux.OpenPesPayload = p.OpenPesPayload;
  Remux.OpenPesFixed = p.OpenPesFixed;
  Remux.LastAudioPesPos = p.LastAudioPesPos;
}

namespace {
void FileError(const char* text) {
  if (Application) Application->MessageBox(text, "File error", TMsgButtons::OK);
}

void Append(uint8_t* buffer, uint32_t& fill, const uint8_t* bytes, uint32_t count) {
  std::memcpy(buffer + fill, bytes, count);
  fill += count;
}

// Writes out what the video buffer holds before it overflows. In one-file mode the
// packet in progress is closed where it stands and its planned rest follows in
// continuation packets.
bool FlushVideoEarly() {
  if (SingleFileMode()) {
    CloseVideoPes();
    Remux.PesOverflow += Remux.PesRemaining;
    Remux.PesRemaining = 0;
    Remux.LastVideoPesHeader = NoPosition;
  }
  if (!WriteVideoBuffer()) return false;
  VideoOutFill = 0;
  SaveRestorePoint();
  return true;
}

bool EnsureVideoRoom(uint32_t count) {
  return VideoOutFill + count <= VideoOutBufferSize || FlushVideoEarly();
}

// Opens the next video packet: a planned continuation, or one for bytes the
// look-ahead did not foresee.
bool StartContinuation() {
  CloseVideoPes();
  if (!EnsureVideoRoom(ContinuationPesHeaderSize + 1)) return false;
  uint32_t size = MaxContinuationPayload;
  if (Remux.PesOverflow > 0) {
    size = std::min(Remux.PesOverflow, MaxContinuationPayload);
    Remux.PesOverflow -= size;
  }
  Remux.PesRemaining = size;
  SetPesLength(ContinuationPesHeader, size + ContinuationHeaderTail);
  Remux.OpenPesPos = VideoOutFill;
  Remux.OpenPesTail = ContinuationHeaderTail;
  Remux.OpenPesPayload = 0;
  Remux.OpenPesFixed = false;
  Append(VideoOutBuffer, VideoOutFill, ContinuationPesHeader, ContinuationPesHeaderSize);
  return true;
}

// Makes room in the audio buffer. In one-file mode only whole audio packets leave it,
// unless `all` is set: the packet still being collected stays behind.
bool FlushAudioEarly(bool all) {
  if (!SingleFileMode()) {
    if (!WriteAudioBuffer()) return false;
    AudioOutFill = 0;
    SaveRestorePoint();
    return true;
  }
  uint32_t cut = AudioOutFill;
  if (!all && Remux.LastAudioPesPos != NoPosition) cut = Remux.LastAudioPesPos;
  if (cut == 0) return true;
  if (!PlaceAudioGroup(cut)) return false;
  std::memmove(AudioOutBuffer, AudioOutBuffer + cut, AudioOutFill - cut);
  AudioOutFill -= cut;
  Remux.LastAudioPesPos = Remux.LastAudioPesPos != NoPosition && Remux.LastAudioPesPos >= cut
                              ? Remux.LastAudioPesPos - cut
                              : NoPosition;
  SaveRestorePoint();
  return true;
}
}  // namespace

void CloseVideoPes() {
  if (Remux.OpenPesPos == NoPosition) return;
  if (!Remux.OpenPesFixed)
    SetPesLength(VideoOutBuffer + Remux.OpenPesPos, Remux.OpenPesTail + Remux.OpenPesPayload);
  Remux.OpenPesPos = NoPosition;
  Remux.OpenPesFixed = false;
}

bool PlaceAudioGroup(uint32_t count) {
  CloseVideoPes();
  Remux.PesOverflow += Remux.PesRemaining;
  Remux.PesRemaining = 0;
  if (!EnsureVideoRoom(PackHeaderSize + count)) return false;
  SetPackScr(Remux.CurAudioPesHeader);
  Append(VideoOutBuffer, VideoOutFill, PackHeaderTemplate, PackHeaderSize);
  Append(VideoOutBuffer, VideoOutFill, AudioOutBuffer, count);
  return true;
}

bool AppendVideo(const uint8_t* bytes, uint32_t count) {
  if (!SingleFileMode()) {
    while (count > 0) {
      if (VideoOutFill == VideoOutBufferSize && !FlushVideoEarly()) return false;
      const uint32_t take = std::min(count, VideoOutBufferSize - VideoOutFill);
      Append(VideoOutBuffer, VideoOutFill, bytes, take);
      bytes += take;
      count -= take;
    }
    return true;
  }
  while (count > 0) {
    if (Remux.PesRemaining == 0 && !StartContinuation()) return false;
    if (VideoOutFill == VideoOutBufferSize) {
      if (!FlushVideoEarly()) return false;
      continue;
    }
    const uint32_t take =
        std::min({count, Remux.PesRemaining, VideoOutBufferSize - VideoOutFill});
    Append(VideoOutBuffer, VideoOutFill, bytes, take);
    Remux.OpenPesPayload += take;
    Remux.PesRemaining -= take;
    bytes += take;
    count -= take;
    // A packet filled while more is planned gets its continuation header at once.
    if (Remux.PesRemaining == 0 && Remux.PesOverflow > 0 && !StartContinuation()) return false;
  }
  return true;
}

bool AppendAudio(const uint8_t* bytes, uint32_t count, bool isPesHeader) {
  // Everything before a PES header copy is whole packets.
  if (isPesHeader && AudioOutFill > 0 && AudioOutFill + count > AudioOutBufferSize &&
      !FlushAudioEarly(true))
    return false;
  if (isPesHeader && SingleFileMode()) Remux.LastAudioPesPos = AudioOutFill;
  while (count > 0) {
    if (AudioOutFill == AudioOutBufferSize) {
      if (!FlushAudioEarly(false)) return false;
      if (AudioOutFill == AudioOutBufferSize && !FlushAudioEarly(true)) return false;
    }
    const uint32_t take = std::min(count, AudioOutBufferSize - AudioOutFill);
    Append(AudioOutBuffer, AudioOutFill, bytes, take);
    bytes += take;
    count -= take;
  }
  return true;
}

bool WriteVideoBuffer() {
  if (FileWrite(Session.VideoOutHandle, VideoOutBuffer, VideoOutFill)) return true;
  FileError("Error writing video file");
  return false;
}

bool WriteAudioBuffer() {
  if (FileWrite(Session.AudioOutHandle, AudioOutBuffer, AudioOutFill)) return true;
  FileError("Error writing audio file");
  return false;
}
