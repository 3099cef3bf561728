// The one set of readers of the MPEG streams a recording carries: start codes, MPEG-2 video
// sequence and picture headers, and the headers of MPEG audio and AC-3 frames (their size,
// duration and format). The outputs frame their units with them and the stream facts read them.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ratio {
  uint32_t Num = 0, Den = 1;
  bool operator==(const Ratio&) const = default;
};

namespace mpeg {

// Pictures per second by frame_rate_code; 0:1 for a code that is forbidden or reserved.
Ratio FrameRateOfCode(uint32_t code);

// The fields of an MPEG audio frame header, read where none is reserved.
struct MpegAudioHeader {
  uint32_t Version = 0;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  uint32_t Layer = 0;    // 1..3
  uint32_t BitRateIndex = 0, Padding = 0, Mode = 0, Emphasis = 0;
  uint32_t SampleRate = 0;  // Hz
  uint32_t BitRate = 0;     // bit/s; 0 for the free format
  uint32_t Samples = 0;     // per frame
  uint32_t FrameSize = 0;   // bytes; 0 for the free format, whose size the header does not tell
};
// False for bytes that open no header, or one with a reserved version, layer, bit rate or
// sample rate.
bool ReadMpegAudioHeader(const uint8_t* bytes, MpegAudioHeader& header);

inline constexpr uint8_t PictureStartCode = 0x00;
inline constexpr uint8_t UserDataStartCode = 0xB2;
inline constexpr uint8_t SequenceHeaderCode = 0xB3;
inline constexpr uint8_t ExtensionStartCode = 0xB5;
inline constexpr uint8_t GroupStartCode = 0xB8;

// The first start code prefix (00 00 01) at or after `from` whose code byte lies before `end`;
// `end` when there is none.
size_t FindStartCode(const uint8_t* bytes, size_t from, size_t end);

// A sequence header with its sequence extension, when one follows it.
struct SequenceInfo {
  int Width = 0, Height = 0;
  int AspectCode = 0;                   // 2: 4:3, 3: 16:9, 4: 2.21:1 display
  int RateNum = 30000, RateDen = 1001;  // pictures per second
  int64_t BitRate = 0;                  // bits per second, 0 when unknown
  bool Progressive = false;
  size_t Length = 0;  // bytes up to the next GOP header, picture or sequence
};
// Reads the sequence header at `at` (its start code prefix); false when it is cut off or
// holds a forbidden value.
bool ReadSequence(const uint8_t* bytes, size_t at, size_t end, SequenceInfo& info);

enum class PictureStructure : uint8_t { Frame = 3, TopField = 1, BottomField = 2 };

struct PictureInfo {
  int Type = 0;  // 1 I, 2 P, 3 B, 4 D
  int TemporalReference = 0;
  PictureStructure Structure = PictureStructure::Frame;
};
// Reads the picture header at `at` and its coding extension, when one follows.
bool ReadPicture(const uint8_t* bytes, size_t at, size_t end, PictureInfo& info);

// The first picture in a unit's bytes, and where its coded data begins: the first slice after
// its header and the extensions and user data that follow the header, which is where user
// data of its own goes. `A53`: the picture already carries ATSC captions (user data "GA94" of
// type 3); `Group`: a group of pictures header comes before it.
struct PictureData {
  size_t Picture = SIZE_MAX, Slices = SIZE_MAX;  // SIZE_MAX: not found in the bytes
  PictureInfo Info;
  bool A53 = false, Group = false;
};
PictureData FindPictureData(const uint8_t* bytes, size_t size);

enum class AudioKind : uint8_t { Layer1, Layer2, Layer3, Ac3 };

struct AudioFrameInfo {
  AudioKind Kind = AudioKind::Layer2;
  int SampleRate = 0;
  int Channels = 0;
  int BitRate = 0;  // bits per second
  int Samples = 0;  // per frame
  uint32_t Size = 0;
  // What a later frame of the same stream shares with this one.
  uint32_t Signature = 0;
};
inline constexpr size_t MpegAudioHeaderSize = 4;
inline constexpr size_t Ac3ReadSize = 8;
// The frame whose header starts at `bytes`; false for bytes that open no frame.
bool ReadMpegAudioFrame(const uint8_t* bytes, AudioFrameInfo& info);
bool ReadAc3Frame(const uint8_t* bytes, AudioFrameInfo& info);

}  // namespace mpeg
