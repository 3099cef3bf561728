#include "mux/AvMuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "mpeg/AudioFramer.h"
#include "mpeg/Elementary.h"
#include "mux/LibraryLog.h"
#include "platform/Files.h"

namespace {

using mpeg::AudioFrameInfo;
using mpeg::AudioKind;
using mpeg::PictureInfo;
using mpeg::PictureStructure;
using mpeg::SequenceInfo;

constexpr AVRational Ticks{1, 90000};
constexpr int IoBufferSize = 1 << 20;
// The header needs every stream's format; packets wait for the audio's first frame up to here,
// after which the file goes on without audio.
constexpr size_t MaxHeldBytes = 4 << 20;
constexpr size_t MaxHeldPictures = 150;
// No picture is larger; bytes that run on this long without a picture header are no stream.
constexpr size_t MaxUnitBytes = 4 << 20;

enum Track { VideoTrack, AudioTrack, TextTrack, TrackCount };

#if LIBAVFORMAT_VERSION_MAJOR < 61
using IoBytes = uint8_t*;
#else
using IoBytes = const uint8_t*;
#endif

// Audio packet starts by their place in the audio byte stream, oldest first.
class PacketMarks {
 public:
  struct Mark {
    uint64_t Offset = 0;
    std::optional<uint32_t> Pts;
  };
  void Push(uint64_t offset, std::optional<uint32_t> pts) {
    if (count_ == marks_.size()) Pop();
    marks_[(first_ + count_++) % marks_.size()] = {offset, pts};
  }
  bool Empty() const { return count_ == 0; }
  const Mark& Front() const { return marks_[first_]; }
  void Pop() {
    first_ = (first_ + 1) % marks_.size();
    --count_;
  }
  void Clear() { first_ = count_ = 0; }

 private:
  std::array<Mark, 64> marks_{};
  size_t first_ = 0, count_ = 0;
};

class AvMuxer final : public Output {
 public:
  enum class Format { Matroska, TransportStream };

  AvMuxer(Format container, std::string path, MuxerSettings settings)
      : container_(container), file_(std::move(path)), settings_(std::move(settings)) {}
  ~AvMuxer() override { CloseFiles(); }

  std::vector<OutputFile*> Files() override { return {&file_}; }
  // The header waits for the streams' formats, which the first packets give.
  bool Open(const OutputStreams& streams, std::string& failed) override;
  void Remove() override {
    finished_ = true;
    CloseFiles();
    file_.Discard();
  }
  bool Sync() override {
    if (failed_ || !pb_) return !failed_;
    avio_flush(pb_);
    return Check(0);
  }
  bool FilesOpen() const override { return fd_ >= 0; }
  PictureWrite Write(const PictureUnit& picture) override;
  bool Write(const AudioUnit& audio) override;
  void Write(const CaptionCue& cue) override;
  void Write(const ChapterUnit& chapter) override;
  void Write(const MuxTags& tags) override { tags_ = tags; }
  bool Close(MuxEnd end) override;
  // Players count a Matroska file's and a transport stream's time as the timestamps give it.
  std::optional<uint32_t> StartTime() const override { return std::nullopt; }

 private:
  struct Held {
    Track Kind;
    size_t Offset, Size;
    int64_t Pts, Dts, Duration;
    bool Key;
  };

  static int WriteBytes(void* opaque, IoBytes bytes, int size);
  static int64_t SeekTo(void* opaque, int64_t offset, int whence);

  bool EmitPicture(const PictureUnit& picture);
  bool EmitAudioFrame(uint64_t offset, const uint8_t* frame, const AudioFrameInfo& info);
  bool EmitCue(const CaptionCue& cue);
  bool Submit(Track track, const uint8_t* bytes, size_t size, int64_t pts, int64_t dts,
              int64_t duration, bool key);
  bool Ready() const;
  bool WriteHeader();
  bool Send(Track track, const uint8_t* bytes, size_t size, int64_t pts, int64_t dts,
            int64_t duration, bool key);
  bool AddChapters();
  bool Check(int result);
  void Fail(const std::string& why);
  void CloseFiles();

