/*
 * Reads the headers of MPEG video, MPEG audio and AC-3 out of plain byte buffers, keeping no state
 * between calls. On the video side, FindStartCode carries the rest: sequence and picture parsing
 * use it to reach the extension behind a header, and FindPictureData steps from code to code with
 * it up to the first slice. It answers `end` when nothing is left, so its callers compare with the
 * end before they touch a result. On the audio side, one header becomes an AudioFrameInfo, whose
 * Signature lets a framer reject frames of another format.
 */
#include "mpeg/Elementary.h"

#include <cstring>
#include <iterator>

#include "mpeg/Ac3.h"
#include "mpeg/Bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpeg {
namespace {

// ISO/IEC 13818-2 table 6-4 (frame_rate_code); 0 and 9..15 are forbidden or reserved.
constexpr Ratio kFrameRates[] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                 {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// ISO/IEC 11172-3 2.4.2.3 and ISO/IEC 13818-3 2.4.2.3, in kbit/s by layer and bitrate_index
// 0..14; MPEG-2's lower sampling frequencies share one table for layers II and III.
constexpr uint16_t kMpeg1Rates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
constexpr uint16_t kMpeg2Rates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
constexpr uint32_t kMpeg1SampleRates[] = {44100, 48000, 32000};

// A failed search passes `at` equal to `end`, which the first test turns away before any byte is
// read.
bool IsExtension(const uint8_t* bytes, size_t at, size_t end, int id) {
  return at + 4 < end && bytes[at + 3] == ExtensionStartCode && (bytes[at + 4] >> 4) == id;
}

}  // namespace

Ratio FrameRateOfCode(uint32_t code) {
  return code < std::size(kFrameRates) ? kFrameRates[code] : Ratio{0, 1};
}

// Reads four bytes, which the caller must have. Rate index 0 (free format) is accepted, with
// BitRate and FrameSize left at 0.
bool ReadMpegAudioHeader(const uint8_t* h, MpegAudioHeader& header) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const uint32_t version = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
  const uint32_t rateIndex = h[2] >> 4, sampleIndex = (h[2] >> 2) & 3;
  if (version == 1 || layerBits == 0 || rateIndex == 15 || sampleIndex == 3) return false;
  header.Version = version;
  header.Layer = 4 - layerBits;
  header.BitRateIndex = rateIndex;
  header.Padding = (h[2] >> 1) & 1;
  header.Mode = h[3] >> 6;
  header.Emphasis = h[3] & 3;
  // Version 3 is MPEG-1, 2 is MPEG-2 and 0 is MPEG-2.5, each halving the rates: 44100 becomes
  // 22050, then 11025.
  header.SampleRate = kMpeg1SampleRates[sampleIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const uint32_t kbits = version == 3 ? kMpeg1Rates[header.Layer - 1][rateIndex]
                                      : kMpeg2Rates[header.Layer == 1 ? 0 : 1][rateIndex];
  header.BitRate = kbits * 1000;
  // MPEG-2 layer III frames hold half the samples; layer I counts slots of 4 bytes.
  header.Samples = header.Layer == 1 ? 384 : header.Layer == 3 && version != 3 ? 576 : 1152;
  header.FrameSize = 0;
  // Multiplying before dividing keeps the truncation to whole slots: layer II at 192 kbit/s and
  // 44.1 kHz gives 144 * 192000 / 44100 = 626, or 627 with padding.
  if (header.BitRate != 0) {
    if (header.Layer == 1)
      header.FrameSize = (12 * header.BitRate / header.SampleRate + header.Padding) * 4;
    else
      header.FrameSize = header.Samples / 8 * header.BitRate / header.SampleRate + header.Padding;
  }
  return true;
}

// Returns the offset of the prefix's first 00, or `end`. A hit always has its code byte inside the
// range, so callers may read offset + 3 unchecked.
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
    // The lowest set bit is the earliest match; the 2 taken off leads from the 01 back to the
    // first 00.
    if (const int mask = _mm_movemask_epi8(hit)) return i + __builtin_ctz(mask) - 2;
  }
#endif
  // Takes the places left over from the blocks above, or all of them without SSE2.
  for (; i + 1 < end; ++i) {
    if (bytes[i] == 1 && bytes[i - 1] == 0 && bytes[i - 2] == 0) return i - 2;
  }
  return end;
}

// Needs the start code and the 8 bytes after it. `info` may be partly written when this returns
// false.
bool ReadSequence(const uint8_t* bytes, size_t at, size_t end, SequenceInfo& info) {
  if (at + 12 > end) return false;
  BitReader b(bytes + at + 4, 8);
  info.Width = static_cast<int>(b.Read(12));
  info.Height = static_cast<int>(b.Read(12));
  info.AspectCode = static_cast<int>(b.Read(4));
  const uint32_t rate = b.Read(4);
  const uint32_t bitRate = b.Read(18);
  if (info.Width == 0 || info.Height == 0 || rate == 0 || rate > 8) return false;
  const Ratio frameRate = FrameRateOfCode(rate);
  info.RateNum = static_cast<int>(frameRate.Num);
  info.RateDen = static_cast<int>(frameRate.Den);
  // The field counts units of 400 bit/s; all ones means a variable rate, stored as 0.
  info.BitRate = bitRate == 0x3FFFF ? 0 : int64_t{bitRate} * 400;
  info.Progressive = false;
  size_t next = FindStartCode(bytes, at + 4, end);
  // Only a sequence extension directly behind the header counts. Its 6 bytes supply the high bits
  // of size and bit rate, and a factor for the frame rate.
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
    // The extension's bits sit above the header's 18, so an extension value of 1 adds 262144 * 400
    // bit/s. An unknown rate stays 0.
    if (info.BitRate) info.BitRate += (int64_t{bitRateExt} << 18) * 400;
  }
  while (next < end &&
         (bytes[next + 3] == ExtensionStartCode || bytes[next + 3] == UserDataStartCode)) {
    next = FindStartCode(bytes, next + 4, end);
  }
  // Length takes in the extensions and user data, up to the next other start code or `end`.
  info.Length = next - at;
  return true;
}

