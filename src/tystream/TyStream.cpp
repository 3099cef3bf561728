/*
 * Allocates the page-aligned buffer a chunk is read into and steps through the record table at its
 * front, handing out each record's header and payload address. The walk keeps two cursors, a table
 * index and a payload position, which move only when a record is delivered. Once a record is
 * refused for reaching past the held bytes, later calls return false as well.
 */
#include "tystream/TyStream.h"

#include <cstring>
#include <new>

namespace {
constexpr std::align_val_t kChunkAlignment{4096};
}

TyChunk::TyChunk()
    : Storage(static_cast<uint8_t*>(::operator new(TyChunkCapacity, kChunkAlignment))),
      Bytes(Storage.get()) {
  std::memset(Bytes, 0, TyChunkCapacity);
}

void TyChunk::Release::operator()(uint8_t* p) const { ::operator delete(p, kChunkAlignment); }

TyRecordKind TyRecordHeader::Kind() const {
  if (Type == TyVideoType) {
    if (Subtype == VideoPesHeaderSubtype) return TyRecordKind::VideoPesHeader;
    if (Subtype == SequenceHeaderSubtype) return TyRecordKind::SequenceHeader;
    return TyRecordKind::VideoData;
  }
  if (Type == TyAudioType)
    return Subtype == AudioPesHeaderSubtype ? TyRecordKind::AudioPesHeader
                                            : TyRecordKind::AudioData;
  return TyRecordKind::Other;
}

bool TyRecordWalk::Next(TyRecord& record) {
  if (cut_ || index_ >= count_) return false;
  const uint64_t entry = TyChunkHeaderSize + uint64_t{TyRecordHeaderSize} * index_;
  const uint32_t held = chunk_->Length;
  if (entry + TyRecordHeaderSize > held) {
    cut_ = true;
    return false;
  }
  record.Index = index_;
  record.Header = TyRecordHeader::Decode(chunk_->Bytes + entry);
  record.Payload = nullptr;
  if (record.Header.OwnsPayload()) {
    const TyRecordKind kind = record.Header.Kind();
    const bool pesCopy = headerCopies_ && (kind == TyRecordKind::VideoPesHeader ||
                                           kind == TyRecordKind::AudioPesHeader);
    // The 16-byte minimum serves the bounds test alone: a PES header record of Size 10 needs 16
    // bytes held, yet the position moves on by 10.
    const uint64_t needed =
        pesCopy && record.Header.Size < PesHeaderCopySize ? PesHeaderCopySize : record.Header.Size;
    if (position_ + needed > held) {
      cut_ = true;
      return false;
    }
    record.Payload = chunk_->Bytes + position_;
    position_ += record.Header.Size;
  }
  ++index_;
  return true;
}
