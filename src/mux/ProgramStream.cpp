#include "mux/ProgramStream.h"

#include <algorithm>
#include <cstring>

#include "mpeg/Ac3.h"

namespace {
constexpr uint32_t kPesCopySize = 16;

const uint8_t kAudioContinuationHeader[ContinuationPesHeaderSize] = {
    0x00, 0x00, 0x01, AudioStreamId, 0x00, 0x00, 0x80, 0x00, 0x00};
const uint8_t kAc3SubstreamHeader[Ac3SubstreamHeaderSize] = {Ac3SubstreamId, 0, 0, 0};
}  // namespace

ProgramStreamMuxer::ProgramStreamMuxer(const std::string& path, const MuxerSettings& settings)
    : settings_(settings) {
  video_.Name(path);
}

uint8_t ProgramStreamMuxer::AudioStreamId() const {
  return ac3_ ? PrivateStream1Id : ::AudioStreamId;
}

bool ProgramStreamMuxer::Open(const OutputStreams& streams, std::string& failed) {
  ac3_ = streams.Audio == AudioCodec::Ac3;
  headers_.Prepare();
  headers_.SetAudioStream(AudioStreamId());
  if (!video_.Create()) {
    failed = video_.Path();
    return false;
  }
  return video_.WriteNow(headers_.Pack, PackHeaderSize, settings_.Error) &&
         video_.WriteNow(headers_.System, SystemHeaderSize, settings_.Error);
}

PictureWrite ProgramStreamMuxer::Write(const PictureUnit& picture) {
  if (!picture.Continuation) {
    NoteTime(picture.Pts);
    std::optional<uint32_t> planned;
    if (picture.EndInSight) {
      // The packet is planned for every byte of the picture's records.
      uint32_t skipped = 0;
      for (const SkippedBytes& skip : picture.Skipped) skipped += skip.Count;
      planned = picture.Size + skipped;
    }
    if (picture.First)
      StartVideo(picture.PesHeader, planned);
    else
      VideoPacket(picture.PesHeader, planned);
    firstOpen_ = picture.First;
  }
  // The bytes, with the plan told of each stretch the stream leaves out where it lay.
  size_t skip = 0;
  uint32_t at = 0;
  for (const auto& piece : picture.Bytes) {
    const uint8_t* bytes = piece.data();
    auto left = static_cast<uint32_t>(piece.size());
    while (left > 0) {
      uint32_t take = left, skipped = 0;
      if (skip < picture.Skipped.size() && picture.Skipped[skip].At <= at) {
        skipped = picture.Skipped[skip++].Count;
      }
      if (skip < picture.Skipped.size() && picture.Skipped[skip].At < at + take)
        take = picture.Skipped[skip].At - at;
      if (!VideoData(bytes, take, skipped)) return PictureWrite::Failed;
      bytes += take;
      left -= take;
      at += take;
    }
  }
  for (; skip < picture.Skipped.size(); ++skip)
    if (!VideoData(nullptr, 0, picture.Skipped[skip].Count)) return PictureWrite::Failed;
  if (picture.Continues) return PictureWrite::Written;
  if (firstOpen_) CloseFirstVideoPes();
  firstOpen_ = false;
  const bool left = picture.CutShort && DropOpenPicture();
  if (picture.AudioClock) audioClock_ = *picture.AudioClock;
  if (!EndPicture()) return PictureWrite::Failed;
  return left ? PictureWrite::LeftOut : PictureWrite::Written;
}

bool ProgramStreamMuxer::Write(const AudioUnit& audio) {
  if (audio.Clock) audioClock_ = *audio.Clock;
  if (audio.PesHeader) {
    NoteTime(audio.Pts);
    if (!OpenAudioPes(audio.PesHeader, kPesCopySize)) return false;
  }
  // Each frame's first byte opens the packet that gets it.
  const uint8_t* bytes = audio.Bytes.data();
  const auto size = static_cast<uint32_t>(audio.Bytes.size());
  uint32_t at = 0;
  size_t frame = 0;
  while (at < size) {
    const bool starts = frame < audio.FrameStarts.size() && audio.FrameStarts[frame] == at;
    if (starts) ++frame;
    const uint32_t end = frame < audio.FrameStarts.size() ? audio.FrameStarts[frame] : size;
    if (!AudioData(bytes + at, end - at, starts)) return false;
    at = end;
  }
  return true;
}

