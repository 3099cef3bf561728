// tydrive: writes a recorder's drive image (its Media File System) that holds recordings tybuild
// made, as a unit would have stored them, for tests of the drive reader; --check reads one back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "drive.hpp"

using namespace tydrive;

namespace {

const char kUsage[] = R"(usage: tydrive MANIFEST OUT.img
       tydrive --check MANIFEST OUT.img
Writes OUT.img (drive A, or the MFS partitions alone with mfs-only), drive B where the manifest
names one, and OUT.expect (what a reader must list). --check walks an image tydrive wrote from
its volume header (CRCs, zone maps against what the inodes hold, inode lookups by hash, the
directories, the objects) and compares every stream with its source.
MANIFEST, one directive a line, '#' starts a comment, values with spaces in double quotes:
  series 1|2            (default 2)
  swapped               every 16-bit word swapped, as a Series 1 drive read on a PC
  mfs-only              the MFS partitions alone, no boot page nor partition map (drive B too)
  second-drive PATH     an MFS partition pair on drive B (/dev/hdb2 /dev/hdb3), written to PATH
  recording ty=REC.ty [parts=N] [title=T] [episode=E] [description=D] [channel=CALLSIGN]
            [recorded=YYYY-MM-DDTHH:MM:SSZ] [aired=YYYY-MM-DD] [seconds=N] [episode-number=N]
            [actors="Last|First;Last2|First2"] [encrypted] [drive=b] [fragmented] [stale]
            [copies=N]
      parts=N splits at part header chunks (spread evenly over those the .ty holds); encrypted
      scrambles the streams; drive=b puts the runs on drive B; fragmented writes the runs out of
      sector order with free units between; stale fills the allocation after the stream's end
      with an old recording's chunks; copies=N lists the same streams under N recordings
      titled "T 1" ... "T N" (for benchmarks: the image stays small)
  live ty=REC.ty        the live-TV buffer (/Recording/LiveCache): never listed
  damage header-crc | dir-length | inode-loop N | run-past-end N | object-length N |
         short-stream N
Recordings are numbered 1, 2, ... in manifest order (each copy counts). Defaults: title
"Recording K" (K the recording line), channel TEST, recorded 2005-03-14T20:00:00Z, no air date,
seconds 1800. Recording objects' fsids collide in the inode hash three at a time.
)";

// Serves as the stamp of the volume header and of each zone map, and as that of the last log
// sector: the 32 log sectors count up from 0x1D2 - 31 = 435 to 466.
constexpr std::uint32_t kStamp = 0x1D2;
constexpr std::uint32_t kMtime = 1110830400;  // 2005-03-14 20:00 UTC
// The maps start right behind the log, so moving or growing the log means moving kMapsFirst too:
// 32 + 32 = 64.
constexpr std::uint32_t kLogFirst = 32, kLogSectors = 32, kMapsFirst = 64;
// Drive A's boot, kernel, root, swap and /var partitions, from sector 64 on: left empty.
constexpr std::uint32_t kSystemSizes[] = {64, 1024, 2048, 64, 1024, 2048, 1024, 1920};

// Rounds up to a multiple of `to`, which must not be zero: 1025 to 1024 gives 2048, and 0 stays 0.
// The sum is made in 64 bits so that an oversized layout throws rather than wraps.
std::uint32_t round_up(std::uint64_t v, std::uint32_t to) {
  const std::uint64_t r = (v + to - 1) / to * to;
  if (r > 0xFFFFFFF0ull) throw Error("the drive grows past 2^32 sectors");
  return static_cast<std::uint32_t>(r);
}

// An object's bytes: subobjects of attributes.
class ObjectWriter {
 public:
  // Closes the subobject before it, so callers just begin the next one. The 16-byte header gets
  // its two length fields only in end(), once the attributes are in.
  void begin(std::uint16_t type, std::uint32_t id, bool primary) {
    end();
    sub_ = bytes_.size();
    bytes_.resize(sub_ + 16, 0);
    put16(&bytes_[sub_ + 4], type);
    put16(&bytes_[sub_ + 6], primary ? 1 : 0);
    put32(&bytes_[sub_ + 12], id);
    integer(1, 1);  // Version
  }
  // Keeps the low 32 bits only; a negative value is stored as its two's complement.
  void integer(std::uint8_t id, std::int64_t v) { attr(kInteger, id, words({std::uint32_t(v)})); }
  // Several values share one attribute, each ended by a zero byte, which is how a reader can tell
  // them apart.
  void string(std::uint8_t id, const std::vector<std::string>& values) {
    std::vector<std::uint8_t> b;
    for (const auto& s : values) {
      b.insert(b.end(), s.begin(), s.end());
      b.push_back(0);
    }
    attr(kString, id, b);
  }
  // Takes a flat list of pairs, an fsid and then the id of a subobject in that object; {series, 1}
  // points at the series object's primary subobject.
  void reference(std::uint8_t id, std::vector<std::uint32_t> pairs) {
    attr(kReference, id, words(pairs));
  }
  void file(std::uint8_t id, std::uint32_t fsid) { attr(kFileRef, id, words({fsid})); }
  // Puts 8 bytes in front and counts them in the total length at offset 4. The buffer is not
  // cleared, so one writer makes one object.
  std::vector<std::uint8_t> finish() {
    end();
    std::vector<std::uint8_t> out(8 + bytes_.size(), 0);
    std::copy(bytes_.begin(), bytes_.end(), out.begin() + 8);
    put32(&out[4], static_cast<std::uint32_t>(out.size()));
    return out;
  }

