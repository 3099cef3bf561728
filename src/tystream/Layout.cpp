#include "tystream/Layout.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tystream/ChunkSource.h"

namespace {
constexpr uint8_t kSubtypeData = 0x2;
constexpr uint8_t kSubtypePPicture = 0xA;
constexpr uint8_t kSubtypeBPicture = 0xB;
// A PES header opens a record within its first bytes: the bytes before it end the packet before.
constexpr uint32_t kHeaderReach = 5;
// Enough records that a chunk is one of the programme's, not a part header or a dead chunk.
constexpr uint32_t kDetectRecords = 5;

bool StartCodeAt(const uint8_t* p, uint8_t streamId) {
  return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == streamId;
}

// Where a PES packet of `streamId` starts in the first bytes of `data`, when `need` bytes of it
// are there.
std::optional<uint32_t> FindHeader(const uint8_t* data, uint32_t size, uint8_t streamId,
                                   uint32_t need) {
  for (uint32_t k = 0; k < kHeaderReach && k + std::max(need, StartCodeSize) <= size; ++k)
    if (StartCodeAt(data + k, streamId)) return k;
  return std::nullopt;
}

// The length of an MPEG-1 packet header (ISO/IEC 11172-1, 2.4.3.6): stuffing bytes, an optional
// STD buffer field, then a PTS, a PTS and DTS, or none. 0 while `size` bytes do not tell it yet;
// `pts` receives the offset of the PTS field, or 0 for none.
uint32_t Mpeg1HeaderLength(const uint8_t* h, uint32_t size, uint32_t& pts) {
  uint32_t at = 6;
  for (uint32_t stuffing = 0; at < size && h[at] == 0xFF && stuffing < 16; ++stuffing) ++at;
  if (at >= size) return 0;
  if ((h[at] & 0xC0) == 0x40) at += 2;
  if (at >= size) return 0;
  pts = 0;
  if ((h[at] & 0xF0) == 0x20) {
    pts = at;
    at += 5;
  } else if ((h[at] & 0xF0) == 0x30) {
    pts = at;
    at += 10;
  } else {
    at += 1;  // 0000 1111: no timestamps
  }
  return at <= size ? at : 0;
}
}  // namespace

std::optional<uint32_t> AudioRecordPts(const uint8_t* payload, uint32_t size) {
  // ISO/IEC 13818-1 2.4.3.6: '10' at the top of byte 6, PTS_DTS_flags at the top of byte 7.
  auto mpeg2 = [&](uint32_t k) -> std::optional<uint32_t> {
    if (size < k + PesPtsOffset + PtsFieldSize || !(payload[k + PesFlagsOffset] & 0x80))
      return std::nullopt;
    return DecodePts(payload + k + PesPtsOffset);
  };
  if (const auto k = FindHeader(payload, size, PrivateStream1Id, StartCodeSize)) return mpeg2(*k);
  const auto k = FindHeader(payload, size, AudioStreamId, 7);
  if (!k) return std::nullopt;
  if ((payload[*k + 6] & 0xC0) == 0x80) return mpeg2(*k);
  uint32_t pts = 0;
  if (Mpeg1HeaderLength(payload + *k, size - *k, pts) == 0 || pts == 0) return std::nullopt;
  return DecodePts(payload + *k + pts);
}

std::string LayoutText(const TyLayout& layout) {
  return "Series " + std::to_string(layout.Series) + " recording" +
         (layout.DirecTV ? ", DirecTV" : "") + (layout.Ac3 ? ", AC-3 audio" : ", MPEG audio");
}

void TyLayoutDetector::Add(const TyChunk& chunk) {
  TyRecordWalk walk(chunk, false);
  if (walk.Count() < kDetectRecords) return;
  TyLayoutDetector seen;
  TyRecord r;
  while (walk.Next(r)) {
    const TyRecordHeader& h = r.Header;
    if (h.Type == TyVideoType) {
      // Series 1 units give each video PES header a record of its own.
      if (h.Subtype == VideoPesHeaderSubtype) {
        if (FindHeader(r.Payload, h.Size, VideoStreamId, StartCodeSize))
          seen.seriesOne_ = true;
        else
          ++seen.strayHeaders_;
      }
      seen.bPictures_ |= h.Subtype == kSubtypeBPicture;
    } else if (h.Type == TyAudioType && h.Subtype == TyAc3Subtype) {
      seen.ac3_ = true;
    } else if (h.Type == TyAudioType && h.Subtype == AudioPesHeaderSubtype) {
      const auto at = FindHeader(r.Payload, h.Size, AudioStreamId, 7);
      if (!at) continue;
      // An MPEG-2 PES header has '10' at the top of byte 6; stand-alone units write it alone.
      if (*at == 0 && h.Size == PesHeaderCopySize && (r.Payload[6] & 0xC0) == 0x80)
        seen.standAlone_ = true;
      else
        seen.directvMpeg_ = true;
    }
  }
  // A table that runs past the chunk's bytes is no recording's.
  if (walk.Cut()) return;
  strayHeaders_ += seen.strayHeaders_;
  seriesOne_ |= seen.seriesOne_ || strayHeaders_ > 1;
  bPictures_ |= seen.bPictures_;
  standAlone_ |= seen.standAlone_;
  directvMpeg_ |= seen.directvMpeg_;
  ac3_ |= seen.ac3_;
}

