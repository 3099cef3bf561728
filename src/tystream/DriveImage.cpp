/*
 * Reads the MFS file system of a recorder's drive and turns it into a list of recordings, with
 * their facts and the places of their stream bytes. ReadDrive runs the path: Mfs::Open finds the
 * volume header, joins the partitions into one sector space and follows the zone maps to the
 * inodes; Recordings::Read then walks directories, objects and streams through Mfs. Open has to
 * succeed first, because the lookups use the tables it fills. The parsers work on plain buffers of
 * big-endian data. Damage met after the drive has opened becomes a note in the shared DriveListing
 * rather than a failure.
 */
#include "tystream/DriveImage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/Text.h"

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The bytes are widened to unsigned before the shift: a byte of 0x80 or more shifted by 24 as an
// int would run into the sign bit.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

constexpr uint32_t kMagic = 0xABBAFEED;
// Clear in kMagic itself, so masking it out lets one comparison recognise 0xABBAFEED and
// 0xEBBAFEED alike; ParseMfsVolumeHeader then refuses the second.
constexpr uint32_t k64Bit = 0x40000000;
// Stream compares a stream's first bytes with these and marks the part encrypted when they differ.
constexpr uint8_t kStreamStart[] = {0xF5, 0x46, 0x7A, 0xBD};
// Bounds that no unit's drive comes near, so that lengths that lie cannot make work without end.
constexpr uint32_t kMapEntries = 256;
constexpr uint32_t kZoneMaps = 4096;
constexpr uint32_t kZoneMapSectors = 8192;
constexpr uint32_t kChainProbes = 1 << 16;
constexpr uint64_t kDataLimit = 16 << 20;  // of a directory or an object
constexpr uint32_t kRecordingsLimit = 1 << 17;
// How deep Directory follows merged directories; without it, one that merges itself would recurse
// without end.
constexpr uint32_t kMergeDepth = 4;
// Partitions count in whole multiples of this: one of 2500 sectors gives 2048 to the MFS space.
constexpr uint32_t kSectorsRounding = 1024;

// The table of the bit-reversed CRC-32 polynomial, one entry per byte value, built on the first
// call and shared afterwards.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

// Starts from 0 and does not invert the result, unlike the common CRC-32, so a library's crc32
// gives other values. The checksum cannot cover itself: the four bytes at `field`, where it is
// stored, are counted as DE AD F0 0D.
uint32_t MfsCrc(const uint8_t* data, size_t size, size_t field) {
  static constexpr uint8_t kStandIn[] = {0xDE, 0xAD, 0xF0, 0x0D};
  const auto& table = CrcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = i >= field && i < field + 4 ? kStandIn[i - field] : data[i];
    crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

bool MfsCrcHolds(const uint8_t* data, size_t size, size_t field) {
  // The bound is tested first, so a `field` too near the end gives false before Be32 could read
  // past the data.
  return field + 4 <= size && Be32(data + field) == MfsCrc(data, size, field);
}

// Swaps the two bytes of each 16-bit word in place; a second call restores the data. An odd last
// byte stays as it is, so callers have to pass ranges that begin and end on a word.
void SwapWords(uint8_t* data, size_t size) {
  // Sixteen bytes at a time: a whole drive's streams go through here.
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i),
                     _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)));
  }
#endif
  for (; i + 8 <= size; i += 8) {
    uint64_t x;
    std::memcpy(&x, data + i, 8);
    // 01 02 03 04 becomes 02 01 04 03. As neighbours merely trade places, the result is the same
    // on little-endian and big-endian machines.
    x = (x & 0x00FF00FF00FF00FFull) << 8 | (x >> 8 & 0x00FF00FF00FF00FFull);
    std::memcpy(data + i, &x, 8);
  }
  for (; i + 1 < size; i += 2) std::swap(data[i], data[i + 1]);
}

// The slot where the search for an inode begins. The product wraps at 32 bits before the remainder
// is taken: with 1000 slots, fsid 1 gives 67289 % 1000 = 289 and fsid 2 gives 578. A count of 0
// gives 0 instead of dividing by zero.
uint32_t MfsInodeSlot(uint32_t fsid, uint32_t count) {
  return count == 0 ? 0 : static_cast<uint32_t>(fsid * uint32_t{0x106D9}) % count;
}

std::optional<MfsVolumeHeader> ParseMfsVolumeHeader(const uint8_t* data, size_t size,
                                                    std::string* problem) {
  const auto refuse = [&](const char* why) -> std::optional<MfsVolumeHeader> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  if (size < MfsVolumeHeaderSize) return refuse("it is cut short");
  const uint32_t magic = Be32(data + 4);
  if ((magic & ~k64Bit) != kMagic) return refuse("it has no MFS magic number");
  if (magic & k64Bit) return refuse("it is a 64-bit MFS volume, which only later units write");
  MfsVolumeHeader h;
  h.State = Be32(data);
  // A bad CRC is recorded, not refused: ReadHeader looks for the copy then and may still fall back
  // on this header.
  h.Crc = MfsCrcHolds(data, MfsVolumeHeaderSize, 0x08);
  const char* list = reinterpret_cast<const char*>(data + 0x24);
  // The list ends at its first NUL or after 128 bytes, so a field filled to the brim needs no
  // terminator.
  h.Partitions.assign(list, std::find(list, list + 128, '\0'));
  h.TotalSectors = Be32(data + 0xA4);
  const uint8_t* z = data + 0xC4;
  h.FirstZone = {Be32(z), Be32(z + 4), Be32(z + 8), Be32(z + 12), Be32(z + 16)};
  h.NextFsid = Be32(data + 0xD8);
  return h;
}

// "/dev/hda10 /dev/hdb4" gives {0, 10} and {1, 4}, in the order of the list, which LayOut relies
// on. Words of another form are passed over without a message.
std::vector<MfsPartitionName> ParseMfsPartitionList(std::string_view list) {
  std::vector<MfsPartitionName> names;
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && (list[at] == ' ' || list[at] == '\t')) ++at;
    size_t end = at;
    while (end < list.size() && list[end] != ' ' && list[end] != '\t') ++end;
    std::string_view word = list.substr(at, end - at);
    at = end;
    constexpr std::string_view kPrefix = "/dev/hd";
    // The word needs a drive letter and at least one digit after the prefix; the empty word that
    // trailing blanks leave fails here too.
    if (word.substr(0, kPrefix.size()) != kPrefix || word.size() < kPrefix.size() + 2) continue;
    const char drive = word[kPrefix.size()];
    if (drive != 'a' && drive != 'b') continue;
    const std::string_view digits = word.substr(kPrefix.size() + 1);
    // At most three characters, digits throughout, keeps std::stoul from throwing on what a
    // damaged header holds.
    if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    names.push_back({static_cast<uint32_t>(drive - 'a'),
                     static_cast<uint32_t>(std::stoul(std::string(digits)))});
  }
  return names;
}

