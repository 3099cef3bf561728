#include "recording.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace tybuild {

void put_pts(std::uint8_t* out, std::int64_t pts) { put_stamp(out, 0x2, pts); }

void put_stamp(std::uint8_t* out, int prefix, std::int64_t pts) {
  const auto v = static_cast<std::uint64_t>(((pts % kPtsModulo) + kPtsModulo) % kPtsModulo);
  out[0] = static_cast<std::uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1);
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
  bool pes_copy = false;   // payload holds a PES header whose PTS glitched chunks falsify
  std::size_t pts_at = 9;  // where that PTS lies in the payload
  std::int64_t pts = 0;
};

class ChunkWriter {
 public:
  ChunkWriter(const std::string& path, const Layout& layout, Summary& summary)
      : out_(path, std::ios::binary | std::ios::trunc),
        layout_(layout),
        summary_(summary),
        max_records_(layout.old_count ? 255 : SIZE_MAX) {
    if (!out_) throw std::runtime_error("cannot create " + path);
  }

  // Appends a record; video data may be split across chunks.
  void add(Record r, bool splittable) {
    for (;;) {
      if (table_.size() >= max_records_) flush();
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
        r.pes_copy = false;
        place(std::move(head));
      }
      if (table_.empty()) throw std::runtime_error("record larger than a chunk");
      flush();
    }
  }

  // Starts a new chunk unless the next `bytes` in `records` records fit in this one.
  void keep_together(std::size_t bytes, std::size_t records) {
    if ((used_ + bytes > kChunkSize || table_.size() + records > max_records_) && !table_.empty())
      flush();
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
        put_count(chunk, 0);
        write_raw(chunk);
        ++summary_.dead_chunks;
      } else {
        return;
      }
    }
  }

  // Bytes 0..3: the record count and the recorder's chunk sequence number. Units with the older
  // software count in byte 0 alone and keep other data in byte 1; it is never zero here, so that a
  // reader taking 16 bits gets a table that overflows the chunk.
  void put_count(Bytes& chunk, std::size_t count) {
    chunk[0] = static_cast<std::uint8_t>(count);
    if (layout_.old_count) {
      chunk[1] = static_cast<std::uint8_t>(0x40 | (sequence_ & 0x3F));
      chunk[2] = static_cast<std::uint8_t>(sequence_++);
      chunk[3] = 0x00;
    } else {
      chunk[1] = static_cast<std::uint8_t>(count >> 8);
      chunk[2] = static_cast<std::uint8_t>(sequence_++);
      chunk[3] = 0x80;
    }
  }

  void flush() {
    write_fillers();
    const bool glitched = layout_.glitch_chunks.count(index_) != 0;
    Bytes chunk(kChunkSize, 0);
    const auto count = table_.size();
    put_count(chunk, count);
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
      if (r.pes_copy && glitched) {
        std::uint8_t* stamp = r.payload.data() + r.pts_at;
        put_stamp(stamp, stamp[0] >> 4, r.pts + layout_.glitch_offset);
      }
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
  const std::size_t max_records_;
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

// `head` goes before the data: zero bytes, a PES header or both.
Record data_record(std::uint8_t type, std::uint8_t subtype, const Bytes& src, std::size_t begin,
                   std::size_t size, std::uint64_t clock_ns, Bytes head = {}) {
  Record r;
  r.type = type;
  r.subtype = subtype;
  r.payload = std::move(head);
  r.payload.insert(r.payload.end(), src.begin() + static_cast<std::ptrdiff_t>(begin),
                   src.begin() + static_cast<std::ptrdiff_t>(begin + size));
  r.size_field = static_cast<std::uint32_t>(r.payload.size());
  r.clock_ns = clock_ns;
  return r;
}

// An audio record cut from a DirecTV unit's stream of PES packets; `pts_at` is where the packet's
// PTS lies in `bytes`, if it lies there whole.
Record stream_record(std::uint8_t subtype, Bytes bytes, std::uint64_t clock_ns,
                     std::ptrdiff_t pts_at, std::int64_t pts) {
  Record r;
  r.type = kAudio;
  r.subtype = subtype;
  r.size_field = static_cast<std::uint32_t>(bytes.size());
  r.payload = std::move(bytes);
  r.clock_ns = clock_ns;
  if (pts_at >= 0 && static_cast<std::size_t>(pts_at) + 5 <= r.payload.size()) {
    r.pes_copy = true;
    r.pts_at = static_cast<std::size_t>(pts_at);
    r.pts = pts;
  }
  return r;
}

// DirecTV MPEG audio: an MPEG-1 style PES header, the PTS at byte 6. Series 1 units write the PTS
// alone (11 bytes); Series 2 units write a PTS and an equal DTS (16 bytes).
Bytes mpeg1_audio_header(int series, std::size_t frame_size, std::int64_t pts) {
  Bytes h = {0x00, 0x00, 0x01, kAudio, 0, 0};
  h.resize(series == 1 ? 11 : 16);
  const std::size_t len = h.size() - 6 + frame_size;
  h[4] = static_cast<std::uint8_t>(len >> 8);
  h[5] = static_cast<std::uint8_t>(len);
  if (series == 1) {
    put_pts(h.data() + 6, pts);
  } else {
    put_stamp(h.data() + 6, 0x3, pts);
    put_stamp(h.data() + 11, 0x1, pts);
  }
  return h;
}

// DirecTV AC-3 audio: a private stream 1 PES header of 14 bytes, the PTS at byte 9.
Bytes ac3_header(std::size_t payload, std::int64_t pts) {
  Bytes h = {0x00, 0x00, 0x01, 0xBD, 0, 0, 0x84, 0x80, 0x05, 0, 0, 0, 0, 0};
  const std::size_t len = 8 + payload;
  h[4] = static_cast<std::uint8_t>(len >> 8);
  h[5] = static_cast<std::uint8_t>(len);
  put_pts(h.data() + 9, pts);
  return h;
}

void append(Bytes& to, const Bytes& src, std::size_t begin, std::size_t size) {
  to.insert(to.end(), src.begin() + static_cast<std::ptrdiff_t>(begin),
            src.begin() + static_cast<std::ptrdiff_t>(begin + size));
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

// Lays audio frames out one at a time in the records of the unit's kind.
class AudioRecords {
 public:
  AudioRecords(ChunkWriter& writer, const AudioStream& audio, const Layout& layout)
      : writer_(writer), audio_(audio), layout_(layout), rng_(layout.seed ^ 0xA0D1035EEDULL) {}

  void add(std::size_t i, std::int64_t pts, std::uint64_t ns) {
    const AudioFrame& f = audio_.frames[i];
    if (layout_.unit == Unit::StandAlone)
      stand_alone(f, pts, ns);
    else if (audio_.codec == AudioCodec::Mp2)
      directv_mpeg(f, i + 1 == audio_.frames.size(), pts, ns);
    else if (layout_.series == 2)
      directv_ac3_series2(f, pts, ns);
    else
      directv_ac3_series1(f, i + 1 == audio_.frames.size(), pts, ns);
  }

 private:
  // A PES header alone, then the frame in a record of its own.
  void stand_alone(const AudioFrame& f, std::int64_t pts, std::uint64_t ns) {
    writer_.keep_together(2 * kHeaderSize + kPesCopySize + f.size, 2);
    writer_.add(pes_copy(kAudio, f.size, pts, ns), false);
    writer_.add(data_record(kAudio, layout_.audio_data_subtype, audio_.data, f.begin, f.size, ns),
                false);
  }

  // Mostly one PES packet a record; now and then a record opens with the last 1..4 bytes of the
  // packet before, or ends inside the header, whose rest opens a subtype 2 record. The start code
  // stays whole, since it is what marks the record as opening a packet.
  void directv_mpeg(const AudioFrame& f, bool last, std::int64_t pts, std::uint64_t ns) {
    Bytes bytes = std::move(carry_);
    carry_.clear();
    const auto pts_at = static_cast<std::ptrdiff_t>(bytes.size() + 6);
    const Bytes header = mpeg1_audio_header(layout_.series, f.size, pts);
    const std::size_t cut = rng_() % 8 == 0 ? bytes.size() + 4 + rng_() % (header.size() - 4) : 0;
    bytes.insert(bytes.end(), header.begin(), header.end());
    append(bytes, audio_.data, f.begin, f.size);
    const std::size_t hold = !last && rng_() % 4 == 0 ? 1 + rng_() % 4 : 0;
    carry_.assign(bytes.end() - static_cast<std::ptrdiff_t>(hold), bytes.end());
    bytes.resize(bytes.size() - hold);
    if (!cut) {
      writer_.keep_together(kHeaderSize + bytes.size(), 1);
      writer_.add(stream_record(0x3, std::move(bytes), ns, pts_at, pts), false);
      return;
    }
    Bytes rest(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
    bytes.resize(cut);
    writer_.keep_together(2 * kHeaderSize + bytes.size() + rest.size(), 2);
    writer_.add(stream_record(0x3, std::move(bytes), ns, pts_at, pts), false);
    writer_.add(stream_record(0x2, std::move(rest), ns, -1, pts), false);
  }

  // Series 2: each packet holds a frame and 2 bytes of no meaning, never an AC-3 sync word.
  void directv_ac3_series2(const AudioFrame& f, std::int64_t pts, std::uint64_t ns) {
    Bytes bytes = ac3_header(f.size + 2, pts);
    append(bytes, audio_.data, f.begin, f.size);
    const std::uint64_t junk = rng_();
    bytes.push_back(static_cast<std::uint8_t>(0x80 | (junk & 0x7F)));
    bytes.push_back(static_cast<std::uint8_t>(junk >> 8));
    writer_.keep_together(kHeaderSize + bytes.size(), 1);
    writer_.add(stream_record(0x9, std::move(bytes), ns, 9, pts), false);
  }

  // Series 1: a short packet with the head of a frame, then one with the rest of that frame and
  // the whole next frame. A packet's PTS is that of the first frame starting in it.
  void directv_ac3_series1(const AudioFrame& f, bool last, std::int64_t pts, std::uint64_t ns) {
    Bytes payload = std::move(held_);
    held_.clear();
    if (payload.empty() && !last) {
      const std::size_t head = 16 + rng_() % (f.size - 31);
      append(payload, audio_.data, f.begin, head);
      append(held_, audio_.data, f.begin + head, f.size - head);
    } else {
      append(payload, audio_.data, f.begin, f.size);
    }
    Bytes bytes = ac3_header(payload.size(), pts);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    writer_.keep_together(kHeaderSize + bytes.size(), 1);
    writer_.add(stream_record(0x9, std::move(bytes), ns, 9, pts), false);
  }

  ChunkWriter& writer_;
  const AudioStream& audio_;
  const Layout& layout_;
  std::mt19937_64 rng_;  // apart from the video's, so that its choices stay as they are
  Bytes carry_;          // DirecTV MPEG: bytes of the last packet that open the next record
  Bytes held_;           // Series 1 DirecTV AC-3: the rest of a frame, for the next packet
};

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
  if (layout.series != 1 && layout.series != 2) throw std::runtime_error("series must be 1 or 2");
  if (audio.codec == AudioCodec::Ac3 && layout.unit != Unit::DirecTV)
    throw std::runtime_error("AC-3 audio needs a DirecTV unit");
  Summary summary;
  ChunkWriter writer(path, layout, summary);
  AudioRecords audio_records(writer, audio, layout);
  const std::int64_t audio_ticks = std::int64_t{audio.frame_samples} * 90000 / audio.sample_rate;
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
      return layout.audio_start + static_cast<std::int64_t>(i) * audio_ticks;
    };
    while (next_audio < audio.frames.size() && audio_rel(next_audio) <= rel_limit) {
      const std::int64_t rel = audio_rel(next_audio);
      audio_records.add(next_audio, stamp(rel, layout.first_pts + rel), clock(rel));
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
    const std::int64_t pts = stamp(decode_rel, layout.first_pts + pts_rel);
    writer.keep_together(2 * kHeaderSize + kPesCopySize + 1024, 2);
    if (layout.series == 1) writer.add(pes_copy(kVideo, 0, pts, ns), false);

    // Series 2 opens the picture's first record with the PES header when that record starts with
    // a sequence header (7) or a P or B picture (A, B), after the zero bytes if any. An I picture
    // starts a GOP with a sequence header on these units; one that does not goes without.
    bool pes_due = layout.series == 2;
    auto lead = [&](std::uint8_t subtype, std::size_t zeros) {
      const bool pes = pes_due && (subtype == 0x7 || subtype == 0xA || subtype == 0xB);
      return zeros + (pes ? kPesCopySize : 0);
    };
    auto picture_record = [&](std::uint8_t subtype, std::size_t at, std::size_t n,
                              std::size_t zeros) {
      Bytes head(zeros, 0);
      const bool pes = lead(subtype, zeros) > zeros;
      if (pes) {
        const Bytes header = pes_copy(kVideo, 0, pts, ns).payload;
        head.insert(head.end(), header.begin(), header.end());
      }
      pes_due = false;
      Record r = data_record(kVideo, subtype, video.data, at, n, ns, std::move(head));
      if (pes) {
        r.pes_copy = true;
        r.pts_at = zeros + 9;
        r.pts = pts;
      }
      return r;
    };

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
        writer.add(picture_record(0x7, pos, p.sequence_header, zeros), true);
        pos += p.sequence_header;
        zeros = 0;
      }
      if (p.gop_header) {
        writer.add(picture_record(0xC, pos, p.gop_header, 0), true);
        pos += p.gop_header;
      }
      subtype = picture_subtype;
    }
    for (bool first = true; pos < p.end; first = false) {
      const std::uint8_t st = first ? subtype : 0x2;
      const std::size_t n = layout.max_record
                                ? std::min(layout.max_record - lead(st, zeros), p.end - pos)
                                : p.end - pos;
      writer.add(picture_record(st, pos, n, zeros), true);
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