// Sets the counters of a new packet of `length` (PES_packet_length before splitting).
void ProgramStreamMuxer::PlanPacket(uint32_t length) {
  if (length > MaxPesLength) {
    pesRemaining_ = MaxPesLength;
    pesOverflow_ = length - MaxPesLength;
  } else {
    pesRemaining_ = length;
    pesOverflow_ = 0;
  }
}

// A packet the look-ahead cannot size: its length is set from what it holds when it closes.
void ProgramStreamMuxer::PlanUnsizedPacket() {
  pesRemaining_ = MaxPesLength;
  pesOverflow_ = 0;
}

// The first video packet begins at the first sequence header and is sized like every other.
void ProgramStreamMuxer::StartVideo(const uint8_t* header, std::optional<uint32_t> planned) {
  lastVideoPesHeader_ = pictureStart_ = video_.Fill;
  uint8_t* written = video_.Window() + video_.Fill;
  video_.Append(header, VideoPesHeaderSize);
  OpenVideoPes(lastVideoPesHeader_, VideoPesHeaderTail);
  firstPesSized_ = planned.has_value();
  if (firstPesSized_) {
    PlanPacket(VideoPesHeaderTail + *planned);
    if (settings_.FixedFirstPacket) {
      SetPesLength(written, 0x100);
      openPesFixed_ = true;
    } else {
      SetPesLength(written, pesRemaining_);
    }
  } else {
    PlanUnsizedPacket();
  }
  pesRemaining_ -= VideoPesHeaderTail;
}

// The end of the first picture settles the first video packet's length when the look-ahead
// could not size it.
void ProgramStreamMuxer::CloseFirstVideoPes() {
  if (!firstPesPending_) return;
  firstPesPending_ = false;
  if (lastVideoPesHeader_ == NoPosition || firstPesSized_) return;
  uint8_t* header = video_.Window() + lastVideoPesHeader_;
  if (settings_.FixedFirstPacket) {
    SetPesLength(header, 0x100);
    if (openPesPos_ == lastVideoPesHeader_) openPesFixed_ = true;
  } else if (openPesPos_ == lastVideoPesHeader_) {
    // Once closed, the packet already has the length of the bytes it holds.
    SetPesLength(header, VideoPesHeaderTail + openPesPayload_);
  }
}

void ProgramStreamMuxer::VideoPacket(const uint8_t* header, std::optional<uint32_t> planned) {
  pesRemaining_ = pesOverflow_ = 0;
  if (planned)
    PlanPacket(VideoPesHeaderTail + *planned);
  else
    PlanUnsizedPacket();  // at the end of the recording the last picture has no header after it
  uint8_t copy[kPesCopySize];
  std::memcpy(copy, header, kPesCopySize);
  SetPesLength(copy, pesRemaining_);
  pesRemaining_ -= VideoPesHeaderTail;

  lastVideoPesHeader_ = pictureStart_ = video_.Fill;
  OpenVideoPes(video_.Fill, VideoPesHeaderTail);
  video_.Append(copy, kPesCopySize);
}

bool ProgramStreamMuxer::EndPicture() {
  // The audio group goes behind the video packet that the picture ends.
  CloseVideoPes();
  if (audio_.Fill > 0 && !PlaceAudioGroup()) return false;
  pesRemaining_ = pesOverflow_ = 0;
  if (!video_.HandOver(settings_.Error)) return false;
  // Audio that overflows its buffer before the next picture belongs to that picture's group.
  groupMixed_ = false;
  pictureStart_ = 0;
  return true;
}

