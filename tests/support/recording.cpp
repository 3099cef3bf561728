#include "recording.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace tybuild {

void put_pts(std::uint8_t* out, std::int64_t pts) {
  const auto v = static_cast<std::uint64_t>(((pts % kPtsModulo) + kPtsModulo) % kPtsModulo);
  out[0] = static_cast<std::uint8_t>(0x20 | ((v >> 29) & 0x0E) | 1);
  out[1] = static_cast<std::uint8_t>(v >> 22);
  out[2] = static_cast<std::uint8_t>(((v >> 14) & 0xFE) | 1);
  out[3] = static_cast<std::uint8_t>(v >> 7);
  out[4] = static_cast<std::uint8_t>(((v << 1) & 0xFE) | 1);
}

namespace {

constexpr std::uint8_t kVideo = 0xE0;
constexpr std::uint8_t kAudio = 0xC0;
constexpr std::uint8_t kCaptions = 0x01;
constexpr std::uint8_t kExtendedData = 0x02;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kPesCopySize = 16;
constexpr std::uint64_t kClockBaseNs = 1'700'000'000ULL * 1'000'000'000ULL;  // recorder wall clock

struct Record {
  std::uint8_t type = 0;
  std::uint8_t subtype = 0;
  Bytes payload;                 // empty for records without payload
  std::uint32_t size_field = 0;  // what the header claims; equals payload size when it owns one
  std::uint8_t extra[4] = {};    // header bytes 4..7
  std::uint64_t clock_ns = 0;
  bool pes_copy = false;  // payload is a PES header whose PTS glitched chunks falsify
  std::int64_t pts = 0;
};

class ChunkWriter {
 public:
  ChunkWriter(const std::string& path, const Layout& layout, Summary& summary)
      : out_(path, std::ios::binary | std::ios::trunc), layout_(layout), summary_(summary) {
    if (!out_) throw std::runtime_error("cannot create " + path);
  }

  // Appends a record; video data may be split across chunks.
  void add(Record r, bool splittable) {
    for (;;) {
      const std::size_t need = kHeaderSize + r.payload.size();
      if (used_ + need <= kChunkSize) {
        place(std::move(r));
        return;
      }
      const std::size_t room = kChunkSize - used_;
      if (splittable && room >= kHeaderSize + kMinPiece) {
        Record head = r;
        head.payload.assign(r.payload.begin(),
                            r.payload.begin() + static_cast<std::ptrdiff_t>(room - kHeaderSize));
        head.size_field = static_cast<std::uint32_t>(head.payload.size());
        r.payload.erase(r.payload.begin(),
                        r.payload.begin() + static_cast<std::ptrdiff_t>(head.payload.size()));
        r.size_field = static_cast<std::uint32_t>(r.payload.size());
        r.subtype = 0x2;
        place(std::move(head));
      }
      if (table_.empty()) throw std::runtime_error("record larger than a chunk");
      flush();
    }
  }

  // Starts a new chunk unless the next `bytes` of records fit in this one.
  void keep_together(std::size_t bytes) {
    if (used_ + bytes > kChunkSize && !table_.empty()) flush();
  }

  void finish() {
    if (!table_.empty()) flush();
    out_.flush();
    if (!out_) throw std::runtime_error("write failed");
  }

 private:
  static constexpr std::size_t kMinPiece = 256;  // no tiny tails at the end of a chunk

  void place(Record r) {
    used_ += kHeaderSize + r.payload.size();
    table_.push_back(std::move(r));
  }

  void write_raw(const Bytes& chunk) {
    out_.write(reinterpret_cast<const char*>(chunk.data()),
               static_cast<std::streamsize>(chunk.size()));
    ++index_;
    ++summary_.chunks;
  }

  // Part headers and dead chunks that are due before the next data chunk.
  void write_fillers() {
    for (;;) {
      if (layout_.part_headers && index_ % layout_.part_interval == 0) {
        Bytes chunk(kChunkSize, 0);
        const std::uint8_t head[12] = {0xF5, 0x46, 0x7A, 0xBD, 0, 0, 0, 2, 0, 2, 0, 0};
        std::memcpy(chunk.data(), head, sizeof head);
        write_raw(chunk);
        ++summary_.part_headers;
      } else if (layout_.dead_chunks.count(index_)) {
        Bytes chunk(kChunkSize, 0);
        chunk[2] = static_cast<std::uint8_t>(sequence_++);
        chunk[3] = 0x80;
        write_raw(chunk);
        ++summary_.dead_chunks;
      } else {
        return;
      }
    }
  }

