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
#include <deque>
#include <iterator>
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
#include "mux/MatroskaTags.h"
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
// A subtitle block goes in the file beside the pictures of its start, so that a player reading
// in order meets it in time, but a cue comes only when it has ended. While a cue is on screen
// the pictures and audio from its start on wait here; one still on screen after CuePieceTicks,
// or once CuePieceBytes wait (more stays out of the processor's caches and slows the copy), goes
// out as a piece of its time, no piece shorter than MinCuePieceTicks. Past WindowTicks or
// MaxWindowBytes (a timeline that jumps, a huge picture rate) the packets go all the same.
constexpr int64_t WindowTicks = 8 * 90000;
constexpr int64_t CuePieceTicks = 6 * 90000;
constexpr int64_t MinCuePieceTicks = 90000;
constexpr size_t CuePieceBytes = 2 << 20;
constexpr size_t MaxWindowBytes = 32 << 20;
// A block stored after its start keeps a start this close to its cluster's time (Matroska
// counts a block's time from its cluster's in 16 bits of milliseconds).
constexpr int64_t MaxCueLagTicks = 20 * 90000;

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

// The bytes of the packets held back, oldest first, in one buffer used round and round: a packet
// takes room after the newest, or at the buffer's start once the oldest have gone from there.
class HeldBytes {
 public:
  // Where n bytes after the newest would go; false when there is no room.
  bool Room(size_t n, size_t& offset) const {
    if (live_ == 0) {
      offset = 0;
      return n <= size_;
    }
    if (!wrapped_ && size_ - tail_ >= n) {
      offset = tail_;
    } else if (!wrapped_ && n <= head_) {
      offset = 0;
    } else if (wrapped_ && head_ - tail_ >= n) {
      offset = tail_;
    } else {
      return false;
    }
    return true;
  }
  // The n bytes at `offset`, where Room put them, are held.
  void Take(size_t offset, size_t n) {
    if (live_ == 0) {
      head_ = offset;
      wrapped_ = false;
    } else if (!wrapped_ && offset < tail_) {
      wrapEnd_ = tail_;
      wrapped_ = true;
    }
    tail_ = offset + n;
    live_ += n;
  }
  // The oldest packet goes.
  void Release(size_t offset, size_t n) {
    head_ = offset + n;
    live_ -= n;
    if (wrapped_ && head_ == wrapEnd_) head_ = 0, wrapped_ = false;
  }
  // A new buffer of twice what is held and wanted, into which the caller copies the packets
  // held, oldest first, from 0 on; the old one is returned.
  std::unique_ptr<uint8_t[]> Renew(size_t wanted) {
    size_ = std::max(2 * (live_ + wanted), size_t{1} << 20);
    std::unique_ptr<uint8_t[]> old(new uint8_t[size_]);
    old.swap(buffer_);
    head_ = tail_ = live_ = 0;
    wrapped_ = false;
    return old;
  }
  uint8_t* At(size_t offset) { return buffer_.get() + offset; }
  size_t Live() const { return live_; }
  size_t Size() const { return size_; }
  void Clear() {
    buffer_.reset();
    size_ = head_ = tail_ = live_ = 0;
    wrapped_ = false;
  }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0, head_ = 0, tail_ = 0, wrapEnd_ = 0, live_ = 0;
  bool wrapped_ = false;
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
  bool Sync() override;
  bool FilesOpen() const override { return fd_ >= 0; }
  PictureWrite Write(const PictureUnit& picture) override;
  bool Write(const AudioUnit& audio) override;
  void Write(const CaptionCue& cue) override;
  void Write(const ChapterUnit& chapter) override;
  // Only the facts given before the header is written count: the title lies in it.
  void Write(const MuxTags& tags) override {
    if (!headerWritten_) tags_ = tags;
  }
  bool Close(MuxEnd end) override;
  // The start time is the smallest timestamp written: libavformat moves a transport stream's
  // timestamps as a whole, so that times counted from it hold in either container.

 private:
  struct Held {
    Track Kind;
    size_t Offset, Size;  // in heldBytes_; a cue's block holds its text itself
    int64_t Pts, Dts, Duration;
    bool Key;
    std::string Text;
  };
  // The cue on screen, as the pictures tell it, and how far its pieces have gone out.
  struct OpenCue {
    int64_t Start = 0, Covered = 0, Through = 0;
    std::string Text;
  };

