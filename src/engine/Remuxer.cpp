#include "engine/Remuxer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpeg/Elementary.h"
#include "mpeg/PsHeaders.h"
#include "platform/Text.h"

namespace {
bool IsVideoPesHeader(const TyRecord& r) { return r.Header.Kind() == TyRecordKind::VideoPesHeader; }

// Where the sequence header's start code begins in a record, among its first `reach` offsets.
std::optional<uint32_t> SequenceCodeAt(const TyRecord& r, uint32_t reach) {
  static const uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, SequenceHeaderCode};
  for (uint32_t k = 0; k < reach && k + 4 <= r.Header.Size; ++k)
    if (std::memcmp(r.Payload + k, kSequenceHeader, 4) == 0) return k;
  return std::nullopt;
}

// The first sequence header in a record that can open the output: its values allowed, its
// marker bit set, and the sequence extension of MPEG-2 after it where the record goes on.
// Players tell the stream by its first headers; a damaged one leaves them nothing to go by.
std::optional<uint32_t> OpeningSequenceAt(const TyRecord& r) {
  const uint8_t* bytes = r.Payload;
  const size_t end = r.Header.Size;
  for (size_t at = 0; (at = mpeg::FindStartCode(bytes, at, end)) < end; ++at) {
    mpeg::SequenceInfo info;
    if (bytes[at + 3] != SequenceHeaderCode || !mpeg::ReadSequence(bytes, at, end, info) ||
        !(bytes[at + 10] & 0x20))
      continue;
    const size_t next = mpeg::FindStartCode(bytes, at + 4, end);
    if (next == end || (next + 4 < end && bytes[next + 3] == mpeg::ExtensionStartCode &&
                        bytes[next + 4] >> 4 == 1))
      return static_cast<uint32_t>(at);
  }
  return std::nullopt;
}

// Whether a chunk's records hold what their kinds say: every PES header record opens with a
// start code, and no video record holds one of the systems layer's (0xB9 and up), which a video
// stream never does. A chunk that fails is read from the wrong places: its record table is
// damaged, and so is what it gives.
bool RecordsInPlace(const TyChunk& chunk) {
  TyRecordWalk walk(chunk);
  TyRecord r;
  while (walk.Next(r)) {
    const TyRecordKind kind = r.Header.Kind();
    if (kind == TyRecordKind::VideoPesHeader || kind == TyRecordKind::AudioPesHeader) {
      if (r.Payload[0] != 0 || r.Payload[1] != 0 || r.Payload[2] != 1) return false;
    } else if (kind == TyRecordKind::SequenceHeader || kind == TyRecordKind::VideoData) {
      for (size_t at = 0; (at = mpeg::FindStartCode(r.Payload, at, r.Header.Size)) < r.Header.Size;
           ++at)
        if (r.Payload[at + 3] >= ProgramEndStartCode) return false;
    }
  }
  return true;
}
// Before the video starts, at most this many chunks are passed over for records out of place:
// a recording whose chunks all look so still converts.
constexpr uint32_t kMisplacedChunksPassed = 4;
}  // namespace

std::string ClockText(uint32_t pts) {
  return TimeText(int64_t{pts / PtsClock} * 1000, ClockStyle::Hours);
}

std::string DurationText(uint64_t ticks) {
  return TimeText(static_cast<int64_t>((ticks + PtsClock / 2) / PtsClock) * 1000,
                  ClockStyle::Hours);
}

std::string CutText(const TimelineCut& cut) {
  const long long ms = static_cast<long long>(cut.Jump) * 1000 / PtsClock;
  char jump[48];
  std::snprintf(jump, sizeof jump, "%c%lld.%03lld", ms < 0 ? '-' : '+', std::llabs(ms) / 1000,
                std::llabs(ms) % 1000);
  std::string line = "Cut in chunk #" + IntToHex(cut.Chunk, 8);
  if (cut.OutputPts) line += " at " + ClockText(*cut.OutputPts);
  return line + ": the timestamps jump by " + jump + " seconds; the timeline goes on without a gap";
}

RecordRemuxer::RecordRemuxer(const RemuxSettings& settings, Muxer& muxer, TimelinePlanner& timeline,
                             RemuxReports reports)
    : settings_(settings),
      muxer_(muxer),
      timeline_(timeline),
      reports_(std::move(reports)),
      audioDropCount_(settings.AudioDropCount),
      audioDiscard_(settings.AutoSync || settings.AudioDropCount != 0) {}

