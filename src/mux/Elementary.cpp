#include "mux/Elementary.h"

#include <cstring>

#include "mpeg/Bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mux {
namespace {

// Frame rates by frame_rate_code (ISO/IEC 13818-2, table 6-4).
constexpr int RateNums[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
constexpr int RateDens[9] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};

bool IsExtension(const uint8_t* bytes, size_t at, size_t end, int id) {
  return at + 4 < end && bytes[at + 3] == ExtensionStartCode && (bytes[at + 4] >> 4) == id;
}

}  // namespace

size_t FindStartCode(const uint8_t* bytes, size_t from, size_t end) {
  size_t i = from + 2;  // where the 01 of a prefix at `from` lies
#if defined(__SSE2__)
  // Sixteen places at a time: a 01 with 00 00 before it. Slices and their data make stops
  // on a lone 01 frequent, which a byte search pays for on every one.
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (; i + 16 < end; i += 16) {
    const auto load = [bytes](size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    };
    const __m128i hit = _mm_and_si128(
        _mm_cmpeq_epi8(load(i), one),
        _mm_and_si128(_mm_cmpeq_epi8(load(i - 1), zero), _mm_cmpeq_epi8(load(i - 2), zero)));
    if (const int mask = _mm_movemask_epi8(hit)) return i + __builtin_ctz(mask) - 2;
  }
#endif
  for (; i + 1 < end; ++i) {
    if (bytes[i] == 1 && bytes[i - 1] == 0 && bytes[i - 2] == 0) return i - 2;
  }
  return end;
}

bool ReadSequence(const uint8_t* bytes, size_t at, size_t end, SequenceInfo& info) {
  if (at + 12 > end) return false;
  BitReader b(bytes + at + 4, 8);
  info.Width = static_cast<int>(b.Read(12));
  info.Height = static_cast<int>(b.Read(12));
  info.AspectCode = static_cast<int>(b.Read(4));
  const uint32_t rate = b.Read(4);
  const uint32_t bitRate = b.Read(18);
  if (info.Width == 0 || info.Height == 0 || rate == 0 || rate > 8) return false;
  info.RateNum = RateNums[rate];
  info.RateDen = RateDens[rate];
  info.BitRate = bitRate == 0x3FFFF ? 0 : int64_t{bitRate} * 400;
  info.Progressive = false;
  size_t next = FindStartCode(bytes, at + 4, end);
  if (IsExtension(bytes, next, end, 1) && next + 10 <= end) {
    BitReader e(bytes + next + 4, 6);
    e.Skip(12);
    info.Progressive = e.Read(1) != 0;
    e.Skip(2);
    info.Width |= static_cast<int>(e.Read(2)) << 12;
    info.Height |= static_cast<int>(e.Read(2)) << 12;
    const uint32_t bitRateExt = e.Read(12);
    e.Skip(10);
    const int n = static_cast<int>(e.Read(2)) + 1, d = static_cast<int>(e.Read(5)) + 1;
    info.RateNum *= n;
    info.RateDen *= d;
    if (info.BitRate) info.BitRate += (int64_t{bitRateExt} << 18) * 400;
  }
  while (next < end &&
         (bytes[next + 3] == ExtensionStartCode || bytes[next + 3] == UserDataStartCode)) {
    next = FindStartCode(bytes, next + 4, end);
  }
  info.Length = next - at;
  return true;
}

bool ReadPicture(const uint8_t* bytes, size_t at, size_t end, PictureInfo& info) {
  if (at + 6 > end) return false;
  info.TemporalReference = (bytes[at + 4] << 2) | (bytes[at + 5] >> 6);
  info.Type = (bytes[at + 5] >> 3) & 7;
  info.Structure = PictureStructure::Frame;
  if (info.Type < 1 || info.Type > 4) return false;
  const size_t next = FindStartCode(bytes, at + 4, end);
  if (IsExtension(bytes, next, end, 8) && next + 8 <= end) {
    BitReader e(bytes + next + 4, 4);
    e.Skip(22);
    const uint32_t structure = e.Read(2);
    if (structure == 0) return false;
    info.Structure = static_cast<PictureStructure>(structure);
  }
  return true;
}

bool ReadMpegAudioFrame(const uint8_t* h, AudioFrameInfo& info) {
  // ISO/IEC 11172-3 and 13818-3 frame header.
  static constexpr int Kbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int Rates[3] = {44100, 48000, 32000};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layerBits = (h[1] >> 1) & 3;
  const int kbpsIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
  if (version == 1 || layerBits == 0 || kbpsIndex == 0 || kbpsIndex == 15 || rateIndex == 3)
    return false;
  const int layer = 4 - layerBits;  // 1..3
  const bool lsf = version != 3;
  info.Kind = static_cast<AudioKind>(layer - 1);
  info.SampleRate = Rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  info.BitRate = Kbps[lsf][layer - 1][kbpsIndex] * 1000;
  info.Channels = (h[3] >> 6) == 3 ? 1 : 2;
  const int padding = (h[2] >> 1) & 1;
  if (layer == 1) {
    info.Samples = 384;
    info.Size = static_cast<uint32_t>((12 * info.BitRate / info.SampleRate + padding) * 4);
  } else {
    info.Samples = layer == 3 && lsf ? 576 : 1152;
    const int perSample = info.Samples / 8;
    info.Size = static_cast<uint32_t>(perSample * info.BitRate / info.SampleRate + padding);
  }
  info.Signature = static_cast<uint32_t>((h[1] & 0xFE) << 8 | (h[2] & 0x0C));
  return info.Size > MpegAudioHeaderSize;
}

bool ReadAc3Frame(const uint8_t* h, AudioFrameInfo& info) {
  // ATSC A/52 sync frame: syncinfo, then the start of bsi.
  static constexpr int Kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
  static constexpr int Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  if (h[0] != 0x0B || h[1] != 0x77) return false;
  const int rateCode = h[4] >> 6, sizeCode = h[4] & 0x3F;
  const int bsid = h[5] >> 3;
  if (rateCode == 3 || sizeCode >= 38 || bsid > 10) return false;
  const int kbps = Kbps[sizeCode / 2];
  static constexpr int Rates[3] = {48000, 44100, 32000};
  info.Kind = AudioKind::Ac3;
  info.SampleRate = Rates[rateCode];
  info.BitRate = kbps * 1000;
  info.Samples = 1536;
  if (rateCode == 0) {
    info.Size = static_cast<uint32_t>(kbps * 4);
  } else if (rateCode == 1) {
    info.Size = static_cast<uint32_t>((kbps * 320 / 147 + (sizeCode & 1)) * 2);
  } else {
    info.Size = static_cast<uint32_t>(kbps * 6);
  }
  BitReader b(h + 6, 2);
  const uint32_t mode = b.Read(3);
  if ((mode & 1) && mode != 1) b.Skip(2);  // centre mix level
  if (mode & 4) b.Skip(2);                 // surround mix level
  if (mode == 2) b.Skip(2);                // Dolby surround mode
  info.Channels = Channels[mode] + static_cast<int>(b.Read(1));
  info.Signature = static_cast<uint32_t>(rateCode << 8 | bsid);
  return true;
}

}  // namespace mux
