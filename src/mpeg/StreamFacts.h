// The facts of the elementary streams that players show: picture size, aspect, frame rate and
// bit rate from an MPEG video sequence header; codec, sample rate, channels and bit rate from
// an MPEG audio or AC-3 frame header. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "mpeg/Elementary.h"

struct VideoFacts {
  bool Mpeg2 = false;  // a sequence extension follows the sequence header
  uint32_t Width = 0, Height = 0;
  // The shape of the picture on the screen; 0:1 when the header names none we know.
  Ratio Aspect;
  Ratio FrameRate;       // frames a second
  uint64_t BitRate = 0;  // bit/s as the header gives it (MPEG-2: the most the stream uses)
};

enum class AudioCodec { Mpeg, Ac3 };

struct AudioFacts {
  AudioCodec Codec = AudioCodec::Mpeg;
  // MPEG audio: 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5; and layer 1, 2 or 3.
  uint32_t MpegVersion = 0, Layer = 0;
  uint32_t SampleRate = 0;  // Hz
  uint32_t Channels = 0;    // the low-frequency channel counted
  // "mono", "stereo", "joint stereo", "dual channel"; AC-3: front.lfe ("2.0", "5.1"), "1+1".
  std::string Layout;
  uint32_t BitRate = 0;  // bit/s; 0 for MPEG audio's free format
};

// The first sequence header in `bytes` (from its start code on), with its extension when it
// follows within `bytes`; nothing when none is whole and valid.
std::optional<VideoFacts> VideoFactsFrom(const uint8_t* bytes, size_t size);
// The first MPEG audio frame header in `bytes`. When the next frame's header lies within
// `bytes` too, it must agree, so that a chance sync pattern inside a frame is passed over.
std::optional<AudioFacts> MpegAudioFactsFrom(const uint8_t* bytes, size_t size);
// The first AC-3 frame header in `bytes`, with its bit stream information.
std::optional<AudioFacts> Ac3FactsFrom(const uint8_t* bytes, size_t size);

// "4:3", "16:9", "2.21:1"; "29.97", "25", "23.976": as players print them.
std::string AspectText(Ratio aspect);
std::string FrameRateText(Ratio rate);