  void flush() {
    write_fillers();
    const bool glitched = layout_.glitch_chunks.count(index_) != 0;
    Bytes chunk(kChunkSize, 0);
    const auto count = table_.size();
    chunk[0] = static_cast<std::uint8_t>(count);
    chunk[1] = static_cast<std::uint8_t>(count >> 8);
    chunk[2] = static_cast<std::uint8_t>(sequence_++);
    chunk[3] = 0x80;
    std::size_t payload_at = 4 + kHeaderSize * count;
    for (std::size_t i = 0; i < count; ++i) {
      Record& r = table_[i];
      std::uint8_t* h = chunk.data() + 4 + kHeaderSize * i;
      const std::uint32_t word = (r.size_field << 4) | (r.subtype & 0x0F);
      h[0] = static_cast<std::uint8_t>(word >> 16);
      h[1] = static_cast<std::uint8_t>(word >> 8);
      h[2] = static_cast<std::uint8_t>(word);
      h[3] = r.type;
      std::memcpy(h + 4, r.extra, 4);
      for (int b = 0; b < 8; ++b) h[8 + b] = static_cast<std::uint8_t>(r.clock_ns >> (56 - 8 * b));
      if (r.pes_copy && glitched) put_pts(r.payload.data() + 9, r.pts + layout_.glitch_offset);
      std::copy(r.payload.begin(), r.payload.end(),
                chunk.begin() + static_cast<std::ptrdiff_t>(payload_at));
      payload_at += r.payload.size();
    }
    summary_.records += static_cast<std::int64_t>(count);
    write_raw(chunk);
    table_.clear();
    used_ = 4;
  }

  std::ofstream out_;
  const Layout& layout_;
  Summary& summary_;
  std::vector<Record> table_;
  std::size_t used_ = 4;
  std::int64_t index_ = 0;
  unsigned sequence_ = 0;
};

Record pes_copy(std::uint8_t stream_id, std::size_t frame_size, std::int64_t pts,
                std::uint64_t clock_ns) {
  Record r;
  r.type = stream_id;
  r.subtype = stream_id == kVideo ? 0x6 : 0x3;
  r.payload = {0x00, 0x00, 0x01, stream_id, 0x00, 0x00, 0x84, 0x80,
               0x07, 0,    0,    0,         0,    0,    0xFF, 0xFF};
  if (frame_size) {  // audio: a complete PES packet once the frame follows
    const std::size_t len = 10 + frame_size;
    r.payload[4] = static_cast<std::uint8_t>(len >> 8);
    r.payload[5] = static_cast<std::uint8_t>(len);
  }
  put_pts(r.payload.data() + 9, pts);
  r.size_field = kPesCopySize;
  r.clock_ns = clock_ns;
  r.pes_copy = true;
  r.pts = pts;
  return r;
}

Record data_record(std::uint8_t type, std::uint8_t subtype, const Bytes& src, std::size_t begin,
                   std::size_t size, std::uint64_t clock_ns, std::size_t zeros = 0) {
  Record r;
  r.type = type;
  r.subtype = subtype;
  r.payload.assign(zeros, 0);
  r.payload.insert(r.payload.end(), src.begin() + static_cast<std::ptrdiff_t>(begin),
                   src.begin() + static_cast<std::ptrdiff_t>(begin + size));
  r.size_field = static_cast<std::uint32_t>(r.payload.size());
  r.clock_ns = clock_ns;
  return r;
}

// Caption and data-service bytes ride in the header; the size field is
// nonzero although nothing follows in the payload area.
Record header_only(std::uint8_t type, std::uint8_t b0, std::uint8_t b1, std::uint64_t clock_ns) {
  Record r;
  r.type = type;
  r.subtype = 0xE;
  r.size_field = 0x80002;
  r.extra[0] = b0;
  r.extra[1] = b1;
  r.clock_ns = clock_ns;
  return r;
}

// The same with the pair where readers take it from: the low 16 bits of the size field, the
// first byte high, and bit 0x80 of header byte 0 set.
Record caption_record(std::uint8_t type, CaptionPair pair, std::uint64_t clock_ns) {
  Record r;
  r.type = type;
  r.subtype = 0xE;
  r.size_field = 0x80000 | static_cast<std::uint32_t>(pair.b1) << 8 | pair.b2;
  r.clock_ns = clock_ns;
  return r;
}

std::uint8_t odd_parity(std::uint8_t c) {
  c &= 0x7F;
  int ones = 0;
  for (int b = 0; b < 7; ++b) ones += (c >> b) & 1;
  return static_cast<std::uint8_t>(ones % 2 ? c : c | 0x80);
}

}  // namespace

