/*
 * Scans a byte buffer from its start for a header that parses, and turns its bit fields into facts
 * ready for display. For video, each sequence start code is tried in turn: the header is read
 * first, then the extension behind it widens the values, and the aspect comes last because its
 * meaning depends on whether that extension was found. Both audio formats share one template scan,
 * which takes a reader function for the format and uses the frame size it reports to check the
 * following frame. Nothing is kept between calls, and failure comes back as an empty optional.
 */
#include "mpeg/StreamFacts.h"

#include <cstdio>
#include <numeric>

#include "mpeg/Ac3.h"
#include "mpeg/Bits.h"
#include "mpeg/SystemsLayer.h"

namespace {

// Reads four bytes without a bounds check, so callers make sure that StartCodeSize bytes remain.
bool StartCodeAt(const uint8_t* p, uint8_t code) {
  return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// Lowest terms, for example 1920:1080 has the divisor 120 and gives 16:9. The divisor is 0 just
// when both numbers are 0, which gives 0:1 instead of a division by zero.
Ratio Reduced(uint64_t num, uint64_t den) {
  const uint64_t g = std::gcd(num, den);
  if (g == 0) return {0, 1};
  return {static_cast<uint32_t>(num / g), static_cast<uint32_t>(den / g)};
}

constexpr uint8_t kExtensionStartCode = 0xB5;
constexpr uint32_t kSequenceExtensionId = 1;
constexpr uint32_t kBitRateUnit = 400;            // bit/s of bit_rate_value
constexpr uint32_t kMpeg1VariableRate = 0x3FFFF;  // bit_rate_value of a variable-rate stream
constexpr uint32_t kMatrixBits = 64 * 8;

// The extension that follows a sequence header at `p`, past any zero stuffing.
void ApplySequenceExtension(const uint8_t* p, size_t size, VideoFacts& facts, uint64_t& rate) {
  while (size > StartCodeSize && p[0] == 0 && p[1] == 0 && p[2] == 0) ++p, --size;
  // The skipping stops while two zeros still stand before a nonzero byte, so the prefix of the
  // start code itself is kept.
  if (size < StartCodeSize || !StartCodeAt(p, kExtensionStartCode)) return;
  BitReader b(p + StartCodeSize, size - StartCodeSize);
  if (b.Read(4) != kSequenceExtensionId) return;
  b.Skip(8 + 1 + 2);  // profile_and_level_indication, progressive_sequence, chroma_format
  const uint32_t widthExt = b.Read(2), heightExt = b.Read(2), rateExt = b.Read(12);
  b.Skip(1 + 8 + 1);  // marker, vbv_buffer_size_extension, low_delay
  const uint32_t rateN = b.Read(2), rateD = b.Read(5);
  // Tested before any fact is changed: an extension that is cut off leaves the values of the plain
  // header as they were.
  if (b.Short()) return;
  facts.Mpeg2 = true;
  // The header holds the low 12 bits of each dimension and the extension the two above them, so an
  // extension value of 1 adds 4096.
  facts.Width |= widthExt << 12;
  facts.Height |= heightExt << 12;
  rate |= uint64_t{rateExt} << 18;
  // Both extension fields are stored less one: 25:1 with rateN 1 and rateD 0 becomes 50:1.
  facts.FrameRate = Reduced(uint64_t{facts.FrameRate.Num} * (rateN + 1),
                            uint64_t{facts.FrameRate.Den} * (rateD + 1));
}

// Needs at least StartCodeSize bytes at `p`, or the unsigned subtraction below would wrap.
std::optional<VideoFacts> SequenceHeaderAt(const uint8_t* p, size_t size) {
  BitReader b(p + StartCodeSize, size - StartCodeSize);
  VideoFacts facts;
  facts.Width = b.Read(12);
  facts.Height = b.Read(12);
  const uint32_t aspect = b.Read(4), rateCode = b.Read(4);
  uint64_t rate = b.Read(18);
  const uint32_t marker = b.Read(1);
  b.Skip(10 + 1);  // vbv_buffer_size_value, constrained_parameters_flag
  // Each flag is followed by its matrix when set, so the second flag's place depends on the first.
  // Without matrices the fields fill exactly 64 bits, and the extension is looked for right after
  // them.
  if (b.Read(1)) b.Skip(kMatrixBits);
  if (b.Read(1)) b.Skip(kMatrixBits);
  if (b.Short() || facts.Width == 0 || facts.Height == 0 || aspect == 0 || rateCode == 0 ||
      mpeg::FrameRateOfCode(rateCode).Num == 0 || marker != 1)
    return std::nullopt;
  facts.FrameRate = mpeg::FrameRateOfCode(rateCode);
  const size_t used = StartCodeSize + b.BytesUsed();
  ApplySequenceExtension(p + used, size - used, facts, rate);
  // The all-ones value means a variable rate in MPEG-1 alone; in MPEG-2 it is just the low 18 bits
  // of a longer number.
  facts.BitRate = !facts.Mpeg2 && rate == kMpeg1VariableRate ? 0 : rate * kBitRateUnit;
  // aspect_ratio_information: in MPEG-2 the display's shape (6.3.3); in MPEG-1 the samples'
  // shape, of which only square samples tell the display's without a table of guesses.
  if (aspect == 1) {
    facts.Aspect = Reduced(facts.Width, facts.Height);
  } else if (facts.Mpeg2) {
    constexpr Ratio kAspects[] = {{4, 3}, {16, 9}, {221, 100}};
    // Aspect 0 was refused and 1 handled above, so the subtraction cannot wrap; codes from 5 up
    // fall outside the table and leave 0:1.
    if (aspect - 2 < std::size(kAspects)) facts.Aspect = kAspects[aspect - 2];
  }
  // An MPEG-2 header with such a code is refused, while an MPEG-1 header is returned with its
  // aspect unknown.
  if (facts.Mpeg2 && facts.Aspect.Num == 0) return std::nullopt;
  return facts;
}

// Has the member names Facts and FrameSize in common with Ac3Header, because FirstFrame uses both
// types through them.
struct MpegAudioHeader {
  AudioFacts Facts;
  uint32_t FrameSize = 0;  // 0: free format, the size unknown
};

std::optional<MpegAudioHeader> MpegAudioHeaderAt(const uint8_t* h) {
  mpeg::MpegAudioHeader read;
  // Emphasis '10' is reserved too.
  if (!mpeg::ReadMpegAudioHeader(h, read) || read.Emphasis == 2) return std::nullopt;
  MpegAudioHeader header;
  AudioFacts& f = header.Facts;
  f.Codec = AudioCodec::Mpeg;
  f.MpegVersion = read.Version == 3 ? 10 : read.Version == 2 ? 20 : 25;
  f.Layer = read.Layer;
  f.SampleRate = read.SampleRate;
  f.BitRate = read.BitRate;
  constexpr const char* kModes[] = {"stereo", "joint stereo", "dual channel", "mono"};
  f.Layout = kModes[read.Mode];
  f.Channels = read.Mode == 3 ? 1 : 2;
  header.FrameSize = read.FrameSize;
  return header;
}

struct Ac3Header {
  AudioFacts Facts;
  uint32_t FrameSize = 0;
};

constexpr uint32_t kAc3BsiBytes = 2;  // bsid and bsmod, then acmod to lfeon within 8 bits

std::optional<Ac3Header> Ac3HeaderAt(const uint8_t* h) {
  const uint32_t size = Ac3FrameSize(h);
  if (size == 0) return std::nullopt;
  Ac3Header header;
  header.FrameSize = size;
  AudioFacts& f = header.Facts;
  f.Codec = AudioCodec::Ac3;
  f.SampleRate = Ac3SampleRate(h);
  f.BitRate = Ac3BitRate(h);
  // A/52 5.4.2: acmod, then the mix levels that some modes carry, then lfeon.
  BitReader b(h + Ac3HeaderSize, kAc3BsiBytes);
  const uint32_t acmod = b.Read(3);
  // Modes 3, 5 and 7. In mode 7 this and the next skip pass over four bits, and with lfe set the
  // result is 6 channels and the layout "5.1".
  if ((acmod & 1) && acmod != 1) b.Skip(2);  // cmixlev
  if (acmod & 4) b.Skip(2);                  // surmixlev
  if (acmod == 2) b.Skip(2);                 // dsurmod
  const uint32_t lfe = b.Read(1);
  static constexpr uint32_t kFullChannels[] = {2, 1, 2, 3, 3, 4, 4, 5};
  f.Channels = kFullChannels[acmod] + lfe;
  f.Layout = acmod == 0 ? "1+1" : std::to_string(kFullChannels[acmod]) + "." + std::to_string(lfe);
  return header;
}

// The first header in `bytes` that `at` reads, confirmed by the next frame's where it lies within
// `bytes`: the same codec and rates there.
template <typename Header, typename At>
std::optional<AudioFacts> FirstFrame(const uint8_t* bytes, size_t size, size_t need, At at) {
  for (size_t i = 0; i + need <= size; ++i) {
    const std::optional<Header> h = at(bytes + i);
    if (!h) continue;
    const size_t next = i + h->FrameSize;
    // A size of 0 would make the header confirm itself. Such a frame, or one whose successor lies
    // past the end, is accepted unconfirmed: with 4 bytes needed, a 417-byte frame at 10 is
    // checked only if `size` is at least 431.
    if (h->FrameSize != 0 && next + need <= size) {
      const std::optional<Header> n = at(bytes + next);
      // Bit rate is not compared, so a stream that changes it between frames still passes. For
      // AC-3 the version and layer are 0 on both sides and the sample rate decides.
      if (!n || n->Facts.MpegVersion != h->Facts.MpegVersion || n->Facts.Layer != h->Facts.Layer ||
          n->Facts.SampleRate != h->Facts.SampleRate)
        continue;
    }
    return h->Facts;
  }
  return std::nullopt;
}
}  // namespace

std::optional<VideoFacts> VideoFactsFrom(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i + StartCodeSize <= size; ++i) {
    if (!StartCodeAt(bytes + i, SequenceHeaderCode)) continue;
    // A header that is refused does not end the search; a later one may still be whole.
    if (auto facts = SequenceHeaderAt(bytes + i, size - i)) return facts;
  }
  return std::nullopt;
}

