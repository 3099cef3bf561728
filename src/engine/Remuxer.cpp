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
// No picture is larger: bytes that run on this long without a video PES header go out in parts.
constexpr size_t kMaxHeldPicture = 4 << 20;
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

RecordRemuxer::RecordRemuxer(const RemuxSettings& settings, Output& output,
                             TimelinePlanner& timeline, RemuxReports reports)
    : settings_(settings),
      output_(output),
      timeline_(timeline),
      reports_(std::move(reports)),
      audioDropCount_(settings.AudioDropCount),
      audioDiscard_(settings.AutoSync || settings.AudioDropCount != 0) {}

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

// The first sequence-header record of the conversion. The first picture begins here and
// carries the timestamp of the video PES header record that introduces it, rebased like every
// other; without one it carries none.
StepResult RecordRemuxer::StartVideo(const ChunkPipeline& pipeline, const TyRecord&) {
  videoStarted_ = true;
  uint8_t first[VideoPesHeaderSize];
  std::memcpy(first, VideoPesHeaderTemplate, VideoPesHeaderSize);
  // The start code is ours to write, as for every copy.
  if (introPesValid_) std::memcpy(first + 4, introPes_ + 4, PesHeaderCopySize - 4);
  MendPesHeaderCopy(first);
  if (introPesValid_) ReachesStop(introTiming_);
  const bool timed =
      StampPesCopy(first, introPesValid_ ? introTiming_ : PesTiming{}, PesStream::Video, videoPts_);
  OpenPicture(first, timed ? std::optional(videoPts_) : std::nullopt, pipeline, true, true);
  return StepResult::Continue;
}

StepResult RecordRemuxer::VideoPesHeaderStep(const ChunkPipeline& pipeline, const TyRecord& record,
                                             const PesTiming& timing, bool exhausted) {
  // The audio read with the picture goes before it; the picture is whole.
  const bool stop = ReachesStop(timing) || StopCutsGroup(pipeline, record.Index);
  if (HandOverAudio() == StepResult::Stop ||
      HandOverPicture(false, !sightlinePassed_) == StepResult::Stop)
    return StepResult::Stop;
  if (stop) {
    stopReached_ = true;
    return StepResult::Continue;
  }
  const bool timed = ProcessPesTimestamp(PesStream::Video, record, timing);
  // The first picture past a cut is the first whose timestamps the cut moved: this one when
  // the video found the cut, else the first the timeline moves to follow the audio's.
  if (timing.Known) {
    const uint32_t moved = timing.Pts - ReadPts(record.Payload);
    if (cutChapter_ && (timing.Cut || (videoMoved_ && moved != *videoMoved_))) {
      output_.Write(ChapterUnit{*cutChapter_,
                                "After a cut at " + DurationText(*cutChapter_ - firstVideoPts_)});
      cutChapter_.reset();
    }
    videoMoved_ = moved;
  }
  OpenPicture(curVideoPesHeader_, timed ? std::optional(videoPts_) : std::nullopt, pipeline,
              exhausted, false);
  return StepResult::Continue;
}

void RecordRemuxer::OpenPicture(const uint8_t* header, std::optional<uint32_t> pts,
                                const ChunkPipeline& pipeline, bool exhausted, bool first) {
  pictureOpen_ = true;
  partsHandedOver_ = false;
  std::memcpy(pictureHeader_, header, PesHeaderCopySize);
  picture_ = {};
  picture_.PesHeader = pictureHeader_;
  picture_.Pts = pts;
  picture_.First = first;
  pieces_.clear();
  kept_.clear();
  skipped_.clear();
  pairs_.clear();
  // The chunks read ahead reach this far; at the end of the recording the last picture has
  // no header after it, and the first picture's look-ahead is never told.
  sightline_ = chunksRemuxed_ + (pipeline.Count > 0 ? pipeline.Count - 1 : 0);
  sightlinePassed_ = endUnseenNoted_ = false;
  exhaustedAtOpen_ = exhausted || first;
  openedIn_ = chunksRemuxed_;
}

// Once the walk is past the chunks read ahead when the picture began, its header is known to
// have none after it in reach.
void RecordRemuxer::NoteSightline() {
  if (!pictureOpen_ || sightlinePassed_ || chunksRemuxed_ <= sightline_) return;
  sightlinePassed_ = true;
  if (!exhaustedAtOpen_ && !endUnseenNoted_) {
    endUnseenNoted_ = true;
    reports_.Status("Couldn't find video PES in chunk " + IntToStr(openedIn_));
  }
}

void RecordRemuxer::AddPictureBytes(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  pieces_.emplace_back(bytes, count);
  picture_.Size += count;
}