bool ProgramStreamMuxer::VideoData(const uint8_t* bytes, uint32_t count, uint32_t skipped) {
  if (skipped > 0) {
    // The plan counted bytes that are not part of the stream.
    const uint32_t fromPacket = std::min(skipped, pesRemaining_);
    if (openPesPos_ != NoPosition && !openPesFixed_) {
      uint8_t* header = video_.Window() + openPesPos_;
      SetPesLength(header, GetPesLength(header) - fromPacket);
    }
    pesRemaining_ -= fromPacket;
    pesOverflow_ -= std::min(skipped - fromPacket, pesOverflow_);
  }
  while (count > 0) {
    if (pesRemaining_ == 0 && !StartContinuation()) return false;
    if (video_.Fill == video_.Size) {
      if (!FlushVideoEarly()) return false;
      continue;
    }
    const uint32_t take = std::min({count, pesRemaining_, video_.Room()});
    video_.Append(bytes, take);
    openPesPayload_ += take;
    pesRemaining_ -= take;
    bytes += take;
    count -= take;
    // A packet filled while more is planned gets its continuation header at once.
    if (pesRemaining_ == 0 && pesOverflow_ > 0 && !StartContinuation()) return false;
  }
  return true;
}

bool ProgramStreamMuxer::AudioData(const uint8_t* bytes, uint32_t count, bool frameStarts) {
  while (count > 0) {
    if (audioPesPos_ == NoPosition || audioPesTail_ + audioPesPayload_ == 0xFFFF) {
      // Audio without a packet of its own (or past the largest one) gets a header
      // without a timestamp rather than lying loose in the stream.
      uint8_t header[ContinuationPesHeaderSize];
      std::memcpy(header, kAudioContinuationHeader, ContinuationPesHeaderSize);
      header[3] = AudioStreamId();
      if (!OpenAudioPes(header, ContinuationPesHeaderSize)) return false;
    }
    if (audio_.Fill == audio_.Size) {
      if (!FlushAudioEarly()) return false;
      continue;
    }
    const uint32_t take =
        std::min({count, audio_.Room(), 0xFFFF - audioPesTail_ - audioPesPayload_});
    // An AC-3 frame starts in the packet that gets its first byte.
    if (frameStarts && ac3_ && ac3Frames_++ == 0)
      ac3First_ = audioPesPayload_ - Ac3SubstreamHeaderSize;
    frameStarts = false;
    audio_.Append(bytes, take);
    audioPesPayload_ += take;
    bytes += take;
    count -= take;
  }
  return true;
}

void ProgramStreamMuxer::OpenVideoPes(uint32_t pos, uint32_t tail) {
  openPesPos_ = pos;
  openPesTail_ = tail;
  openPesPayload_ = 0;
  openPesFixed_ = false;
}

void ProgramStreamMuxer::CloseVideoPes() {
  if (openPesPos_ == NoPosition) return;
  if (!openPesFixed_) SetPesLength(video_.Window() + openPesPos_, openPesTail_ + openPesPayload_);
  openPesPos_ = NoPosition;
  openPesFixed_ = false;
}

// Closes the packet in progress where it stands; the rest of its plan follows in
// continuation packets.
void ProgramStreamMuxer::InterruptVideoPes() {
  CloseVideoPes();
  pesOverflow_ += pesRemaining_;
  pesRemaining_ = 0;
}

// Writes out what the window holds before it overflows: the packet in progress is closed
// where it stands and its planned rest follows in continuation packets.
bool ProgramStreamMuxer::FlushVideoEarly() {
  groupMixed_ = true;
  InterruptVideoPes();
  lastVideoPesHeader_ = NoPosition;
  return video_.HandOver(settings_.Error);
}

bool ProgramStreamMuxer::EnsureVideoRoom(uint32_t count) {
  return video_.Fill + count <= video_.Size || FlushVideoEarly();
}