// The payload of the video PES packet that starts here: the video bytes of the records
// up to the next video PES header record, through the rest of the chunk and the chunks
// read ahead of it. `rest` is the walk of the chunk just after the current record.
bool RecordRemuxer::LookAhead(const ChunkPipeline& pipeline, TyRecordWalk rest,
                              uint32_t& payload) const {
  payload = 0;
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

// Whether the picture in progress is whole: the next video record read is the header of
// another picture, or the recording ended after a whole chunk that no record runs past.
bool RecordRemuxer::OpenPictureComplete(const ChunkPipeline& pipeline) const {
  for (uint32_t i = 0; i < pipeline.Count; ++i) {
    TyRecordWalk walk(pipeline.At(i));
    TyRecord r;
    while (walk.Next(r))
      if (r.Header.Type == TyVideoType) return r.Header.Kind() == TyRecordKind::VideoPesHeader;
  }
  return !lastWalkCut_ && !(pipeline.Count == 0 && pipeline.EndsInsideRecord);
}

// The first sequence-header record of the conversion. The first video packet begins here and
// carries the timestamp of the video PES header record that introduces its picture, rebased
// like every other; without one it carries none.
StepResult RecordRemuxer::StartVideo(const ChunkPipeline& pipeline, const TyRecord& record,
                                     const TyRecordWalk& rest) {
  videoStarted_ = true;
  uint8_t first[VideoPesHeaderSize];
  std::memcpy(first, VideoPesHeaderTemplate, VideoPesHeaderSize);
  // The start code is ours to write, as for every copy.
  if (introPesValid_) std::memcpy(first + 4, introPes_ + 4, PesHeaderCopySize - 4);
  MendPesHeaderCopy(first);
  const bool timed =
      StampPesCopy(first, introPesValid_ ? introTiming_ : PesTiming{}, PesStream::Video, videoPts_);
  uint32_t ahead = 0;
  const bool sized = LookAhead(pipeline, rest, ahead);
  return muxer_.StartVideo(first, timed ? std::optional(videoPts_) : std::nullopt,
                           sized ? std::optional(record.Header.Size + ahead) : std::nullopt)
             ? StepResult::Continue
             : StepResult::Stop;
}

StepResult RecordRemuxer::VideoPesHeaderStep(const ChunkPipeline& pipeline, const TyRecord& record,
                                             const TyRecordWalk& rest, const PesTiming& timing,
                                             bool exhausted) {
  const bool timed = ProcessPesTimestamp(PesStream::Video, record, timing);
  uint32_t ahead = 0;
  const bool sized = LookAhead(pipeline, rest, ahead);
  // At the end of the recording the last picture has no header after it.
  if (!sized && !exhausted)
    reports_.Status("Couldn't find video PES in chunk " + IntToStr(chunksRemuxed_));
  return muxer_.VideoPacket(curVideoPesHeader_, timed ? std::optional(videoPts_) : std::nullopt,
                            sized ? std::optional(ahead) : std::nullopt)
             ? StepResult::Continue
             : StepResult::Stop;
}

StepResult RecordRemuxer::VideoDataStep(const TyRecord& record, std::optional<uint32_t> drop) {
  if (!drop && record.Header.Subtype == SequenceHeaderSubtype)
    drop = std::min(SequenceCodeAt(record, 4).value_or(4), record.Header.Size);
  // The bytes before the start code are not part of the stream.
  return muxer_.VideoData(record.Payload + drop.value_or(0), record.Header.Size - drop.value_or(0),
                          drop.value_or(0))
             ? StepResult::Continue
             : StepResult::Stop;
}

RemuxResult RecordRemuxer::RemuxChunk(const ChunkPipeline& pipeline, bool exhausted) {
  if (started_) ++chunksRemuxed_;
  started_ = true;

  const uint32_t number = pipeline.NumberAt(0);
  // The video starts in a chunk whose records lie where its table says, unless none does.
  const bool startable =
      videoStarted_ || misplacedChunks_ >= kMisplacedChunksPassed || RecordsInPlace(pipeline.At(0));
  if (!startable) ++misplacedChunks_;
  TyRecordWalk walk(pipeline.At(0));
  TyRecord record;
  while (walk.Next(record)) {
    const TyRecordKind kind = record.Header.Kind();
    PesTiming timing;
    if (kind == TyRecordKind::AudioPesHeader || kind == TyRecordKind::VideoPesHeader) {
      const PesStream stream =
          kind == TyRecordKind::AudioPesHeader ? PesStream::Audio : PesStream::Video;
      timing = timeline_.Take(number, record.Index, stream);
      if (reports_.Timing) reports_.Timing(stream, timing);
      ReportCut(timing, number);
    }
    StepResult result = StepResult::Continue;
    std::optional<uint32_t> startDrop;
    if (!videoStarted_) {
      if (kind == TyRecordKind::SequenceHeader) {
        // The output opens with a sequence header: what lies before it goes, and a record
        // without one starts nothing.
        if (startable) startDrop = OpeningSequenceAt(record);
        if (!startDrop) introPesValid_ = false;
      }
      if (kind == TyRecordKind::VideoPesHeader) {
        introPesValid_ = true;
        std::memcpy(introPes_, record.Payload, PesHeaderCopySize);
        introTiming_ = timing;
      } else if (kind == TyRecordKind::VideoData) {
        introPesValid_ = false;  // the header introduced another picture
      }
      if (!startDrop) continue;
      result = StartVideo(pipeline, record, walk);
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
          result = VideoPesHeaderStep(pipeline, record, walk, timing, exhausted);
          break;
        case TyRecordKind::SequenceHeader:
        case TyRecordKind::VideoData:
          result = VideoDataStep(record, startDrop);
          break;
        case TyRecordKind::Other:
          CaptionStep(record);
          break;
      }
    }
    if (result == StepResult::Stop) return RemuxResult::Stop;
  }
  lastWalkCut_ = walk.Cut();
  return RemuxResult::Continue;
}