StepResult RecordRemuxer::KeepPictureBytes() {
  if (!pictureOpen_ || pieces_.empty()) return StepResult::Continue;
  size_t from = 0;
  if (!kept_.empty() && pieces_.front().data() == kept_.data()) from = 1;
  for (size_t i = from; i < pieces_.size(); ++i)
    kept_.insert(kept_.end(), pieces_[i].begin(), pieces_[i].end());
  pieces_.assign(1, std::span<const uint8_t>(kept_));
  return kept_.size() > kMaxHeldPicture ? HandOverPart() : StepResult::Continue;
}

// A picture that runs on past what is held goes out in parts: the first with its header and
// time, the rest continuing it.
StepResult RecordRemuxer::HandOverPart() {
  picture_.Continues = true;
  const StepResult result = HandOverPicture(false, false);
  pictureOpen_ = true;
  partsHandedOver_ = true;
  picture_.Continues = false;
  picture_.Continuation = true;
  picture_.First = false;
  picture_.Size = 0;
  pieces_.clear();
  kept_.clear();
  skipped_.clear();
  pairs_.clear();
  return result;
}

StepResult RecordRemuxer::HandOverPicture(bool cutShort, bool endInSight, bool* leftOut) {
  if (!pictureOpen_) return StepResult::Continue;
  pictureOpen_ = false;
  picture_.Bytes = pieces_;
  if (!picture_.Continuation) TimePicture(clock_, picture_, head_);
  picture_.Skipped = skipped_;
  picture_.Captions = pairs_;
  picture_.Caption = captions_.Showing();
  picture_.AudioClock = audioClock_;
  picture_.CutShort = cutShort;
  picture_.EndInSight = endInSight && !partsHandedOver_;
  const PictureWrite written = output_.Write(picture_);
  if (leftOut) *leftOut = written == PictureWrite::LeftOut;
  pieces_.clear();
  kept_.clear();
  return written == PictureWrite::Failed ? StepResult::Stop : StepResult::Continue;
}

StepResult RecordRemuxer::HandOverAudio() {
  if (!audioOpen_) return StepResult::Continue;
  audioOpen_ = false;
  AudioUnit unit;
  unit.PesHeader = audioHeaderPending_ ? audioUnitHeader_ : nullptr;
  unit.Pts = audioUnitPts_;
  unit.Bytes = audioBytes_;
  unit.FrameStarts = frameStarts_;
  unit.Clock = audioClock_;
  const bool written = output_.Write(unit);
  audioBytes_.clear();
  frameStarts_.clear();
  return written ? StepResult::Continue : StepResult::Stop;
}

void RecordRemuxer::AddAudio(const uint8_t* bytes, uint32_t count, bool frameStarts) {
  if (count == 0) return;
  if (!audioOpen_) {
    // The rest of a packet that a picture interrupted.
    audioOpen_ = true;
    audioHeaderPending_ = false;
    audioUnitPts_.reset();
  }
  if (frameStarts) frameStarts_.push_back(static_cast<uint32_t>(audioBytes_.size()));
  audioBytes_.insert(audioBytes_.end(), bytes, bytes + count);
}

StepResult RecordRemuxer::VideoDataStep(const TyRecord& record, std::optional<uint32_t> drop) {
  if (!drop && record.Header.Subtype == SequenceHeaderSubtype)
    drop = std::min(SequenceCodeAt(record, 4).value_or(4), record.Header.Size);
  // The bytes before the start code are not part of the stream.
  const uint32_t skipped = drop.value_or(0);
  if (skipped > 0) skipped_.push_back({picture_.Size, skipped});
  AddPictureBytes(record.Payload + skipped, record.Header.Size - skipped);
  return StepResult::Continue;
}

RemuxResult RecordRemuxer::RemuxChunk(const ChunkPipeline& pipeline, bool exhausted) {
  if (started_) ++chunksRemuxed_;
  started_ = true;
  NoteSightline();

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
      if (stream == PesStream::Audio && timing.Known && !audioOrigin_) audioOrigin_ = timing.Pts;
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
      result = StartVideo(pipeline, record);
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
          result = VideoPesHeaderStep(pipeline, record, timing, exhausted);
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
    if (stopReached_) {
      CompleteCutFrame(pipeline, 1, &walk);
      return RemuxResult::End;
    }
  }
  lastWalkCut_ = walk.Cut();
  // The chunk leaves the pipeline: the picture keeps its own copy of what it holds of it.
  return KeepPictureBytes() == StepResult::Stop ? RemuxResult::Stop : RemuxResult::Continue;
}

bool RecordRemuxer::EndInSightAtFinish(const ChunkPipeline& pipeline) const {
  // The pipeline goes on with the chunk after the latest one remuxed.
  for (uint32_t i = 0; i < pipeline.Count && chunksRemuxed_ + 1 + i <= sightline_; ++i) {
    TyRecordWalk walk(pipeline.At(i));
    TyRecord r;
    while (walk.Next(r))
      if (IsVideoPesHeader(r)) return true;
  }
  return false;
}