Summary write_recording(const std::string& path, const VideoStream& video, const AudioStream& audio,
                        const Layout& layout) {
  if (audio.sample_rate != 48000) throw std::runtime_error("audio must be 48 kHz");
  Summary summary;
  ChunkWriter writer(path, layout, summary);
  std::mt19937_64 rng(layout.seed);
  std::vector<std::pair<std::int64_t, std::int64_t>> cuts;  // (from tick, jump)
  for (const Cut& c : layout.cuts)
    cuts.emplace_back(static_cast<std::int64_t>(c.at * 90000), c.jump);

  // Timestamps jump at every cut; the recorder clock runs on.
  auto stamp = [&](std::int64_t rel, std::int64_t pts) {
    for (const auto& [from, jump] : cuts) {
      if (rel >= from) pts += jump;
    }
    return pts;
  };
  // Audio that starts before the video has negative times; the clock stays past its base.
  auto clock = [](std::int64_t rel) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(kClockBaseNs) + rel * 100000 / 9);
  };

  static const char kCaption[] = "QUENBY TEST RECORDING ";
  std::size_t caption_pos = 0;
  std::size_t next_audio = 0;

  auto emit_audio_until = [&](std::int64_t rel_limit) {
    auto audio_rel = [&](std::size_t i) {
      return layout.audio_start + static_cast<std::int64_t>(i) * kAudioTicks;
    };
    while (next_audio < audio.frames.size() && audio_rel(next_audio) <= rel_limit) {
      const AudioFrame& f = audio.frames[next_audio];
      const std::int64_t rel = audio_rel(next_audio);
      writer.keep_together(2 * kHeaderSize + kPesCopySize + f.size);
      writer.add(pes_copy(kAudio, f.size, stamp(rel, layout.first_pts + rel), clock(rel)), false);
      writer.add(data_record(kAudio, 0x2, audio.data, f.begin, f.size, clock(rel)), false);
      ++next_audio;
      ++summary.audio_frames;
    }
  };

  for (std::size_t i = 0; i < video.pictures.size(); ++i) {
    const Picture& p = video.pictures[i];
    const std::int64_t decode_rel = static_cast<std::int64_t>(i) * kFrameTicks;
    // One frame of delay keeps each reference picture's PTS after its decode time.
    const std::int64_t pts_rel = (p.display_index + 1) * kFrameTicks;
    emit_audio_until(decode_rel);

    const std::uint64_t ns = clock(decode_rel);
    writer.keep_together(2 * kHeaderSize + kPesCopySize + 1024);
    writer.add(pes_copy(kVideo, 0, stamp(decode_rel, layout.first_pts + pts_rel), ns), false);

    // A picture's leading headers share its first record unless split_headers
    // asks for one record each; ffmpeg's reader drops the PTS of a picture
    // whose headers come in records of their own.
    std::size_t pos = p.begin;
    std::size_t zeros = 0;
    if (p.sequence_header)
      zeros = layout.seq_zeros < 0 ? 1 + rng() % 3 : static_cast<std::size_t>(layout.seq_zeros);
    const std::uint8_t picture_subtype = p.type == PictureType::I   ? 0x8
                                         : p.type == PictureType::P ? 0xA
                                                                    : 0xB;
    std::uint8_t subtype = p.sequence_header ? 0x7 : p.gop_header ? 0xC : picture_subtype;
    if (layout.split_headers) {
      if (p.sequence_header) {
        writer.add(data_record(kVideo, 0x7, video.data, pos, p.sequence_header, ns, zeros), true);
        pos += p.sequence_header;
        zeros = 0;
      }
      if (p.gop_header) {
        writer.add(data_record(kVideo, 0xC, video.data, pos, p.gop_header, ns), true);
        pos += p.gop_header;
      }
      subtype = picture_subtype;
    }
    const std::size_t piece = layout.max_record ? layout.max_record : p.end - pos + zeros;
    for (bool first = true; pos < p.end; first = false) {
      const std::size_t n = std::min(piece - zeros, p.end - pos);
      writer.add(data_record(kVideo, first ? subtype : 0x2, video.data, pos, n, ns, zeros), true);
      pos += n;
      zeros = 0;
    }

    if (layout.captions) {
      writer.add(caption_record(kCaptions, layout.captions->caption(i), ns), false);
      if (const auto pair = layout.captions->data_service(i))
        writer.add(caption_record(kExtendedData, *pair, ns), false);
      if (i % 30 == 15) rng();  // the other random choices stay as without captions
    } else {
      const std::uint8_t c0 = odd_parity(static_cast<std::uint8_t>(kCaption[caption_pos]));
      const std::uint8_t c1 = odd_parity(static_cast<std::uint8_t>(kCaption[caption_pos + 1]));
      caption_pos = (caption_pos + 2) % (sizeof kCaption - 1);
      writer.add(header_only(kCaptions, c0, c1, ns), false);
      if (i % 30 == 15) {
        const auto noise = static_cast<std::uint8_t>(rng());
        writer.add(header_only(kExtendedData, odd_parity(0x01), odd_parity(noise), ns), false);
      }
    }
    ++summary.pictures;
  }
  emit_audio_until(INT64_MAX);
  writer.finish();
  return summary;
}

}  // namespace tybuild
