// The recording format: 128 KiB chunks, each a table of 16-byte record headers
// followed by the payloads of the audio and video records.
#pragma once

#include <cstdint>
#include <memory>

#include "mpeg/SystemsLayer.h"

inline constexpr uint32_t ChunkSize = 0x20000;
// A chunk buffer holds a chunk rewritten into another layout too, which can outgrow it by a
// table entry per record (see tystream/Layout.h).
inline constexpr uint32_t TyChunkCapacity = ChunkSize + ChunkSize / 2;
inline constexpr uint32_t TyChunkHeaderSize = 4;
inline constexpr uint32_t TyRecordHeaderSize = 16;
inline constexpr uint32_t PesHeaderCopySize = 16;

// Audio and video records are typed by the stream id of their PES packets.
inline constexpr uint8_t TyVideoType = VideoStreamId;
inline constexpr uint8_t TyAudioType = AudioStreamId;
inline constexpr uint8_t VideoPesHeaderSubtype = 0x6;
inline constexpr uint8_t SequenceHeaderSubtype = 0x7;
inline constexpr uint8_t AudioPesHeaderSubtype = 0x3;

// One chunk as read from a recording. Length is the number of bytes the file
// delivered into it: bytes past it are not data and no walk reads them.
// The bytes live on the heap so that the pump passes a chunk on by swapping, not copying.
struct TyChunk {
  TyChunk();
  TyChunk(TyChunk&&) noexcept = default;
  TyChunk& operator=(TyChunk&&) noexcept = default;

  struct Release {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Release> Storage;
  uint8_t* Bytes;  // TyChunkCapacity bytes, page-aligned; a read fills ChunkSize of them
  uint32_t Length = 0;

  // A 16-bit count when bit 0x80 of byte 3 says so; older unit software counts in byte 0 alone.
  uint16_t RecordCount() const {
    if (Length < TyChunkHeaderSize) return 0;
    return (Bytes[3] & 0x80) ? static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8)) : Bytes[0];
  }
};

enum class TyRecordKind {
  VideoPesHeader,
  SequenceHeader,
  VideoData,
  AudioPesHeader,
  AudioData,
  Other
};

struct TyRecordHeader {
  uint32_t Size = 0;  // 20 bits
  uint8_t Subtype = 0;
  uint8_t Type = 0;

  static TyRecordHeader Decode(const uint8_t* h) {
    return {static_cast<uint32_t>(h[0]) << 12 | static_cast<uint32_t>(h[1]) << 4 | h[2] >> 4,
            static_cast<uint8_t>(h[2] & 0x0F), h[3]};
  }
  // Only audio and video records own bytes of the payload area.
  bool OwnsPayload() const { return Type == TyVideoType || Type == TyAudioType; }
  TyRecordKind Kind() const;
};

// One record of a walk: its header and where its payload lies in the chunk.
struct TyRecord {
  uint32_t Index = 0;
  TyRecordHeader Header;
  const uint8_t* Payload = nullptr;  // Header.Size bytes, all inside the chunk's data
};

// The one walk over a chunk's records. Payload positions follow the record table in
// order; a record that is not audio or video owns nothing and leaves the position.
// The walk is cut off at the first record whose table entry or payload (for a PES
// header record, its 16-byte copy) reaches past the bytes the chunk holds. Copying a
// walk keeps its place, so a look-ahead can continue from the current record.
class TyRecordWalk {
 public:
  // `headerCopies`: PES header records are 16-byte copies, as in the layout the remuxer walks;
  // other layouts put whole packets of any size in those records.
  explicit TyRecordWalk(const TyChunk& chunk, bool headerCopies = true)
      : chunk_(&chunk),
        headerCopies_(headerCopies),
        count_(chunk.RecordCount()),
        position_(TyChunkHeaderSize + TyRecordHeaderSize * count_) {}

  bool Next(TyRecord& record);
  uint32_t Count() const { return count_; }
  // Whether the walk ended at a record that reaches past the bytes the chunk holds.
  bool Cut() const { return cut_; }

 private:
  const TyChunk* chunk_;
  bool headerCopies_;
  uint32_t count_;
  uint32_t index_ = 0;
  uint64_t position_;
  bool cut_ = false;
};

// How many chunks at the start of a file are read to tell whether it is a recording, and of
// which layout (tystream/Layout.h).
inline constexpr uint32_t SniffChunks = 16;