  const Format container_;
  OutputFile file_;
  const MuxerSettings settings_;
  OutputStreams streams_;

  int fd_ = -1;
  int ioErrno_ = 0;
  AVFormatContext* ctx_ = nullptr;
  AVIOContext* pb_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::array<int, TrackCount> stream_{-1, -1, -1};
  bool headerWritten_ = false, failed_ = false, finished_ = false;

  std::vector<uint8_t> heldBytes_;
  std::vector<Held> held_;
  size_t heldPictures_ = 0;

  // Video: the picture in progress, when it comes in parts.
  std::vector<uint8_t> au_;
  PictureUnit first_;
  bool partsTooLong_ = false;

  bool videoKnown_ = false;
  SequenceInfo sequence_;
  std::vector<uint8_t> extradata_;
  int64_t frameTicks_ = 3003;
  std::optional<int64_t> maxPts_;

  // Audio: its frames, and where the packets begin among them.
  std::optional<mpeg::AudioFramer> framer_;
  PacketMarks marks_;
  bool audioKnown_ = false;
  AudioFrameInfo audio_;
  std::optional<int64_t> audioAnchor_, lastAudioPts_;
  int64_t audioSamples_ = 0;  // since the anchor

  std::vector<CaptionCue> cues_;  // held to put them in order of start
  std::optional<int64_t> lastCueStart_;
  std::string cueText_;