 private:
  static std::vector<std::uint8_t> words(const std::vector<std::uint32_t>& v) {
    std::vector<std::uint8_t> b(v.size() * 4);
    for (std::size_t i = 0; i < v.size(); ++i) put32(&b[i * 4], v[i]);
    return b;
  }
  // The stored length counts the 4-byte header and the values but not the padding. The string "AB"
  // has 3 value bytes, so its length is 7 while it takes up 8 bytes; the next attribute starts on
  // a multiple of 4.
  void attr(AttrKind kind, std::uint8_t id, const std::vector<std::uint8_t>& values) {
    const std::size_t at = bytes_.size();
    const std::size_t length = 4 + values.size();
    if (length > 0xFFFF) throw Error("an attribute is too long");
    bytes_.resize(at + (length + 3) / 4 * 4, 0);
    // The kind goes into the top two bits of the first byte, the rest of which stays zero.
    bytes_[at] = std::uint8_t(kind << 6);
    bytes_[at + 1] = id;
    put16(&bytes_[at + 2], static_cast<std::uint32_t>(length));
    std::copy(values.begin(), values.end(), bytes_.begin() + at + 4);
  }
  // Does nothing when no subobject is open, which lets begin() and finish() call it freely. The
  // length includes the 16-byte header and is written twice, both times in 16 bits, hence the
  // limit.
  void end() {
    if (sub_ == npos) return;
    const std::size_t length = bytes_.size() - sub_;
    if (length > 0xFFFF) throw Error("a subobject is too long");
    put16(&bytes_[sub_], static_cast<std::uint32_t>(length));
    put16(&bytes_[sub_ + 2], static_cast<std::uint32_t>(length));
    sub_ = npos;
  }
  static constexpr std::size_t npos = std::size_t(-1);
  std::vector<std::uint8_t> bytes_;
  std::size_t sub_ = npos;
};

struct Entry {
  std::uint32_t fsid;
  std::uint8_t type;
  std::string name;
};

// Lays the entries out sorted by name in byte order, after a 4-byte header whose first half holds
// the length of the whole directory.
std::vector<std::uint8_t> directory(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::vector<std::uint8_t> b(4, 0);
  for (const auto& e : entries) {
    // An entry is 6 fixed bytes, the name and its zero byte, padded to a multiple of 4:
    // "Recording" takes (6 + 9 + 1 + 3) / 4 * 4 = 16. The result must fit the single length byte
    // below, so a name may have at most 245 characters.
    const std::size_t at = b.size(), length = (6 + e.name.size() + 1 + 3) / 4 * 4;
    b.resize(at + length, 0);
    put32(&b[at], e.fsid);
    b[at + 4] = std::uint8_t(length);
    b[at + 5] = e.type;
    std::memcpy(&b[at + 6], e.name.data(), e.name.size());
  }
  if (b.size() > 0xFFFF) throw Error("a directory holds too many entries");
  put16(&b[0], static_cast<std::uint32_t>(b.size()));
  return b;
}

// A run of equal allocation units on one drive. `first`, `unit` and the map fields count in
// sectors, `units` in units, and `used` has one flag per unit. `units` is set only after the last
// take(), since taking units makes `used` longer.
struct Zone {
  Zone(ZoneType t, int d) : type(t), drive(d) {}
  ZoneType type;
  int drive;  // 0 A, 1 B
  std::uint32_t first = 0, units = 0, unit = 0;
  std::vector<bool> used;
  std::uint32_t map = 0, map_copy = 0, map_length = 0;

  std::uint32_t size() const { return units * unit; }
  // Units taken in a row from the first free one on; fragmented: every other unit, leaving
  // free ones between.
  std::vector<std::uint32_t> take(std::uint32_t n, bool fragmented) {
    std::vector<std::uint32_t> got;
    // Allocation starts at the end of `used` and only appends, so gaps left by a fragmented stream
    // are not filled later.
    std::uint32_t at = static_cast<std::uint32_t>(used.size());
    for (std::uint32_t i = 0; i < n; ++i) {
      // From an empty zone, three units come out as 0, 1, 2, or when fragmented as 1, 3, 5 with 0,
      // 2 and 4 left free.
      if (fragmented) used.push_back(false), ++at;
      got.push_back(at++);
      used.push_back(true);
    }
    return got;
  }
};

// Levels of a buddy map over `units` units: bits at level k cover 2^k units.
std::vector<std::vector<bool>> buddy_bits(const std::vector<bool>& used) {
  // `whole` first marks each block that is free throughout; `bits` then keeps only the largest
  // such blocks, so that no free unit is counted at two levels.
  std::vector<std::vector<bool>> whole{{}}, bits;
  for (bool u : used) whole[0].push_back(!u);
  while (whole.back().size() > 1) {
    const auto& below = whole.back();
    // An odd block at the end has no partner and gets no parent. The bounds checks below then
    // treat it as having no free parent, and it keeps its own bit.
    std::vector<bool> up(below.size() / 2);
    for (std::size_t j = 0; j < up.size(); ++j) up[j] = below[2 * j] && below[2 * j + 1];
    whole.push_back(up);
  }
  for (std::size_t k = 0; k < whole.size(); ++k) {
    std::vector<bool> level(whole[k].size());
    for (std::size_t j = 0; j < level.size(); ++j) {
      const bool parent_free =
          k + 1 < whole.size() && j / 2 < whole[k + 1].size() && whole[k + 1][j / 2];
      // With four units of which only unit 0 is used, level 0 becomes 0100, level 1 becomes 01 and
      // level 2 becomes 0: unit 1 stands alone, and units 2 and 3 show up as one pair.
      level[j] = whole[k][j] && !parent_free;
    }
    bits.push_back(level);
  }
  return bits;
}

// Must agree with what map_bytes_of writes: 18 header words, then for each level a 4-byte offset,
// a 16-byte level header and the bits in whole words. 64 units make 7 levels and 72 + 7 * 20 + 32
// = 244 bytes.
std::uint32_t map_bytes(std::uint32_t units) {
  std::uint32_t n = 18 * 4;
  for (std::uint32_t bits = units; bits >= 1; bits /= 2) n += 4 + 16 + (bits + 31) / 32 * 4;
  return n;
}

// One recording part on its way to the drive. `chunks` is what is really written, `alloc_chunks`
// what the units have room for, and `size_field` what the inode claims; the last is kept apart so
// that damage can falsify it alone.
struct Stream {
  std::vector<std::uint8_t> bytes;
  const std::vector<std::uint8_t>* old = nullptr;  // stale chunks come from here
  bool drive_b = false, fragmented = false, stale = false;
  std::uint32_t chunks = 0, alloc_chunks = 0, fsid = 0, size_field = 0;
  std::vector<std::uint32_t> units;         // in its zone, ascending
  std::vector<std::uint32_t> chunk_sector;  // MFS sector of each allocated chunk, in stream order
  bool past_end = false;
};

