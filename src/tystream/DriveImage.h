// A Series 1 or Series 2 recorder's drive (or an image of it, or of its MFS partitions alone):
// its Media File System read far enough to list the recordings the unit shows and to find the
// bytes of their streams. Every read is checked against the drive's size; what does not hold up
// is passed over with a note.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "tystream/ChunkSource.h"
#include "tystream/Showing.h"

inline constexpr uint32_t MfsSectorSize = 512;
inline constexpr uint32_t MfsVolumeHeaderSize = 232;
inline constexpr uint32_t MfsInodeSize = 512;

// ---- the pieces, each over bytes already read (in the drive's own byte order) ---------------

// The structures' CRC: CRC-32 (reflected 0xEDB88320, from 0, no final XOR) over `size` bytes with
// the 4 bytes at `field` read as DE AD F0 0D.
uint32_t MfsCrc(const uint8_t* data, size_t size, size_t field);
// Whether the big-endian CRC stored at `field` is the one of the bytes.
bool MfsCrcHolds(const uint8_t* data, size_t size, size_t field);
// Swaps every 16-bit word (a Series 1 drive read on a PC); an odd last byte stays.
void SwapWords(uint8_t* data, size_t size);
// The slot an fsid's inode is looked for first, of `count` inodes.
uint32_t MfsInodeSlot(uint32_t fsid, uint32_t count);

struct MfsZoneRef {
  uint32_t Sector = 0, Copy = 0, Length = 0, Size = 0, Unit = 0;
};

struct MfsVolumeHeader {
  uint32_t State = 0;
  bool Crc = false;        // its CRC holds
  std::string Partitions;  // "/dev/hda10 /dev/hda11 ..."
  uint32_t TotalSectors = 0;
  MfsZoneRef FirstZone;
  uint32_t NextFsid = 0;
};
// None when the bytes are no volume header (too few, not the magic, 64-bit MFS), `problem` then
// saying why.
std::optional<MfsVolumeHeader> ParseMfsVolumeHeader(const uint8_t* data, size_t size,
                                                    std::string* problem = nullptr);

// A partition of the list: on drive A (0) or B (1), at its entry of the drive's map.
struct MfsPartitionName {
  uint32_t Drive = 0;
  uint32_t Entry = 0;
};
// The partitions the list names, in its order; words that name none are left out.
std::vector<MfsPartitionName> ParseMfsPartitionList(std::string_view list);

enum class MfsZoneType : uint32_t { Inodes = 0, Application = 1, Media = 2 };
struct MfsZoneMap {
  MfsZoneRef Next;  // Sector 0: the last map
  uint32_t Type = 0;
  uint32_t First = 0, Last = 0, Size = 0, Unit = 0, Free = 0;
  uint32_t Levels = 0;
};
// The map in `size` bytes (its whole length); none when its fields do not hold together.
std::optional<MfsZoneMap> ParseMfsZoneMap(const uint8_t* data, size_t size,
                                          std::string* problem = nullptr);

enum class MfsType : uint8_t { File = 1, Stream = 2, Directory = 4, Object = 8 };
inline constexpr uint32_t MfsChained = 0x80000000;
inline constexpr uint32_t MfsInlineData = 0x40000000;
struct MfsRun {
  uint32_t Sector = 0, Count = 0;
};
struct MfsInode {
  uint32_t Fsid = 0, References = 0, Slot = 0, BlockSize = 0, Size = 0, Allocated = 0;
  uint8_t Type = 0;
  uint32_t Flags = 0;
  std::vector<MfsRun> Runs;
  std::vector<uint8_t> Inline;  // the data held inside the inode
  bool Chained() const { return Flags & MfsChained; }
  bool HasInline() const { return Flags & MfsInlineData; }
};
// One inode's 512 bytes; none when they are no inode (no signature, runs or data that do not
// fit). The CRC is not judged here.
std::optional<MfsInode> ParseMfsInode(const uint8_t* data, size_t size,
                                      std::string* problem = nullptr);

struct MfsEntry {
  uint32_t Fsid = 0;
  uint8_t Type = 0;
  std::string Name;
};
struct MfsDirectory {
  bool Merge = false;  // its entries are directories whose entries it holds
  std::vector<MfsEntry> Entries;
  std::vector<std::string> Notes;  // lengths that lie, entries passed over
};
MfsDirectory ParseMfsDirectory(const uint8_t* data, size_t size);