bool RecordRemuxer::Finish(const ChunkPipeline& pipeline, bool atStop) {
  if (!started_) return true;  // nothing remuxed in this conversion
  if (atStop) CompleteCutFrame(pipeline, 0, nullptr);
  bool written = HandOverAudio() == StepResult::Continue;
  // The last cue shown ends one picture after the last picture, whose time is known.
  if (settings_.Captions) {
    FinishCaptions();
    HandOverCues();
  }
  if (written && pictureOpen_) {
    const bool inSight = !sightlinePassed_ && EndInSightAtFinish(pipeline);
    if (!inSight && !exhaustedAtOpen_ && !endUnseenNoted_) {
      endUnseenNoted_ = true;
      reports_.Status("Couldn't find video PES in chunk " + IntToStr(openedIn_));
    }
    // Part of a picture decodes as damage: it is left out unless part of it is written already.
    bool leftOut = false;
    written =
        HandOverPicture(!OpenPictureComplete(pipeline), inSight, &leftOut) == StepResult::Continue;
    if (leftOut && pipeline.Count == 0)
      reports_.Status("The recording ends inside a picture: that picture is left out");
  }
  return written;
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
    output_.Write(ChapterUnit{pts, "Start"});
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

bool RecordRemuxer::ReachesStop(const PesTiming& timing) {
  if (!settings_.StopAfter || !timing.Known) return false;
  if (!clockPts_) {
    programme_ = audioOrigin_ ? static_cast<int32_t>(timing.Pts - *audioOrigin_) : 0;
  } else {
    const int32_t step = static_cast<int32_t>(timing.Pts - *clockPts_);
    if (std::abs(int64_t{step}) < int64_t{PtsJumpLimit}) programme_ += step;
  }
  clockPts_ = timing.Pts;
  return programme_ >= *settings_.StopAfter;
}

namespace {
// The coding type of a picture (1 I, 2 P, 3 B) from its picture header, read as its bytes
// arrive record by record: the header may lie after a sequence and a GOP header, and a start
// code may run across records.
class PictureTypeReader {
 public:
  void Add(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count && !type_; ++i) {
      window_ = (window_ << 8 | bytes[i]) & 0xFFFFFFFFFFFF;
      // The start code, the temporal reference and the type.
      if (window_ >> 16 == (0x100u | mpeg::PictureStartCode)) type_ = (window_ >> 3) & 7;
    }
  }
  std::optional<uint32_t> Type() const { return type_; }

 private:
  uint64_t window_ = ~uint64_t{0};
  std::optional<uint32_t> type_;
};
constexpr uint32_t kBPicture = 3;
}  // namespace

// The pictures coded after an I or P picture up to the next one that is no B picture show
// before it: a stop that cuts one of them off, or the picture itself, leaves a gap in the
// display times before it. The first video record at the stop or after it tells: the header
// of a picture that is no B picture, when nothing before it went on past the stop.
bool RecordRemuxer::StopCutsGroup(const ChunkPipeline& pipeline, uint32_t index) const {
  const std::optional<uint32_t>& stop = settings_.StopChunk;
  if (!stop || pipeline.Count == 0 || pipeline.NumberAt(pipeline.Count - 1) < *stop) return false;
  // The picture being read: the one the header opens or a later one, whether some of it lies
  // at the stop or after it, and whether it is known to belong to the group.
  bool first = true, past = false, inGroup = false;
  PictureTypeReader reader;
  // Its type is read (none: it has no picture header): whether the group is cut, once known.
  const auto judge = [&](std::optional<uint32_t> type) -> std::optional<bool> {
    const bool b = type == kBPicture;
    // A B picture opens no group; the next picture that is none follows the group whole.
    if (first ? b : !b) return false;
    inGroup = true;
    return past ? std::optional(true) : std::nullopt;
  };
  for (uint32_t i = 0; i < pipeline.Count; ++i) {
    const bool atStop = pipeline.NumberAt(i) >= *stop;
    TyRecordWalk walk(pipeline.At(i));
    TyRecord r;
    while (walk.Next(r)) {
      if ((i == 0 && r.Index <= index) || r.Header.Type != TyVideoType) continue;
      if (r.Header.Kind() == TyRecordKind::VideoPesHeader) {
        if (!inGroup)
          if (const std::optional<bool> cut = judge(reader.Type())) return *cut;
        first = inGroup = false;
        past = atStop;
        reader = {};
        continue;
      }
      past = past || atStop;
      if (inGroup) {
        if (past) return true;  // a picture of the group goes on past the stop
        continue;
      }
      reader.Add(r.Payload, r.Header.Size);
      if (reader.Type())
        if (const std::optional<bool> cut = judge(reader.Type())) return *cut;
    }
  }
  return false;
}