// Holds either a stream, by its index in streams_, or bytes of its own in `data`. A nonzero
// app_sectors means those bytes lie in the application zone.
struct Inode {
  std::uint32_t fsid = 0;
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;  // directory or object
  int stream = -1;
  std::uint32_t app_sector = 0, app_sectors = 0;  // data too long to lie inside
};

// MFS sectors run on from drive A to drive B as one address space, while drive sectors start over
// on each drive. put() translates between the two.
struct Partition {
  int drive;
  std::uint32_t base, size;    // MFS sectors (size a multiple of 1024)
  std::uint32_t start, count;  // drive sectors, as the partition map gives them
};

// Turns a manifest into images in four steps that must run in order: plan_streams cuts the sources
// into parts, plan_inodes makes the objects and directories and seats them in the hash table,
// layout gives everything a sector, and write_drives writes it out. Nothing touches the disk
// before the last step. The manifest is held by reference and must outlive the writer.
class Writer {
 public:
  explicit Writer(const Manifest& m) : m_(m) {}
  void write(const std::string& out);

 private:
  void plan_streams();
  void plan_inodes();
  void layout();
  void write_drives(const std::string& out);
  std::vector<std::uint8_t> inode_bytes(const Inode& n, std::uint32_t slot) const;
  std::vector<std::uint8_t> map_bytes_of(std::size_t z) const;
  void put(std::uint32_t mfs_sector, const std::uint8_t* p, std::size_t n);
  void put_raw(int drive, std::uint64_t sector, const std::uint8_t* p, std::size_t n);
  std::uint32_t fresh() { return next_fsid_++; }

  const Manifest& m_;
  // Streams keep pointers to these buffers for their stale chunks; a std::map does not move its
  // elements when more are added, so the pointers stay good.
  std::map<std::string, std::vector<std::uint8_t>> sources_;
  std::vector<Stream> streams_;
  std::vector<std::vector<int>> spec_streams_, live_streams_;  // stream indexes per line
  std::vector<Inode> inodes_;
  std::vector<int> table_;  // inode index per slot, -1 free
  std::vector<bool> chained_;
  // The fsids handed out start at 2 because 1 is given to the root directory.
  std::uint32_t count_ = 0, next_fsid_ = 2;
  std::vector<Zone> zones_;
  std::vector<Partition> parts_;
  std::uint32_t total_ = 0;
  int fd_[2] = {-1, -1};
  std::vector<std::string> expect_;
  int listed_ = 0;
};

void Writer::plan_streams() {
  auto plan = [&](const Recording& r, int line) {
    // A source named on several manifest lines is read once.
    auto [it, fresh_source] = sources_.try_emplace(r.source);
    if (fresh_source) it->second = read_whole(r.source);
    const auto& src = it->second;
    if (src.empty() || src.size() % kChunk)
      throw Error(r.source + ": not a whole number of 128 KiB chunks");
    const std::uint32_t chunks = static_cast<std::uint32_t>(src.size() / kChunk);
    std::vector<std::uint32_t> headers;
    for (std::uint32_t c = 0; c < chunks; ++c)
      if (get32(&src[std::size_t(c) * kChunk]) == kPartHeader) headers.push_back(c);
    // Without a header in the very first chunk, the opening chunks would belong to no part, so
    // that is refused as well.
    if (r.parts > 1 && (headers.size() < std::size_t(r.parts) || headers[0] != 0))
      throw Error(
          r.source + ": " + std::to_string(headers.size()) +
          " part header chunks (from the first), too few for parts=" + std::to_string(r.parts));
    std::vector<std::uint32_t> cuts{0};
    // Six headers and three parts cut at headers[2] and headers[4]. As there are at least as many
    // headers as parts, the indexes rise at every step and no part comes out empty.
    for (int k = 1; k < r.parts; ++k) cuts.push_back(headers[k * headers.size() / r.parts]);
    cuts.push_back(chunks);
    std::vector<int> ids;
    for (int k = 0; k < r.parts; ++k) {
      Stream s;
      s.bytes.assign(src.begin() + std::size_t(cuts[k]) * kChunk,
                     src.begin() + std::size_t(cuts[k + 1]) * kChunk);
      if (r.encrypted) {
        // Seeds a xorshift generator from the line and part numbers, so the same manifest gives
        // the same bytes on every run. The `| 1` is needed because xorshift never leaves zero.
        std::uint32_t x = 0x9E3779B9u * std::uint32_t(line * 64 + k + 1) | 1;
        for (auto& b : s.bytes) {
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          b ^= std::uint8_t(x >> 24);
        }
        // Should the scrambled bytes happen to begin like a part header, one byte is flipped so
        // that the stream does not look clear.
        if (get32(s.bytes.data()) == kPartHeader) s.bytes[0] ^= 0xFF;
      }
      // Points at the source as read, so stale chunks stay unscrambled even when the recording is
      // encrypted.
      s.old = &src;
      s.drive_b = r.drive_b;
      s.fragmented = r.fragmented;
      s.stale = r.stale;
      s.chunks = s.size_field = cuts[k + 1] - cuts[k];
      ids.push_back(static_cast<int>(streams_.size()));
      streams_.push_back(std::move(s));
    }
    return ids;
  };
  int line = 0;
  for (const auto& r : m_.recordings) spec_streams_.push_back(plan(r, ++line));
  // The line count goes on from the recordings, which gives the live streams seeds from line
  // numbers of their own.
  for (const auto& r : m_.lives) live_streams_.push_back(plan(r, ++line));
}

