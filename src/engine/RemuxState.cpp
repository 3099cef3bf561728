#include "engine/RemuxState.h"

#include <algorithm>
#include <cstring>

#include "engine/ConversionEngine.h"
#include "engine/ConversionSession.h"
#include "mpeg/PsHeaders.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

namespace {
// Final bytes collect ahead of the buffers' windows until a batch is full, so that a
// conversion writes a megabyte at a time instead of once per picture.
constexpr uint32_t kWriteBatch = 1 << 20;

void Append(uint8_t* buffer, uint32_t& fill, const uint8_t* bytes, uint32_t count) {
  std::memcpy(buffer + fill, bytes, count);
  fill += count;
}

const uint8_t kAudioContinuationHeader[ContinuationPesHeaderSize] = {
    0x00, 0x00, 0x01, AudioStreamId, 0x00, 0x00, 0x80, 0x00, 0x00};
const uint8_t kAc3SubstreamHeader[Ac3SubstreamHeaderSize] = {Ac3SubstreamId, 0, 0, 0};
}  // namespace

ConversionEngine::ConversionEngine(TForm1& form)
    : Form(form),
      videoStorage_(new uint8_t[kWriteBatch + VideoOutBufferSize]),
      audioStorage_(new uint8_t[kWriteBatch + AudioOutBufferSize]) {
  VideoOutBuffer = videoStorage_.get();
  AudioOutBuffer = audioStorage_.get();
}

ConversionEngine::~ConversionEngine() = default;

void ConversionEngine::ResetRemuxState() {
  Remux.ChunksRemuxed = 0;
  Session.FirstChunkPending = false;
  Remux.FirstPesPending = true;
  Remux.OriginPending = true;
  Remux.RebaseActive = false;
  Remux.IntroPesValid = false;
  VideoOutBuffer = videoStorage_.get();
  AudioOutBuffer = audioStorage_.get();
  AudioOutFill = 0;
  VideoOutFill = 0;
  Remux.OpenPesPos = NoPosition;
  Remux.OpenPesTail = Remux.OpenPesPayload = 0;
  Remux.OpenPesFixed = Remux.FirstPesSized = false;
  Remux.AudioPesPos = NoPosition;
  Remux.AudioPesTail = Remux.AudioPesPayload = 0;
  // Convert has checked the offset where it is used; auto-sync does not use it.
  int32_t offset = 0;
  Remux.AudioDropCount = TryStrToCount(Form.AudioOffsetEdit.Text(), offset) ? offset : 0;
  Remux.AudioPts = Remux.PrevAudioPts = Remux.VideoPts = Remux.PrevVideoPts = 0;
  Remux.AudioUntimed = false;
  Remux.AudioHeaderSeen = false;
  Remux.Ac3Arriving.Reset();
  Remux.VideoTimed = false;
  Remux.FirstVideoPts = Remux.VideoSpan = 0;
  Remux.GroupMixed = Remux.LastWalkCut = false;
  Remux.LastVideoPesHeader = NoPosition;
  Remux.PesRemaining = Remux.PesOverflow = 0;
  Remux.VideoStarted = false;
  Remux.AudioDiscard = Form.AudioSyncCheck.Checked() || Remux.AudioDropCount != 0;
  for (uint8_t* copy : {Remux.CurVideoPesHeader, Remux.CurAudioPesHeader})
    std::memset(copy, 0, PesHeaderCopySize);
}

void ConversionEngine::CloseFirstVideoPes() {
  if (Remux.LastVideoPesHeader == NoPosition || Remux.FirstPesSized) return;
  uint8_t* header = VideoOutBuffer + Remux.LastVideoPesHeader;
  if (Form.CorruptCheck.Checked()) {
    SetPesLength(header, 0x100);
    if (Remux.OpenPesPos == Remux.LastVideoPesHeader) Remux.OpenPesFixed = true;
  } else if (Remux.OpenPesPos == Remux.LastVideoPesHeader) {
    // Once closed, the packet already has the length of the bytes it holds.
    SetPesLength(header, VideoPesHeaderTail + Remux.OpenPesPayload);
  }
}

// Closes the packet in progress where it stands; the rest of its plan follows in
// continuation packets.
void ConversionEngine::InterruptVideoPes() {
  CloseVideoPes();
  Remux.PesOverflow += Remux.PesRemaining;
  Remux.PesRemaining = 0;
}

// Writes out what the video buffer holds before it overflows. In one-file mode the
// packet in progress is closed where it stands and its planned rest follows in
// continuation packets.
bool ConversionEngine::FlushVideoEarly() {
  Remux.GroupMixed = true;
  if (SingleFileMode()) {
    InterruptVideoPes();
    Remux.LastVideoPesHeader = NoPosition;
  }
  return WriteVideoBuffer();
}

bool ConversionEngine::EnsureVideoRoom(uint32_t count) {
  return VideoOutFill + count <= VideoOutBufferSize || FlushVideoEarly();
}

