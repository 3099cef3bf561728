// Splits encoder output into the units a recorder stores: MPEG-2 video
// pictures (with their leading sequence/GOP headers) and MPEG or AC-3 audio frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tybuild {

using Bytes = std::vector<std::uint8_t>;

enum class PictureType { I = 1, P = 2, B = 3 };

// One coded picture as it sits in the video elementary stream.
struct Picture {
  std::size_t begin = 0;            // first byte (sequence or GOP header if present)
  std::size_t end = 0;              // one past the last byte
  std::size_t sequence_header = 0;  // bytes of sequence header + extensions before the GOP header
  std::size_t gop_header = 0;       // bytes of GOP header (+ user data) before the picture header
  PictureType type = PictureType::I;
  int temporal_reference = 0;
  std::int64_t display_index = 0;  // position in display order across the whole stream
};

struct VideoStream {
  Bytes data;
  std::vector<Picture> pictures;  // coding order
  int width = 0;
  int height = 0;
};

struct AudioFrame {
  std::size_t begin = 0;
  std::size_t size = 0;
};

enum class AudioCodec { Mp2, Ac3 };

struct AudioStream {
  Bytes data;
  std::vector<AudioFrame> frames;
  int sample_rate = 0;
  AudioCodec codec = AudioCodec::Mp2;
  int frame_samples = 1152;
};

Bytes read_file(const std::string& path);

// Throws std::runtime_error on a stream it cannot split. With `stray` given,
// parse_audio skips bytes that begin no frame and counts them there instead.
VideoStream parse_video(Bytes data);
AudioStream parse_audio(Bytes data, std::size_t* stray = nullptr);
// AC-3 at 48 kHz; a cut-off last frame is dropped.
AudioStream parse_ac3(Bytes data);

// The bytes of [begin, end) without user data (00 00 01 B2 up to the next start code), which
// carries captions inside the video and may differ between copies of one picture.
std::string without_user_data(const Bytes& data, std::size_t begin, std::size_t end);
// How many user data blocks lie in [begin, end).
std::size_t user_data_blocks(const Bytes& data, std::size_t begin, std::size_t end);

}  // namespace tybuild