bool ReadPicture(const uint8_t* bytes, size_t at, size_t end, PictureInfo& info) {
  if (at + 6 > end) return false;
  // Ten bits across two bytes: 01 4F gives reference 5 and, from the next three bits, type 1.
  info.TemporalReference = (bytes[at + 4] << 2) | (bytes[at + 5] >> 6);
  info.Type = (bytes[at + 5] >> 3) & 7;
  info.Structure = PictureStructure::Frame;
  if (info.Type < 1 || info.Type > 4) return false;
  const size_t next = FindStartCode(bytes, at + 4, end);
  // Without a picture coding extension, as in MPEG-1, the structure stays Frame.
  if (IsExtension(bytes, next, end, 8) && next + 8 <= end) {
    BitReader e(bytes + next + 4, 4);
    e.Skip(22);
    const uint32_t structure = e.Read(2);
    if (structure == 0) return false;
    info.Structure = static_cast<PictureStructure>(structure);
  }
  return true;
}

// Group is set only by a group header ahead of the first picture. When no valid picture is found,
// the Picture and Slices fields keep their defaults.
PictureData FindPictureData(const uint8_t* bytes, size_t size) {
  PictureData data;
  size_t at = FindStartCode(bytes, 0, size);
  for (; at < size && bytes[at + 3] != PictureStartCode; at = FindStartCode(bytes, at + 4, size))
    if (bytes[at + 3] == GroupStartCode) data.Group = true;
  if (at >= size || !ReadPicture(bytes, at, size, data.Info)) return data;
  data.Picture = at;
  for (at = FindStartCode(bytes, at + 4, size); at < size;
       at = FindStartCode(bytes, at + 4, size)) {
    const uint8_t code = bytes[at + 3];
    if (code >= 0x01 && code <= 0xAF) {
      data.Slices = at;
      break;
    }
    // Closed captions: user data marked GA94 with type 3, noticed only between the picture header
    // and its first slice.
    if (code == UserDataStartCode && at + 9 <= size &&
        std::memcmp(bytes + at + 4, "GA94", 4) == 0 && bytes[at + 8] == 0x03)
      data.A53 = true;
    // Another picture, a sequence or a group before any slice: this one holds no data.
    if (code == PictureStartCode || code == SequenceHeaderCode || code == GroupStartCode) break;
  }
  return data;
}

bool ReadMpegAudioFrame(const uint8_t* h, AudioFrameInfo& info) {
  MpegAudioHeader header;
  // The free format's frames tell no size.
  if (!ReadMpegAudioHeader(h, header) || header.BitRate == 0) return false;
  // Relies on AudioKind listing layers I, II and III in order from 0.
  info.Kind = static_cast<AudioKind>(header.Layer - 1);
  info.SampleRate = static_cast<int>(header.SampleRate);
  info.BitRate = static_cast<int>(header.BitRate);
  info.Channels = header.Mode == 3 ? 1 : 2;
  info.Samples = static_cast<int>(header.Samples);
  info.Size = header.FrameSize;
  // Holds sync, version, layer and sample rate. The protection bit is masked out, and bit rate,
  // padding and mode are absent, so these may change from frame to frame.
  info.Signature = static_cast<uint32_t>((h[1] & 0xFE) << 8 | (h[2] & 0x0C));
  return info.Size > MpegAudioHeaderSize;
}

// Reads 8 bytes, two more than Ac3FrameSize looks at.
bool ReadAc3Frame(const uint8_t* h, AudioFrameInfo& info) {
  // ATSC A/52 sync frame: syncinfo, then the start of bsi.
  static constexpr int Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  const uint32_t size = Ac3FrameSize(h);
  if (size == 0) return false;
  info.Kind = AudioKind::Ac3;
  info.SampleRate = static_cast<int>(Ac3SampleRate(h));
  info.BitRate = static_cast<int>(Ac3BitRate(h));
  info.Samples = Ac3FrameSamples;
  info.Size = size;
  BitReader b(h + 6, 2);
  // The optional fields move the low-frequency channel's bit, so they must be skipped first: mode
  // 7 skips two of them and gives 5 + 1 channels if the bit is set.
  const uint32_t mode = b.Read(3);
  if ((mode & 1) && mode != 1) b.Skip(2);  // centre mix level
  if (mode & 4) b.Skip(2);                 // surround mix level
  if (mode == 2) b.Skip(2);                // Dolby surround mode
  info.Channels = Channels[mode] + static_cast<int>(b.Read(1));
  // Sample rate code and bsid only; a change of bit rate or channels keeps the signature.
  info.Signature = static_cast<uint32_t>((h[4] >> 6) << 8 | h[5] >> 3);
  return true;
}

}  // namespace mpeg
