// Feeds arbitrary sequences of a conversion's units into the Matroska and transport stream
// outputs, writing to a file in memory. No input may crash them, and a failed write is
// reported once at most.
//
// Input: a flags byte (bit 0 transport stream, bit 1 AC-3, bit 2 no captions, bit 3 a broken
// end), then units, each an opcode byte and its operands; a 16-bit big-endian length leads
// the bytes of a picture or its part, of audio, and a cue's text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "mpeg/PictureClock.h"
#include "mux/AvMuxer.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Number(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | Byte();
    return v;
  }
  std::optional<uint32_t> Time(uint8_t op) {
    const uint32_t v = Number(3) * 16;
    return op & 0x80 ? std::nullopt : std::optional<uint32_t>(v);
  }
  // The next length-led run of bytes, cut to what is left.
  std::pair<const uint8_t*, uint32_t> Bytes() {
    size_t n = Number(2);
    n = std::min(n, size_ - std::min(at_, size_));
    const uint8_t* p = data_ + std::min(at_, size_);
    at_ += n;
    return {p, static_cast<uint32_t>(n)};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int memory = ::memfd_create("mux", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(memory);
  if (size < 1 || memory < 0) return 0;
  Input in(data, size);
  const uint8_t flags = in.Byte();
  int errors = 0;
  MuxerSettings settings;
  OutputStreams streams;
  streams.Audio = flags & 2 ? AudioCodec::Ac3 : AudioCodec::Mpeg;
  streams.Captions = !(flags & 4);
  settings.Error = [&errors](const std::string&, const std::string&) { ++errors; };
  auto muxer =
      flags & 1 ? MakeTransportStreamMuxer(path, settings) : MakeMatroskaMuxer(path, settings);
  std::string failed;
  if (!muxer->Open(streams, failed)) return 0;
  const uint8_t header[16] = {0x00, 0x00, 0x01, 0xE0};
  mpeg::PictureClock clock;
  std::vector<uint8_t> scratch;
  bool started = false;
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    switch (op & 0x0F) {
      case 0:
      case 1: {
        // A picture (bit 7: untimed), or the next part of one; bit 6: cut short, bit 5: more
        // of it follows.
        PictureUnit picture;
        picture.Continuation = (op & 0x0F) == 1;
        if (!picture.Continuation) picture.Pts = in.Time(op);
        const auto [bytes, count] = in.Bytes();
        const std::span<const uint8_t> piece(bytes, count);
        picture.Bytes = std::span(&piece, 1);
        picture.Size = count;
        picture.PesHeader = header;
        picture.First = !started;
        picture.CutShort = op & 0x40;
        picture.Continues = op & 0x20;
        if (!picture.Continuation) TimePicture(clock, picture, scratch);
        muxer->Write(picture);
        started = true;
        break;
      }
      case 2:
      case 3: {
        AudioUnit audio;
        if ((op & 0x0F) == 2) {
          audio.PesHeader = header;
          audio.Pts = in.Time(op);
        }
        const auto [bytes, count] = in.Bytes();
        audio.Bytes = std::span(bytes, count);
        muxer->Write(audio);
        break;
      }
      case 4: {
        const uint32_t start = in.Number(3) * 16;
        const uint32_t end = start + in.Number(2) * 16;
        const auto [text, count] = in.Bytes();
        muxer->Write(
            CaptionCue{start, end, std::string(reinterpret_cast<const char*>(text), count)});
        break;
      }
      case 5:
        muxer->Write(ChapterUnit{in.Number(3) * 16, "Chapter"});
        break;
      case 7: {
        MuxTags tags;
        tags.Collection = "Title";
        tags.Title = "Episode";
        tags.Channel = "Channel";
        muxer->Write(tags);
        break;
      }
      default:
        break;
    }
  }
  muxer->Close(flags & 8 ? MuxEnd::Broken : MuxEnd::Complete);
  if (errors > 1) std::abort();
  return 0;
}