enum class MfsKind : uint8_t { Integer = 0, String = 1, Reference = 2, File = 3 };
struct MfsAttribute {
  uint8_t Id = 0;
  MfsKind Kind = MfsKind::Integer;
  std::vector<int32_t> Integers;  // integers, and file fsids
  std::vector<std::string> Strings;
  std::vector<std::pair<uint32_t, uint32_t>> References;  // (fsid, subobject id)
};
struct MfsSubobject {
  uint16_t Type = 0, Flags = 0;
  uint32_t Id = 0;
  std::vector<MfsAttribute> Attributes;
  bool Primary() const { return Flags != 0; }
  const MfsAttribute* Find(uint8_t id) const;
};
struct MfsObject {
  std::vector<MfsSubobject> Subobjects;
  std::vector<std::string> Notes;
  // The primary subobject of `type`, else the first of it; null when there is none.
  const MfsSubobject* Main(uint16_t type) const;
  const MfsSubobject* WithId(uint32_t id) const;
};
MfsObject ParseMfsObject(const uint8_t* data, size_t size);

// Text of the unit: UTF-8 where it is valid, else read as Latin-1.
std::string MfsText(std::string_view bytes);
// "YYYY-MM-DD" of a count of days since 1970.
std::string MfsDate(int64_t days);

// ---- the drive --------------------------------------------------------------------------------

// The drives' files, kept open while anything reads them.
struct DriveFiles {
  DriveFiles() = default;
  DriveFiles(const DriveFiles&) = delete;
  DriveFiles& operator=(const DriveFiles&) = delete;
  ~DriveFiles();
  THandle File[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  uint64_t Size[2] = {0, 0};
  bool Owned = true;  // closed with it
};

// Where a stream's bytes lie: `Length` bytes at `Offset` of drive A (0) or B (1).
struct DrivePiece {
  uint32_t Drive = 0;
  uint64_t Offset = 0, Length = 0;
  bool Swapped = false;  // its drive's words are read swapped
};
struct DrivePart {
  uint32_t Fsid = 0;
  uint64_t Bytes = 0;  // what its pieces hold, at most what its inode says is in use
  std::vector<DrivePiece> Pieces;
  bool Encrypted = false;
};

struct DriveRecording {
  uint32_t Number = 0;  // its place in the list of the recordings shown, from 1
  uint32_t Fsid = 0;    // the Recording object's
  ShowingFacts Showing;
  std::optional<int64_t> Seconds;
  std::vector<DrivePart> Parts;
  uint64_t Bytes() const;
  bool Encrypted() const;
  std::vector<std::string> Notes;  // what of it could not be trusted
};

struct DriveListing {
  bool Swapped = false, MfsOnly = false;
  bool NeedsSecondDrive = false;  // the volume header names drive B and it was not given
  std::vector<DriveRecording> Recordings;
  std::vector<std::string> Notes;  // what of the drive could not be trusted
};

// Reads the drive whose files are open in `files` (B's may be left unset). `only`: just that
// recording (its number), streams' places included; 0: every recording. None when the files are
// no recorder's drive, `why` then saying why.
std::optional<DriveListing> ReadDrive(const DriveFiles& files, uint32_t only = 0,
                                      std::string* why = nullptr);
// Whether a drive's first block is a recorder's boot page or an MFS volume header.
bool LooksLikeDrive(const uint8_t* block, uint32_t size);

// ---- opening a drive by its paths (read only) ------------------------------------------------

// The recordings of the drive at `path` (and of its second drive, when given); none, with `why`,
// when it cannot be opened or is no recorder's drive.
std::optional<DriveListing> ListDrive(const std::string& path, const std::string& second = {},
                                      std::string* why = nullptr);
// Recording `number`'s streams, joined as one recording, with its facts; none, with `why`, when
// it cannot be opened, is not there, or is encrypted.
std::unique_ptr<ChunkSource> OpenDriveRecording(const std::string& path, const std::string& second,
                                                uint32_t number, std::string* why = nullptr);
// The same over drives already open.
std::unique_ptr<ChunkSource> OpenDriveRecording(std::shared_ptr<DriveFiles> files, uint32_t number,
                                                std::string* why = nullptr);
// The recording's facts as a chunk source's facts, and its listing's.
HeldRecording HeldRecordingOf(const DriveRecording& recording);
// Why recording `number` is not converted: its streams are scrambled.
std::string EncryptedRecordingText(uint32_t number);
