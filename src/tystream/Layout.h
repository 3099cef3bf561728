// The layouts of TiVo recordings: Series 1 or 2 units, stand-alone or DirecTV, MPEG or AC-3
// audio; how a recording's first chunks tell them apart, and how a chunk of any layout is
// rewritten into the one layout the converter walks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tystream/ChunkSource.h"
#include "tystream/TyStream.h"

struct TyLayout {
  int Series = 1;        // 2: video PES headers open the pictures' records
  bool DirecTV = false;  // audio PES packets whole in their records
  bool Ac3 = false;      // DirecTV AC-3 audio in private stream 1 packets
  bool operator==(const TyLayout&) const = default;
};

// Audio records of DirecTV AC-3 units: a private stream 1 PES header and AC-3 data.
inline constexpr uint8_t TyAc3Subtype = 0x9;
// The bytes of an audio record that hold its PES header wherever a layout puts it.
inline constexpr uint32_t AudioHeaderReach = 32;

// The PTS of the audio PES header that opens `payload` (an MPEG-2 header, an MPEG-1 header within
// its first bytes, or a private stream 1 header); none when it has none or `size` bytes do not
// hold it.
std::optional<uint32_t> AudioRecordPts(const uint8_t* payload, uint32_t size);

// "Series 2 recording, DirecTV, AC-3 audio" and the like.
std::string LayoutText(const TyLayout& layout);

// Reads the first chunks of a recording. Chunks with fewer than 5 records (part headers, dead
// chunks) count for nothing. A Series 1 recording has video PES header records; a Series 2 one
// has none but B-picture records. Stand-alone audio has 16-byte MPEG-2 PES header records,
// DirecTV MPEG audio MPEG-1 headers inside its subtype 3 records, DirecTV AC-3 subtype 9 records.
class TyLayoutDetector {
 public:
  void Add(const TyChunk& chunk);
  // Known once both the video and the audio layout have been seen.
  std::optional<TyLayout> Layout() const;

 private:
  bool seriesOne_ = false, bPictures_ = false;
  // Video PES header records whose bytes hold no video PES header: one alone is a damaged
  // record, not a Series 1 unit's.
  uint32_t strayHeaders_ = 0;
  bool standAlone_ = false, directvMpeg_ = false, ac3_ = false;
};

// Why a file whose layout cannot be told is not taken for a recording.
inline constexpr char UnknownLayoutText[] =
    "Its first chunks hold no video and audio records of a recording of a known layout.";

class ChunkSource;

// The layout of a recording from its first SniffChunks chunks; none when they cannot be read or
// the layout cannot be told. A source that is not seekable keeps those chunks to be read again.
// `readFailed`, when given, tells a read that failed from chunks that tell no layout.
std::optional<TyLayout> DetectLayout(ChunkSource& source, bool* readFailed = nullptr);
// The same for the recording at `path`, opened with OpenChunkSource.
std::optional<TyLayout> DetectLayout(const std::string& path);

// Rewrites each chunk of a recording, in recording order, into the layout of Series 1
// stand-alone units: every video PES header in a record of its own (0xE0/6), every audio packet
// a 16-byte PES header record (0xC0/3) followed by its data. Chunks of that layout stay as they
// are. The headers a DirecTV unit cuts at a record's end are joined across records and chunks;
// AC-3 packets keep their private stream 1 id in the header record.
class TyLayoutNormalizer {
 public:
  void Reset(const TyLayout& layout);
  // Rewrites `chunk`, using `scratch` and swapping the two when it changes anything.
  void Normalize(TyChunk& chunk, TyChunk& scratch);

 private:
  struct Out {
    uint8_t Entry[TyRecordHeaderSize];  // the table entry, its size, subtype and type set
    const uint8_t* Data;                // nullptr: Bytes
    uint32_t Size;
    uint8_t Bytes[PesHeaderCopySize];
  };
  void Keep(const uint8_t* entry, const uint8_t* data, uint32_t size);
  void Add(const uint8_t* entry, uint8_t type, uint8_t subtype, const uint8_t* data, uint32_t size);
  void AddHeader(const uint8_t* entry, uint8_t streamId, const uint8_t* pts);
  // DirecTV MPEG audio: a record that opens a packet, and the data record after one.
  void DirecTvPacket(const uint8_t* entry, const uint8_t* data, uint32_t size);
  void DirecTvData(const uint8_t* entry, const uint8_t* data, uint32_t size);
  // DirecTV AC-3: a private stream 1 header and AC-3 data in one record.
  void Ac3Packet(const uint8_t* entry, const uint8_t* data, uint32_t size);
  void Series2Video(const uint8_t* entry, const TyRecord& record);

  TyLayout layout_;
  std::vector<Out> out_;
  bool changed_ = false;
  // A DirecTV MPEG audio header cut by its record's end, waiting for its rest.
  uint8_t cut_[32] = {};
  uint32_t cutSize_ = 0;
};
