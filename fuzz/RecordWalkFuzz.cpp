// The record walk over any chunk: the first three input bytes give the number of bytes the
// chunk holds, the rest are its bytes. Every record the walk gives must lie inside those
// bytes, in table order, with payloads back to back; bytes past them are poisoned under
// AddressSanitizer, so a read there is caught even inside the chunk buffer. The caption and
// XDS records it walks go through their decoders and the cues into SubRip text. The walk of
// whole packets (the records of other units' layouts) keeps to the same bounds, and so does the
// walk of the chunk as each layout's rewriting leaves it.
#include <cstdint>
#include <cstring>
#include <string>

#include "captions/Captions.h"
#include "tystream/Layout.h"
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

struct Decoders {
  CaptionDecoder Captions;
  XdsDecoder DataServices;
  uint32_t Last = 0;

  // Mostly one picture apart; a header whose byte 4 has bit 0x80 set gives any time at all.
  void Add(const TyRecord& record, const uint8_t* header) {
    uint8_t b1 = 0, b2 = 0;
    const bool carries = CaptionBytes(header, b1, b2);
    uint8_t c1 = 0, c2 = 0;
    Require(CaptionBytes(record.Header, c1, c2) == carries);
    if (!carries) return;
    Require(c1 == b1 && c2 == b2);
    Last = header[4] & 0x80 ? static_cast<uint32_t>(header[5] | header[6] << 8 | header[7] << 16)
                            : record.Index * 3003;
    if (record.Header.Type == TyCaptionType)
      Captions.Add(b1, b2, Last);
    else
      DataServices.Add(b1, b2);
  }

  void Finish() {
    Captions.Finish(Last + 3003);
    for (const CaptionCue& cue : Captions.Cues()) Require(cue.End >= cue.Start);
    const std::string srt = SubRipText(Captions.Cues());
    Require(srt.empty() || srt.substr(srt.size() - 2) == "\n\n");
    if (const auto& name = DataServices.ProgrammeName()) Require(!name->empty());
  }
};

// Walks to the end and checks every record; gives a digest, so that a copy of the walk can
// be compared with the original.
uint64_t WalkAndCheck(const TyChunk& walked, TyRecordWalk& walk, uint32_t firstIndex,
                      uint64_t position, Decoders* decoders = nullptr, bool headerCopies = true) {
  const uint8_t* const base = walked.Bytes;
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
      const bool pesCopy = headerCopies && (kind == TyRecordKind::VideoPesHeader ||
                                            kind == TyRecordKind::AudioPesHeader);
      const uint64_t size = pesCopy && record.Header.Size < PesHeaderCopySize ? PesHeaderCopySize
                                                                              : record.Header.Size;
      Require(at + size <= walked.Length);
      for (uint64_t i = 0; i < size; ++i) digest = digest * 31 + record.Payload[i];
      if (pesCopy) digest ^= ReadPts(record.Payload);
      position += record.Header.Size;
    }
    digest = digest * 1000003 + record.Header.Size + record.Header.Type;
    if (decoders)
      decoders->Add(record, base + TyChunkHeaderSize + uint64_t{TyRecordHeaderSize} * record.Index);
  }
  return digest;
}

// Bytes past a chunk's length are out of bounds for every reader.
void PoisonPastEnd([[maybe_unused]] const TyChunk& c) {
#ifdef QUENBY_ASAN
  ASAN_POISON_MEMORY_REGION(c.Bytes + c.Length, TyChunkCapacity - c.Length);
#endif
}
void Unpoison([[maybe_unused]] const TyChunk& c) {
#ifdef QUENBY_ASAN
  ASAN_UNPOISON_MEMORY_REGION(c.Bytes, TyChunkCapacity);
#endif
}

// Each layout's rewriting, twice in a row so that a header cut at the chunk's end is joined
// with the next chunk's first record.
void CheckRewriting() {
  static TyChunk work, scratch;
  const TyLayout layouts[] = {
      {1, true, false}, {1, true, true}, {2, false, false}, {2, true, false}, {2, true, true}};
  for (const TyLayout& layout : layouts) {
    TyLayoutNormalizer normalizer;
    normalizer.Reset(layout);
    for (int pass = 0; pass < 2; ++pass) {
      std::memcpy(work.Bytes, chunk.Bytes, chunk.Length);
      work.Length = chunk.Length;
      PoisonPastEnd(work);
      normalizer.Normalize(work, scratch);
      Unpoison(work), Unpoison(scratch);
      Require(work.Length <= TyChunkCapacity);
      PoisonPastEnd(work);
      TyRecordWalk walk(work);
      WalkAndCheck(work, walk, 0,
                   TyChunkHeaderSize + uint64_t{TyRecordHeaderSize} * work.RecordCount());
      Unpoison(work);
    }
  }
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
  TyRecordWalk whole = walk;
  Decoders decoders;
  WalkAndCheck(chunk, whole, 0, payloadStart, &decoders);
  decoders.Finish();
  TyRecordWalk packets(chunk, false);
  WalkAndCheck(chunk, packets, 0, payloadStart, nullptr, false);

  // A copy taken part way continues as the original does.
  TyRecord record;
  uint32_t advanced = 0;
  uint64_t position = payloadStart;
  while (advanced < count / 2 && walk.Next(record)) {
    ++advanced;
    if (record.Payload) position += record.Header.Size;
  }
  TyRecordWalk copy = walk;
  const uint64_t copied = WalkAndCheck(chunk, copy, advanced, position);
  Require(WalkAndCheck(chunk, walk, advanced, position) == copied);

  CheckRewriting();

#ifdef QUENBY_ASAN
  ASAN_UNPOISON_MEMORY_REGION(chunk.Bytes + chunk.Length, ChunkSize - chunk.Length);
#endif
  return 0;
}