void Writer::plan_inodes() {
  std::set<std::string> channels, titles;
  // Starts with the four directories: the root, Recording, NowShowing and LiveCache. Each part
  // adds a stream inode, each copy a program and a recording object, and each distinct channel and
  // title one object.
  std::size_t total = 4;
  for (const auto* list : {&m_.recordings, &m_.lives})
    for (const auto& r : *list) {
      channels.insert(r.channel);
      titles.insert(r.title);
      total += r.parts + 2 * std::size_t(r.copies);
    }
  total += channels.size() + titles.size();
  // Doubles from 64 until at least half the slots are free, so probing finds a place: one
  // recording of one part needs 9 inodes and gets 64 slots, while 40 inodes get 128.
  count_ = 64;
  while (count_ < 2 * total) count_ *= 2;
  if (count_ > (1u << 20)) throw Error("too many inodes");

  auto add = [&](std::uint32_t fsid, std::uint8_t type, std::vector<std::uint8_t> data,
                 int stream = -1) {
    inodes_.push_back({fsid, type, std::move(data), stream, 0, 0});
    return inodes_.size() - 1;
  };
  const std::uint32_t recording_dir = fresh(), now_showing = fresh(), live_cache = fresh();
  std::map<std::string, std::uint32_t> station, series;
  std::map<std::string, std::string> episodic;
  // Collects a mark for each title that has at least one recording with an episode name; the
  // series object's integer 22 depends on it.
  for (const auto* list : {&m_.recordings, &m_.lives})
    for (const auto& r : *list) episodic[r.title] += r.episode.empty() ? "" : "e";
  for (const auto& c : channels) {
    station[c] = fresh();
    ObjectWriter o;
    o.begin(kStation, 1, true);
    o.string(17, {c + " Test Channel"});
    o.string(18, {c});
    add(station[c], kObject, o.finish());
  }
  for (const auto& t : titles) {
    series[t] = fresh();
    ObjectWriter o;
    o.begin(kSeries, 1, true);
    o.string(17, {t});
    o.integer(22, episodic[t].empty() ? 0 : 1);
    add(series[t], kObject, o.finish());
  }
  for (auto& s : streams_) {
    s.fsid = fresh();
    // Works out the stream's index from its address, which relies on streams_ being complete by
    // now.
    add(s.fsid, kStream, {}, static_cast<int>(&s - streams_.data()));
  }

  std::set<int> lost;  // recordings whose objects the inode-loop damage hides
  for (const auto& d : m_.damages)
    if (d.kind == "inode-loop") lost.insert(d.recording);

  std::vector<Entry> shows, lives;
  std::uint32_t leader = 0;
  // Adds the program object and the recording object for one listing, plus its directory entry and
  // its line of expected output. A number of 0 means live TV, which gets no expected line and goes
  // under LiveCache.
  auto recording = [&](const Recording& r, const std::vector<int>& ids, const std::string& title,
                       int number) {
    const std::uint32_t program = fresh();
    std::uint32_t self;
    if (number == 0) {
      self = fresh();
    } else {
      const int i = number - 1;
      // Groups of three get fsids count_ apart: with 64 slots, a leader of 20 is followed by 84
      // and 148. fresh() hands out fewer ids than there are slots, so the ids made by adding
      // count_ cannot clash with its own.
      self = i % 3 == 0 ? (leader = fresh()) : leader + std::uint32_t(i % 3) * count_;
    }
    const std::int64_t when = *parse_time(r.recorded, true);
    const std::int64_t stop = when + r.seconds;
    ObjectWriter p;
    p.begin(kProgram, 1, true);
    p.string(16, {"EP" + std::to_string(100000 + program)});
    p.string(17, {title});
    p.reference(18, {series[r.title], 1});
    if (!r.description.empty()) p.string(19, {r.description});
    if (!r.episode.empty()) p.string(29, {r.episode});
    if (!r.actors.empty()) p.string(31, r.actors);
    if (r.episode_number) p.integer(41, *r.episode_number);
    p.integer(45, r.episode.empty() ? 0 : 1);
    // Stored as whole days since 1970: 2005-03-14 becomes 12856.
    if (!r.aired.empty()) p.integer(49, *parse_time(r.aired, false) / 86400);
    add(program, kObject, p.finish());

    std::uint64_t bytes = 0;
    ObjectWriter o;
    o.begin(kRecordingType, 1, true);
    o.integer(16, 4);
    // Names subobject 3 of this same object, the showing begun further down; the two ids must stay
    // equal.
    o.reference(17, {self, 3});
    // Times are split into a day and a second within it: 2005-03-14T20:00:00Z gives 12856 and
    // 72000, and a stop 1800 seconds later gives 12856 and 73800.
    o.integer(24, when / 86400);
    o.integer(25, when % 86400);
    o.integer(26, stop / 86400);
    o.integer(27, stop % 86400);
    std::vector<std::uint32_t> refs;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      refs.push_back(self);
      // Part subobjects are numbered from 10, and the loop that writes them must use the same ids.
      refs.push_back(std::uint32_t(10 + k));
      bytes += streams_[ids[k]].bytes.size();
    }
    o.reference(34, refs);
    // The size of all parts together in KiB, rounded up.
    o.integer(54, std::int64_t((bytes + 1023) / 1024));
    std::uint32_t chunk = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const Stream& s = streams_[ids[k]];
      o.begin(kRecordingPart, std::uint32_t(10 + k), false);
      o.integer(16, chunk);
      // Each part gives its first chunk and the one after its last, and the running count carries
      // on: parts of 5 and 3 chunks get 0 to 5 and 5 to 8.
      o.integer(17, chunk += s.chunks);
      o.file(18, s.fsid);
    }
    o.begin(kShowing, 3, false);
    o.reference(16, {program, 1});
    o.reference(17, {station[r.channel], 1});
    o.integer(18, when / 86400);
    o.integer(19, when % 86400);
    o.integer(20, r.seconds);
    auto data = o.finish();
    for (const auto& d : m_.damages)
      if (d.kind == "object-length" && d.recording == number)
        put32(&data[4], get32(&data[4]) + 0x10000);
    char name[48];
    // The zero padding makes the directory's sort by name agree with the recording numbers, up to
    // six digits.
    std::snprintf(name, sizeof name, "%06d:%u", number, self);
    (number ? shows : lives).push_back({self, kObject, name});
    // A lost recording keeps its directory entry and its expected line but gets no inode, so a
    // lookup of its fsid has nothing to find.
    if (!lost.count(number) || number == 0) add(self, kObject, std::move(data));

    if (number) {
      auto q = [](const std::string& s) { return "\"" + s + "\""; };
      expect_.push_back("recording " + std::to_string(number) + " bytes=" + std::to_string(bytes) +
                        " parts=" + std::to_string(ids.size()) +
                        " encrypted=" + (r.encrypted ? "1" : "0") + " source=" + r.source +
                        " title=" + q(title) + " episode=" + q(r.episode) +
                        " channel=" + r.channel + " recorded=" + r.recorded + " aired=" + r.aired +
                        " seconds=" + std::to_string(r.seconds));
    }
  };
  // Copies share the stream indexes of their manifest line, so each one adds only a program and a
  // recording object.
  for (std::size_t i = 0; i < m_.recordings.size(); ++i)
    for (int c = 1; c <= m_.recordings[i].copies; ++c)
      recording(m_.recordings[i], spec_streams_[i], copy_title(m_.recordings[i], c), ++listed_);
  for (std::size_t i = 0; i < m_.lives.size(); ++i)
    recording(m_.lives[i], live_streams_[i], "Live TV", 0);

  auto shows_data = directory(shows);
  for (const auto& d : m_.damages)
    if (d.kind == "dir-length")
      put16(&shows_data[0], std::min(0xFFFFu, get16(&shows_data[0]) + 1024));
  // The directories come last because their entries need the fsids of the recordings.
  add(now_showing, kDirectory, std::move(shows_data));
  add(live_cache, kDirectory, directory(lives));
  add(recording_dir, kDirectory,
      directory({{live_cache, kDirectory, "LiveCache"}, {now_showing, kDirectory, "NowShowing"}}));
  add(1, kDirectory, directory({{recording_dir, kDirectory, "Recording"}}));

  // Linear probing from each fsid's slot; a slot passed over is marked chained.
  table_.assign(count_, -1);
  // A chained mark tells a lookup to go on to the next slot when this one holds another fsid.
  chained_.assign(count_, false);
  for (std::size_t i = 0; i < inodes_.size(); ++i) {
    // Three inodes with the same home slot s take s, s + 1 and s + 2 if those are free, leaving s
    // and s + 1 marked. The search wraps round at the table's end, and ends because at least half
    // the slots are free.
    std::uint32_t slot = inode_slot(inodes_[i].fsid, count_);
    while (table_[slot] >= 0) chained_[slot] = true, slot = (slot + 1) % count_;
    table_[slot] = static_cast<int>(i);
  }
}

