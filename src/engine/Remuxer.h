// The record walk of a conversion: turns the oldest chunk of the pipeline into whole timed units
// for its outputs (pictures, audio, caption cues, chapters) on the output's continuous timeline,
// rebased, with the audio aligned to the pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "captions/Captions.h"
#include "engine/Pipeline.h"
#include "engine/Timeline.h"
#include "mpeg/Ac3.h"
#include "mpeg/PictureClock.h"
#include "mux/Output.h"
#include "tystream/TyStream.h"

// End: the stop asked for is reached; nothing after it goes out.
enum class RemuxResult { Continue = 0, Stop = 1, End = 2 };
// Continue, or Stop (a write failed and was reported).
enum class StepResult { Continue, Stop };

inline constexpr uint32_t RebaseThreshold = 450000;
inline constexpr uint32_t RebaseTarget = 45000;
inline constexpr uint32_t TimecodeJumpLimit = 7000;

// h:mm:ss of a 90 kHz timestamp.
std::string ClockText(uint32_t pts);
// h:mm:ss of a duration in 90 kHz ticks, to the nearest second.
std::string DurationText(uint64_t ticks);
// How long a picture shows at 29.97 pictures a second, the rate of every TiVo recording.
inline constexpr uint32_t PicturePeriod = 3003;

struct RemuxSettings {
  bool Ac3 = false;
  // Audio before the pictures' time is left out; otherwise AudioDropCount packets are (a
  // negative count leaves out every one).
  bool AutoSync = false;
  int32_t AudioDropCount = 0;
  bool Captions = true;  // decode captions and the programme's facts
  // The programme time, in 90 kHz ticks after the first audio time converted, that ends the
  // conversion: the first picture of that time or later, in the order of the recording, and
  // everything after it are left out. None: the recording's end.
  std::optional<int64_t> StopAfter;
  // The first chunk not converted, of a stop given in chunks. An I or P picture whose B
  // pictures (shown before it) go on past it ends the conversion, as the picture that reaches
  // StopAfter does.
  std::optional<uint32_t> StopChunk;
};

// A cut of the timeline: where, by how much the recording's timestamps jumped, and the output
// time where the timeline goes on (none before the output's first timestamp).
struct TimelineCut {
  uint32_t Chunk = 0;
  int64_t Jump = 0;
  std::optional<uint32_t> OutputPts;
};

// "Cut in chunk #... at h:mm:ss: the timestamps jump by +s.mmm seconds; the timeline goes on
// without a gap".
std::string CutText(const TimelineCut& cut);

struct RemuxReports {
  StatusSink Status;
  std::function<void(const TimelineCut&)> Cut;
  // The latest audio time on the output, after every audio header.
  std::function<void(uint32_t)> AudioClock;
  // Every timestamp the timeline gave, in recording order, the conversion's or not.
  std::function<void(PesStream, const PesTiming&)> Timing;
};

class RecordRemuxer {
 public:
  RecordRemuxer(const RemuxSettings& settings, Output& output, TimelinePlanner& timeline,
                RemuxReports reports);

  // Turns the oldest chunk of `pipeline` into output; the chunks after it are its look-ahead.
  // `exhausted`: the pipeline holds the rest of the recording.
  RemuxResult RemuxChunk(const ChunkPipeline& pipeline, bool exhausted);
  // Hands over what is still held when the conversion ends, the picture in progress marked when
  // the recording cuts it short. `atStop`: it ends at a stop, before the recording's end. False
  // after a failed write, which has been reported.
  bool Finish(const ChunkPipeline& pipeline, bool atStop = false);

