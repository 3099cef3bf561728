// Lays video pictures and audio frames out as TiVo recording chunks.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "captions.hpp"
#include "elementary.hpp"

namespace tybuild {

constexpr std::size_t kChunkSize = 131072;
constexpr std::int64_t kPtsModulo = std::int64_t{1} << 33;
constexpr std::int64_t kFrameTicks = 3003;  // 29.97 fps in 90 kHz ticks

// From `at` seconds into the recording on, every timestamp moves by `jump` ticks.
struct Cut {
  double at = 0;
  std::int64_t jump = 0;
};

// Which recorder wrote the recording: stand-alone units store audio PES headers alone in records of
// their own, DirecTV units store the audio PES packets of the broadcast.
enum class Unit { StandAlone, DirecTV };

struct Layout {
  std::int64_t first_pts = 36000LL * 90000;  // ten hours in, like a long-running recorder
  std::vector<Cut> cuts;                     // their jumps add up
  std::int64_t audio_start =
      0;  // ticks from the first picture's decode time to the first audio frame
  std::set<std::int64_t> glitch_chunks;  // file chunk indexes with wrong PES timestamps
  std::int64_t glitch_offset = 3600LL * 90000;
  std::set<std::int64_t> dead_chunks;  // file chunk indexes written with count 0
  bool part_headers = true;
  std::int64_t part_interval = 4096;  // chunks between part headers
  int seq_zeros = 0;                  // zero bytes before sequence headers; -1: random 1..3
  bool split_headers = false;         // sequence and GOP headers in records of their own
  std::size_t max_record = 0;  // split picture data into records of at most this; 0: no limit
  std::uint64_t seed = 1;
  const CaptionScript* captions = nullptr;  // known caption and XDS pairs in place of noise
  int series = 1;  // 2: no video PES header records; the header opens the picture's first record
  Unit unit = Unit::StandAlone;
  std::uint8_t audio_data_subtype = 2;  // stand-alone audio data records: 2, or 4 on some units
  bool old_count = false;               // record count in byte 0 alone, bit 0x80 of byte 3 clear
};

struct Summary {
  std::int64_t chunks = 0;
  std::int64_t part_headers = 0;
  std::int64_t dead_chunks = 0;
  std::int64_t pictures = 0;
  std::int64_t audio_frames = 0;
  std::int64_t records = 0;
};

// Writes the whole recording to path; throws on I/O errors.
Summary write_recording(const std::string& path, const VideoStream& video, const AudioStream& audio,
                        const Layout& layout);

// The 5-byte PTS field of a PES header ('0010' prefix, marker bits set).
void put_pts(std::uint8_t* out, std::int64_t pts);
// The same with another 4-bit prefix ('0011' for a PTS followed by a DTS, '0001' for that DTS).
void put_stamp(std::uint8_t* out, int prefix, std::int64_t pts);

}  // namespace tybuild