// Fixes every address in dependency order: units are taken first, which settles the zone sizes,
// then the map lengths, the partitions, and last the sectors of the data itself.
void Writer::layout() {
  const bool b = !m_.second_drive.empty();
  // Media units per stream; the allocation is whole units, one more where stale bytes must show.
  Zone media_a(kMediaZone, 0), media_b(kMediaZone, 1);
  media_a.unit = media_b.unit = kMediaUnit;
  const std::uint32_t unit_chunks = kMediaUnit / kChunkSectors;
  for (auto& s : streams_) {
    std::uint32_t units = (s.chunks + unit_chunks - 1) / unit_chunks;
    // A stream that fills its units exactly would leave no room for stale chunks, so it gets one
    // unit more.
    if (s.stale && units * unit_chunks == s.chunks) ++units;
    s.alloc_chunks = units * unit_chunks;
    s.units = (s.drive_b ? media_b : media_a).take(units, s.fragmented);
  }
  for (Zone* z : {&media_a, &media_b}) {
    z->used.resize(z->used.size() + 3, false);  // room to spare
    z->units = static_cast<std::uint32_t>(z->used.size());
  }
  Zone inode(kInodeZone, 0), app_a(kAppZone, 0), app_b(kAppZone, 1);
  inode.unit = kInodeUnit;
  inode.units = count_;
  inode.used.assign(count_, false);
  for (std::uint32_t s = 0; s < count_; ++s) inode.used[s] = table_[s] >= 0;
  app_a.unit = app_b.unit = kAppUnit;
  std::vector<std::uint32_t> app_units(inodes_.size(), 0);
  for (std::size_t i = 0; i < inodes_.size(); ++i)
    if (inodes_[i].stream < 0 && inodes_[i].data.size() > kInlineMax) {
      const std::uint32_t n =
          round_up(inodes_[i].data.size(), kAppUnit * kSector) / kSector / kAppUnit;
      // Units taken unfragmented are consecutive, so the first one and a count describe the whole
      // run.
      app_units[i] = app_a.take(n, false)[0];
      inodes_[i].app_sectors = n * kAppUnit;
    }
  app_a.used.resize(app_a.used.size() + 5, false);
  app_a.units = static_cast<std::uint32_t>(app_a.used.size());
  app_b.used.assign(16, false);
  app_b.units = 16;

  // Other code picks zones by position: 0 inode, 1 application A, 2 media A, 3 application B, 4
  // media B. The maps are linked in this order too, so a new zone must not shift the old ones.
  zones_ = {inode, app_a, media_a};
  if (b) zones_.push_back(app_b), zones_.push_back(media_b);
  for (auto& z : zones_) z.map_length = round_up(map_bytes(z.units), kSector) / kSector;

  // Drive A's application partition: header, log, maps, inode zone, application zone and the
  // header's copy in its last sector; drive B's holds its own zones' maps and application zone.
  auto place = [&](int drive, std::uint32_t base) {
    // Each zone's map is followed directly by its copy, zone after zone.
    std::uint32_t at = base + kMapsFirst;
    for (auto& z : zones_)
      if (z.drive == drive) z.map = at, z.map_copy = at + z.map_length, at += 2 * z.map_length;
    at = round_up(at, 64);
    for (auto& z : zones_)
      if (z.drive == drive && z.type != kMediaZone) z.first = at, at += z.size();
    // The extra sector guarantees room for the header's copy at the end: 1023 sectors in use give
    // a partition of 1024, but 1024 in use give 2048.
    const std::uint32_t app = round_up(std::uint64_t(at - base) + 1, 1024);
    for (auto& z : zones_)
      if (z.drive == drive && z.type == kMediaZone) z.first = base + app;
    const Zone& media = zones_[drive == 0 ? 2 : 4];
    parts_.push_back({drive, base, app, 0, 0});
    parts_.push_back({drive, base + app, media.size(), 0, 0});
    // The end of this drive's MFS sectors is the base for the next drive, which is why drive A
    // must be placed first.
    return base + app + media.size();
  };
  total_ = place(0, 0);
  if (b) total_ = place(1, total_);

  // Drive sectors of the partitions, with some sectors past each multiple of 1024.
  for (int drive = 0; drive < (b ? 2 : 1); ++drive) {
    std::uint32_t at = m_.mfs_only ? 0 : 64;
    if (!m_.mfs_only && drive == 0)
      for (std::uint32_t n : kSystemSizes) at += n;
    for (auto& p : parts_)
      if (p.drive == drive) {
        p.start = at;
        // Application partitions sit at even indexes of parts_ and get 8 spare sectors, media
        // partitions at odd ones and get 16. A reader that ignores the spare sectors lands in the
        // wrong place for everything past the first partition.
        p.count = p.size + (m_.mfs_only ? 0 : (&p - parts_.data()) % 2 ? 16 : 8);
        at += p.count;
      }
  }

  for (std::size_t i = 0; i < inodes_.size(); ++i)
    if (inodes_[i].app_sectors) inodes_[i].app_sector = zones_[1].first + app_units[i] * kAppUnit;
  for (auto& s : streams_) {
    const Zone& z = zones_[s.drive_b ? 4 : 2];
    std::vector<std::uint32_t> phys;  // allocated chunks in sector order
    for (std::uint32_t u : s.units)
      for (std::uint32_t c = 0; c < unit_chunks; ++c)
        phys.push_back(z.first + u * kMediaUnit + c * kChunkSectors);
    if (!s.fragmented) {
      s.chunk_sector = phys;
      continue;
    }
    // Pieces of a few chunks, the stream's first piece last on the drive.
    std::uint32_t piece = 2;
    while (phys.size() / piece > 48 && piece < unit_chunks) piece *= 2;
    // Pieces double in size to keep the run count down: 200 chunks go from 100 pieces of 2 to 25
    // pieces of 8, if a unit holds that many chunks. The limit of 56 is the number of runs an
    // inode can hold.
    if (phys.size() / piece > 56) throw Error("a fragmented stream needs too many runs");
    const std::size_t pieces = phys.size() / piece;
    for (std::size_t i = 0; i < pieces; ++i)
      for (std::uint32_t c = 0; c < piece; ++c)
        s.chunk_sector.push_back(phys[(pieces - 1 - i) * piece + c]);
  }
}