void RecordRemuxer::ReportCut(const PesTiming& timing, uint32_t chunkNumber) {
  if (!timing.Cut) return;
  // A chapter where the timeline goes on, from the first picture past the cut.
  if (!originPending_ && videoTimed_) cutChapter_ = Rebased(timing.Pts);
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
  // The packet before ends here.
  if (HandOverAudio() == StepResult::Stop) return StepResult::Stop;
  audioHeaderSeen_ = true;
  const bool timed = ProcessPesTimestamp(PesStream::Audio, record, timing);
  if (timed) audioClock_ = audioPts_;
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
  if (audioDiscard_) {
    reports_.Status("Discarding audio, timecode: " + IntToHex(audioPts_, 8));
  } else {
    audioOpen_ = audioHeaderPending_ = true;
    std::memcpy(audioUnitHeader_, curAudioPesHeader_, PesHeaderCopySize);
    audioUnitPts_ = timed ? std::optional(audioPts_) : std::nullopt;
  }
  if (reports_.AudioClock) reports_.AudioClock(audioPts_);
  return StepResult::Continue;
}

// AC-3 frames run across records, and one that goes on past the stop would decode as damage;
// an MPEG audio frame lies in one record.
void RecordRemuxer::CompleteCutFrame(const ChunkPipeline& pipeline, uint32_t from,
                                     TyRecordWalk* walk) {
  if (!settings_.Ac3 || frameCompleted_ || audioDiscard_ || !audioHeaderSeen_) return;
  frameCompleted_ = true;
  bool done = walk && CompleteFrame(*walk);
  for (uint32_t i = from; !done && i < pipeline.Count; ++i) {
    TyRecordWalk next(pipeline.At(i));
    done = CompleteFrame(next);
  }
  if (!done) DropCutFrame();
}

// Hands the frame in progress the AC-3 bytes of the walk's records up to the next frame's
// start; true once that start is seen.
bool RecordRemuxer::CompleteFrame(TyRecordWalk& walk) {
  bool next = false;
  TyRecord r;
  while (!next && walk.Next(r)) {
    if (r.Header.Kind() != TyRecordKind::AudioData) continue;
    ac3Arriving_.Walk(r.Payload, r.Header.Size,
                      [&](const uint8_t* kept, uint32_t count, bool starts) {
                        next = next || starts;
                        if (!next) AddAudio(kept, count, false);
                      });
  }
  return next;
}

void RecordRemuxer::DropCutFrame() {
  if (!settings_.Ac3 || !audioOpen_ || frameStarts_.empty()) return;
  const uint32_t last = frameStarts_.back();
  if (audioBytes_.size() - last >= Ac3FrameSize(audioBytes_.data() + last)) return;
  audioBytes_.resize(last);
  frameStarts_.pop_back();
  if (audioBytes_.empty()) audioOpen_ = false;
}

StepResult RecordRemuxer::AudioDataStep(const TyRecord& record) {
  // Audio before the first header the conversion takes is the end of a frame whose start it
  // never saw: it cannot decode.
  if (audioDiscard_ || !audioHeaderSeen_) return StepResult::Continue;
  const uint8_t* bytes = record.Payload;
  const uint32_t size = record.Header.Size;
  if (!settings_.Ac3) {
    AddAudio(bytes, size, false);
    return StepResult::Continue;
  }
  // AC-3 keeps its frames only: the rest of a frame begun before the conversion, and what units
  // write between frames, go.
  ac3Arriving_.Walk(bytes, size, [&](const uint8_t* kept, uint32_t count, bool starts) {
    AddAudio(kept, count, starts);
  });
  return StepResult::Continue;
}

uint8_t RecordRemuxer::AudioStreamIdOut() const {
  return settings_.Ac3 ? PrivateStream1Id : AudioStreamId;
}

// Feeds a caption or XDS record to its decoder at the output time of the latest picture.
void RecordRemuxer::CaptionStep(const TyRecord& record) {
  uint8_t b1 = 0, b2 = 0;
  if (!settings_.Captions || !videoStarted_ || !CaptionBytes(record.Header, b1, b2)) return;
  const bool field1 = record.Header.Type == TyCaptionType;
  if (pictureOpen_) pairs_.push_back({static_cast<uint8_t>(field1 ? 1 : 2), b1, b2});
  if (field1) {
    captions_.Add(b1, b2, videoPts_);
    HandOverCues();
  } else {
    xds_.Add(b1, b2);
  }
}

// Each cue goes out as it ends, in step with the pictures.
void RecordRemuxer::HandOverCues() {
  const std::vector<CaptionCue>& cues = captions_.Cues();
  for (; cuesHandedOver_ < cues.size(); ++cuesHandedOver_) output_.Write(cues[cuesHandedOver_]);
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
