// The record walk over any chunk: the first three input bytes give the number of bytes the
// chunk holds, the rest are its bytes. Every record the walk gives must lie inside those
// bytes, in table order, with payloads back to back; bytes past them are poisoned under
// AddressSanitizer, so a read there is caught even inside the chunk buffer.
#include <cstdint>
#include <cstring>

#include "tystream/TyStream.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUENBY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENBY_ASAN 1
#endif
#endif
#ifdef QUENBY_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

TyChunk chunk;

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// Walks to the end and checks every record; gives a digest, so that a copy of the walk can
// be compared with the original.
uint64_t WalkAndCheck(TyRecordWalk walk, uint32_t firstIndex, uint64_t position) {
  const uint8_t* const base = chunk.Bytes;
  uint64_t digest = 0;
  uint32_t expected = firstIndex;
  TyRecord record;
  while (walk.Next(record)) {
    Require(record.Index == expected++);
    Require(record.Index < walk.Count());
    Require((record.Payload != nullptr) == record.Header.OwnsPayload());
    if (record.Payload) {
      const uint64_t at = static_cast<uint64_t>(record.Payload - base);
      Require(at == position);
      const TyRecordKind kind = record.Header.Kind();
      const bool pesCopy =
          kind == TyRecordKind::VideoPesHeader || kind == TyRecordKind::AudioPesHeader;
      const uint64_t size = pesCopy && record.Header.Size < PesHeaderCopySize ? PesHeaderCopySize
                                                                              : record.Header.Size;
      Require(at + size <= chunk.Length);
      for (uint64_t i = 0; i < size; ++i) digest = digest * 31 + record.Payload[i];
      if (pesCopy) digest ^= ReadPts(record.Payload);
      position += record.Header.Size;
    }
    digest = digest * 1000003 + record.Header.Size + record.Header.Type;
  }
  return digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  chunk.Length = (data[0] | data[1] << 8 | uint32_t{data[2]} << 16) % (ChunkSize + 1);
  const size_t bytes = size - 3 < ChunkSize ? size - 3 : ChunkSize;
  std::memset(chunk.Bytes, 0, ChunkSize);
  std::memcpy(chunk.Bytes, data + 3, bytes);
#ifdef QUENBY_ASAN
  ASAN_POISON_MEMORY_REGION(chunk.Bytes + chunk.Length, ChunkSize - chunk.Length);
#endif

  const uint32_t count = chunk.RecordCount();
  const uint64_t payloadStart = TyChunkHeaderSize + uint64_t{TyRecordHeaderSize} * count;
  TyRecordWalk walk(chunk);
  Require(walk.Count() == count);
  WalkAndCheck(walk, 0, payloadStart);

  // Copies taken part way continue alike, from where the original stands.
  TyRecord record;
  uint32_t advanced = 0;
  uint64_t position = payloadStart;
  while (advanced < count / 2 && walk.Next(record)) {
    ++advanced;
    if (record.Payload) position += record.Header.Size;
  }
  Require(WalkAndCheck(walk, advanced, position) == WalkAndCheck(walk, advanced, position));

#ifdef QUENBY_ASAN
  ASAN_UNPOISON_MEMORY_REGION(chunk.Bytes + chunk.Length, ChunkSize - chunk.Length);
#endif
  return 0;
}