// Builds the sector without its chained flag and CRC, which write_drives adds, as the CRC has to
// cover the flag.
std::vector<std::uint8_t> Writer::inode_bytes(const Inode& n, std::uint32_t slot) const {
  std::vector<std::uint8_t> b(kSector, 0);
  put32(&b[0x00], n.fsid);
  put32(&b[0x04], 1);
  put32(&b[0x10], slot);
  put32(&b[0x24], kMtime);
  b[0x28] = n.type;
  put32(&b[0x2C], kInodeSignature);
  std::uint32_t flags = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  if (n.stream >= 0) {
    const Stream& s = streams_[n.stream];
    put32(&b[0x14], kChunk);
    put32(&b[0x18], s.size_field);
    put32(&b[0x20], s.alloc_chunks);
    // Neighbouring chunks join into one run, so an unfragmented stream needs a single run.
    for (std::uint32_t sec : s.chunk_sector) {
      if (!runs.empty() && runs.back().first + runs.back().second == sec)
        runs.back().second += kChunkSectors;
      else
        runs.push_back({sec, kChunkSectors});
    }
    // Only the last run is moved past the volume's end; the stream's data is still written to its
    // real sectors.
    if (s.past_end) runs.back().first = total_ + 1000;
  } else {
    put32(&b[0x14], kSector);
    // For directories and objects the size is in bytes, while for streams the same field counts
    // chunks.
    put32(&b[0x18], static_cast<std::uint32_t>(n.data.size()));
    if (n.app_sectors) {
      runs.push_back({n.app_sector, n.app_sectors});
    } else {
      // Inline data starts at 0x3C, where the run list would be, so the run count stays zero.
      flags |= kInlineData;
      std::copy(n.data.begin(), n.data.end(), b.begin() + 0x3C);
    }
  }
  // 56 runs of 8 bytes from offset 0x3C end at byte 508.
  if (runs.size() > 56) throw Error("an inode needs too many runs");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    put32(&b[0x3C + 8 * i], runs[i].first);
    put32(&b[0x40 + 8 * i], runs[i].second);
  }
  put32(&b[0x34], flags);
  put32(&b[0x38], static_cast<std::uint32_t>(runs.size()));
  return b;
}

std::vector<std::uint8_t> Writer::map_bytes_of(std::size_t i) const {
  const Zone& z = zones_[i];
  std::vector<std::uint8_t> b(std::size_t(z.map_length) * kSector, 0);
  std::uint32_t w[18] = {z.map, z.map_copy, z.map_length};
  // Each map tells where the next one lies and how big its zone is, so a reader can walk them all
  // from the volume header. The last zone leaves these words zero.
  if (i + 1 < zones_.size()) {
    const Zone& n = zones_[i + 1];
    w[3] = n.map, w[4] = n.map_copy, w[5] = n.map_length, w[6] = n.size(), w[7] = n.unit;
  }
  const auto bits = buddy_bits(z.used);
  w[8] = z.type;
  w[9] = kStamp;
  w[11] = z.first;
  w[12] = z.first + z.size() - 1;
  w[13] = z.size();
  w[14] = z.unit;
  // Free space in sectors: the free units times the unit size.
  w[15] = static_cast<std::uint32_t>(std::count(z.used.begin(), z.used.end(), false)) * z.unit;
  w[17] = static_cast<std::uint32_t>(bits.size());
  for (int k = 0; k < 18; ++k) put32(&b[4 * k], w[k]);
  // The level offsets come first, then the levels: 7 levels put the first one at 72 + 28 = 100.
  std::size_t at = 72 + 4 * bits.size();
  for (std::size_t k = 0; k < bits.size(); ++k) {
    put32(&b[72 + 4 * k], static_cast<std::uint32_t>(at));
    const auto& level = bits[k];
    const std::uint32_t words = static_cast<std::uint32_t>((level.size() + 31) / 32);
    put32(&b[at], static_cast<std::uint32_t>(level.size()));
    put32(&b[at + 4], static_cast<std::uint32_t>(std::count(level.begin(), level.end(), true)));
    put32(&b[at + 12], words);
    at += 16;
    for (std::size_t j = 0; j < level.size(); ++j)
      if (level[j]) b[at + j / 8] |= std::uint8_t(0x80 >> (j % 8));
    at += 4 * words;
  }
  // Comes last because it covers all the bytes above; its own field is word 10, left zero until
  // now.
  put32(&b[0x28], structure_crc(b.data(), b.size(), 0x28));
  return b;
}