  static int WriteBytes(void* opaque, IoBytes bytes, int size);
  static int64_t SeekTo(void* opaque, int64_t offset, int whence);

  bool EmitPicture(const PictureUnit& picture, const uint8_t* d, size_t end,
                   std::optional<size_t> placed, const std::optional<ShownCue>& caption);
  bool EmitAudioFrame(uint64_t offset, const uint8_t* frame, const AudioFrameInfo& info);
  bool FollowCaption(const std::optional<ShownCue>& caption, int64_t time);
  bool PlaceCue(int64_t start, int64_t end, const std::string& text);
  // `placed`: the bytes lie in heldBytes_ there, where Room put them.
  bool Submit(Track track, const uint8_t* bytes, size_t size, int64_t pts, int64_t dts,
              int64_t duration, bool key, std::optional<size_t> placed = std::nullopt);
  size_t Room(size_t size);
  bool Holds() const { return !headerWritten_ || !held_.empty() || open_; }
  bool Waits(const Held& h) const;
  bool Release(bool all);
  bool Ready() const;
  bool WriteHeader();
  bool Send(Track track, const uint8_t* bytes, size_t size, int64_t pts, int64_t dts,
            int64_t duration, bool key);
  void StartChapters(int64_t displayTime);
  bool AddChapters();
  bool PlaceTags();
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

  // Packets not yet written, in the order they go out: all of them until the header is
  // written, then those of the cue window.
  HeldBytes heldBytes_;
  std::deque<Held> held_;
  size_t heldPictures_ = 0;
  bool cueTrack_ = false;
  std::optional<int64_t> latestDts_, lastSentTime_;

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

  std::optional<OpenCue> open_;
  // A cue whose pictures ended it before it came: its start, and how far it went out.
  std::optional<std::pair<int64_t, int64_t>> closed_;
  std::optional<int64_t> lastCueStart_;

  // Each chapter starts at the first picture shown of those handed over after it: the first
  // of them, or a picture shown before it that came with it (a group's leading pictures).
  struct Chapter {
    int64_t Given = 0;
    std::string Title;
    std::optional<int64_t> First, Start;
    bool Settled = false;
  };
  std::vector<Chapter> chapters_;
  MuxTags tags_;
  // Our Tags element, and the room kept for it behind the header.
  std::vector<uint8_t> tagElements_;
  uint64_t tagRoomAt_ = 0, tagRoomSize_ = 0;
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
  cueTrack_ = container_ == Format::Matroska && streams_.Captions;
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
    bool ok;
    if (Holds()) {
      // Gathered where it waits.
      const size_t at = Room(picture.Size);
      CopyUnitBytes(picture.Bytes, heldBytes_.At(at));
      ok = EmitPicture(picture, heldBytes_.At(at), picture.Size, at, picture.Caption);
    } else {
      au_.clear();
      for (const auto& piece : picture.Bytes) au_.insert(au_.end(), piece.begin(), piece.end());
      ok = EmitPicture(picture, au_.data(), au_.size(), std::nullopt, picture.Caption);
    }
    return ok ? PictureWrite::Written : PictureWrite::Failed;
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
  // The cue on screen as the last part tells it: the first part's text may be gone.
  return EmitPicture(first_, au_.data(), au_.size(), std::nullopt, picture.Caption)
             ? PictureWrite::Written
             : PictureWrite::Failed;
}

