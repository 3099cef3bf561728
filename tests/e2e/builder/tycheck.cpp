// tycheck: an independent reader for tybuild's recordings. It checks every
// record against the layout rules of the unit that the recording's records
// show (Series 1 or 2, stand-alone or DirecTV, either record count), rebuilds
// the video and audio elementary streams, and prints what the tests compare.
#include <algorithm>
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
// MPEG timestamps have 33 bits and start again from 0 at this value.
constexpr std::int64_t kWrap = std::int64_t{1} << 33;

int failures = 0;
// Every failure is counted, but only the first 20 are printed, so one early fault cannot flood the
// output. The count decides the exit code. A chunk of -1 marks a finding about the recording as a
// whole.
void fail(std::int64_t chunk, const std::string& what) {
  if (++failures <= 20) std::cerr << "tycheck: chunk " << chunk << ": " << what << "\n";
}

bool starts_with_code(const std::uint8_t* p, std::size_t n, std::uint8_t code) {
  return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// A 5-byte timestamp field with the given 4-bit prefix; -1 unless well formed.
std::int64_t stamp(const std::uint8_t* t, int prefix) {
  // Besides the prefix, the lowest bit of bytes 0, 2 and 4 must be set: these are marker bits, not
  // part of the time.
  if (t[0] >> 4 != prefix || !(t[0] & 1) || !(t[2] & 1) || !(t[4] & 1)) return -1;
  // The 33 bits come in pieces of 3, 8, 7, 8 and 7. With prefix 2, the bytes 21 00 05 BF 21 give 2
  // << 15, 191 << 7 and 16, which add up to 90000, one second.
  return (std::int64_t{t[0] & 0x0E} << 29) | (std::int64_t{t[1]} << 22) |
         (std::int64_t{t[2] >> 1} << 15) | (std::int64_t{t[3]} << 7) | (t[4] >> 1);
}

// Returns -1 unless the 16-byte PES header is well formed.
std::int64_t pes_pts(const std::uint8_t* p, std::size_t n, std::uint8_t stream_id) {
  // Byte 8 counts the header bytes that follow it. Its 7 covers the 5-byte timestamp at byte 9 and
  // two stuffing bytes of FF, which brings the header to 16.
  if (n != 16 || !starts_with_code(p, n, stream_id) || p[6] != 0x84 || p[7] != 0x80 || p[8] != 7)
    return -1;
  if (p[14] != 0xFF || p[15] != 0xFF) return -1;
  return stamp(p + 9, 0x2);
}

// Where a PES header with this stream id starts within the first 5 bytes, or -1.
int header_at(const std::uint8_t* p, std::size_t n, std::uint8_t stream_id) {
  // The remaining size is clamped to 0 once i passes n, since n - i is unsigned and would wrap to
  // a huge length.
  for (std::size_t i = 0; i < 5; ++i)
    if (starts_with_code(p + i, n > i ? n - i : 0, stream_id)) return static_cast<int>(i);
  return -1;
}

constexpr std::size_t kAc3Frame = 1536;
bool ac3_sync(const std::uint8_t* p, std::size_t n) {
  return n >= 2 && p[0] == 0x0B && p[1] == 0x77;
}

// Returns 0 for anything but a 48 kHz layer II header with a listed bitrate, so a caller comparing
// with a real size sees a mismatch. A third byte of A4 means 192 kbit/s without padding: 144 *
// 192000 / 48000 = 576 bytes.
std::size_t mp2_frame_size(const std::uint8_t* p, std::size_t n) {
  static constexpr int kbps[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                   128, 160, 192, 224, 256, 320, 384, 0};
  if (n < 4 || p[0] != 0xFF || (p[1] & 0xFE) != 0xFC) return 0;  // MPEG-1 layer II
  const int rate = (p[2] >> 2 & 3) == 1 ? 48000 : 0;
  if (!kbps[p[2] >> 4] || !rate) return 0;
  return 144 * kbps[p[2] >> 4] * 1000 / rate + (p[2] >> 1 & 1);
}

std::int64_t signed_delta(std::int64_t a, std::int64_t b) {  // a - b on the 33-bit circle
  // The inner remainder may be negative, so one turn is added before the second. For a = 10 and b
  // = kWrap - 10 the result is 20, not a jump back of almost a whole turn.
  std::int64_t d = ((a - b) % kWrap + kWrap) % kWrap;
  return d >= kWrap / 2 ? d - kWrap : d;
}

// Joins neighbouring numbers: 1, 2, 3 and 7 print as 1-3,7.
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

// Audio bytes of DirecTV records in record order, and where records say a PES packet starts.
struct PacketStream {
  Bytes bytes;
  std::map<std::size_t, std::int64_t> starts;  // offset -> chunk
};

// Works in two passes. The chunk loop checks the records, gathers the video and the stand-alone
// audio, and sets DirecTV audio aside in packets, because its PES packets may run across records.
// The second pass takes those packets apart. Exit code 0 means no failures, 1 some, and 2 an input
// that could not be opened.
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
    std::cerr << "usage: tycheck REC.ty [--video OUT.m2v] [--audio OUT.mp2|OUT.ac3]\n";
    return 2;
  }
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  Bytes video, audio;
  std::int64_t chunks = 0, parts = 0, dead = 0, records = 0, video_pes = 0, audio_pes = 0,
               captions = 0, narrow = 0;
  std::int64_t first_video = -1, first_audio = -1, last_video = -1, last_audio = -1, wraps = 0;
  std::size_t largest_picture = 0, picture_bytes = 0, pending_audio_len = 0, tail = 0;
  std::map<std::int64_t, std::set<std::int64_t>>
      audio_offsets;  // offset from the chain of frame durations -> chunks
  std::set<std::int64_t> video_jumps;
  std::set<int> audio_subtypes;
  bool in_video = false, series1 = false, series2 = false, bare_opener = false;
  bool standalone = false, directv = false;
  PacketStream packets;

  // A picture's bytes are counted from one video timestamp to the next, so the last one has to be
  // closed after the chunk loop.
  auto end_picture = [&] {
    largest_picture = std::max(largest_picture, picture_bytes);
    picture_bytes = 0;
  };
  auto video_pts = [&](std::int64_t chunk, std::int64_t pts) {
    if (in_video) end_picture();
    in_video = true;
    if (first_video < 0) first_video = pts;
    // 90000 ticks are one second; a larger step in either direction is noted as a jump, not as a
    // failure.
    if (last_video >= 0 && std::abs(signed_delta(pts, last_video)) > 90000)
      video_jumps.insert(chunk);
    last_video = pts;
    ++video_pes;
  };
  // frame: index of the first frame that starts after this timestamp's header.
  auto audio_pts = [&](std::int64_t chunk, std::int64_t pts, std::int64_t frame,
                       std::int64_t ticks) {
    if (first_audio < 0) first_audio = pts;
    if (last_audio >= 0 && pts < last_audio) ++wraps;
    last_audio = pts;
    // Audio without gaps keeps every timestamp on the chain, giving the single offset 0. If frame
    // 3 at 2160 ticks is stamped 6570 after the first, its chunk goes under offset 90.
    audio_offsets[signed_delta(pts, first_audio + frame * ticks)].insert(chunk);
    ++audio_pes;
  };

  for (std::size_t at = 0; at < file.size(); at += kChunk, ++chunks) {
    const std::size_t len = std::min(kChunk, file.size() - at);
    const std::uint8_t* c = file.data() + at;
    if (len < kChunk) tail = len;
    // A part header takes a whole chunk of its own: four identifying bytes, eight fixed ones, and
    // no record table to walk.
    if (len >= 12 && c[0] == 0xF5 && c[1] == 0x46 && c[2] == 0x7A && c[3] == 0xBD) {
      const std::uint8_t rest[8] = {0, 0, 0, 2, 0, 2, 0, 0};
      if (!std::equal(rest, rest + 8, c + 4)) fail(chunks, "bad part header");
      ++parts;
      continue;
    }
    if (len < 4) break;
    // The older count is byte 0 alone; the builder keeps byte 1 non-zero there, so that
    // a reader taking 16 bits fails.
    const bool wide = c[3] & 0x80;
    const std::size_t count = wide ? c[0] | c[1] << 8 : c[0];
    if (!wide) {
      ++narrow;
      if (c[1] == 0) fail(chunks, "older record count with a zero byte 1");
    }
    if (count == 0) {
      ++dead;
      continue;
    }
    std::size_t pay = 4 + 16 * count;
    // At most 8191 records fit, as 4 + 16 * 8191 is 131060. The test uses the full chunk size, not
    // len, so a table cut off by the end of the file is not blamed here.
    if (pay > kChunk) {
      fail(chunks, "record table overflows the chunk");
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (4 + 16 * (i + 1) > len) break;  // cut short
      const std::uint8_t* h = c + 4 + 16 * i;
      // The upper 20 bits are the size and the lower 4 the subtype: 00 01 06 is a record of 16
      // bytes with subtype 6.
      const std::uint32_t word = h[0] << 16 | h[1] << 8 | h[2];
      const std::size_t size = word >> 4;
      const int subtype = word & 0xF;
      const int type = h[3];
      ++records;
      // Caption records own no payload bytes, so pay stays where it is for the next record.
      if (type == 0x01 || type == 0x02) {
        if (subtype != 0xE || !(h[0] & 0x80)) fail(chunks, "bad caption record");
        ++captions;
        continue;
      }
      if (type != 0xE0 && type != 0xC0) {
        fail(chunks, "unexpected record type");
        continue;
      }
      // Tested before the truncation check: passing the full chunk size breaks the layout, while
      // passing len alone just means that the file ends early.
      if (pay + size > kChunk) {
        fail(chunks, "payloads overflow the chunk");
        break;
      }
      if (pay + size > len) break;  // payload lost to truncation
      const std::uint8_t* p = c + pay;
      // Moved on before the record is examined, so that each continue below leaves the position
      // right for the next record.
      pay += size;
      if (type == 0xE0) {
        // This record holds a copy of the header and no picture data, so nothing is added to the
        // video stream.
        if (subtype == 0x6) {
          const std::int64_t pts = pes_pts(p, size, 0xE0);
          if (pts < 0) fail(chunks, "bad video PES header copy");
          series1 = true;
          video_pts(chunks, pts);
          continue;
        }
        std::size_t skip = 0;
        // Series 2: the PES header opens these records, after zero bytes if any.
        if (subtype == 0x7 || subtype == 0xA || subtype == 0xB) {
          const int off = header_at(p, size, 0xE0);
          if (off < 0) {
            bare_opener = true;
          } else {
            series2 = true;
            skip = static_cast<std::size_t>(off) + 16;
            // The size is tested first, so pes_pts never reads 16 bytes from a record that ends
            // inside its header.
            const std::int64_t pts = size >= skip ? pes_pts(p + off, 16, 0xE0) : -1;
            if (pts < 0 || std::any_of(p, p + off, [](std::uint8_t b) { return b != 0; }))
              fail(chunks, "bad video PES header in a picture record");
            video_pts(chunks, pts);
          }
        }
        // Clamping to size leaves an empty payload for a record shorter than its header, where a
        // plain subtraction would wrap.
        const std::uint8_t* es = p + std::min(skip, size);
        const std::size_t es_size = size - std::min(skip, size);
        std::size_t zeros = 0;
        if (subtype == 0x7) {
          // Skips up to three zero bytes ahead of the sequence header but stops at the zeros of
          // its start code. For 00 00 00 01 B3 one byte is skipped; it counts neither in the
          // picture size nor in the saved video.
          while (zeros < 3 && zeros < es_size && es[zeros] == 0 &&
                 !starts_with_code(es + zeros, es_size - zeros, 0xB3))
            ++zeros;
          if (!starts_with_code(es + zeros, es_size - zeros, 0xB3))
            fail(chunks, "subtype 7 without sequence header");
        } else if (subtype == 0xC) {
          if (!starts_with_code(es, es_size, 0xB8)) fail(chunks, "subtype C without GOP header");
        } else if (subtype == 0x8 || subtype == 0xA || subtype == 0xB) {
          // Bits 3 to 5 of byte 5 hold the picture coding type: 1 for I, 2 for P and 3 for B
          // pictures.
          const int want = subtype == 0x8 ? 1 : subtype == 0xA ? 2 : 3;
          if (!starts_with_code(es, es_size, 0x00) || es_size < 6 || ((es[5] >> 3) & 7) != want)
            fail(chunks, "picture record of the wrong type");
        } else if (subtype != 0x2) {
          fail(chunks, "unexpected video subtype");
        }
        picture_bytes += es_size - zeros;
        video.insert(video.end(), es + zeros, es + es_size);
        continue;
      }

      audio_subtypes.insert(subtype);
      // Stand-alone units write a 16-byte PES header alone (byte 6 with bit 0x80), then the frame.
      if (subtype == 0x3 && size == 16 && starts_with_code(p, size, 0xC0) && (p[6] & 0x80)) {
        standalone = true;
        const std::int64_t pts = pes_pts(p, size, 0xC0);
        if (pts < 0) fail(chunks, "bad audio PES header copy");
        if (pending_audio_len) fail(chunks, "audio PES header without its frame");
        // The length is kept until the frame arrives in a later record; 0 means that no header is
        // waiting.
        pending_audio_len = static_cast<std::size_t>(p[4] << 8 | p[5]);
        // Each header stands for one frame, so the count of headers so far is the frame's index. A
        // frame of 1152 samples at 48 kHz lasts 2160 ticks.
        audio_pts(chunks, pts, audio_pes, 2160);
      } else if (standalone && (subtype == 0x2 || subtype == 0x4)) {
        const std::size_t frame = mp2_frame_size(p, size);
        if (frame != size) fail(chunks, "audio record is not one whole frame");
        // The PES length leaves out the first 6 bytes of the packet, so it covers 10 header bytes
        // and the frame: 586 for a frame of 576.
        if (pending_audio_len != 10 + size)
          fail(chunks, "audio PES length does not match its frame");
        pending_audio_len = 0;
        audio.insert(audio.end(), p, p + size);
      } else if (subtype == 0x3 || subtype == 0x9 || (directv && subtype == 0x2)) {
        // DirecTV units write the broadcast's PES packets; a record opening one (3, 9) has its
        // start code within the first 5 bytes.
        directv = true;
        // Starts are kept as offsets in the joined bytes: with 2000 bytes gathered and a header at
        // offset 3, the packet starts at 2003. Subtype 2 records only continue a packet.
        if (subtype != 0x2) {
          const int off = header_at(p, size, subtype == 0x3 ? 0xC0 : 0xBD);
          if (off < 0)
            fail(chunks, "audio record without its PES header");
          else
            packets.starts[packets.bytes.size() + static_cast<std::size_t>(off)] = chunks;
        }
        packets.bytes.insert(packets.bytes.end(), p, p + size);
      } else {
        fail(chunks, "unexpected audio subtype");
      }
    }
  }
  if (in_video) end_picture();
  // The layout flags cover the whole recording, so mixtures can be judged only now that all chunks
  // have been read.
  if (series1 && series2) fail(-1, "Series 1 and Series 2 video records together");
  if (series2 && bare_opener) fail(-1, "a Series 2 picture record without its PES header");
  if (standalone && directv) fail(-1, "stand-alone and DirecTV audio records together");
  if (audio_subtypes.count(0x2) && audio_subtypes.count(0x4))
    fail(-1, "stand-alone audio data in subtypes 2 and 4 together");

  // DirecTV audio: every PES packet starts where a record says, and holds what the series wants.
  std::string audio_layout = standalone ? "standalone" : "none";
  if (directv) {
    const Bytes& b = packets.bytes;
    std::size_t pos = 0;
    std::int64_t chunk = 0;
    std::size_t header_size = 0;
    while (pos < b.size()) {
      const auto start = packets.starts.find(pos);
      if (start == packets.starts.end()) {
        fail(chunk, "an audio PES packet starts where no record says");
        break;
      }
      chunk = start->second;
      const bool mpeg = starts_with_code(b.data() + pos, b.size() - pos, 0xC0);
      if (!mpeg && !starts_with_code(b.data() + pos, b.size() - pos, 0xBD)) {
        fail(chunk, "no audio PES start code where a record says");
        break;
      }
      const std::size_t length = pos + 6 <= b.size() ? b[pos + 4] << 8 | b[pos + 5] : 0;
      const std::size_t end = pos + 6 + length;
      // A length of 0 also stands for a packet too short to hold its length field. Past this test,
      // end is either the end of the data or a start that a record announced.
      if (length == 0 || end > b.size() || (end < b.size() && !packets.starts.count(end))) {
        fail(chunk, "audio PES length does not reach the next packet");
        break;
      }
      const std::uint8_t* q = b.data() + pos;
      std::int64_t pts = -1;
      std::size_t hsize = 0;
      if (mpeg) {  // MPEG-1 style: the PTS alone at byte 6, or a PTS and an equal DTS
        // The sizes are 6 bytes plus one 5-byte timestamp, or plus two.
        hsize = (q[6] >> 4) == 0x3 ? 16 : 11;
        pts = stamp(q + 6, hsize == 16 ? 0x3 : 0x2);
        if (hsize == 16 && stamp(q + 11, 0x1) != pts) pts = -1;
      } else {
        hsize = 14;
        if (q[6] == 0x84 && q[7] == 0x80 && q[8] == 5) pts = stamp(q + 9, 0x2);
      }
      // Keeps the unsigned data_size below from wrapping when the packet is shorter than its
      // header.
      if (pts < 0 || 6 + length < hsize) {
        fail(chunk, "bad DirecTV audio PES header");
        break;
      }
      // The size must stay the same through the recording, since it also names the audio layout at
      // the end: 14 stands for AC-3, 11 or 16 for MPEG audio.
      if (header_size && header_size != hsize) fail(chunk, "audio PES headers of two sizes");
      header_size = hsize;
      const std::uint8_t* data = q + hsize;
      std::size_t data_size = 6 + length - hsize;
      if (mpeg) {
        if (mp2_frame_size(data, data_size) != data_size)
          fail(chunk, "DirecTV MPEG audio packet is not one whole frame");
        audio_pts(chunk, pts, audio_pes, 2160);
      } else {
        // Series 2 appends 2 bytes to every frame; Series 1 splits every other frame in two.
        if (series2) {
          if (data_size != kAc3Frame + 2 || !ac3_sync(data, data_size) ||
              ac3_sync(data + kAc3Frame, 2))
            fail(chunk, "Series 2 AC-3 packet is not a frame and 2 bytes");
          // The two appended bytes are dropped, so the saved audio holds frames back to back.
          data_size -= 2;
        } else if (audio.size() % kAc3Frame == 0 ? !ac3_sync(data, data_size)
                                                 : data_size <= kAc3Frame) {
          fail(chunk, "Series 1 AC-3 packet neither opens a frame nor ends one and holds another");
        }
        // Rounding up gives the first frame that starts in this packet: with 2236 bytes gathered,
        // frame 1 is still open and the index is 2. This has to run before the packet's data is
        // added to audio. A frame of 1536 samples at 48 kHz lasts 2880 ticks.
        audio_pts(chunk, pts, static_cast<std::int64_t>((audio.size() + kAc3Frame - 1) / kAc3Frame),
                  2880);
      }
      audio.insert(audio.end(), data, data + data_size);
      pos = end;
    }
    // With every frame 1536 bytes long, a sync word must stand at each multiple of that size; one
    // lost or extra byte shows up at the next frame.
    for (std::size_t f = 0; !audio.empty() && header_size == 14 && f < audio.size(); f += kAc3Frame)
      if (!ac3_sync(audio.data() + f, audio.size() - f)) {
        fail(-1, "the AC-3 stream loses its frame sync");
        break;
      }
    audio_layout = header_size == 14 ? "directv-ac3" : "directv-mpeg" + std::to_string(header_size);
  }

  std::string audio_records;
  for (int st : audio_subtypes)
    audio_records += (audio_records.empty() ? "" : ",") + std::to_string(st);
  std::cout << "chunks=" << chunks << " part_headers=" << parts << " dead=" << dead
            << " records=" << records << " video_pes=" << video_pes << " audio_pes=" << audio_pes
            << " captions=" << captions << " first_video_pts=" << first_video
            << " first_audio_pts=" << first_audio << " audio_wraps=" << wraps
            << " largest_picture=" << largest_picture << " tail=" << tail << "\n";
  for (const auto& [offset, where] : audio_offsets)
    std::cout << "audio_offset=" << offset << " chunks=" << ranges(where) << "\n";
  std::cout << "video_jumps=" << ranges(video_jumps) << "\n";
  std::cout << "series="
            << (series1   ? "1"
                : series2 ? "2"
                          : "none")
            << " audio=" << audio_layout << " audio_records=" << audio_records
            << " narrow_counts=" << narrow << "\n";
  // The streams are written even after failures, so they can be examined; the exit code still
  // reports the failures.
  if (!video_path.empty()) save(video_path, video);
  if (!audio_path.empty()) save(audio_path, audio);
  if (failures) std::cout << "failures=" << failures << "\n";
  return failures ? 1 : 0;
}