std::optional<TyLayout> TyLayoutDetector::Layout() const {
  if (!(seriesOne_ || bPictures_) || !(standAlone_ || directvMpeg_ || ac3_)) return std::nullopt;
  TyLayout layout;
  layout.Series = seriesOne_ ? 1 : 2;
  layout.Ac3 = ac3_;
  layout.DirecTV = ac3_ || (directvMpeg_ && !standAlone_);
  return layout;
}

std::optional<TyLayout> DetectLayout(ChunkSource& source, bool* readFailed) {
  auto chunk = std::make_unique<TyChunk>();
  TyLayoutDetector detector;
  if (readFailed) *readFailed = false;
  for (uint32_t i = 0; i < SniffChunks && !detector.Layout(); ++i) {
    if (source.ReadChunk(i, *chunk, readFailed) == 0) break;
    detector.Add(*chunk);
  }
  return detector.Layout();
}

std::optional<TyLayout> DetectLayout(const std::string& path) {
  const auto source = OpenChunkSource(path);
  if (!source) return std::nullopt;
  return DetectLayout(*source);
}

void TyLayoutNormalizer::Reset(const TyLayout& layout) {
  layout_ = layout;
  out_.clear();
  out_.reserve(ChunkSize / TyRecordHeaderSize);
  cutSize_ = 0;
}

void TyLayoutNormalizer::Add(const uint8_t* entry, uint8_t type, uint8_t subtype,
                             const uint8_t* data, uint32_t size) {
  Out& o = out_.emplace_back();
  std::memcpy(o.Entry, entry, TyRecordHeaderSize);
  o.Entry[0] = static_cast<uint8_t>(size >> 12);
  o.Entry[1] = static_cast<uint8_t>(size >> 4);
  o.Entry[2] = static_cast<uint8_t>((size & 0xF) << 4 | subtype);
  o.Entry[3] = type;
  o.Data = data;
  o.Size = size;
}

void TyLayoutNormalizer::Keep(const uint8_t* entry, const uint8_t* data, uint32_t size) {
  Out& o = out_.emplace_back();
  std::memcpy(o.Entry, entry, TyRecordHeaderSize);
  o.Data = data;
  o.Size = size;
}

