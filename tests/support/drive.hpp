// What tydrive's writer and its checker share: the manifest, the drive's constants, big-endian
// fields and the structures' CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tydrive {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kChunk = 0x20000;
constexpr std::uint32_t kChunkSectors = kChunk / kSector;
constexpr std::uint32_t kMediaUnit = 2048;  // sectors: 1 MiB
constexpr std::uint32_t kAppUnit = 8;       // sectors
constexpr std::uint32_t kInodeUnit = 2;     // sectors: an inode and its copy
constexpr std::uint32_t kInlineMax = 452;
constexpr std::uint32_t kHashMultiplier = 0x106D9;
constexpr std::uint32_t kMagic = 0xABBAFEED;
constexpr std::uint32_t kInodeSignature = 0x91231EBC;
constexpr std::uint32_t kChained = 0x80000000;
constexpr std::uint32_t kInlineData = 0x40000000;
constexpr std::uint32_t kPartHeader = 0xF5467ABD;
constexpr std::uint32_t kHeaderBytes = 232;

enum InodeType : std::uint8_t { kFile = 1, kStream = 2, kDirectory = 4, kObject = 8 };
enum ZoneType : std::uint32_t { kInodeZone = 0, kAppZone = 1, kMediaZone = 2 };
enum AttrKind : std::uint8_t { kInteger = 0, kString = 1, kReference = 2, kFileRef = 3 };
enum ObjectType : std::uint16_t {
  kProgram = 3,
  kSeries = 4,
  kStation = 5,
  kShowing = 7,
  kRecordingType = 14,
  kRecordingPart = 39
};

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline std::uint32_t get16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
inline std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
inline void swap_words(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

// CRC-32 (reflected 0xEDB88320, from 0, no final XOR) with the CRC field read as DE AD F0 0D.
std::uint32_t structure_crc(const std::uint8_t* p, std::size_t n, std::size_t field);

inline std::uint32_t inode_slot(std::uint32_t fsid, std::uint32_t count) {
  return std::uint32_t(fsid * kHashMultiplier) % count;
}

// Days since 1970 of a civil date, and the parse of YYYY-MM-DD[THH:MM:SSZ] into seconds.
std::int64_t days_from_civil(int y, int m, int d);
std::optional<std::int64_t> parse_time(const std::string& text, bool with_time);

struct Recording {
  std::string source;  // absolute path of the .ty
  int parts = 1;
  int copies = 1;
  std::string title, episode, description, channel = "TEST", recorded = "2005-03-14T20:00:00Z",
                                           aired;
  std::int64_t seconds = 1800;
  std::optional<std::int64_t> episode_number;
  std::vector<std::string> actors;  // "Last|First"
  bool encrypted = false, drive_b = false, fragmented = false, stale = false;
};

struct Damage {
  std::string kind;
  int recording = 0;  // 0 where the kind names none
};

struct Manifest {
  int series = 2;
  bool swapped = false, mfs_only = false;
  std::string second_drive;  // absolute path, empty without drive B
  std::vector<Recording> recordings, lives;
  std::vector<Damage> damages;
};

// Reads MANIFEST; relative paths are taken from the manifest's folder.
Manifest read_manifest(const std::string& path);

// OUT.img's expectations: OUT.expect.
std::string expect_path(const std::string& image);

std::vector<std::uint8_t> read_whole(const std::string& path);

// The title a copy of a recording shows: "TITLE K" for copies=N > 1.
std::string copy_title(const Recording& r, int copy);

int check_image(const std::string& manifest, const std::string& image);

}  // namespace tydrive