// Works on a padded copy, so the caller's bytes stay as they are. Swapping happens here alone, and
// all other code can ignore the drive's byte order.
void Writer::put_raw(int drive, std::uint64_t sector, const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> buf(p, p + n);
  buf.resize((n + kSector - 1) / kSector * kSector, 0);
  if (m_.swapped) swap_words(buf.data(), buf.size());
  if (pwrite(fd_[drive], buf.data(), buf.size(), off_t(sector * kSector)) != ssize_t(buf.size()))
    throw Error("cannot write the image");
}

// Takes an MFS sector and finds the drive and sector it stands for. With an application partition
// of 1024 sectors on a full drive A, MFS sector 1024 is drive sector 9280 + 1024 + 8 = 10312.
void Writer::put(std::uint32_t s, const std::uint8_t* p, std::size_t n) {
  for (const auto& part : parts_)
    if (s >= part.base && s < part.base + part.size) {
      if (s + (n + kSector - 1) / kSector > part.base + part.size)
        throw Error("a write crosses a partition's end");
      put_raw(part.drive, std::uint64_t(part.start) + (s - part.base), p, n);
      return;
    }
  throw Error("a write outside the MFS partitions");
}

void Writer::write_drives(const std::string& out) {
  const bool b = !m_.second_drive.empty();
  const std::string paths[2] = {out, m_.second_drive};
  for (int d = 0; d < (b ? 2 : 1); ++d) {
    fd_[d] = ::open(paths[d].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd_[d] < 0) throw Error("cannot create " + paths[d]);
    // Each file is extended to the end of its last partition at once. What is not written later
    // reads as zeros, so free units and empty partitions need no code.
    std::uint64_t end = 0;
    for (const auto& p : parts_)
      if (p.drive == d) end = std::max<std::uint64_t>(end, std::uint64_t(p.start) + p.count);
    if (ftruncate(fd_[d], off_t(end * kSector)) != 0) throw Error("cannot size " + paths[d]);
  }

  if (!m_.mfs_only) {
    for (int d = 0; d < (b ? 2 : 1); ++d) {
      std::vector<std::uint8_t> boot(kSector, 0);
      boot[0] = 0x14, boot[1] = 0x92;
      // The numbers follow the rows of the partition map, counted from 1: row 4 is "Root 1" and
      // row 7 is "Root 2".
      const std::string root = m_.series == 1 ? "root=/dev/hda4" : "root=/dev/hda7";
      std::memcpy(&boot[4], root.data(), root.size());
      put_raw(d, 0, boot.data(), boot.size());
      struct Row {
        const char* name;
        const char* type;
        std::uint32_t start, count;
      };
      // The map's own row covers sectors 1 to 63, which is why the next partition begins at 64.
      std::vector<Row> rows{{"Apple", "Apple_partition_map", 1, 63}};
      if (d == 0) {
        const char* names[] = {"Bootstrap 1", "Kernel 1", "Root 1",     "Bootstrap 2",
                               "Kernel 2",    "Root 2",   "Linux swap", "/var"};
        const char* types[] = {"Image", "Image", "Ext2", "Image", "Image", "Ext2", "Swap", "Ext2"};
        std::uint32_t at = 64;
        for (int i = 0; i < 8; ++i)
          rows.push_back({names[i], types[i], at, kSystemSizes[i]}), at += kSystemSizes[i];
      }
      for (const auto& p : parts_)
        if (p.drive == d)
          rows.push_back(
              {(p.base == parts_[2 * d].base ? "MFS application region" : "MFS media region"),
               "MFS", p.start, p.count});
      for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::uint8_t> e(kSector, 0);
        e[0] = 'P', e[1] = 'M';
        // Every entry repeats the total number of rows, so the list must be complete before the
        // first one is written.
        put32(&e[4], static_cast<std::uint32_t>(rows.size()));
        put32(&e[8], rows[i].start);
        put32(&e[12], rows[i].count);
        // At most 31 characters go into a 32-byte field of a zeroed sector, so a zero byte always
        // ends the name.
        std::strncpy(reinterpret_cast<char*>(&e[16]), rows[i].name, 31);
        std::strncpy(reinterpret_cast<char*>(&e[48]), rows[i].type, 31);
        put_raw(d, i + 1, e.data(), e.size());
      }
    }
  }

  // The volume header, good in its copy.
  std::vector<std::uint8_t> h(kSector, 0);
  put32(&h[0x04], kMagic);
  // Devices are the map rows again: on drive A the map and eight system partitions come first,
  // which makes the MFS pair 10 and 11; on drive B only the map precedes it, giving 2 and 3.
  std::string list = "/dev/hda10 /dev/hda11";
  if (b) list += " /dev/hdb2 /dev/hdb3";
  std::memcpy(&h[0x24], list.data(), list.size());
  put32(&h[0xA4], total_);
  put32(&h[0xAC], kLogFirst);
  put32(&h[0xB0], kLogSectors);
  put32(&h[0xB4], kStamp);
  const Zone& z0 = zones_[0];
  const std::uint32_t zw[5] = {z0.map, z0.map_copy, z0.map_length, z0.size(), z0.unit};
  for (int k = 0; k < 5; ++k) put32(&h[0xC4 + 4 * k], zw[k]);
  std::uint32_t next = 0;
  // The next free fsid is taken from the inodes and not from next_fsid_, because the colliding
  // recording fsids lie above that counter.
  for (const auto& n : inodes_) next = std::max(next, n.fsid + 1);
  put32(&h[0xD8], next);
  put32(&h[0x08], structure_crc(h.data(), kHeaderBytes, 0x08));
  put(parts_[0].size - 1, h.data(), h.size());
  // The partition has spare sectors after its MFS part, so the copy goes into its true last sector
  // as well.
  if (parts_[0].count > parts_[0].size)
    put_raw(0, parts_[0].start + parts_[0].count - 1, h.data(), h.size());
  // Damage comes after the copies are written and the CRC is left as it was, so only the header in
  // sector 0 is bad.
  for (const auto& d : m_.damages)
    if (d.kind == "header-crc") put32(&h[0xC4], 0xFFFFFFF0u);
  put(0, h.data(), h.size());

  for (std::uint32_t i = 0; i < kLogSectors; ++i) {
    std::vector<std::uint8_t> l(kSector, 0);
    // Apart from stamp and CRC the log sectors are empty.
    put32(&l[0], kStamp - kLogSectors + 1 + i);
    put32(&l[4], structure_crc(l.data(), l.size(), 4));
    put(kLogFirst + i, l.data(), l.size());
  }
  for (std::size_t i = 0; i < zones_.size(); ++i) {
    const auto map = map_bytes_of(i);
    put(zones_[i].map, map.data(), map.size());
    put(zones_[i].map_copy, map.data(), map.size());
  }

  // Inodes, each twice; with the inode-loop damage every slot is taken and chained.
  const bool loop = std::any_of(m_.damages.begin(), m_.damages.end(),
                                [](const Damage& d) { return d.kind == "inode-loop"; });
  std::vector<std::uint8_t> two(2 * kSector);
  for (std::uint32_t slot = 0; slot < count_; ++slot) {
    std::vector<std::uint8_t> n;
    if (table_[slot] >= 0) {
      n = inode_bytes(inodes_[table_[slot]], slot);
      if (chained_[slot]) put32(&n[0x34], get32(&n[0x34]) | kChained);
    } else if (loop) {
      // Filler inodes have fsid 0 but a valid signature and CRC, so a search through the full
      // table meets no empty slot to stop at.
      n.assign(kSector, 0);
      put32(&n[0x10], slot);
      put32(&n[0x2C], kInodeSignature);
    } else {
      continue;
    }
    if (loop) put32(&n[0x34], get32(&n[0x34]) | kChained);
    // Must follow every change to the flags, or the stored CRC would not match the sector.
    put32(&n[0x30], structure_crc(n.data(), kSector, 0x30));
    std::copy(n.begin(), n.end(), two.begin());
    std::copy(n.begin(), n.end(), two.begin() + kSector);
    put(zones_[0].first + 2 * slot, two.data(), two.size());
  }
  for (const auto& n : inodes_)
    if (n.app_sectors) put(n.app_sector, n.data.data(), n.data.size());

  for (const auto& s : streams_) {
    std::size_t old = 0;
    const std::size_t old_chunks = s.old->size() / kChunk;
    for (std::size_t c = 0; c < s.chunk_sector.size(); ++c) {
      const std::uint8_t* p = nullptr;
      // Compares with `chunks`, not the claimed size, so a short-stream image still holds the
      // right data.
      if (c < s.chunks)
        p = &s.bytes[c * kChunk];
      else if (s.stale)
        p = &(*s.old)[(old++ % old_chunks) * kChunk];
      if (p) put(s.chunk_sector[c], p, kChunk);
    }
  }
  for (int d = 0; d < 2; ++d)
    if (fd_[d] >= 0 && ::close(fd_[d]) != 0) throw Error("cannot write the image");
}