  std::vector<std::pair<int64_t, std::string>> chapters_;
  MuxTags tags_;
};

int AvMuxer::WriteBytes(void* opaque, IoBytes bytes, int size) {
  auto* self = static_cast<AvMuxer*>(opaque);
  const uint8_t* p = bytes;
  size_t left = static_cast<size_t>(size);
  while (left > 0) {
    const ssize_t n = ::write(self->fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      self->ioErrno_ = errno;
      return AVERROR(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return size;
}

int64_t AvMuxer::SeekTo(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<AvMuxer*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(self->fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

bool AvMuxer::Open(const OutputStreams& streams, std::string& failed) {
  streams_ = streams;
  fd_ = file_.Create();
  if (fd_ < 0) {
    failed = file_.Name();
    return false;
  }
  const char* format = container_ == Format::Matroska ? "matroska" : "mpegts";
  auto* buffer = static_cast<unsigned char*>(av_malloc(IoBufferSize));
  pkt_ = av_packet_alloc();
  if (buffer && pkt_ && avformat_alloc_output_context2(&ctx_, nullptr, format, nullptr) >= 0) {
    pb_ = avio_alloc_context(buffer, IoBufferSize, 1, this, nullptr, &WriteBytes,
                             container_ == Format::Matroska ? &SeekTo : nullptr);
  }
  if (!pb_) {
    av_free(buffer);
    CloseFiles();
    file_.Discard();
    SetLastFileError(ENOMEM);
    failed = file_.Name();
    return false;
  }
  ctx_->pb = pb_;
  ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  au_.reserve(1 << 20);
  return true;
}

void AvMuxer::CloseFiles() {
  if (ctx_) avformat_free_context(ctx_);
  ctx_ = nullptr;
  if (pb_) {
    av_freep(&pb_->buffer);
    avio_context_free(&pb_);
  }
  av_packet_free(&pkt_);
  if (fd_ >= 0 && ::close(fd_) != 0 && !failed_) {
    ioErrno_ = errno;
    Fail("Error writing output file");
  }
  fd_ = -1;
}

void AvMuxer::Fail(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  // The reason reads as every other file error's does.
  SetLastFileError(ioErrno_ ? ioErrno_ : EIO);
  if (settings_.Error) settings_.Error(why, file_.Name());
}

bool AvMuxer::Check(int result) {
  if (failed_) return false;
  if (result >= 0 && !(pb_ && pb_->error)) return true;
  if (ioErrno_ != 0 || (pb_ && pb_->error)) {
    Fail("Error writing output file");
  } else {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    Fail(std::string("Error writing output file (") + text + ")");
  }
  return false;
}

// Video ------------------------------------------------------------------------------------

PictureWrite AvMuxer::Write(const PictureUnit& picture) {
  if (failed_ || finished_) return PictureWrite::Failed;
  if (!picture.Continuation && !picture.Continues) {
    if (picture.CutShort) return PictureWrite::LeftOut;
    au_.clear();
    for (const auto& piece : picture.Bytes) au_.insert(au_.end(), piece.begin(), piece.end());
    return EmitPicture(picture) ? PictureWrite::Written : PictureWrite::Failed;
  }
  // A picture in parts gathers here; past the largest picture it is no stream.
  if (!picture.Continuation) {
    first_ = picture;
    first_.Bytes = {};
    au_.clear();
    partsTooLong_ = false;
  }
  if (au_.size() + picture.Size > MaxUnitBytes) partsTooLong_ = true;
  if (!partsTooLong_)
    for (const auto& piece : picture.Bytes) au_.insert(au_.end(), piece.begin(), piece.end());
  if (picture.Continues) return PictureWrite::Written;
  if (picture.CutShort) return PictureWrite::LeftOut;
  if (partsTooLong_) return PictureWrite::Written;
  return EmitPicture(first_) ? PictureWrite::Written : PictureWrite::Failed;
}

bool AvMuxer::EmitPicture(const PictureUnit& picture) {
  // Nothing decodes a picture before the first sequence header.
  if (!picture.Decodable) return true;
  const uint8_t* d = au_.data();
  const size_t end = au_.size();
  if (!videoKnown_) {
    // The stream's format, from the first sequence header that reads, before the picture.
    for (size_t at = mpeg::FindStartCode(d, 0, end);
         at < end && d[at + 3] != mpeg::PictureStartCode;
         at = mpeg::FindStartCode(d, at + 4, end)) {
      SequenceInfo info;
      if (d[at + 3] != mpeg::SequenceHeaderCode || !mpeg::ReadSequence(d, at, end, info)) continue;
      videoKnown_ = true;
      sequence_ = info;
      extradata_.assign(d + at, d + at + info.Length);
      frameTicks_ = std::max<int64_t>(1, 90000LL * info.RateDen / info.RateNum);
      break;
    }
    if (!videoKnown_) return true;
  }
  maxPts_ = std::max(maxPts_.value_or(picture.DisplayTime), picture.DisplayTime);
  ++heldPictures_;
  return Submit(VideoTrack, d, end, picture.DisplayTime, picture.DecodeTime, frameTicks_,
                picture.Key);
}

// Audio ------------------------------------------------------------------------------------

bool AvMuxer::Write(const AudioUnit& audio) {
  if (failed_ || finished_) return false;
  if (!framer_) framer_.emplace(streams_.Audio == AudioCodec::Ac3);
  if (audio.PesHeader) marks_.Push(framer_->Taken(), audio.Pts);
  return framer_->Take(audio.Bytes.data(), audio.Bytes.size(),
                       [this](uint64_t offset, const uint8_t* frame, const AudioFrameInfo& info) {
                         return EmitAudioFrame(offset, frame, info);
                       });
}

bool AvMuxer::EmitAudioFrame(uint64_t offset, const uint8_t* frame, const AudioFrameInfo& info) {
  if (!audioKnown_) {
    audioKnown_ = true;
    audio_ = info;
  }
  // The packet the frame starts in; its timestamp belongs to the first frame that does.
  bool opens = false;
  std::optional<uint32_t> given;
  while (!marks_.Empty() && marks_.Front().Offset <= offset) {
    opens = true;
    given = marks_.Front().Pts;
    marks_.Pop();
  }
  int64_t pts;
  if (opens && given) {
    pts = *given;
    audioAnchor_ = pts;
    audioSamples_ = 0;
  } else if (audioAnchor_) {
    pts = *audioAnchor_ + audioSamples_ * 90000 / info.SampleRate;
  } else {
    return true;  // before the audio's first timestamp
  }
  if (lastAudioPts_ && pts <= *lastAudioPts_) pts = *lastAudioPts_ + 1;
  lastAudioPts_ = pts;
  audioSamples_ += info.Samples;
  const int64_t duration = int64_t{info.Samples} * 90000 / info.SampleRate;
  return Submit(AudioTrack, frame, info.Size, pts, pts, duration, true);
}

// Captions, chapters -----------------------------------------------------------------------

void AvMuxer::Write(const CaptionCue& cue) {
  if (container_ != Format::Matroska || !streams_.Captions || failed_ || finished_) return;
  cues_.insert(
      std::upper_bound(cues_.begin(), cues_.end(), cue,
                       [](const CaptionCue& a, const CaptionCue& b) { return a.Start < b.Start; }),
      cue);
  // One cue waits for the next, which may start before it.
  while (cues_.size() > 1 && !failed_) {
    EmitCue(cues_.front());
    cues_.erase(cues_.begin());
  }
}

bool AvMuxer::EmitCue(const CaptionCue& cue) {
  int64_t start = cue.Start;
  if (lastCueStart_) start = std::max(start, *lastCueStart_);
  if (cue.End <= start) return true;
  // SubRip's own rules for a cue's text, without its number and times.
  const std::string block =
      SubRipText({CaptionCue{0, static_cast<uint32_t>(cue.End - start), cue.Text}});
  const size_t body = block.find('\n', block.find('\n') + 1);
  if (body == std::string::npos) return true;
  cueText_.assign(block, body + 1);
  while (!cueText_.empty() && cueText_.back() == '\n') cueText_.pop_back();
  if (cueText_.empty()) return true;
  lastCueStart_ = start;
  return Submit(TextTrack, reinterpret_cast<const uint8_t*>(cueText_.data()), cueText_.size(),
                start, start, cue.End - start, true);
}

void AvMuxer::Write(const ChapterUnit& chapter) {
  if (container_ == Format::Matroska) chapters_.emplace_back(chapter.Pts, chapter.Title);
}

bool AvMuxer::AddChapters() {
  if (chapters_.empty() || !ctx_) return true;
  std::stable_sort(chapters_.begin(), chapters_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const int64_t end = std::max(maxPts_.value_or(0) + frameTicks_, chapters_.back().first);
  for (size_t i = 0; i < chapters_.size(); ++i) {
    auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    auto** list = static_cast<AVChapter**>(
        av_realloc_array(ctx_->chapters, ctx_->nb_chapters + 1, sizeof(AVChapter*)));
    if (!chapter || !list) {
      av_free(chapter);
      return Check(AVERROR(ENOMEM));
    }
    ctx_->chapters = list;
    list[ctx_->nb_chapters++] = chapter;
    chapter->id = static_cast<int64_t>(i) + 1;
    chapter->time_base = Ticks;
    chapter->start = chapters_[i].first;
    chapter->end = i + 1 < chapters_.size() ? chapters_[i + 1].first : end;
    av_dict_set(&chapter->metadata, "title", chapters_[i].second.c_str(), 0);
  }
  return true;
}

// Writing ----------------------------------------------------------------------------------

bool AvMuxer::Ready() const {
  return videoKnown_ &&
         (audioKnown_ || heldBytes_.size() > MaxHeldBytes || heldPictures_ > MaxHeldPictures);
}

bool AvMuxer::Submit(Track track, const uint8_t* bytes, size_t size, int64_t pts, int64_t dts,
                     int64_t duration, bool key) {
  if (failed_) return false;
  if (headerWritten_) return Send(track, bytes, size, pts, dts, duration, key);
  held_.push_back({track, heldBytes_.size(), size, pts, dts, duration, key});
  heldBytes_.insert(heldBytes_.end(), bytes, bytes + size);
  if (!Ready()) return true;
  return WriteHeader();
}

bool AvMuxer::WriteHeader() {
  headerWritten_ = true;
  if (videoKnown_) {
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    if (!st) return Check(AVERROR(ENOMEM));
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_MPEG2VIDEO;
    par->width = sequence_.Width;
    par->height = sequence_.Height;
    par->bit_rate = sequence_.BitRate;
    par->field_order = sequence_.Progressive ? AV_FIELD_PROGRESSIVE : AV_FIELD_UNKNOWN;
    static constexpr AVRational Display[5] = {{0, 1}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
    if (sequence_.AspectCode >= 2 && sequence_.AspectCode <= 4) {
      // The sample shape that gives the display shape over the coded size.
      const AVRational dar = Display[sequence_.AspectCode];
      av_reduce(&par->sample_aspect_ratio.num, &par->sample_aspect_ratio.den,
                int64_t{dar.num} * sequence_.Height, int64_t{dar.den} * sequence_.Width, 1 << 20);
      st->sample_aspect_ratio = par->sample_aspect_ratio;  // what Matroska's muxer reads
    }
    par->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return Check(AVERROR(ENOMEM));
    std::memcpy(par->extradata, extradata_.data(), extradata_.size());
    par->extradata_size = static_cast<int>(extradata_.size());
    st->time_base = Ticks;
    st->avg_frame_rate = st->r_frame_rate = AVRational{sequence_.RateNum, sequence_.RateDen};
    st->disposition = AV_DISPOSITION_DEFAULT;
    stream_[VideoTrack] = st->index;
  }
  if (audioKnown_) {
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    if (!st) return Check(AVERROR(ENOMEM));
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    static constexpr AVCodecID Codecs[4] = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3,
                                            AV_CODEC_ID_AC3};
    par->codec_id = Codecs[static_cast<int>(audio_.Kind)];
    par->sample_rate = audio_.SampleRate;
    av_channel_layout_default(&par->ch_layout, audio_.Channels);
    par->bit_rate = audio_.BitRate;
    par->frame_size = audio_.Samples;
    st->time_base = Ticks;
    st->disposition = AV_DISPOSITION_DEFAULT;
    stream_[AudioTrack] = st->index;
  }
  if (container_ == Format::Matroska && streams_.Captions) {
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    if (!st) return Check(AVERROR(ENOMEM));
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    st->time_base = Ticks;
    av_dict_set(&st->metadata, "title", "CC1", 0);
    stream_[TextTrack] = st->index;
  }
  if (ctx_->nb_streams == 0) return true;

  const std::pair<const char*, const std::string*> tags[] = {{"title", &tags_.Title},
                                                             {"episode_id", &tags_.Episode},
                                                             {"description", &tags_.Description},
                                                             {"network", &tags_.Channel},
                                                             {"date", &tags_.Date}};
  for (const auto& [key, value] : tags) {
    if (!value->empty()) av_dict_set(&ctx_->metadata, key, value->c_str(), 0);
  }
  if (container_ == Format::TransportStream) {
    if (!tags_.Title.empty()) av_dict_set(&ctx_->metadata, "service_name", tags_.Title.c_str(), 0);
    if (!tags_.Channel.empty())
      av_dict_set(&ctx_->metadata, "service_provider", tags_.Channel.c_str(), 0);
  }
  // Timestamps stay as given: a first decode time before zero is no reason to move them. A
  // transport stream's are all put later by the mux delay that ffmpeg itself uses, so that a
  // decoder's buffer fills before the first picture is due and no decode time falls below zero.
  ctx_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  if (container_ == Format::TransportStream) ctx_->max_delay = 700000;
  AVDictionary* options = nullptr;
  // A checksum per cluster costs a sixth of the writing time and no player asks for it.
  if (container_ == Format::Matroska) av_dict_set(&options, "write_crc32", "0", 0);
  const int result = avformat_write_header(ctx_, &options);
  av_dict_free(&options);
  if (!Check(result)) return false;

  for (const Held& h : held_) {
    if (!Send(h.Kind, heldBytes_.data() + h.Offset, h.Size, h.Pts, h.Dts, h.Duration, h.Key))
      return false;
  }
  std::vector<Held>().swap(held_);
  std::vector<uint8_t>().swap(heldBytes_);
  return true;
}

bool AvMuxer::Send(Track track, const uint8_t* bytes, size_t size, int64_t pts, int64_t dts,
                   int64_t duration, bool key) {
  if (stream_[track] < 0) return true;  // a stream that began after the header was written
  AVStream* st = ctx_->streams[stream_[track]];
  pkt_->data = const_cast<uint8_t*>(bytes);
  pkt_->size = static_cast<int>(size);
  pkt_->stream_index = stream_[track];
  pkt_->pts = pts;
  pkt_->dts = dts;
  pkt_->duration = duration;
  pkt_->flags = key ? AV_PKT_FLAG_KEY : 0;
  pkt_->pos = -1;
  av_packet_rescale_ts(pkt_, Ticks, st->time_base);
  const int result = av_write_frame(ctx_, pkt_);
  pkt_->data = nullptr;
  pkt_->size = 0;
  return Check(result);
}

bool AvMuxer::Close(MuxEnd end) {
  if (finished_) return !failed_;
  if (end == MuxEnd::Complete && !failed_ && ctx_) {
    bool ok = true;
    for (const CaptionCue& cue : cues_) ok = ok && EmitCue(cue);
    if (ok && !headerWritten_ && (videoKnown_ || audioKnown_)) ok = WriteHeader();
    if (ok && headerWritten_ && ctx_->nb_streams > 0) {
      ok = AddChapters() && Check(av_write_trailer(ctx_));
    }
    if (ok) avio_flush(pb_);
    Check(0);
  }
  finished_ = true;
  CloseFiles();
  return !failed_;
}

}  // namespace

std::unique_ptr<Output> MakeMatroskaMuxer(const std::string& path, const MuxerSettings& settings) {
  return std::make_unique<AvMuxer>(AvMuxer::Format::Matroska, path, settings);
}

std::unique_ptr<Output> MakeTransportStreamMuxer(const std::string& path,
                                                 const MuxerSettings& settings) {
  return std::make_unique<AvMuxer>(AvMuxer::Format::TransportStream, path, settings);
}

namespace {
struct LibraryLines {
  std::function<void(const std::string&)> Line;
  std::string Pending;         // a line the library gives in parts
  std::set<std::string> Said;  // a text repeated at every cluster or packet is said once
};
thread_local LibraryLines libraryLines;

std::string WriterName(void* object) {
  const AVClass* kind = object ? *static_cast<AVClass**>(object) : nullptr;
  const char* item = !kind ? nullptr : kind->item_name ? kind->item_name(object) : kind->class_name;
  const std::string name = item ? item : "";
  if (name == "matroska" || name == "webm") return "Matroska writer";
  if (name == "mpegts") return "Transport stream writer";
  return "libavformat";
}

void OnLibraryLine(void* object, int level, const char* format, va_list args) {
  LibraryLines& lines = libraryLines;
  if (level > AV_LOG_WARNING || !lines.Line) return;
  char text[1024];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  lines.Pending += text;
  if (lines.Pending.empty() || lines.Pending.back() != '\n') return;
  std::string message;
  message.swap(lines.Pending);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (message.empty() || !lines.Said.insert(message).second) return;
  // Matroska starts a cluster where a timestamp lies too far from its cluster's to be kept in it.
  if (message == "Starting new cluster due to timestamp")
    message = "the timestamps jump, so a new cluster starts there";
  lines.Line(WriterName(object) + ": " + message);
}
}  // namespace

void SetLibraryLines(std::function<void(const std::string&)> line) {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(OnLibraryLine); });
  libraryLines = {std::move(line), {}, {}};
}