// Checks the shape of the map and keeps its head; the bitmaps are measured but not stored. The CRC
// is the caller's business, which ReadZoneMap tests before it comes here.
std::optional<MfsZoneMap> ParseMfsZoneMap(const uint8_t* data, size_t size, std::string* problem) {
  const auto refuse = [&](const std::string& why) -> std::optional<MfsZoneMap> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  constexpr size_t kHead = 18 * 4;
  if (size < kHead) return refuse("it is cut short");
  const auto word = [data](size_t i) { return Be32(data + 4 * i); };
  MfsZoneMap m;
  m.Next = {word(3), word(4), word(5), word(6), word(7)};
  m.Type = word(8);
  m.First = word(11);
  m.Last = word(12);
  m.Size = word(13);
  m.Unit = word(14);
  m.Free = word(15);
  m.Levels = word(17);
  if (m.Type > 2) return refuse("its zone type " + std::to_string(m.Type) + " is none of MFS's");
  // Counted in 64 bits, since First = 0 with Last = 0xFFFFFFFF makes 2^32 sectors, which would
  // wrap to 0 in 32.
  if (m.Last < m.First || uint64_t{m.Last} - m.First + 1 < m.Size)
    return refuse("its sectors do not hold its size");
  if (m.Levels > 32) return refuse("it claims " + std::to_string(m.Levels) + " levels");
  // The levels' pointers, then their bitmaps, each within the map.
  size_t at = kHead + size_t{m.Levels} * 4;
  if (at > size) return refuse("its levels run past its end");
  for (uint32_t level = 0; level < m.Levels; ++level) {
    if (at + 16 > size) return refuse("a bitmap runs past its end");
    // A bitmap opens with 16 bytes, its bit count in the first word and its word count in the
    // fourth. 40 bits need two words, since 1 * 32 < 40, and the step to the next bitmap is then
    // 16 + 2 * 4 = 24 bytes.
    const uint64_t words = Be32(data + at + 12);
    const uint64_t bits = Be32(data + at);
    if (words * 32 < bits) return refuse("a bitmap holds fewer words than its bits need");
    if (words > (size - at - 16) / 4) return refuse("a bitmap runs past its end");
    at += 16 + words * 4;
  }
  return m;
}

// Does not test the CRC; InodeAt does that before it calls this. The bytes from 0x3C on hold
// either the data itself or the list of runs, as HasInline() tells.
std::optional<MfsInode> ParseMfsInode(const uint8_t* data, size_t size, std::string* problem) {
  const auto refuse = [&](const std::string& why) -> std::optional<MfsInode> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  if (size < MfsInodeSize) return refuse("it is cut short");
  if (Be32(data + 0x2C) != 0x91231EBC) return refuse("it has no inode signature");
  MfsInode n;
  n.Fsid = Be32(data);
  n.References = Be32(data + 0x04);
  n.Slot = Be32(data + 0x10);
  n.BlockSize = Be32(data + 0x14);
  // The size is a word; a writer that keeps it as a double word has its low half next.
  n.Size = Be32(data + 0x18) != 0 ? Be32(data + 0x18) : Be32(data + 0x1C);
  n.Allocated = Be32(data + 0x20);
  n.Type = data[0x28];
  n.Flags = Be32(data + 0x34);
  constexpr size_t kRuns = 0x3C;
  if (n.HasInline()) {
    if (n.Size > MfsInodeSize - kRuns)
      return refuse("its data inside (" + std::to_string(n.Size) + " bytes) does not fit it");
    n.Inline.assign(data + kRuns, data + kRuns + n.Size);
    return n;
  }
  const uint32_t runs = Be32(data + 0x38);
  // Bounded before the loop, so that a false count cannot lead the reads below past the inode.
  if (runs > (MfsInodeSize - kRuns) / 8)
    return refuse("its " + std::to_string(runs) + " runs do not fit it");
  for (uint32_t i = 0; i < runs; ++i)
    n.Runs.push_back({Be32(data + kRuns + 8 * i), Be32(data + kRuns + 8 * i + 4)});
  return n;
}

// An entry is a four-byte fsid, a length byte, a type byte and a NUL-terminated name. Entries read
// before a bad one are kept, and the damage goes into Notes.
MfsDirectory ParseMfsDirectory(const uint8_t* data, size_t size) {
  MfsDirectory dir;
  if (size < 4) {
    if (size > 0) dir.Notes.push_back("the directory is cut short");
    return dir;
  }
  size_t total = Be16(data);
  // Set when the entries name further directories to be joined rather than content; Mfs::Directory
  // acts on it.
  dir.Merge = Be16(data + 2) & 0x200;
  if (total > size) {
    dir.Notes.push_back("the directory's length (" + std::to_string(total) +
                        " bytes) lies: its data holds " + std::to_string(size));
    total = size;
  }
  for (size_t at = 4; at + 6 < total;) {
    const uint8_t length = data[at + 4];
    // Six bytes of head and one of name are the least an entry can have; the test also keeps a
    // length of 0 from holding the loop in place.
    if (length < 7 || at + length > total) {
      dir.Notes.push_back("an entry's length lies at byte " + std::to_string(at) +
                          ": the entries after it are passed over");
      break;
    }
    const uint8_t* name = data + at + 6;
    const uint8_t* end = std::find(name, data + at + length, uint8_t{0});
    dir.Entries.push_back({Be32(data + at), data[at + 5],
                           std::string(reinterpret_cast<const char*>(name), end - name)});
    // Entries begin on multiples of four: a length of 14 moves on by 16.
    at += (length + 3u) & ~3u;
  }
  return dir;
}

const MfsAttribute* MfsSubobject::Find(uint8_t id) const {
  for (const MfsAttribute& a : Attributes)
    if (a.Id == id) return &a;
  return nullptr;
}

// Prefers the primary subobject of the type and falls back on the first of that type, so null
// means the object has none.
const MfsSubobject* MfsObject::Main(uint16_t type) const {
  const MfsSubobject* first = nullptr;
  for (const MfsSubobject& s : Subobjects) {
    if (s.Type != type) continue;
    if (s.Primary()) return &s;
    if (!first) first = &s;
  }
  return first;
}

const MfsSubobject* MfsObject::WithId(uint32_t id) const {
  for (const MfsSubobject& s : Subobjects)
    if (s.Id == id) return &s;
  return nullptr;
}