bool AvMuxer::EmitPicture(const PictureUnit& picture, const uint8_t* d, size_t end,
                          std::optional<size_t> placed, const std::optional<ShownCue>& caption) {
  // Nothing decodes a picture before the first sequence header.
  if (!picture.Decodable) return true;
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
  StartChapters(picture.DisplayTime);
  // A block of this picture's time goes before it.
  return FollowCaption(caption, picture.DisplayTime) &&
         Submit(VideoTrack, d, end, picture.DisplayTime, picture.DecodeTime, frameTicks_,
                picture.Key, placed);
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

// A cue on screen goes out in pieces while it lasts, each in place before its start leaves the
// window; the rest of it when it ends.
bool AvMuxer::FollowCaption(const std::optional<ShownCue>& caption, int64_t time) {
  if (!cueTrack_) return true;
  if (open_ && (!caption || caption->Start != open_->Start)) {
    // Its end has not come: it is known on screen up to the last picture that showed it.
    if (!PlaceCue(open_->Covered, open_->Through, open_->Text)) return false;
    closed_.emplace(open_->Start, open_->Through);
    open_.reset();
  }
  if (!caption) return true;
  if (!open_) open_ = OpenCue{caption->Start, caption->Start, caption->Start, {}};
  if (open_->Text != caption->Text) open_->Text.assign(caption->Text);
  open_->Through = std::max(open_->Through, time);
  const int64_t shown = time - open_->Covered;
  if (shown < MinCuePieceTicks || (shown < CuePieceTicks && heldBytes_.Live() < CuePieceBytes))
    return true;
  const int64_t from = open_->Covered;
  open_->Covered = time;
  return PlaceCue(from, time, open_->Text);
}

void AvMuxer::Write(const CaptionCue& cue) {
  if (!cueTrack_ || failed_ || finished_) return;
  int64_t start = cue.Start;
  if (open_ && open_->Start == int64_t{cue.Start}) {
    start = open_->Covered;
    open_.reset();
  } else if (closed_ && closed_->first == int64_t{cue.Start}) {
    start = closed_->second;
  }
  closed_.reset();
  PlaceCue(start, cue.End, cue.Text);
}

// The block goes before the first packet held that is due at or after its start (late, before
// them all, when those have gone), after the blocks that start before it.
bool AvMuxer::PlaceCue(int64_t start, int64_t end, const std::string& text) {
  if (end <= start || failed_) return !failed_;
  // SubRip's own rules for a cue's text, without its number and times.
  const std::string block = SubRipText({CaptionCue{0, static_cast<uint32_t>(end - start), text}});
  const size_t body = block.find('\n', block.find('\n') + 1);
  if (body == std::string::npos) return true;
  std::string lines(block, body + 1);
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  if (lines.empty()) return true;
  auto at = held_.end();
  while (at != held_.begin()) {
    const Held& before = *std::prev(at);
    if (before.Kind == TextTrack ? before.Pts <= start : before.Dts < start) break;
    --at;
  }
  held_.insert(at, Held{TextTrack, 0, 0, start, start, end - start, true, std::move(lines)});
  return Release(false);
}

// A new chapter ends the search for the start of the one before.
void AvMuxer::Write(const ChapterUnit& chapter) {
  if (container_ != Format::Matroska) return;
  if (!chapters_.empty()) chapters_.back().Settled = true;
  chapters_.push_back({chapter.Pts, chapter.Title, std::nullopt, std::nullopt, false});
}

void AvMuxer::StartChapters(int64_t displayTime) {
  if (chapters_.empty() || chapters_.back().Settled) return;
  Chapter& c = chapters_.back();
  if (!c.First) {
    c.First = c.Start = displayTime;
  } else if (displayTime < *c.First) {
    c.Start = std::min(*c.Start, displayTime);
  } else {
    c.Settled = true;
  }
}

bool AvMuxer::AddChapters() {
  if (chapters_.empty() || !ctx_) return true;
  // A chapter starts one tick of the container's clock (a millisecond in Matroska) before its
  // picture's time as the container stores it: a player that works both out in floating point
  // then still finds the picture inside the chapter, and its seek lands on that picture.
  const AVRational base =
      stream_[VideoTrack] >= 0 ? ctx_->streams[stream_[VideoTrack]]->time_base : Ticks;
  const auto stored = [&](int64_t ticks, AVRounding rounding) {
    return av_rescale_q_rnd(ticks, Ticks, base,
                            static_cast<AVRounding>(rounding | AV_ROUND_PASS_MINMAX));
  };
  std::vector<std::pair<int64_t, std::string>> starts;
  for (const Chapter& c : chapters_)
    starts.emplace_back(c.Start ? std::max<int64_t>(0, stored(*c.Start, AV_ROUND_NEAR_INF) - 1)
                                : stored(c.Given, AV_ROUND_DOWN),
                        c.Title);
  std::stable_sort(starts.begin(), starts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Two chapters at one picture are one.
  starts.erase(std::unique(starts.begin(), starts.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               starts.end());
  const int64_t end =
      std::max(stored(maxPts_.value_or(0) + frameTicks_, AV_ROUND_NEAR_INF), starts.back().first);
  for (size_t i = 0; i < starts.size(); ++i) {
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
    chapter->time_base = base;
    chapter->start = starts[i].first;
    chapter->end = i + 1 < starts.size() ? starts[i + 1].first : end;
    av_dict_set(&chapter->metadata, "title", starts[i].second.c_str(), 0);
  }
  return true;
}

// Writing ----------------------------------------------------------------------------------

bool AvMuxer::Ready() const {
  return videoKnown_ &&
         (audioKnown_ || heldBytes_.Live() > MaxHeldBytes || heldPictures_ > MaxHeldPictures);
}

bool AvMuxer::Submit(Track track, const uint8_t* bytes, size_t size, int64_t pts, int64_t dts,
                     int64_t duration, bool key, std::optional<size_t> placed) {
  if (failed_) return false;
  latestDts_ = dts;
  if (!Holds()) return Send(track, bytes, size, pts, dts, duration, key);
  if (!placed) {
    placed = Room(size);
    std::memcpy(heldBytes_.At(*placed), bytes, size);
  }
  heldBytes_.Take(*placed, size);
  held_.push_back({track, *placed, size, pts, dts, duration, key, {}});
  if (!headerWritten_ && Ready() && !WriteHeader()) return false;
  return Release(false);
}

size_t AvMuxer::Room(size_t size) {
  size_t offset = 0;
  if (heldBytes_.Room(size, offset)) return offset;
  // A new buffer: the packets held move into it in their order.
  const std::unique_ptr<uint8_t[]> old = heldBytes_.Renew(size);
  for (Held& h : held_) {
    if (h.Kind == TextTrack) continue;
    heldBytes_.Room(h.Size, offset);
    std::memcpy(heldBytes_.At(offset), old.get() + h.Offset, h.Size);
    heldBytes_.Take(offset, h.Size);
    h.Offset = offset;
  }
  heldBytes_.Room(size, offset);
  return offset;
}

// Writes the packets that have left the window (all of them: every one).
bool AvMuxer::Release(bool all) {
  if (!headerWritten_) return !failed_;
  while (!held_.empty() && !failed_) {
    Held& h = held_.front();
    if (h.Kind != TextTrack && !all && Waits(h)) break;
    const bool sent =
        h.Kind == TextTrack
            ? Send(TextTrack, reinterpret_cast<const uint8_t*>(h.Text.data()), h.Text.size(), h.Pts,
                   h.Dts, h.Duration, true)
            : Send(h.Kind, heldBytes_.At(h.Offset), h.Size, h.Pts, h.Dts, h.Duration, h.Key);
    if (h.Kind != TextTrack) heldBytes_.Release(h.Offset, h.Size);
    held_.pop_front();
    if (!sent) return false;
  }
  // A buffer grown for a moment (the wait for the header, a window past its bound) goes.
  if ((held_.empty() && !cueTrack_) ||
      (heldBytes_.Live() == 0 && heldBytes_.Size() > 4 * CuePieceBytes))
    heldBytes_.Clear();
  return !failed_;
}

// A packet waits while the cue on screen may still go out before it.
bool AvMuxer::Waits(const Held& h) const {
  return open_ && h.Dts >= open_->Covered && heldBytes_.Live() <= MaxWindowBytes && latestDts_ &&
         std::abs(*latestDts_ - h.Dts) <= WindowTicks;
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
    if (container_ == Format::Matroska)
      av_dict_set(&st->metadata, "language", streams_.Language.c_str(), 0);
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
    av_dict_set(&st->metadata, "language", streams_.Language.c_str(), 0);
    stream_[AudioTrack] = st->index;
  }
  if (container_ == Format::Matroska && streams_.Captions) {
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    if (!st) return Check(AVERROR(ENOMEM));
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
    st->time_base = Ticks;
    av_dict_set(&st->metadata, "title", "CC1", 0);
    av_dict_set(&st->metadata, "language", streams_.Language.c_str(), 0);
    stream_[TextTrack] = st->index;
  }
  if (ctx_->nb_streams == 0) return true;

  // The segment's title is the library's to write; the tags, at their levels, are ours.
  const std::string title = SegmentTitle(tags_);
  if (!title.empty()) av_dict_set(&ctx_->metadata, "title", title.c_str(), 0);
  if (container_ == Format::Matroska) tagElements_ = MatroskaTagElements(tags_);
  if (container_ == Format::TransportStream) {
    const std::string& service = tags_.Collection.empty() ? tags_.Title : tags_.Collection;
    if (!service.empty()) av_dict_set(&ctx_->metadata, "service_name", service.c_str(), 0);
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
  // Room for the tags right after the library's header, before the first cluster: a Void
  // that a reader passes over until the tags take its place.
  if (!tagElements_.empty()) {
    tagRoomAt_ = static_cast<uint64_t>(avio_tell(pb_));
    const std::vector<uint8_t> room = MatroskaVoid(tagElements_.size() + 16);
    tagRoomSize_ = room.size();
    avio_write(pb_, room.data(), static_cast<int>(room.size()));
  }
  return Check(0);
}

// The file is complete: the tags go into the room kept for them.
bool AvMuxer::PlaceTags() {
  if (tagRoomSize_ == 0) return true;
  // The file is written only: its header is read back through a descriptor of its own.
  const int in = ::open(file_.Path().c_str(), O_RDONLY | O_CLOEXEC);
  const TagPlacement placed =
      in < 0 ? TagPlacement::Failed
             : PlaceMatroskaTags(in, fd_, tagRoomAt_, tagRoomSize_, tagElements_);
  const int error = errno;
  if (in >= 0) ::close(in);
  // Without room the file keeps the Void, and stays whole.
  if (placed != TagPlacement::Failed) return true;
  ioErrno_ = error;
  return Check(AVERROR(error));
}

bool AvMuxer::Send(Track track, const uint8_t* bytes, size_t size, int64_t pts, int64_t dts,
                   int64_t duration, bool key) {
  if (stream_[track] < 0) return true;  // a stream that began after the header was written
  if (track == TextTrack) {
    // Blocks go out in order of start, none far before the pictures around it.
    int64_t start = std::max(pts, lastCueStart_.value_or(pts));
    if (lastSentTime_) start = std::max(start, *lastSentTime_ - MaxCueLagTicks);
    if (pts + duration <= start) return true;
    duration -= start - pts;
    pts = dts = start;
    lastCueStart_ = start;
  } else {
    lastSentTime_ = dts;
    NoteTime(static_cast<uint32_t>(pts));
  }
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
  // A block ends where its end rounds to, not where its rounded length takes it: one cue then
  // ends where the next begins.
  if (track == TextTrack)
    pkt_->duration = av_rescale_q(pts + duration, Ticks, st->time_base) - pkt_->pts;
  const int result = av_write_frame(ctx_, pkt_);
  pkt_->data = nullptr;
  pkt_->size = 0;
  return Check(result);
}

// Everything taken goes to the file; a cue on screen goes out up to its latest picture.
bool AvMuxer::Sync() {
  if (failed_ || !pb_) return !failed_;
  if (open_ && open_->Through > open_->Covered) {
    const int64_t from = open_->Covered;
    open_->Covered = open_->Through;
    if (!PlaceCue(from, open_->Through, open_->Text)) return false;
  }
  if (!Release(true)) return false;
  avio_flush(pb_);
  return Check(0);
}

bool AvMuxer::Close(MuxEnd end) {
  if (finished_) return !failed_;
  if (end == MuxEnd::Complete && !failed_ && ctx_) {
    bool ok = true;
    if (open_) ok = PlaceCue(open_->Covered, open_->Through, open_->Text);
    open_.reset();
    if (ok && !headerWritten_ && (videoKnown_ || audioKnown_)) ok = WriteHeader();
    ok = ok && Release(true);
    if (ok && headerWritten_ && ctx_->nb_streams > 0) {
      ok = AddChapters() && Check(av_write_trailer(ctx_));
    }
    if (ok) avio_flush(pb_);
    if (Check(0) && ok) PlaceTags();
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
