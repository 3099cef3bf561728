#include "elementary.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tybuild {

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

constexpr std::uint8_t kPictureStart = 0x00;
constexpr std::uint8_t kSequenceHeader = 0xB3;
constexpr std::uint8_t kGopHeader = 0xB8;

// Offset of the next 00 00 01 prefix at or after pos, or data.size().
std::size_t next_start_code(const Bytes& data, std::size_t pos) {
  for (; pos + 3 < data.size(); ++pos) {
    if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) return pos;
  }
  return data.size();
}

constexpr std::uint8_t kUserData = 0xB2;

bool user_data_at(const Bytes& data, std::size_t pos, std::size_t end) {
  return pos + 4 <= end && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1 &&
         data[pos + 3] == kUserData;
}

// The end of the user data block at pos: the next start code, or `end`.
std::size_t user_data_end(const Bytes& data, std::size_t pos, std::size_t end) {
  for (pos += 4; pos + 3 <= end; ++pos) {
    if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) return pos;
  }
  return end;
}

}  // namespace

std::string without_user_data(const Bytes& data, std::size_t begin, std::size_t end) {
  std::string out;
  out.reserve(end - begin);
  std::size_t from = begin;
  for (std::size_t pos = begin; pos + 4 <= end;) {
    if (!user_data_at(data, pos, end)) {
      ++pos;
      continue;
    }
    out.append(data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(pos));
    pos = from = user_data_end(data, pos, end);
  }
  out.append(data.begin() + static_cast<std::ptrdiff_t>(from),
             data.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

std::size_t user_data_blocks(const Bytes& data, std::size_t begin, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t pos = begin; pos + 4 <= end;) {
    if (user_data_at(data, pos, end)) {
      ++n;
      pos = user_data_end(data, pos, end);
    } else {
      ++pos;
    }
  }
  return n;
}

VideoStream parse_video(Bytes data) {
  VideoStream vs;
  vs.data = std::move(data);
  const Bytes& d = vs.data;

  std::size_t sequence_at = SIZE_MAX;  // headers seen since the last picture
  std::size_t gop_at = SIZE_MAX;
  std::int64_t gop_base = 0;  // pictures displayed before the current GOP
  std::int64_t in_gop = 0;

  for (std::size_t pos = next_start_code(d, 0); pos < d.size(); pos = next_start_code(d, pos + 3)) {
    const std::uint8_t code = d[pos + 3];
    if (code == kSequenceHeader) {
      if (pos + 7 >= d.size()) throw std::runtime_error("truncated sequence header");
      vs.width = (d[pos + 4] << 4) | (d[pos + 5] >> 4);
      vs.height = ((d[pos + 5] & 0x0F) << 8) | d[pos + 6];
      if (sequence_at == SIZE_MAX) sequence_at = pos;
    } else if (code == kGopHeader) {
      if (gop_at == SIZE_MAX) gop_at = pos;
      gop_base += in_gop;
      in_gop = 0;
    } else if (code == kPictureStart) {
      if (pos + 5 >= d.size()) throw std::runtime_error("truncated picture header");
      Picture p;
      p.begin = std::min({pos, sequence_at, gop_at});
      if (sequence_at != SIZE_MAX)
        p.sequence_header = (gop_at != SIZE_MAX ? gop_at : pos) - sequence_at;
      if (gop_at != SIZE_MAX) p.gop_header = pos - gop_at;
      p.temporal_reference = (d[pos + 4] << 2) | (d[pos + 5] >> 6);
      const int type = (d[pos + 5] >> 3) & 7;
      if (type < 1 || type > 3) throw std::runtime_error("unsupported picture coding type");
      p.type = static_cast<PictureType>(type);
      p.display_index = gop_base + p.temporal_reference;
      if (!vs.pictures.empty()) vs.pictures.back().end = p.begin;
      vs.pictures.push_back(p);
      ++in_gop;
      sequence_at = gop_at = SIZE_MAX;
    }
  }
  if (vs.pictures.empty()) throw std::runtime_error("no pictures in video stream");
  vs.pictures.back().end = d.size();  // keeps a trailing sequence end code with the last picture
  return vs;
}

AudioStream parse_audio(Bytes data, std::size_t* stray) {
  static constexpr int kLayer2Kbps[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                          128, 160, 192, 224, 256, 320, 384, 0};
  static constexpr int kRates[4] = {44100, 48000, 32000, 0};

  AudioStream as;
  as.data = std::move(data);
  const Bytes& d = as.data;
  std::size_t pos = 0;
  while (pos + 4 <= d.size()) {
    const bool sync = d[pos] == 0xFF && (d[pos + 1] & 0xE0) == 0xE0;
    const int version = (d[pos + 1] >> 3) & 3;  // 3 = MPEG-1
    const int layer = (d[pos + 1] >> 1) & 3;    // 2 = layer II
    const int kbps = kLayer2Kbps[d[pos + 2] >> 4];
    const int rate = kRates[(d[pos + 2] >> 2) & 3];
    const int padding = (d[pos + 2] >> 1) & 1;
    if (stray && (!sync || version != 3 || layer != 2 || kbps == 0 || rate == 0)) {
      ++*stray;
      ++pos;
      continue;
    }
    if (!sync || version != 3 || layer != 2)
      throw std::runtime_error("expected an MPEG-1 layer II frame header");
    if (kbps == 0 || rate == 0)
      throw std::runtime_error("unsupported audio bitrate or sample rate");
    const std::size_t size = 144 * kbps * 1000 / rate + padding;
    if (pos + size > d.size()) break;  // drops a cut-off last frame
    as.frames.push_back({pos, size});
    as.sample_rate = rate;
    pos += size;
  }
  if (stray) *stray += d.size() - pos;
  if (as.frames.empty() && !stray) throw std::runtime_error("no frames in audio stream");
  return as;
}

AudioStream parse_ac3(Bytes data) {
  static constexpr int kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
  AudioStream as;
  as.data = std::move(data);
  as.codec = AudioCodec::Ac3;
  as.frame_samples = 1536;
  const Bytes& d = as.data;
  std::size_t pos = 0;
  while (pos + 6 <= d.size()) {
    if (d[pos] != 0x0B || d[pos + 1] != 0x77)
      throw std::runtime_error("expected an AC-3 sync word");
    const int fscod = d[pos + 4] >> 6;
    const int frmsizecod = d[pos + 4] & 0x3F;
    if (fscod != 0 || frmsizecod / 2 >= 19 || (d[pos + 5] >> 3) > 8)
      throw std::runtime_error("unsupported AC-3 frame (48 kHz AC-3 only)");
    const std::size_t size = static_cast<std::size_t>(kKbps[frmsizecod / 2]) * 4;  // at 48 kHz
    if (pos + size > d.size()) break;
    as.frames.push_back({pos, size});
    pos += size;
  }
  if (as.frames.empty()) throw std::runtime_error("no frames in AC-3 stream");
  as.sample_rate = 48000;
  return as;
}

}  // namespace tybuild