// After eight bytes, whose second word is the size, come subobjects with a head of 16 bytes; these
// hold attributes with a head of four. Both are padded to multiples of four. A bad length ends
// just the level it is found on, and what was read before it is kept.
MfsObject ParseMfsObject(const uint8_t* data, size_t size) {
  MfsObject object;
  if (size < 8) {
    object.Notes.push_back("the object is cut short");
    return object;
  }
  uint64_t total = Be32(data + 4);
  if (total > size) {
    object.Notes.push_back("the object's size (" + std::to_string(total) +
                           " bytes) lies: its data holds " + std::to_string(size));
    total = size;
  }
  for (uint64_t at = 8; at + 16 <= total;) {
    const uint32_t length = Be16(data + at);
    // A length below the head's 16 bytes would make the loop crawl or stand still.
    if (length < 16 || at + length > total) {
      object.Notes.push_back("a subobject's length lies at byte " + std::to_string(at) +
                             ": the rest of the object is passed over");
      break;
    }
    MfsSubobject sub;
    sub.Type = Be16(data + at + 4);
    sub.Flags = Be16(data + at + 6);
    sub.Id = Be32(data + at + 12);
    const uint64_t end = at + length;
    for (uint64_t p = at + 16; p + 4 <= end;) {
      const uint32_t alength = Be16(data + p + 2);
      if (alength < 4 || p + alength > end) {
        object.Notes.push_back("an attribute's length lies at byte " + std::to_string(p) +
                               ": the rest of its subobject is passed over");
        break;
      }
      MfsAttribute a;
      // The top two bits of the byte choose among four kinds.
      a.Kind = static_cast<MfsKind>(data[p] >> 6);
      a.Id = data[p + 1];
      const uint8_t* v = data + p + 4;
      const uint32_t n = alength - 4;
      switch (a.Kind) {
        case MfsKind::Integer:
        case MfsKind::File:
          for (uint32_t i = 0; i + 4 <= n; i += 4)
            a.Integers.push_back(static_cast<int32_t>(Be32(v + i)));
          break;
        case MfsKind::String:
          // Splits at NULs and drops empty strings: "AB", NUL, "CD" and three NULs give AB and CD,
          // the last two NULs being passed over one by one. A last string without a NUL is kept as
          // well.
          for (uint32_t i = 0; i < n;) {
            const uint8_t* s = v + i;
            const uint8_t* e = std::find(s, v + n, uint8_t{0});
            if (e == v + n && e == s) break;
            // What follows the last NUL is its padding.
            if (e != s || e == v + n)
              a.Strings.emplace_back(reinterpret_cast<const char*>(s), e - s);
            i = static_cast<uint32_t>(e - v) + 1;
          }
          break;
        case MfsKind::Reference:
          // A reference is a pair of words, the object's fsid and then the id of a subobject in
          // it, which Recordings::Follow looks up.
          for (uint32_t i = 0; i + 8 <= n; i += 8)
            a.References.emplace_back(Be32(v + i), Be32(v + i + 4));
          break;
      }
      sub.Attributes.push_back(std::move(a));
      p += (alength + 3u) & ~3u;
    }
    object.Subobjects.push_back(std::move(sub));
    at += (length + 3u) & ~3u;
  }
  return object;
}