// Opens the next video packet: a planned continuation, or one for bytes the
// look-ahead did not foresee.
bool ConversionEngine::StartContinuation() {
  CloseVideoPes();
  if (!EnsureVideoRoom(ContinuationPesHeaderSize + 1)) return false;
  uint32_t size = MaxContinuationPayload;
  if (Remux.PesOverflow > 0) {
    size = std::min(Remux.PesOverflow, MaxContinuationPayload);
    Remux.PesOverflow -= size;
  }
  Remux.PesRemaining = size;
  SetPesLength(Headers.Continuation, size + ContinuationHeaderTail);
  OpenVideoPes(VideoOutFill, ContinuationHeaderTail);
  Append(VideoOutBuffer, VideoOutFill, Headers.Continuation, ContinuationPesHeaderSize);
  return true;
}

void ConversionEngine::CloseAudioPes() {
  if (Remux.AudioPesPos == NoPosition) return;
  if (Session.Layout.Ac3) {
    uint8_t* sub = AudioOutBuffer + Remux.AudioPesPos + Remux.AudioPesTail + PesLengthOffset + 2;
    const uint32_t first = Remux.Ac3Frames ? Remux.Ac3First + 1 : 0;
    sub[1] = static_cast<uint8_t>(std::min<uint32_t>(Remux.Ac3Frames, 0xFF));
    sub[2] = static_cast<uint8_t>(first >> 8);
    sub[3] = static_cast<uint8_t>(first);
  }
  SetPesLength(AudioOutBuffer + Remux.AudioPesPos, Remux.AudioPesTail + Remux.AudioPesPayload);
  Remux.AudioPesPos = NoPosition;
}

// Places [0, count) of the audio buffer behind a pack header and keeps the rest.
bool ConversionEngine::PlaceAudio(uint32_t count) {
  InterruptVideoPes();
  if (!EnsureVideoRoom(PackHeaderSize + count)) return false;
  // The clock of the latest audio timestamp: a packet without one leaves it.
  uint8_t clock[PesHeaderCopySize] = {};
  WritePts(clock, Remux.AudioPts);
  Headers.SetPackScr(clock);
  Append(VideoOutBuffer, VideoOutFill, Headers.Pack, PackHeaderSize);
  Append(VideoOutBuffer, VideoOutFill, AudioOutBuffer, count);
  std::memmove(AudioOutBuffer, AudioOutBuffer + count, AudioOutFill - count);
  AudioOutFill -= count;
  if (Remux.AudioPesPos != NoPosition) Remux.AudioPesPos -= count;
  return true;
}

// Makes room in the audio buffer. In one-file mode whole audio packets leave it first;
// a packet that fills the buffer alone is closed where it stands.
bool ConversionEngine::FlushAudioEarly() {
  Remux.GroupMixed = true;
  if (!SingleFileMode()) {
    if (!WriteAudioBuffer()) return false;
  } else {
    uint32_t cut = Remux.AudioPesPos == NoPosition ? AudioOutFill : Remux.AudioPesPos;
    if (cut == 0) {
      CloseAudioPes();
      cut = AudioOutFill;
    }
    if (!PlaceAudio(cut)) return false;
  }
  return true;
}

void ConversionEngine::OpenVideoPes(uint32_t pos, uint32_t tail) {
  Remux.OpenPesPos = pos;
  Remux.OpenPesTail = tail;
  Remux.OpenPesPayload = 0;
  Remux.OpenPesFixed = false;
}

void ConversionEngine::CloseVideoPes() {
  if (Remux.OpenPesPos == NoPosition) return;
  if (!Remux.OpenPesFixed)
    SetPesLength(VideoOutBuffer + Remux.OpenPesPos, Remux.OpenPesTail + Remux.OpenPesPayload);
  Remux.OpenPesPos = NoPosition;
  Remux.OpenPesFixed = false;
}

bool ConversionEngine::PlaceAudioGroup() {
  CloseAudioPes();
  return PlaceAudio(AudioOutFill);
}