std::optional<AudioFacts> MpegAudioFactsFrom(const uint8_t* bytes, size_t size) {
  constexpr size_t kHeaderSize = 4;
  return FirstFrame<MpegAudioHeader>(bytes, size, kHeaderSize, MpegAudioHeaderAt);
}

std::optional<AudioFacts> Ac3FactsFrom(const uint8_t* bytes, size_t size) {
  return FirstFrame<Ac3Header>(bytes, size, Ac3HeaderSize + kAc3BsiBytes, Ac3HeaderAt);
}

std::string AspectText(Ratio aspect) {
  char text[32];
  // 221:100 is kept unreduced in the aspect table, and its denominator selects the decimal form
  // here.
  if (aspect.Den == 100)
    std::snprintf(text, sizeof text, "%u.%02u:1", aspect.Num / 100, aspect.Num % 100);
  else
    std::snprintf(text, sizeof text, "%u:%u", aspect.Num, aspect.Den);
  return text;
}

std::string FrameRateText(Ratio rate) {
  if (rate.Den == 0) return "0";
  // Thousandths, rounded, without the zeros at the end.
  const uint64_t milli = (uint64_t{rate.Num} * 1000 + rate.Den / 2) / rate.Den;
  std::string text = std::to_string(milli / 1000);
  // Whole rates leave before the zeros are stripped, or "30" would become "3". Past this point a
  // nonzero decimal stops the stripping: 30000:1001 gives 29970 thousandths, then "29.970", then
  // "29.97".
  if (milli % 1000 == 0) return text;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(milli % 1000));
  text += fraction;
  while (text.back() == '0') text.pop_back();
  return text;
}