  // Whether any chunk has been remuxed, and whether the video has started.
  bool Started() const { return started_; }
  bool VideoStarted() const { return videoStarted_; }
  // How far the pictures' timestamps reach past the first one's.
  uint32_t VideoSpan() const { return videoSpan_; }
  // How long the pictures written last: the span of their timestamps, a jump that the
  // timeline kept as recorded counting for nothing, and one picture more.
  uint64_t PicturesDuration() const;
  // The latest picture's timestamp on the output, and whether the output's timestamps are
  // moved to begin half a second in.
  uint32_t VideoPts() const { return videoPts_; }
  bool Rebasing() const { return rebaseActive_; }
  // The continuous timeline's timestamp of one on the output.
  uint32_t Unrebased(uint32_t pts) const {
    return rebaseActive_ ? pts - RebaseTarget + rebaseOrigin_ : pts;
  }
  // The programme's facts, and the caption cues of what was converted: the last one shown ends
  // one picture after the last picture.
  const XdsDecoder& Xds() const { return xds_; }
  const std::vector<CaptionCue>& FinishCaptions();

 private:
  bool OpenPictureComplete(const ChunkPipeline& pipeline) const;
  StepResult StartVideo(const ChunkPipeline& pipeline, const TyRecord& record);
  StepResult VideoPesHeaderStep(const ChunkPipeline& pipeline, const TyRecord& record,
                                const PesTiming& timing, bool exhausted);
  // `drop`: the bytes before the stream in the record; by default those before a sequence
  // header's start code within its first four bytes.
  StepResult VideoDataStep(const TyRecord& record, std::optional<uint32_t> drop = std::nullopt);
  StepResult AudioHeaderStep(const TyRecord& record, const PesTiming& timing);
  StepResult AudioDataStep(const TyRecord& record);
  void CaptionStep(const TyRecord& record);
  bool ProcessPesTimestamp(PesStream stream, const TyRecord& record, const PesTiming& timing);
  bool StampPesCopy(uint8_t* copy, const PesTiming& timing, PesStream stream, uint32_t& pts);
  uint32_t RebasePts(uint32_t pts);
  uint32_t Rebased(uint32_t pts) const;
  void NoteVideoPts(uint32_t pts);
  // Moves the programme clock on to a picture's time; true when it reaches the stop.
  bool ReachesStop(const PesTiming& timing);
  // Whether the stop chunk cuts off the picture whose video PES header is record `index` of the
  // oldest chunk, or one of the B pictures coded after it, as far as the look-ahead tells.
  bool StopCutsGroup(const ChunkPipeline& pipeline, uint32_t index) const;
  void ReportCut(const PesTiming& timing, uint32_t chunkNumber);
  uint8_t AudioStreamIdOut() const;
  void HandOverCues();
  // The picture in progress: a header opens it, its records' bytes join it, and it goes out
  // whole when the next header comes or the conversion ends.
  void OpenPicture(const uint8_t* header, std::optional<uint32_t> pts,
                   const ChunkPipeline& pipeline, bool exhausted, bool first);
  void AddPictureBytes(const uint8_t* bytes, uint32_t count);
  StepResult HandOverPicture(bool cutShort, bool endInSight, bool* leftOut = nullptr);
  StepResult HandOverPart();
  // At the end of the conversion: whether the look-ahead saw the next picture's header.
  bool EndInSightAtFinish(const ChunkPipeline& pipeline) const;
  // Copies the picture's bytes that lie in the chunk about to leave the pipeline.
  StepResult KeepPictureBytes();
  void NoteSightline();
  // The audio in progress: a packet's header and its bytes since, up to the next header or
  // picture.
  StepResult HandOverAudio();
  void AddAudio(const uint8_t* bytes, uint32_t count, bool frameStarts);
  // At a stop, an AC-3 frame in progress takes the rest of its bytes from the records after the
  // stop (those of `walk`, then the pipeline's chunks from `from` on); one whose rest is not
  // there is left out when it is the audio in progress.
  void CompleteCutFrame(const ChunkPipeline& pipeline, uint32_t from, TyRecordWalk* walk);
  bool CompleteFrame(TyRecordWalk& walk);
  void DropCutFrame();

  RemuxSettings settings_;
  Output& output_;
  TimelinePlanner& timeline_;
  RemuxReports reports_;