bool ConversionEngine::AppendVideo(const uint8_t* bytes, uint32_t count) {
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
    const uint32_t take = std::min({count, Remux.PesRemaining, VideoOutBufferSize - VideoOutFill});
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

bool ConversionEngine::OpenAudioPes(const uint8_t* header, uint32_t size) {
  CloseAudioPes();
  const uint32_t sub = Session.Layout.Ac3 ? Ac3SubstreamHeaderSize : 0;
  if (AudioOutFill + size + sub + 1 > AudioOutBufferSize && !FlushAudioEarly()) return false;
  Remux.AudioPesPos = AudioOutFill;
  Remux.AudioPesTail = size - PesLengthOffset - 2;
  Remux.AudioPesPayload = sub;
  Append(AudioOutBuffer, AudioOutFill, header, size);
  // AC-3 in private stream 1: each payload opens with its substream header.
  if (sub) Append(AudioOutBuffer, AudioOutFill, kAc3SubstreamHeader, sub);
  Remux.Ac3Frames = 0;
  Remux.Ac3First = NoPosition;
  return true;
}

bool ConversionEngine::AppendAudioPesHeader(const uint8_t* copy) {
  return OpenAudioPes(copy, PesHeaderCopySize);
}

bool ConversionEngine::AppendAudioData(const uint8_t* bytes, uint32_t count, bool frameStarts) {
  const bool single = SingleFileMode();
  while (count > 0) {
    if (single &&
        (Remux.AudioPesPos == NoPosition || Remux.AudioPesTail + Remux.AudioPesPayload == 0xFFFF)) {
      // Audio without a packet of its own (or past the largest one) gets a header
      // without a timestamp rather than lying loose in the stream.
      uint8_t header[ContinuationPesHeaderSize];
      std::memcpy(header, kAudioContinuationHeader, ContinuationPesHeaderSize);
      header[3] = AudioStreamIdOut();
      if (!OpenAudioPes(header, ContinuationPesHeaderSize)) return false;
    }
    if (AudioOutFill == AudioOutBufferSize) {
      if (!FlushAudioEarly()) return false;
      continue;
    }
    uint32_t take = std::min(count, AudioOutBufferSize - AudioOutFill);
    if (single) take = std::min(take, 0xFFFF - Remux.AudioPesTail - Remux.AudioPesPayload);
    // An AC-3 frame starts in the packet that gets its first byte.
    if (frameStarts && single && Session.Layout.Ac3 && Remux.Ac3Frames++ == 0)
      Remux.Ac3First = Remux.AudioPesPayload - Ac3SubstreamHeaderSize;
    frameStarts = false;
    Append(AudioOutBuffer, AudioOutFill, bytes, take);
    if (single) Remux.AudioPesPayload += take;
    bytes += take;
    count -= take;
  }
  return true;
}

// What each buffer is written to, and how its failure reads.
ConversionEngine::Output ConversionEngine::VideoOutput() const {
  return {Session.VideoOutHandle, Session.VideoPath, "Error writing video file"};
}
ConversionEngine::Output ConversionEngine::AudioOutput() const {
  return {Session.AudioOutHandle, Session.AudioPath, "Error writing audio file"};
}

// Writes the batch ahead of a buffer's window and moves the window back to the start.
// A batch that fails is dropped: the box reports it once and the conversion ends.
bool ConversionEngine::WriteBatch(const Output& out, uint8_t* storage, uint8_t*& window) {
  const auto count = static_cast<uint32_t>(window - storage);
  window = storage;
  if (count == 0 || FileWrite(out.handle, storage, count)) return true;
  FileErrorBox(out.error, out.path);
  return false;
}

bool ConversionEngine::HandOver(const Output& out, uint8_t* storage, uint8_t*& window,
                                uint32_t& fill) {
  window += fill;
  fill = 0;
  return window - storage < kWriteBatch || WriteBatch(out, storage, window);
}

bool ConversionEngine::WriteVideoBuffer() {
  return HandOver(VideoOutput(), videoStorage_.get(), VideoOutBuffer, VideoOutFill);
}

bool ConversionEngine::WriteAudioBuffer() {
  return HandOver(AudioOutput(), audioStorage_.get(), AudioOutBuffer, AudioOutFill);
}

// Whether the picture in progress is whole: the next video record read is the header of
// another picture, or the recording ended after a whole chunk.
bool ConversionEngine::OpenPictureComplete() {
  ChunkPipeline& pipeline = Session.Pipeline;
  for (uint32_t i = 0; i < pipeline.Count; ++i) {
    TyRecordWalk walk(pipeline.At(i));
    TyRecord r;
    while (walk.Next(r))
      if (r.Header.Type == TyVideoType) return r.Header.Kind() == TyRecordKind::VideoPesHeader;
  }
  return !Remux.LastWalkCut;
}

bool ConversionEngine::FinishRemux() {
  if (Session.FirstChunkPending) return true;  // nothing remuxed in this conversion
  // Part of a picture decodes as damage: it is left out unless part of it is written already.
  if (Remux.VideoStarted && !Remux.GroupMixed && VideoOutFill > 0 && !OpenPictureComplete()) {
    VideoOutFill = 0;
    Remux.OpenPesPos = Remux.LastVideoPesHeader = NoPosition;
    if (Session.Pipeline.Count == 0)
      Form.StatusBox.Add("The recording ends inside a picture: that picture is left out");
  }
  if (SingleFileMode()) {
    CloseVideoPes();
    if (AudioOutFill > 0 && !PlaceAudioGroup()) return false;
    Remux.PesRemaining = Remux.PesOverflow = 0;
  } else if (AudioOutFill > 0 && !WriteAudioBuffer()) {
    return false;
  }
  return WriteVideoBuffer();
}

bool ConversionEngine::FlushOutput() {
  // The window's own bytes stay where they are; only what is ahead of it goes out.
  auto flush = [this](const Output& out, uint8_t* storage, uint8_t*& window, uint32_t fill) {
    if (window == storage) return true;
    uint8_t* start = window;
    const bool ok = WriteBatch(out, storage, window);
    std::memmove(window, start, fill);
    return ok;
  };
  const bool audio = flush(AudioOutput(), audioStorage_.get(), AudioOutBuffer, AudioOutFill);
  const bool video = flush(VideoOutput(), videoStorage_.get(), VideoOutBuffer, VideoOutFill);
  return audio && video;
}