void TyLayoutNormalizer::AddHeader(const uint8_t* entry, uint8_t streamId, const uint8_t* pts) {
  Add(entry, TyAudioType, AudioPesHeaderSubtype, nullptr, PesHeaderCopySize);
  uint8_t* h = out_.back().Bytes;
  // An MPEG-2 PES header with room for a PTS: PES_header_data_length 7, the last two stuffing.
  const uint8_t header[PesHeaderCopySize] = {0x00, 0x00, 0x01, streamId, 0x00, 0x00, 0x84, 0x80,
                                             0x07, 0xFF, 0xFF, 0xFF,     0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(h, header, PesHeaderCopySize);
  if (pts)
    WritePts(h, DecodePts(pts));
  else
    ClearPts(h);
  changed_ = true;
}

void TyLayoutNormalizer::DirecTvPacket(const uint8_t* entry, const uint8_t* data, uint32_t size) {
  cutSize_ = 0;  // a header never completed is damage
  const auto at = FindHeader(data, size, AudioStreamId, StartCodeSize);
  if (!at) {
    Add(entry, TyAudioType, kSubtypeData, data, size);
    changed_ = true;
    return;
  }
  if (*at > 0) Add(entry, TyAudioType, kSubtypeData, data, *at);
  const uint8_t* h = data + *at;
  const uint32_t avail = size - *at;
  uint32_t pts = 0;
  const uint32_t length = Mpeg1HeaderLength(h, avail, pts);
  changed_ = true;
  if (length == 0) {
    cutSize_ = std::min<uint32_t>(avail, sizeof cut_);
    std::memcpy(cut_, h, cutSize_);
    return;
  }
  AddHeader(entry, AudioStreamId, pts ? h + pts : nullptr);
  if (length < avail) Add(entry, TyAudioType, kSubtypeData, h + length, avail - length);
}

void TyLayoutNormalizer::DirecTvData(const uint8_t* entry, const uint8_t* data, uint32_t size) {
  if (cutSize_ == 0) {
    Keep(entry, data, size);
    return;
  }
  const uint32_t before = cutSize_;
  const uint32_t take = std::min<uint32_t>(size, sizeof cut_ - cutSize_);
  std::memcpy(cut_ + cutSize_, data, take);
  uint32_t pts = 0;
  const uint32_t length = Mpeg1HeaderLength(cut_, cutSize_ + take, pts);
  changed_ = true;
  if (length == 0) {
    cutSize_ += take;
    if (cutSize_ == sizeof cut_) cutSize_ = 0;  // no header is this long: damage
    return;
  }
  cutSize_ = 0;
  AddHeader(entry, AudioStreamId, pts ? cut_ + pts : nullptr);
  const uint32_t used = length - before;
  if (used < size) Add(entry, TyAudioType, kSubtypeData, data + used, size - used);
}

void TyLayoutNormalizer::Ac3Packet(const uint8_t* entry, const uint8_t* data, uint32_t size) {
  changed_ = true;
  // A private stream 1 PES header (ISO/IEC 13818-1, 2.4.3.6) opens the record; the AC-3 data
  // follows it, frames and whatever a unit writes between them, which the remuxer sorts out.
  if (size < PesPtsOffset || !StartCodeAt(data, PrivateStream1Id)) {
    Add(entry, TyAudioType, kSubtypeData, data, size);
    return;
  }
  const uint32_t at = std::min<uint32_t>(size, PesPtsOffset + data[PesPtsOffset - 1]);
  const bool timed = (data[PesFlagsOffset] & 0x80) && at >= PesPtsOffset + PtsFieldSize;
  AddHeader(entry, PrivateStream1Id, timed ? data + PesPtsOffset : nullptr);
  if (at < size) Add(entry, TyAudioType, kSubtypeData, data + at, size - at);
}

void TyLayoutNormalizer::Series2Video(const uint8_t* entry, const TyRecord& record) {
  const TyRecordHeader& h = record.Header;
  const bool opens = h.Subtype == SequenceHeaderSubtype || h.Subtype == kSubtypePPicture ||
                     h.Subtype == kSubtypeBPicture;
  const auto at =
      opens ? FindHeader(record.Payload, h.Size, VideoStreamId, PesHeaderCopySize) : std::nullopt;
  if (!at) {
    Keep(entry, record.Payload, h.Size);
    return;
  }
  // The bytes before the header are padding; the picture's data follows it.
  Add(entry, TyVideoType, VideoPesHeaderSubtype, record.Payload + *at, PesHeaderCopySize);
  const uint32_t rest = *at + PesHeaderCopySize;
  Add(entry, TyVideoType, h.Subtype, record.Payload + rest, h.Size - rest);
  changed_ = true;
}

void TyLayoutNormalizer::Normalize(TyChunk& chunk, TyChunk& scratch) {
  if (layout_.Series == 1 && !layout_.DirecTV) return;
  out_.clear();
  changed_ = false;
  TyRecordWalk walk(chunk, !layout_.DirecTV);
  TyRecord r;
  while (walk.Next(r)) {
    const uint8_t* entry = chunk.Bytes + TyChunkHeaderSize + TyRecordHeaderSize * r.Index;
    const TyRecordHeader& h = r.Header;
    const bool mpegAudio = layout_.DirecTV && !layout_.Ac3 && h.Type == TyAudioType;
    if (layout_.Series == 2 && h.Type == TyVideoType)
      Series2Video(entry, r);
    else if (mpegAudio && h.Subtype == AudioPesHeaderSubtype)
      DirecTvPacket(entry, r.Payload, h.Size);
    else if (mpegAudio && h.Subtype == kSubtypeData)
      DirecTvData(entry, r.Payload, h.Size);
    else if (layout_.Ac3 && h.Type == TyAudioType && h.Subtype == TyAc3Subtype)
      Ac3Packet(entry, r.Payload, h.Size);
    else
      Keep(entry, r.Payload, h.OwnsPayload() ? h.Size : 0);
  }
  if (!changed_) return;

  uint64_t at = TyChunkHeaderSize + uint64_t{TyRecordHeaderSize} * (out_.size() + 1);
  uint32_t count = 0;
  for (const Out& o : out_) {
    if (at + o.Size > TyChunkCapacity) break;
    at += o.Size;
    ++count;
  }
  uint8_t* table = scratch.Bytes + TyChunkHeaderSize;
  uint8_t* payload = table + TyRecordHeaderSize * (count + (walk.Cut() ? 1 : 0));
  for (uint32_t i = 0; i < count; ++i) {
    const Out& o = out_[i];
    std::memcpy(table + TyRecordHeaderSize * i, o.Entry, TyRecordHeaderSize);
    std::memcpy(payload, o.Data ? o.Data : o.Bytes, o.Size);
    payload += o.Size;
  }
  if (walk.Cut()) {
    // The chunk ends in a record cut off, and the rewritten one must say so too: its last
    // entry reaches past its end.
    uint8_t* last = table + TyRecordHeaderSize * count;
    std::memset(last, 0, TyRecordHeaderSize);
    last[0] = 0xFF;
    last[3] = TyVideoType;
    ++count;
  }
  scratch.Bytes[0] = static_cast<uint8_t>(count);
  scratch.Bytes[1] = static_cast<uint8_t>(count >> 8);
  scratch.Bytes[2] = 0;
  scratch.Bytes[3] = 0x80;
  scratch.Length = static_cast<uint32_t>(payload - scratch.Bytes);
  std::swap(chunk, scratch);
}