// Opens the next video packet: a planned continuation, or one for bytes the look-ahead did
// not foresee.
bool ProgramStreamMuxer::StartContinuation() {
  CloseVideoPes();
  if (!EnsureVideoRoom(ContinuationPesHeaderSize + 1)) return false;
  uint32_t size = MaxContinuationPayload;
  if (pesOverflow_ > 0) {
    size = std::min(pesOverflow_, MaxContinuationPayload);
    pesOverflow_ -= size;
  }
  pesRemaining_ = size;
  SetPesLength(headers_.Continuation, size + ContinuationHeaderTail);
  OpenVideoPes(video_.Fill, ContinuationHeaderTail);
  video_.Append(headers_.Continuation, ContinuationPesHeaderSize);
  return true;
}

void ProgramStreamMuxer::CloseAudioPes() {
  if (audioPesPos_ == NoPosition) return;
  if (ac3_) {
    uint8_t* sub = audio_.Window() + audioPesPos_ + audioPesTail_ + PesLengthOffset + 2;
    const uint32_t first = ac3Frames_ ? ac3First_ + 1 : 0;
    sub[1] = static_cast<uint8_t>(std::min<uint32_t>(ac3Frames_, 0xFF));
    sub[2] = static_cast<uint8_t>(first >> 8);
    sub[3] = static_cast<uint8_t>(first);
  }
  SetPesLength(audio_.Window() + audioPesPos_, audioPesTail_ + audioPesPayload_);
  audioPesPos_ = NoPosition;
}

// Places [0, count) of the collected audio behind a pack header and keeps the rest.
bool ProgramStreamMuxer::PlaceAudio(uint32_t count) {
  InterruptVideoPes();
  if (!EnsureVideoRoom(PackHeaderSize + count)) return false;
  // The clock of the latest audio timestamp: a packet without one leaves it.
  uint8_t clock[kPesCopySize] = {};
  WritePts(clock, audioClock_);
  headers_.SetPackScr(clock);
  video_.Append(headers_.Pack, PackHeaderSize);
  video_.Append(audio_.Window(), count);
  std::memmove(audio_.Window(), audio_.Window() + count, audio_.Fill - count);
  audio_.Fill -= count;
  if (audioPesPos_ != NoPosition) audioPesPos_ -= count;
  return true;
}

bool ProgramStreamMuxer::PlaceAudioGroup() {
  CloseAudioPes();
  return PlaceAudio(audio_.Fill);
}

// Makes room for audio: whole audio packets leave first; a packet that fills the buffer
// alone is closed where it stands.
bool ProgramStreamMuxer::FlushAudioEarly() {
  groupMixed_ = true;
  uint32_t cut = audioPesPos_ == NoPosition ? audio_.Fill : audioPesPos_;
  if (cut == 0) {
    CloseAudioPes();
    cut = audio_.Fill;
  }
  return PlaceAudio(cut);
}

bool ProgramStreamMuxer::OpenAudioPes(const uint8_t* header, uint32_t size) {
  CloseAudioPes();
  const uint32_t sub = ac3_ ? Ac3SubstreamHeaderSize : 0;
  if (audio_.Fill + size + sub + 1 > audio_.Size && !FlushAudioEarly()) return false;
  audioPesPos_ = audio_.Fill;
  audioPesTail_ = size - PesLengthOffset - 2;
  audioPesPayload_ = sub;
  audio_.Append(header, size);
  // AC-3 in private stream 1: each payload opens with its substream header.
  if (sub) audio_.Append(kAc3SubstreamHeader, sub);
  ac3Frames_ = 0;
  ac3First_ = NoPosition;
  return true;
}

bool ProgramStreamMuxer::DropOpenPicture() {
  if (groupMixed_ || video_.Fill == pictureStart_) return false;
  video_.Fill = pictureStart_;
  openPesPos_ = lastVideoPesHeader_ = NoPosition;
  return true;
}

bool ProgramStreamMuxer::Close(MuxEnd end) {
  bool written = true;
  if (end == MuxEnd::Complete && video_.IsOpen()) written = EndPicture();
  written = video_.Flush(settings_.Error) && written;
  if (written && end == MuxEnd::Complete)
    written = video_.WriteNow(ProgramEndCode, ProgramEndCodeSize, settings_.Error);
  video_.Close();
  return written;
}