// Text that is valid UTF-8 stays as it is. A single bad sequence makes the whole text count as
// Latin-1, where a byte from 0x80 up becomes two: E9 turns into C3 A9.
std::string MfsText(std::string_view bytes) {
  bool valid = true;
  for (size_t at = 0; at < bytes.size() && valid;) {
    const size_t n = Utf8CharAt(bytes, at);
    valid = n != 0;
    at += n;
  }
  std::string text;
  if (valid) {
    text.assign(bytes);
  } else {
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        text += ch;
      } else {
        text += static_cast<char>(0xC0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  return Utf8Prefix(text, ShowingTextLimit);
}

// Day 0 is 1970-01-01. It becomes z = 719468, era 4, doe 135080, yoe 369 and doy 306, which is
// month index 10 and day 1: January of 1600 + 369 + 1 = 1970.
std::string MfsDate(int64_t days) {
  // Civil date from a day count (proleptic Gregorian calendar, eras of 400 years).
  const int64_t z = days + 719468;
  // Division rounds toward zero, so a negative z is moved down first to get the era it lies in.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Years are counted from March here, which puts the leap day last; index 0 is March, and January
  // and February belong to the next civil year, which the `m <= 2` below adds.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return text;
}

DriveFiles::~DriveFiles() {
  // Without Owned the handles stay open for whoever opened them.
  if (!Owned) return;
  for (const THandle f : File)
    if (f != INVALID_HANDLE_VALUE) FileClose(f);
}

uint64_t DriveRecording::Bytes() const {
  uint64_t bytes = 0;
  for (const DrivePart& p : Parts) bytes += p.Bytes;
  return bytes;
}

// One encrypted part is enough to make the recording count as encrypted.
bool DriveRecording::Encrypted() const {
  return std::any_of(Parts.begin(), Parts.end(), [](const DrivePart& p) { return p.Encrypted; });
}

// Ends without a full stop; OpenDriveRecording adds its own.
std::string EncryptedRecordingText(uint32_t number) {
  return "Recording " + std::to_string(number) +
         " is encrypted on the unit: it cannot be converted (the unit scrambled its streams, and "
         "nothing on the drive tells the key)";
}

// Needs only the first eight bytes and takes a boot page or a volume header in either byte order.
// 64-bit volumes pass as well; the refusal, with its reason, comes when the header is parsed.
bool LooksLikeDrive(const uint8_t* block, uint32_t size) {
  if (size < 8) return false;
  if ((block[0] == 0x14 && block[1] == 0x92) || (block[0] == 0x92 && block[1] == 0x14)) return true;
  const uint32_t magic = Be32(block + 4) & ~k64Bit;
  uint8_t swapped[4] = {block[5], block[4], block[7], block[6]};
  return magic == kMagic || (Be32(swapped) & ~k64Bit) == kMagic;
}

namespace {

// One drive's bytes, read whole-sector, in the MFS byte order.
class Drive {
 public:
  Drive(THandle file, uint64_t size) : file_(file), size_(size) {}
  bool Present() const { return file_ != INVALID_HANDLE_VALUE; }
  uint64_t Size() const { return size_; }
  // Off until Open or LayOut has looked at sector 0, so that first read delivers the bytes as they
  // are stored.
  bool Swapped = false;

  bool Read(uint64_t offset, uint8_t* to, uint64_t count) const {
    // Written as a subtraction because offset + count could wrap; `offset > size_` is tested first
    // to keep the difference from going negative.
    if (!Present() || offset > size_ || count > size_ - offset) return false;
    for (uint64_t done = 0; done < count;) {
      const ssize_t got =
          ::pread(file_, to + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<uint64_t>(got);
    }
    // Right only for an even offset and count, which holds because callers read whole sectors.
    if (Swapped) SwapWords(to, count);
    return true;
  }

 private:
  THandle file_;
  uint64_t size_;
};

// A piece of the MFS sector space: `Count` sectors from `Start`, on a drive at `Offset` bytes.
struct Segment {
  // Start and Count are in sectors of the joined space, Offset in bytes of the drive.
  uint64_t Start = 0, Count = 0;
  uint32_t Drive = 0;
  uint64_t Offset = 0;
};

struct MapEntry {
  uint32_t Start = 0, Count = 0;
  std::string Name, Type;
};

// One opened volume. `segments_` turns an MFS sector into a place on a drive, and `inodeZones_`
// turns an inode slot into an MFS sector. Object hands out pointers into `objects_`; a std::map
// does not move its values when others are added, so they hold for as long as this Mfs does.
class Mfs {
 public:
  Mfs(const DriveFiles& files, DriveListing& listing)
      : drives_{Drive(files.File[0], files.Size[0]), Drive(files.File[1], files.Size[1])},
        listing_(listing) {}

  bool Open(std::string* why) {
    const auto refuse = [why](const std::string& text) {
      if (why) *why = text;
      return false;
    };
    uint8_t boot[MfsSectorSize];
    Drive& a = drives_[0];
    if (!a.Read(0, boot, sizeof boot))
      return refuse("it is no recorder's drive: it is smaller than one sector");
    // Set after sector 0 was read, so `boot` keeps the stored order and the test below still sees
    // 92 14.
    if (boot[0] == 0x92 && boot[1] == 0x14) a.Swapped = true;
    const bool mapped = (boot[0] == 0x14 && boot[1] == 0x92) || a.Swapped;
    listing_.Swapped = a.Swapped;
    uint64_t headerAt = 0;
    std::vector<MapEntry> mapA;
    if (mapped) {
      mapA = ReadMap(a, 0);
      const auto mfs =
          std::find_if(mapA.begin(), mapA.end(), [](const MapEntry& e) { return e.Type == "MFS"; });
      if (mfs == mapA.end())
        return refuse(
            "it is no recorder's drive that holds recordings: its partition map names no MFS "
            "partition");
      headerAt = uint64_t{mfs->Start} * MfsSectorSize;
      // The first MFS partition opens with the volume header; ReadHeader needs its length to find
      // the header's copy.
      firstPartition_ = *mfs;
    } else {
      // An image of the MFS partitions alone: the volume header opens it, in either byte order.
      uint8_t probe[MfsSectorSize];
      std::memcpy(probe, boot, sizeof probe);
      if ((Be32(probe + 4) & ~k64Bit) != kMagic) {
        SwapWords(probe, sizeof probe);
        if ((Be32(probe + 4) & ~k64Bit) != kMagic)
          return refuse(
              "it is no recorder's drive: its first sector is neither a TiVo boot page (14 92) "
              "nor an MFS volume header");
        a.Swapped = true;
        listing_.Swapped = true;
      }
      listing_.MfsOnly = true;
    }
    // The order matters: the header gives the partition list that LayOut joins, and ReadZones
    // reads through the segments LayOut makes.
    if (!ReadHeader(a, headerAt, mapped, why)) return false;
    if (!LayOut(mapA, mapped, why)) return false;
    return ReadZones(why);
  }

  void Note(const std::string& line) { listing_.Notes.push_back(line); }

  // Reads `count` sectors of the MFS space at `sector`; false when any lies outside it.
  bool ReadSectors(uint64_t sector, uint64_t count, uint8_t* to) const {
    while (count > 0) {
      const Segment* s = SegmentOf(sector);
      if (!s) return false;
      // Stops at the end of the segment. With one segment ending at sector 2048, four sectors from
      // 2046 are read as two from it and two from the next.
      const uint64_t n = std::min(count, s->Start + s->Count - sector);
      if (!drives_[s->Drive].Read(s->Offset + (sector - s->Start) * MfsSectorSize, to,
                                  n * MfsSectorSize))
        return false;
      sector += n;
      count -= n;
      to += n * MfsSectorSize;
    }
    return true;
  }

  // Where `count` sectors at `sector` lie on the drives, appended to `pieces`; false when any
  // lies outside the MFS space or the drives.
  bool Place(uint64_t sector, uint64_t count, std::vector<DrivePiece>& pieces) const {
    // On false, `pieces` may already hold the places before the gap. Stream therefore passes a
    // fresh vector for each run and drops it on failure.
    while (count > 0) {
      const Segment* s = SegmentOf(sector);
      if (!s) return false;
      const uint64_t n = std::min(count, s->Start + s->Count - sector);
      const uint64_t offset = s->Offset + (sector - s->Start) * MfsSectorSize;
      // Ranges that adjoin on the same drive grow the last piece, so the list stays short when
      // runs follow one another.
      if (!pieces.empty() && pieces.back().Drive == s->Drive &&
          pieces.back().Offset + pieces.back().Length == offset)
        pieces.back().Length += n * MfsSectorSize;
      else
        pieces.push_back({s->Drive, offset, n * MfsSectorSize, drives_[s->Drive].Swapped});
      sector += n;
      count -= n;
    }
    return true;
  }

  // driveBStart_ stays at UINT64_MAX until LayOut meets a partition of the second drive, which
  // makes this false for the sectors of a single drive.
  bool OnDriveB(uint64_t sector) const { return sector >= driveBStart_; }

  // The inode of `fsid`, by its slot and the chain after it; none, with `problem`, when it
  // cannot be found or read.
  std::optional<MfsInode> Inode(uint32_t fsid, std::string* problem) const {
    if (inodes_ == 0) {
      *problem = "the drive has no inode zone";
      return std::nullopt;
    }
    const uint32_t first = MfsInodeSlot(fsid, inodes_);
    // No more probes than slots, so a full circle through the zone ends the search.
    const uint32_t probes = std::min(inodes_, kChainProbes);
    uint32_t slot = first;
    for (uint32_t i = 0; i < probes; ++i, slot = (slot + 1) % inodes_) {
      std::string why;
      const auto inode = InodeAt(slot, &why);
      // An unreadable slot ends the search: neither its fsid nor whether the chain goes on past it
      // is known.
      if (!inode) {
        *problem = "its inode's slot " + std::to_string(slot) + " cannot be read (" + why + ")";
        return std::nullopt;
      }
      // An inode without references may still carry the fsid; it does not count as a match, and
      // the chain is followed past it.
      if (inode->Fsid == fsid && inode->References != 0) return inode;
      if (!inode->Chained()) {
        *problem = "no inode holds it";
        return std::nullopt;
      }
    }
    *problem = "the chain of inode slots from slot " + std::to_string(first) +
               (probes == inodes_ ? " comes round to where it began" : " goes on without end") +
               " without it";
    return std::nullopt;
  }

  // The data of a file, a directory or an object, at most `limit` bytes.
  std::optional<std::vector<uint8_t>> Data(const MfsInode& inode, std::string* problem) const {
    if (inode.HasInline()) return inode.Inline;
    // A size above the limit is cut to 16 MiB without a message.
    const uint64_t size = std::min<uint64_t>(inode.Size, kDataLimit);
    std::vector<uint8_t> data;
    data.reserve(size);
    for (const MfsRun& run : inode.Runs) {
      if (data.size() >= size) break;
      // Rounds up to whole sectors: with sectors of 512 bytes, 700 bytes still wanted take (700 +
      // 511) / 512 = 2. The final resize cuts off what the last sector holds too much.
      const uint64_t want =
          std::min<uint64_t>(run.Count, (size - data.size() + MfsSectorSize - 1) / MfsSectorSize);
      const size_t at = data.size();
      data.resize(at + want * MfsSectorSize);
      if (!ReadSectors(run.Sector, want, data.data() + at)) {
        *problem = "a run of its data (sector " + std::to_string(run.Sector) + ", " +
                   std::to_string(run.Count) + " sectors) lies outside the drive";
        return std::nullopt;
      }
    }
    if (data.size() < size) {
      *problem = "its runs hold " + std::to_string(data.size()) + " of its " +
                 std::to_string(size) + " bytes";
      return std::nullopt;
    }
    data.resize(size);
    return data;
  }

  std::optional<MfsDirectory> Directory(uint32_t fsid, std::string* problem, uint32_t depth = 0) {
    const auto inode = Inode(fsid, problem);
    if (!inode) return std::nullopt;
    if (inode->Type != static_cast<uint8_t>(MfsType::Directory)) {
      *problem = "it is no directory";
      return std::nullopt;
    }
    const auto data = Data(*inode, problem);
    if (!data) return std::nullopt;
    MfsDirectory dir = ParseMfsDirectory(data->data(), data->size());
    if (!dir.Merge) return dir;
    // A list of directories whose entries it holds.
    MfsDirectory merged;
    merged.Notes = dir.Notes;
    // At the depth limit the result is an empty list, not a failure, so the directories above
    // still merge the rest.
    if (depth >= kMergeDepth) return merged;
    for (const MfsEntry& e : dir.Entries) {
      std::string why;
      if (const auto part = Directory(e.Fsid, &why, depth + 1)) {
        merged.Entries.insert(merged.Entries.end(), part->Entries.begin(), part->Entries.end());
        merged.Notes.insert(merged.Notes.end(), part->Notes.begin(), part->Notes.end());
      } else {
        merged.Notes.push_back("a directory it merges (fsid " + std::to_string(e.Fsid) +
                               ") cannot be read: " + why);
      }
    }
    return merged;
  }

  // The object of `fsid`, read once.
  const MfsObject* Object(uint32_t fsid, std::string* problem) {
    // Failures are not remembered: an object that could not be read is tried again, and its
    // problem told again, on the next call.
    if (const auto known = objects_.find(fsid); known != objects_.end()) return &known->second;
    const auto inode = Inode(fsid, problem);
    if (!inode) return nullptr;
    if (inode->Type != static_cast<uint8_t>(MfsType::Object)) {
      *problem = "it is no object";
      return nullptr;
    }
    const auto data = Data(*inode, problem);
    if (!data) return nullptr;
    return &objects_.emplace(fsid, ParseMfsObject(data->data(), data->size())).first->second;
  }

  bool DriveBMissing() const { return driveBNamed_ && !drives_[1].Present(); }
  bool DriveBNamed() const { return driveBNamed_; }
  const Drive& DriveAt(uint32_t i) const { return drives_[i]; }

 private:
  std::vector<MapEntry> ReadMap(const Drive& drive, uint32_t index) {
    std::vector<MapEntry> map;
    uint8_t sector[MfsSectorSize];
    uint32_t count = 1;
    // Entry n lies in sector n. The count is 1 until the first entry gives the true one, and a
    // sector without the PM signature ends the map early. Entry n lands at index n - 1, which
    // LayOut allows for.
    for (uint32_t n = 1; n <= count && n < kMapEntries; ++n) {
      if (!drive.Read(uint64_t{n} * MfsSectorSize, sector, sizeof sector) || sector[0] != 'P' ||
          sector[1] != 'M')
        break;
      if (n == 1) count = Be32(sector + 4);
      MapEntry e;
      e.Start = Be32(sector + 8);
      e.Count = Be32(sector + 12);
      const char* text = reinterpret_cast<const char*>(sector + 16);
      e.Name.assign(text, std::find(text, text + 32, '\0'));
      e.Type.assign(text + 32, std::find(text + 32, text + 64, '\0'));
      map.resize(n);
      map[n - 1] = std::move(e);
    }
    (void)index;
    return map;
  }

  // Tries in order the header with a good CRC, its copy with a good CRC, and last the header
  // despite its bad CRC. An image without a partition map has no place to look for the copy, so
  // there a header that does not parse is the end.
  bool ReadHeader(const Drive& a, uint64_t at, bool mapped, std::string* why) {
    uint8_t sector[MfsSectorSize];
    std::string problem;
    std::optional<MfsVolumeHeader> header;
    if (a.Read(at, sector, sizeof sector))
      header = ParseMfsVolumeHeader(sector, sizeof sector, &problem);
    if (!header && !mapped) {
      if (why)
        *why = "it is no recorder's drive: its volume header does not hold up (" + problem + ")";
      return false;
    }
    if (header && header->Crc) {
      header_ = *header;
      return true;
    }
    // The copy lies in the last sector of the first partition, as it is or rounded down.
    if (mapped) {
      const uint64_t count = firstPartition_.Count;
      // For a first partition of 2500 sectors the copy is looked for in sector 2499 and then,
      // rounded down to 2048, in sector 2047, both counted from the partition's start.
      for (const uint64_t last : {count, count / kSectorsRounding * kSectorsRounding}) {
        if (last == 0) continue;
        std::optional<MfsVolumeHeader> copy;
        if (a.Read(at + (last - 1) * MfsSectorSize, sector, sizeof sector))
          copy = ParseMfsVolumeHeader(sector, sizeof sector);
        if (copy && copy->Crc) {
          header_ = *copy;
          Note(header ? "The volume header's CRC fails; its copy is read."
                      : "The volume header does not hold up (" + problem + "); its copy is read.");
          return true;
        }
      }
    }
    if (!header) {
      if (why)
        *why = "it is no recorder's drive that can be read: its volume header does not hold up (" +
               problem + ") and neither does its copy";
      return false;
    }
    header_ = *header;
    Note(mapped ? "The volume header's CRC fails and so does its copy's; it is read as it is."
                : "The volume header's CRC fails, and an image of the MFS partitions alone keeps "
                  "no copy where it can be found; it is read as it is.");
    return true;
  }

  // The MFS sector space: the partitions of the header's list, each rounded down to a multiple
  // of 1024 sectors, joined in its order.
  bool LayOut(const std::vector<MapEntry>& mapA, bool mappedA, std::string* why) {
    const std::vector<MfsPartitionName> names = ParseMfsPartitionList(header_.Partitions);
    if (names.empty()) {
      if (why)
        *why =
            "it is no recorder's drive that can be read: its volume header names no MFS "
            "partition (\"" +
            PrintableText(header_.Partitions) + "\")";
      return false;
    }
    std::vector<MapEntry> mapB;
    bool mappedB = false;
    Drive& b = drives_[1];
    if (b.Present()) {
      uint8_t boot[MfsSectorSize];
      if (b.Read(0, boot, sizeof boot)) {
        if ((boot[0] == 0x14 && boot[1] == 0x92) || (boot[0] == 0x92 && boot[1] == 0x14)) {
          // Has to be set before ReadMap, which reads through this flag.
          b.Swapped = boot[0] == 0x92;
          mappedB = true;
          mapB = ReadMap(b, 1);
        } else {
          // Without a boot page nothing shows the second drive's byte order, so it is taken to be
          // the first one's.
          b.Swapped = drives_[0].Swapped;
        }
      }
    }
    uint64_t start = 0;
    bool whole[2] = {false, false};  // an unmapped drive's image is taken whole, once
    driveBStart_ = UINT64_MAX;
    for (const MfsPartitionName& name : names) {
      if (name.Drive == 1) {
        driveBNamed_ = true;
        // Noted before the test for a missing drive, so that OnDriveB can tell which sectors would
        // lie on it.
        if (driveBStart_ == UINT64_MAX) driveBStart_ = start;
      }
      const Drive& drive = drives_[name.Drive];
      // Where later partitions begin depends on the length of this one, which is unknown without
      // its drive, so the space ends here.
      if (!drive.Present()) break;
      const bool mapped = name.Drive == 0 ? mappedA : mappedB;
      Segment s;
      s.Start = start;
      s.Drive = name.Drive;
      if (mapped) {
        const std::vector<MapEntry>& map = name.Drive == 0 ? mapA : mapB;
        // Entry numbers count from 1, and 0 would index before the map.
        if (name.Entry == 0 || name.Entry > map.size() || map[name.Entry - 1].Type != "MFS") {
          Note("The volume header names " + PartitionText(name) +
               ", which the drive's partition map holds no MFS partition for; the MFS space is "
               "read up to it.");
          break;
        }
        const MapEntry& e = map[name.Entry - 1];
        s.Offset = uint64_t{e.Start} * MfsSectorSize;
        s.Count = uint64_t{e.Count} / kSectorsRounding * kSectorsRounding;
      } else {
        // A whole image already covers its partitions; a second name for the same drive adds
        // nothing.
        if (whole[name.Drive]) continue;
        whole[name.Drive] = true;
        s.Count = drive.Size() / MfsSectorSize;
      }
      const uint64_t room = drive.Size() / MfsSectorSize;
      if (s.Offset / MfsSectorSize + s.Count > room) {
        Note(PartitionText(name) +
             " runs past the end of its drive; the MFS space is read up to "
             "the drive's end.");
        // A partition that begins past the end of the drive gives 0 rather than a wrapped
        // difference.
        s.Count = room > s.Offset / MfsSectorSize ? room - s.Offset / MfsSectorSize : 0;
        if (s.Count > 0) segments_.push_back(s);
        break;
      }
      if (s.Count > 0) segments_.push_back(s);
      start += s.Count;
    }
    if (DriveBMissing()) {
      listing_.NeedsSecondDrive = true;
      Note("The volume header names partitions on a second drive (" +
           PrintableText(header_.Partitions) +
           "): give it with --second-drive PATH; what lies on it cannot be read without it.");
    } else if (b.Present() && !driveBNamed_) {
      Note(
          "The volume header names no partition on a second drive: the second drive given is "
          "not read.");
    }
    if (segments_.empty()) {
      if (why) *why = "it is no recorder's drive that can be read: its MFS partitions hold nothing";
      return false;
    }
    return true;
  }

  static std::string PartitionText(const MfsPartitionName& name) {
    return std::string("/dev/hd") + static_cast<char>('a' + name.Drive) +
           std::to_string(name.Entry);
  }

  // Walks the chain of zone maps and keeps the zones that hold inodes. A damaged chain still
  // counts with what was read up to the damage; the drive is refused only when no inode came of
  // it.
  bool ReadZones(std::string* why) {
    MfsZoneRef next = header_.FirstZone;
    std::set<uint32_t> seen;
    uint64_t inodeSectors = 0;
    for (uint32_t n = 0; next.Sector != 0 && n < kZoneMaps; ++n) {
      // A sector met before means the chain runs in a circle.
      if (!seen.insert(next.Sector).second) {
        Note("The chain of zone maps comes back to sector " + std::to_string(next.Sector) +
             "; the maps after it are not read.");
        break;
      }
      std::string problem;
      auto map = ReadZoneMap(next.Sector, next.Length, &problem);
      if (!map && next.Copy != 0) {
        std::string copyProblem;
        map = ReadZoneMap(next.Copy, next.Length, &copyProblem);
        if (map)
          Note("The zone map at sector " + std::to_string(next.Sector) + " " + problem +
               "; its copy is read.");
      }
      if (!map && DriveBMissing() && OnDriveB(next.Sector)) {
        Note("The zone maps from sector " + std::to_string(next.Sector) +
             " on lie on the second drive, which is not given; they are not read.");
        break;
      }
      if (!map) {
        Note("The zone map at sector " + std::to_string(next.Sector) + " " + problem +
             (next.Copy ? ", and so does its copy" : "") + "; the maps after it are not read.");
        // The next map is named only inside this one, so nothing after it can be reached.
        break;
      }
      if (map->Type == static_cast<uint32_t>(MfsZoneType::Inodes) && map->Size > 0) {
        // Zones are numbered on from one another: zones of 1000 and 500 sectors get Before = 0 and
        // 1000. Slot 600 lies at sector 1200 of the count, which is 200 sectors into the second
        // zone.
        inodeZones_.push_back({inodeSectors, map->First, map->Size});
        inodeSectors += map->Size;
      }
      next = map->Next;
    }
    // An inode takes two sectors, itself and its copy. The count is also the divisor in
    // MfsInodeSlot, so it decides where a lookup begins.
    inodes_ = static_cast<uint32_t>(std::min<uint64_t>(inodeSectors / 2, UINT32_MAX));
    if (inodes_ == 0) {
      if (why) *why = "it is no recorder's drive that can be read: its zone maps give no inodes";
      return false;
    }
    return true;
  }

  std::optional<MfsZoneMap> ReadZoneMap(uint32_t sector, uint32_t length, std::string* problem) {
    // Tested before the buffer is made, so a false length cannot ask for gigabytes. The problem
    // texts are written to follow "The zone map at sector N".
    if (length == 0 || length > kZoneMapSectors) {
      *problem = "claims a length of " + std::to_string(length) + " sectors";
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(uint64_t{length} * MfsSectorSize);
    if (!ReadSectors(sector, length, bytes.data())) {
      *problem = "lies outside the drive";
      return std::nullopt;
    }
    if (!MfsCrcHolds(bytes.data(), bytes.size(), 0x28)) {
      *problem = "fails its CRC";
      return std::nullopt;
    }
    std::string why;
    auto map = ParseMfsZoneMap(bytes.data(), bytes.size(), &why);
    if (!map) *problem = "does not hold up (" + why + ")";
    return map;
  }

  std::optional<MfsInode> InodeAt(uint32_t slot, std::string* why) const {
    const uint64_t at = uint64_t{slot} * 2;
    for (const InodeZone& z : inodeZones_) {
      if (at < z.Before || at >= z.Before + z.Size) continue;
      uint8_t sectors[2 * MfsSectorSize];
      if (at + 1 >= z.Before + z.Size || !ReadSectors(z.First + (at - z.Before), 2, sectors)) {
        *why = "it lies outside the drive";
        return std::nullopt;
      }
      // The second sector is the first's copy.
      std::string problem;
      // The first copy whose CRC holds and that parses is taken, so damage to one of the two
      // sectors does not lose the inode.
      for (const uint8_t* copy : {sectors, sectors + MfsSectorSize}) {
        if (!MfsCrcHolds(copy, MfsInodeSize, 0x30)) {
          problem = "both copies fail their CRC";
          continue;
        }
        if (auto inode = ParseMfsInode(copy, MfsInodeSize, &problem)) return inode;
      }
      *why = problem;
      return std::nullopt;
    }
    *why = "it lies outside the inode zones";
    return std::nullopt;
  }

  // Needs `segments_` sorted by Start, as LayOut builds it. Null for a sector past the end of the
  // segment found.
  const Segment* SegmentOf(uint64_t sector) const {
    auto s = std::upper_bound(segments_.begin(), segments_.end(), sector,
                              [](uint64_t k, const Segment& x) { return k < x.Start; });
    if (s == segments_.begin()) return nullptr;
    --s;
    return sector < s->Start + s->Count ? &*s : nullptr;
  }

  struct InodeZone {
    uint64_t Before;  // sectors of the inode zones before it
    uint64_t First, Size;
  };

  Drive drives_[2];
  // Belongs to the caller and is written to during Open and later by Note, so it has to outlive
  // this object.
  DriveListing& listing_;
  MapEntry firstPartition_;
  MfsVolumeHeader header_;
  std::vector<Segment> segments_;
  std::vector<InodeZone> inodeZones_;
  uint32_t inodes_ = 0;
  bool driveBNamed_ = false;
  uint64_t driveBStart_ = UINT64_MAX;
  std::map<uint32_t, MfsObject> objects_;
};

// ---- the recordings -----------------------------------------------------------------------

// Object types and attribute ids of the unit's schema.
enum : uint16_t {
  kProgram = 3,
  kSeries = 4,
  kStation = 5,
  kShowing = 7,
  kRecording = 14,
  kRecordingPart = 39
};

// Lets a missing subobject pass as a missing attribute, so Add can ask for facts of a programme or
// station that was not found.
const MfsAttribute* AttributeOf(const MfsSubobject* s, uint8_t id) {
  return s ? s->Find(id) : nullptr;
}

std::optional<std::string> StringOf(const MfsSubobject* s, uint8_t id) {
  const MfsAttribute* a = AttributeOf(s, id);
  // An empty first string counts as no value, which lets the fallbacks for title and callsign take
  // over.
  if (!a || a->Strings.empty() || a->Strings[0].empty()) return std::nullopt;
  return MfsText(a->Strings[0]);
}

std::optional<int64_t> IntegerOf(const MfsSubobject* s, uint8_t id) {
  const MfsAttribute* a = AttributeOf(s, id);
  if (!a || a->Integers.empty()) return std::nullopt;
  return a->Integers[0];
}

// Moves whole days out of `seconds` first: day 0 with 90000 seconds is 1970-01-02T01:00:00Z.
// Negative seconds borrow from the day before, so day 0 with -1 gives 23:59:59 on 1969-12-31.
std::string IsoTime(int64_t days, int64_t seconds) {
  days += seconds / 86400;
  seconds %= 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  char clock[16];
  std::snprintf(clock, sizeof clock, "T%02d:%02d:%02dZ", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return MfsDate(days) + clock;
}

// "First Last" of the unit's "Last|First".
std::string Person(const std::string& name) {
  // Names without a bar stay as they are, and when one side is empty the other stands alone,
  // without a stray space.
  const size_t bar = name.find('|');
  if (bar == std::string::npos) return name;
  const std::string last = name.substr(0, bar), first = name.substr(bar + 1);
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

class Recordings {
 public:
  Recordings(Mfs& mfs, DriveListing& listing) : mfs_(mfs), listing_(listing) {}

  // With `only` at 0 the recordings are listed without the places of their bytes; otherwise just
  // that number is read, places included. Problems end up as notes, and the list is then short or
  // empty.
  void Read(uint32_t only) {
    std::string problem;
    const auto root = mfs_.Directory(1, &problem);
    if (!root) {
      mfs_.Note("The root directory cannot be read: " + problem + "; no recording is listed.");
      return;
    }
    Notes("The root directory", root->Notes);
    const auto recording = Find(*root, "Recording");
    if (!recording) {
      mfs_.Note("The drive has no /Recording directory; no recording is listed.");
      return;
    }
    const auto dir = mfs_.Directory(*recording, &problem);
    if (!dir) {
      mfs_.Note("/Recording cannot be read: " + problem + "; no recording is listed.");
      return;
    }
    Notes("/Recording", dir->Notes);
    std::optional<MfsDirectory> shown;
    std::string which;
    // The first of the two that can be read is used; the second is opened only when the first is
    // absent or unreadable.
    for (const char* name : {"NowShowingByClassic", "NowShowing"}) {
      const auto fsid = Find(*dir, name);
      if (!fsid) continue;
      shown = mfs_.Directory(*fsid, &problem);
      which = std::string("/Recording/") + name;
      if (shown) break;
      mfs_.Note(which + " cannot be read: " + problem + ".");
    }
    if (!shown) {
      if (which.empty())
        mfs_.Note("The drive has no /Recording/NowShowing; no recording is listed.");
      return;
    }
    Notes(which, shown->Notes);
    const size_t count = std::min<size_t>(shown->Entries.size(), kRecordingsLimit);
    for (size_t i = 0; i < count; ++i) {
      // The number is the entry's position, counted from 1 and including entries that end up not
      // listed. A number from a full listing thus names the same entry when it is asked for alone.
      const uint32_t number = static_cast<uint32_t>(i + 1);
      if (only != 0 && number != only) continue;
      Add(number, shown->Entries[i].Fsid, only != 0);
    }
  }

 private:
  void Notes(const std::string& what, const std::vector<std::string>& notes) {
    for (const std::string& n : notes) mfs_.Note(what + ": " + n + ".");
  }

  std::optional<uint32_t> Find(const MfsDirectory& dir, const std::string& name) {
    for (const MfsEntry& e : dir.Entries)
      if (e.Name == name) return e.Fsid;
    return std::nullopt;
  }

  // The subobject a reference names: one of `own`'s when it names `ownFsid`, else of another
  // object, the one of `type` where the id is not found.
  const MfsSubobject* Follow(const MfsObject& own, uint32_t ownFsid, const MfsAttribute* ref,
                             uint16_t type, DriveRecording& r, const char* what) {
    if (!ref || ref->References.empty()) return nullptr;
    const auto [fsid, id] = ref->References[0];
    const MfsObject* object = &own;
    // References within the recording's own object need no lookup; others go through Object, which
    // reads a shared series or station once.
    if (fsid != ownFsid) {
      std::string problem;
      object = mfs_.Object(fsid, &problem);
      if (!object) {
        r.Notes.push_back("Its " + std::string(what) + " (fsid " + std::to_string(fsid) +
                          ") cannot be read: " + problem + ".");
        return nullptr;
      }
      for (const std::string& n : object->Notes)
        r.Notes.push_back("Its " + std::string(what) + ": " + n + ".");
    }
    // An id that leads to a subobject of another type is not accepted; the main one of the wanted
    // type is used instead.
    if (const MfsSubobject* s = object->WithId(id); s && s->Type == type) return s;
    return object->Main(type);
  }

  // Follows references from recording to showing, from there to programme and station, and from
  // programme to series. A missing link leaves the facts behind it empty, and the recording is
  // still listed. Only an unreadable object or one without a recording leaves it out, with a note
  // on the drive.
  void Add(uint32_t number, uint32_t fsid, bool streams) {
    DriveRecording r;
    r.Number = number;
    r.Fsid = fsid;
    const std::string at = "Recording " + std::to_string(number);
    std::string problem;
    const MfsObject* object = mfs_.Object(fsid, &problem);
    if (!object) {
      mfs_.Note(at + " (fsid " + std::to_string(fsid) + ") cannot be read: " + problem +
                "; it is not listed.");
      return;
    }
    for (const std::string& n : object->Notes) r.Notes.push_back(at + ": " + n + ".");
    const MfsSubobject* rec = object->Main(kRecording);
    if (!rec) {
      mfs_.Note(at + " (fsid " + std::to_string(fsid) + ") holds no recording; it is not listed.");
      return;
    }
    const MfsSubobject* showing = Follow(*object, fsid, rec->Find(17), kShowing, r, "showing");
    const MfsSubobject* program =
        showing ? Follow(*object, fsid, showing->Find(16), kProgram, r, "programme") : nullptr;
    const MfsSubobject* station =
        showing ? Follow(*object, fsid, showing->Find(17), kStation, r, "station") : nullptr;
    const MfsSubobject* series =
        program ? Follow(*object, fsid, program->Find(18), kSeries, r, "series") : nullptr;
    ShowingFacts& f = r.Showing;
    f.Title = StringOf(program, 17);
    f.EpisodeTitle = StringOf(program, 29);
    f.Description = StringOf(program, 19);
    f.ProgramId = StringOf(program, 16);
    f.SeriesTitle = StringOf(series, 17);
    // Has to come after the series title is set, which fills in for a programme without a title of
    // its own.
    if (!f.Title) f.Title = f.SeriesTitle;
    if (const auto n = IntegerOf(program, 41); n && *n > 0) f.EpisodeNumber = std::to_string(*n);
    if (const auto e = IntegerOf(program, 45)) f.IsEpisode = *e ? "true" : "false";
    if (const auto d = IntegerOf(program, 49); d && *d > 0) f.OriginalAirDate = MfsDate(*d);
    if (const MfsAttribute* actors = AttributeOf(program, 31))
      for (const std::string& name : actors->Strings)
        if (!name.empty() && f.Actors.size() < ShowingListLimit)
          f.Actors.push_back(Person(MfsText(name)));
    f.Callsign = StringOf(station, 18);
    if (!f.Callsign) f.Callsign = StringOf(station, 17);
    const auto date = IntegerOf(showing, 18), time = IntegerOf(showing, 19);
    // The showing's own date goes first, and the recording's start is used when it has none. A
    // date without a time of day counts as midnight.
    if (date) {
      f.Time = IsoTime(*date, time.value_or(0));
    } else if (const auto start = IntegerOf(rec, 24)) {
      f.Time = IsoTime(*start, IntegerOf(rec, 25).value_or(0));
    }
    if (const auto d = IntegerOf(showing, 20); d && *d > 0) {
      r.Seconds = *d;
      // Kept in seconds, not split up: half an hour is PT1800S.
      f.Duration = "PT" + std::to_string(*d) + "S";
    }
    if (const MfsAttribute* parts = rec->Find(34)) {
      for (const auto& [partFsid, id] : parts->References) {
        // Follow looks at the first reference of an attribute, so each part's reference is wrapped
        // in one of its own.
        MfsAttribute one;
        one.References.emplace_back(partFsid, id);
        const MfsSubobject* part = Follow(*object, fsid, &one, kRecordingPart, r, "part");
        const auto file = IntegerOf(part, 18);
        if (!file) {
          r.Notes.push_back(at + ": a part names no stream; it is left out.");
          continue;
        }
        Stream(static_cast<uint32_t>(*file), r, at, streams);
      }
    }
    if (r.Parts.empty()) r.Notes.push_back(at + " holds no stream that can be read.");
    listing_.Recordings.push_back(std::move(r));
  }

  // A part's stream: where its bytes lie, up to what its inode says is in use, and whether it
  // opens as a recording does. `places`: keep where the bytes lie.
  void Stream(uint32_t fsid, DriveRecording& r, const std::string& at, bool places) {
    DrivePart part;
    part.Fsid = fsid;
    std::string problem;
    const auto inode = mfs_.Inode(fsid, &problem);
    // Numbered by the parts kept so far, so a part after one that was left out takes over its
    // number.
    const std::string which = at + ": the stream of part " + std::to_string(r.Parts.size() + 1) +
                              " (fsid " + std::to_string(fsid) + ")";
    if (!inode) {
      r.Notes.push_back(which + " cannot be read: " + problem + "; it is left out.");
      return;
    }
    if (inode->Type != static_cast<uint8_t>(MfsType::Stream)) {
      r.Notes.push_back(which + " is no stream; it is left out.");
      return;
    }
    // For a stream the inode's size counts chunks, where Data takes it as bytes for other types.
    const uint64_t wanted = uint64_t{inode->Size} * ChunkSize;
    uint64_t held = 0;
    for (const MfsRun& run : inode->Runs) {
      if (held >= wanted) break;
      const uint64_t sectors =
          std::min<uint64_t>(run.Count, (wanted - held + MfsSectorSize - 1) / MfsSectorSize);
      std::vector<DrivePiece> pieces;
      if (!mfs_.Place(run.Sector, sectors, pieces)) {
        r.Notes.push_back(which +
                          (mfs_.DriveBMissing() && mfs_.OnDriveB(run.Sector)
                               ? " lies in part on the second drive, which is not given"
                               : " has a run (sector " + std::to_string(run.Sector) + ", " +
                                     std::to_string(run.Count) +
                                     " sectors) that lies past the end of the drive") +
                          "; it is read up to there.");
        // Later runs are not tried: joining them on would close the gap and shift the bytes after
        // it.
        break;
      }
      held += sectors * MfsSectorSize;
      part.Pieces.insert(part.Pieces.end(), pieces.begin(), pieces.end());
    }
    if (held > wanted) {
      // The allocation goes on past what is in use: its tail is an older recording's.
      uint64_t over = held - wanted;
      while (over > 0 && !part.Pieces.empty()) {
        const uint64_t cut = std::min(over, part.Pieces.back().Length);
        part.Pieces.back().Length -= cut;
        over -= cut;
        if (part.Pieces.back().Length == 0) part.Pieces.pop_back();
      }
      held = wanted;
    } else if (held < wanted && inode->Runs.size() > 0 &&
               std::none_of(r.Notes.begin(), r.Notes.end(),
                            [&](const std::string& n) { return n.rfind(which, 0) == 0; })) {
      // Told only when no note on this stream has been made, since a lost run has already
      // explained the shortage.
      r.Notes.push_back(which + " holds " + std::to_string(held) + " bytes, less than the " +
                        std::to_string(inode->Size) +
                        " chunks its inode says; what it holds is read.");
    }
    part.Bytes = held;
    if (held == 0) {
      r.Notes.push_back(which + " holds nothing that can be read; it is left out.");
      return;
    }
    uint8_t first[MfsSectorSize];
    // There is a piece, because `held` is above 0 and pieces emptied by the trimming were removed.
    const DrivePiece& p = part.Pieces.front();
    // Has to run before the pieces are cleared below. If the sector cannot be read, Encrypted
    // keeps its initial value.
    if (p.Length >= sizeof kStreamStart &&
        mfs_.DriveAt(p.Drive).Read(p.Offset, first, sizeof first))
      part.Encrypted = !std::equal(kStreamStart, kStreamStart + sizeof kStreamStart, first);
    // A listing needs the sizes, which part.Bytes keeps; the places would only cost memory.
    if (!places) part.Pieces.clear();
    r.Parts.push_back(std::move(part));
  }

  Mfs& mfs_;
  DriveListing& listing_;
};

}  // namespace

// Fails only when the drive cannot be opened; `why` then has the reason, and notes gathered up to
// there are dropped. A recording that is not found or not readable still gives a listing, whose
// notes say what happened.
std::optional<DriveListing> ReadDrive(const DriveFiles& files, uint32_t only, std::string* why) {
  DriveListing listing;
  Mfs mfs(files, listing);
  if (!mfs.Open(why)) return std::nullopt;
  Recordings(mfs, listing).Read(only);
  return listing;
}