  bool started_ = false;
  uint32_t chunksRemuxed_ = 0;
  bool videoStarted_ = false;
  uint8_t curVideoPesHeader_[PesHeaderCopySize] = {};
  uint8_t curAudioPesHeader_[PesHeaderCopySize] = {};
  // The latest timestamps written, after rebasing; a packet without one leaves them.
  uint32_t videoPts_ = 0, prevVideoPts_ = 0;
  uint32_t audioPts_ = 0, prevAudioPts_ = 0;
  bool audioUntimed_ = false;  // the latest audio header went out without a timestamp
  bool videoTimed_ = false;
  uint32_t firstVideoPts_ = 0, videoSpan_ = 0;
  // A cut's chapter, where the timeline went on, until the first picture past the cut; how
  // far the timeline moves the recording's video timestamps.
  std::optional<uint32_t> cutChapter_, videoMoved_;
  // The pictures' timestamps in stretches without a jump: those before the current one, and
  // how far the current one reaches either side of its first timestamp.
  uint64_t spansBefore_ = 0;
  uint32_t stretchOrigin_ = 0;
  int32_t stretchLow_ = 0, stretchHigh_ = 0;
  // The origin is the output's first timestamp: the first picture's own when it has one.
  bool originPending_ = true;
  uint32_t rebaseOrigin_ = 0;
  bool rebaseActive_ = false;
  // Before the start of video: the latest video PES header record and its timing, while no
  // video data has followed it, so that it introduces the picture that starts the video.
  bool introPesValid_ = false;
  uint8_t introPes_[PesHeaderCopySize] = {};
  PesTiming introTiming_;
  int32_t audioDropCount_ = 0;
  bool audioDiscard_ = false;
  bool audioHeaderSeen_ = false;  // an audio PES header since the start of video
  // AC-3: the frames of the audio as it arrives; what lies between them goes.
  Ac3Framer ac3Arriving_;
  bool lastWalkCut_ = false;  // the latest chunk remuxed ended in a record cut off
  // The picture in progress.
  bool pictureOpen_ = false;
  uint8_t pictureHeader_[PesHeaderCopySize] = {};
  PictureUnit picture_;
  std::vector<std::span<const uint8_t>> pieces_;
  std::vector<uint8_t> kept_;  // its bytes from chunks that have left the pipeline
  std::vector<SkippedBytes> skipped_;
  std::vector<CaptionPair> pairs_;
  std::vector<uint8_t> head_;  // the start of its bytes in one piece, for the picture clock
  // How far the look-ahead reached when the picture began, in chunks remuxed; whether its
  // end has been passed without a header.
  uint32_t sightline_ = 0, openedIn_ = 0;
  bool partsHandedOver_ = false;  // a picture too long to hold goes out in parts
  bool sightlinePassed_ = false, endUnseenNoted_ = false, exhaustedAtOpen_ = false;
  mpeg::PictureClock clock_;
  // The audio in progress.
  bool audioOpen_ = false;
  bool audioHeaderPending_ = false;  // it has a header of its own
  uint8_t audioUnitHeader_[PesHeaderCopySize] = {};
  std::optional<uint32_t> audioUnitPts_;
  std::vector<uint8_t> audioBytes_;
  std::vector<uint32_t> frameStarts_;
  // The latest audio time read, taken or left out; none before the first timed header.
  std::optional<uint32_t> audioClock_;
  uint32_t misplacedChunks_ = 0;  // before the start of video, chunks read from wrong places
  CaptionDecoder captions_;
  size_t cuesHandedOver_ = 0;  // to the outputs, as they end
  bool captionsFinished_ = false;
  XdsDecoder xds_;
  // The programme clock of the stop: the first audio time, and how far the pictures' times
  // reach past it, a jump kept as recorded counting for nothing.
  std::optional<uint32_t> audioOrigin_, clockPts_;
  int64_t programme_ = 0;
  bool stopReached_ = false, frameCompleted_ = false;
};