bool RecordRemuxer::Finish(const ChunkPipeline& pipeline) {
  if (!started_) return true;  // nothing remuxed in this conversion
  // Part of a picture decodes as damage: it is left out unless part of it is written already.
  if (videoStarted_ && !OpenPictureComplete(pipeline) && muxer_.DropOpenPicture() &&
      pipeline.Count == 0)
    reports_.Status("The recording ends inside a picture: that picture is left out");
  if (muxer_.TakesCaptions() && settings_.Captions) {
    FinishCaptions();
    HandOverCues();
  }
  return muxer_.Flush();
}

// A timestamp of the continuous timeline on the output's, once the origin is taken.
uint32_t RecordRemuxer::Rebased(uint32_t pts) const {
  return rebaseActive_ ? pts + RebaseTarget - rebaseOrigin_ : pts;
}

uint32_t RecordRemuxer::RebasePts(uint32_t pts) {
  if (originPending_) {
    originPending_ = false;
    rebaseOrigin_ = pts;
    rebaseActive_ = pts > RebaseThreshold;
  }
  return Rebased(pts);
}

bool RecordRemuxer::StampPesCopy(uint8_t* copy, const PesTiming& timing, PesStream stream,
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

// Keeps how far the pictures' timestamps reach, for the summary of a conversion.
void RecordRemuxer::NoteVideoPts(uint32_t pts) {
  if (!videoTimed_) {
    videoTimed_ = true;
    firstVideoPts_ = stretchOrigin_ = pts;
    muxer_.Chapter(pts, ClockText(0));
  }
  const int32_t step = static_cast<int32_t>(pts - stretchOrigin_);
  if (step > stretchHigh_ + int64_t{PtsJumpLimit} || step < stretchLow_ - int64_t{PtsJumpLimit}) {
    spansBefore_ += static_cast<uint64_t>(int64_t{stretchHigh_} - stretchLow_);
    stretchOrigin_ = pts;
    stretchLow_ = stretchHigh_ = 0;
  } else {
    stretchLow_ = std::min(stretchLow_, step);
    stretchHigh_ = std::max(stretchHigh_, step);
  }
  const int32_t reach = static_cast<int32_t>(pts - firstVideoPts_);
  if (reach > 0 && static_cast<uint32_t>(reach) > videoSpan_)
    videoSpan_ = static_cast<uint32_t>(reach);
}

void RecordRemuxer::ReportCut(const PesTiming& timing, uint32_t chunkNumber) {
  if (!timing.Cut) return;
  // A chapter where the timeline goes on, titled with its time in the recording.
  if (!originPending_ && videoTimed_) {
    const uint32_t at = Rebased(timing.Pts);
    muxer_.Chapter(at, DurationText(at - firstVideoPts_));
  }
  if (!reports_.Cut) return;
  // Before the output's first timestamp there is no output time to tell.
  reports_.Cut({chunkNumber, timing.Jump,
                originPending_ ? std::nullopt : std::optional(Rebased(timing.Pts))});
}

// Copies a PES header record into the stream's current header with the timestamp the
// timeline gave it, rebased. False when the packet goes out without a timestamp.
bool RecordRemuxer::ProcessPesTimestamp(PesStream stream, const TyRecord& record,
                                        const PesTiming& timing) {
  const bool audio = stream == PesStream::Audio;
  uint8_t* cur = audio ? curAudioPesHeader_ : curVideoPesHeader_;
  uint32_t& pts = audio ? audioPts_ : videoPts_;
  uint32_t& prevPts = audio ? prevAudioPts_ : prevVideoPts_;

  std::memcpy(cur, record.Payload, PesHeaderCopySize);
  // The packet's start code is ours to write: a damaged copy still starts a packet.
  cur[0] = cur[1] = 0;
  cur[2] = 1;
  cur[3] = audio ? AudioStreamIdOut() : VideoStreamId;
  // AC-3's substream header follows the copy, so the copy's optional fields end with it.
  if (audio && settings_.Ac3) cur[PesPtsOffset - 1] = PesHeaderCopySize - PesPtsOffset;
  MendPesHeaderCopy(cur);
  const uint32_t previous = pts;
  if (!StampPesCopy(cur, timing, stream, pts)) return false;
  prevPts = previous;
  return true;
}

StepResult RecordRemuxer::AudioHeaderStep(const TyRecord& record, const PesTiming& timing) {
  audioHeaderSeen_ = true;
  const bool timed = ProcessPesTimestamp(PesStream::Audio, record, timing);
  muxer_.AudioTime(timed ? std::optional(audioPts_) : std::nullopt);
  // Headers without timestamps in between make the step no jump.
  if (timed && !audioUntimed_ && prevAudioPts_ != 0 &&
      audioPts_ - prevAudioPts_ > TimecodeJumpLimit)
    reports_.Status("Timecode jumps from " + IntToHex(audioPts_, 8) + " to " +
                    IntToHex(prevAudioPts_, 8));
  audioUntimed_ = !timed;
  if (audioDiscard_) {
    if (settings_.AutoSync) {
      // A header without a timestamp cannot tell whether it reaches the pictures.
      if (timed && static_cast<int32_t>(audioPts_) >= static_cast<int32_t>(videoPts_))
        audioDiscard_ = false;
    } else if (audioDropCount_ == 0) {
      audioDiscard_ = false;
    } else if (audioDropCount_ > 0) {
      --audioDropCount_;  // a negative offset never counts down: all audio is dropped
    }
  }
  StepResult result = StepResult::Continue;
  if (audioDiscard_) {
    reports_.Status("Discarding audio, timecode: " + IntToHex(audioPts_, 8));
  } else if (!muxer_.AudioPacket(curAudioPesHeader_,
                                 timed ? std::optional(audioPts_) : std::nullopt)) {
    result = StepResult::Stop;
  }
  if (reports_.AudioClock) reports_.AudioClock(audioPts_);
  return result;
}

StepResult RecordRemuxer::AudioDataStep(const TyRecord& record) {
  // Audio before the first header the conversion takes is the end of a frame whose start it
  // never saw: it cannot decode.
  if (audioDiscard_ || !audioHeaderSeen_) return StepResult::Continue;
  const uint8_t* bytes = record.Payload;
  const uint32_t size = record.Header.Size;
  if (!settings_.Ac3)
    return muxer_.AudioData(bytes, size) ? StepResult::Continue : StepResult::Stop;
  // AC-3 keeps its frames only: the rest of a frame begun before the conversion, and what units
  // write between frames, go.
  bool written = true;
  ac3Arriving_.Walk(bytes, size, [&](const uint8_t* kept, uint32_t count, bool starts) {
    written = written && muxer_.AudioData(kept, count, starts);
  });
  return written ? StepResult::Continue : StepResult::Stop;
}

uint8_t RecordRemuxer::AudioStreamIdOut() const {
  return settings_.Ac3 ? PrivateStream1Id : AudioStreamId;
}

// Feeds a caption or XDS record to its decoder at the output time of the latest picture.
void RecordRemuxer::CaptionStep(const TyRecord& record) {
  uint8_t b1 = 0, b2 = 0;
  if (!settings_.Captions || !videoStarted_ || !CaptionBytes(record.Header, b1, b2)) return;
  if (record.Header.Type == TyCaptionType) {
    captions_.Add(b1, b2, videoPts_);
    HandOverCues();
  } else {
    xds_.Add(b1, b2);
  }
}

// A container with a subtitle track takes each cue as it ends, in step with the pictures.
void RecordRemuxer::HandOverCues() {
  if (!muxer_.TakesCaptions()) return;
  const std::vector<CaptionCue>& cues = captions_.Cues();
  for (; cuesHandedOver_ < cues.size(); ++cuesHandedOver_) muxer_.Cue(cues[cuesHandedOver_]);
}

uint64_t RecordRemuxer::PicturesDuration() const {
  if (!videoTimed_) return 0;
  return spansBefore_ + static_cast<uint64_t>(int64_t{stretchHigh_} - stretchLow_) + PicturePeriod;
}

const std::vector<CaptionCue>& RecordRemuxer::FinishCaptions() {
  // The last picture is shown for one picture period.
  if (!captionsFinished_) captions_.Finish(firstVideoPts_ + videoSpan_ + PicturePeriod);
  captionsFinished_ = true;
  return captions_.Cues();
}