void Writer::write(const std::string& out) {
  plan_streams();
  plan_inodes();
  layout();
  // Damage to a recording's streams lands on its last part.
  std::vector<int> last_stream;
  // One entry per listed recording, in numbering order, so recording N is at N - 1. Copies share
  // their streams, so damage to one copy shows in all of them.
  for (std::size_t i = 0; i < m_.recordings.size(); ++i)
    for (int c = 0; c < m_.recordings[i].copies; ++c)
      last_stream.push_back(spec_streams_[i].back());
  for (const auto& d : m_.damages) {
    if (d.kind == "run-past-end") streams_[last_stream[d.recording - 1]].past_end = true;
    if (d.kind == "short-stream") {
      Stream& s = streams_[last_stream[d.recording - 1]];
      // Makes the inode claim 7 chunks more than its runs hold.
      s.size_field = s.alloc_chunks + 7;
    }
  }
  write_drives(out);
  std::ofstream e(expect_path(out), std::ios::trunc);
  for (const auto& line : expect_) e << line << "\n";
  // Tells whoever reads the expected list that the first image is not enough by itself.
  if (!m_.second_drive.empty()) e << "needs-second-drive\n";
  if (!e.flush()) throw Error("cannot write " + expect_path(out));
  std::cout << "tydrive: " << listed_ << " recordings, " << streams_.size() << " streams, "
            << inodes_.size() << " inodes in " << count_ << " slots, " << total_
            << " MFS sectors\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool check = !args.empty() && args[0] == "--check";
  if (check) args.erase(args.begin());
  // Wrong usage exits with 2, a failure during the work with 1.
  if (args.size() != 2 || args[0].empty() || args[0][0] == '-') {
    std::cerr << kUsage;
    return 2;
  }
  try {
    // The manifest is read before the mode is looked at, so a bad one fails with --check too.
    const Manifest m = read_manifest(args[0]);
    if (check) return check_image(args[0], args[1]);
    Writer(m).write(args[1]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tydrive: " << e.what() << "\n";
    return 1;
  }
}
