// tycheck: an independent reader for tybuild's recordings. It checks every
// record against the layout rules, rebuilds the video and audio elementary
// streams, and prints what the tests compare.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kChunk = 131072;
constexpr std::int64_t kWrap = std::int64_t{1} << 33;

int failures = 0;
void fail(std::int64_t chunk, const std::string& what) {
  if (++failures <= 20) std::cerr << "tycheck: chunk " << chunk << ": " << what << "\n";
}

bool starts_with_code(const std::uint8_t* p, std::size_t n, std::uint8_t code) {
  return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// Returns -1 unless the PES header copy is well formed.
std::int64_t pes_pts(const std::uint8_t* p, std::size_t n, std::uint8_t stream_id) {
  if (n != 16 || !starts_with_code(p, n, stream_id) || p[6] != 0x84 || p[7] != 0x80 || p[8] != 7)
    return -1;
  const std::uint8_t* t = p + 9;
  if ((t[0] & 0xF1) != 0x21 || !(t[2] & 1) || !(t[4] & 1) || p[14] != 0xFF || p[15] != 0xFF)
    return -1;
  return (std::int64_t{t[0] & 0x0E} << 29) | (std::int64_t{t[1]} << 22) |
         (std::int64_t{t[2] >> 1} << 15) | (std::int64_t{t[3]} << 7) | (t[4] >> 1);
}

std::size_t mp2_frame_size(const std::uint8_t* p, std::size_t n) {
  static constexpr int kbps[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                   128, 160, 192, 224, 256, 320, 384, 0};
  if (n < 4 || p[0] != 0xFF || (p[1] & 0xFE) != 0xFC) return 0;  // MPEG-1 layer II
  const int rate = (p[2] >> 2 & 3) == 1 ? 48000 : 0;
  if (!kbps[p[2] >> 4] || !rate) return 0;
  return 144 * kbps[p[2] >> 4] * 1000 / rate + (p[2] >> 1 & 1);
}

std::int64_t signed_delta(std::int64_t a, std::int64_t b) {  // a - b on the 33-bit circle
  std::int64_t d = ((a - b) % kWrap + kWrap) % kWrap;
  return d >= kWrap / 2 ? d - kWrap : d;
}

std::string ranges(const std::set<std::int64_t>& s) {
  std::ostringstream out;
  for (auto it = s.begin(); it != s.end();) {
    std::int64_t lo = *it, hi = lo;
    for (++it; it != s.end() && *it == hi + 1; ++it) hi = *it;
    if (out.tellp() > 0) out << ',';
    out << lo;
    if (hi != lo) out << '-' << hi;
  }
  return out.str();
}

void save(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string in_path, video_path, audio_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--video" && i + 1 < argc)
      video_path = argv[++i];
    else if (a == "--audio" && i + 1 < argc)
      audio_path = argv[++i];
    else
      in_path = a;
  }
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::cerr << "usage: tycheck REC.ty [--video OUT.m2v] [--audio OUT.mp2]\n";
    return 2;
  }
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  Bytes video, audio;
  std::int64_t chunks = 0, parts = 0, dead = 0, records = 0, video_pes = 0, audio_pes = 0,
               captions = 0;
  std::int64_t first_video = -1, first_audio = -1, last_video = -1, last_audio = -1, wraps = 0;
  std::size_t largest_picture = 0, picture_bytes = 0, pending_audio_len = 0, tail = 0;
  std::map<std::int64_t, std::set<std::int64_t>>
      audio_offsets;  // offset from the 2160-tick chain -> chunks
  std::set<std::int64_t> video_jumps;
  bool in_video = false;

  auto end_picture = [&] {
    largest_picture = std::max(largest_picture, picture_bytes);
    picture_bytes = 0;
  };

  for (std::size_t at = 0; at < file.size(); at += kChunk, ++chunks) {
    const std::size_t len = std::min(kChunk, file.size() - at);
    const std::uint8_t* c = file.data() + at;
    if (len < kChunk) tail = len;
    if (len >= 12 && c[0] == 0xF5 && c[1] == 0x46 && c[2] == 0x7A && c[3] == 0xBD) {
      const std::uint8_t rest[8] = {0, 0, 0, 2, 0, 2, 0, 0};
      if (!std::equal(rest, rest + 8, c + 4)) fail(chunks, "bad part header");
      ++parts;
      continue;
    }
    if (len < 4) break;
    const std::size_t count = c[0] | c[1] << 8;
    if (!(c[3] & 0x80)) fail(chunks, "count width bit not set");
    if (count == 0) {
      ++dead;
      continue;
    }
    std::size_t pay = 4 + 16 * count;
    if (pay > kChunk) {
      fail(chunks, "record table overflows the chunk");
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (4 + 16 * (i + 1) > len) break;  // cut short
      const std::uint8_t* h = c + 4 + 16 * i;
      const std::uint32_t word = h[0] << 16 | h[1] << 8 | h[2];
      const std::size_t size = word >> 4;
      const int subtype = word & 0xF;
      const int type = h[3];
      ++records;
      if (type == 0x01 || type == 0x02) {
        if (subtype != 0xE || !(h[0] & 0x80)) fail(chunks, "bad caption record");
        ++captions;
        continue;
      }
      if (type != 0xE0 && type != 0xC0) {
        fail(chunks, "unexpected record type");
        continue;
      }
      if (pay + size > kChunk) {
        fail(chunks, "payloads overflow the chunk");
        break;
      }
      if (pay + size > len) break;  // payload lost to truncation
      const std::uint8_t* p = c + pay;
      pay += size;
      if (type == 0xE0) {
        if (subtype == 0x6) {
          const std::int64_t pts = pes_pts(p, size, 0xE0);
          if (pts < 0) fail(chunks, "bad video PES header copy");
          if (in_video) end_picture();
          in_video = true;
          if (first_video < 0) first_video = pts;
          if (last_video >= 0 && std::abs(signed_delta(pts, last_video)) > 90000)
            video_jumps.insert(chunks);
          last_video = pts;
          ++video_pes;
          continue;
        }
        std::size_t skip = 0;
        if (subtype == 0x7) {
          while (skip < 3 && skip < size && p[skip] == 0 &&
                 !starts_with_code(p + skip, size - skip, 0xB3))
            ++skip;
          if (!starts_with_code(p + skip, size - skip, 0xB3))
            fail(chunks, "subtype 7 without sequence header");
        } else if (subtype == 0xC) {
          if (!starts_with_code(p, size, 0xB8)) fail(chunks, "subtype C without GOP header");
        } else if (subtype == 0x8 || subtype == 0xA || subtype == 0xB) {
          const int want = subtype == 0x8 ? 1 : subtype == 0xA ? 2 : 3;
          if (!starts_with_code(p, size, 0x00) || size < 6 || ((p[5] >> 3) & 7) != want)
            fail(chunks, "picture record of the wrong type");
        } else if (subtype != 0x2) {
          fail(chunks, "unexpected video subtype");
        }
        picture_bytes += size - skip;
        video.insert(video.end(), p + skip, p + size);
      } else if (subtype == 0x3) {
        const std::int64_t pts = pes_pts(p, size, 0xC0);
        if (pts < 0) fail(chunks, "bad audio PES header copy");
        if (pending_audio_len) fail(chunks, "audio PES header without its frame");
        pending_audio_len = static_cast<std::size_t>(p[4] << 8 | p[5]);
        if (first_audio < 0) first_audio = pts;
        if (last_audio >= 0 && pts < last_audio) ++wraps;
        last_audio = pts;
        audio_offsets[signed_delta(pts, first_audio + audio_pes * 2160)].insert(chunks);
        ++audio_pes;
      } else if (subtype == 0x2) {
        const std::size_t frame = mp2_frame_size(p, size);
        if (frame != size) fail(chunks, "audio record is not one whole frame");
        if (pending_audio_len != 10 + size)
          fail(chunks, "audio PES length does not match its frame");
        pending_audio_len = 0;
        audio.insert(audio.end(), p, p + size);
      } else {
        fail(chunks, "unexpected audio subtype");
      }
    }
  }
  if (in_video) end_picture();

  std::cout << "chunks=" << chunks << " part_headers=" << parts << " dead=" << dead
            << " records=" << records << " video_pes=" << video_pes << " audio_pes=" << audio_pes
            << " captions=" << captions << " first_video_pts=" << first_video
            << " first_audio_pts=" << first_audio << " audio_wraps=" << wraps
            << " largest_picture=" << largest_picture << " tail=" << tail << "\n";
  for (const auto& [offset, where] : audio_offsets)
    std::cout << "audio_offset=" << offset << " chunks=" << ranges(where) << "\n";
  std::cout << "video_jumps=" << ranges(video_jumps) << "\n";
  if (!video_path.empty()) save(video_path, video);
  if (!audio_path.empty()) save(audio_path, audio);
  if (failures) std::cout << "failures=" << failures << "\n";
  return failures ? 1 : 0;
}
