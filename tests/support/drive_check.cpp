// tydrive --check: reads an image back from its volume header on, by the drive's own rules and
// apart from the writer's bookkeeping, and compares what it finds with OUT.expect and the sources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "drive.hpp"

namespace tydrive {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One line of the expectations: the recording's number and its key=value pairs, with the quotes
// taken off. Values stay text, so run() turns what it reads from the drive into strings before
// comparing.
struct Expected {
  std::map<std::string, std::string> v;
  int number = 0;
};

// Each line is either the bare word needs-second-drive or "recording N" followed by pairs. Any
// other line throws, so that a changed format can't pass as an empty list. The order of the lines
// is kept, because run() matches them to NowShowing by position.
std::vector<Expected> read_expect(const std::string& path, bool& needs_b) {
  std::ifstream in(path);
  if (!in) throw Error("cannot read " + path);
  std::vector<Expected> out;
  std::string line;
  needs_b = false;
  while (std::getline(in, line)) {
    if (line == "needs-second-drive") {
      needs_b = true;
      continue;
    }
    if (line.rfind("recording ", 0) != 0) throw Error("odd line in " + path + ": " + line);
    Expected e;
    // 10 is the length of "recording ", so at stands on the number. The number's end is found as
    // the next space, and a line without pairs leaves at as npos and skips the loop.
    std::size_t at = 10;
    e.number = std::stoi(line.substr(at));
    at = line.find(' ', at);
    // Each turn starts with at on the space before a pair. In `recording 1 title="A B" parts=2`,
    // at goes from 11 to 12, the key is title, and the closing quote leaves at on the space before
    // parts. Quoting is what lets a value hold spaces; a quote inside a value has no escape here.
    while (at != std::string::npos && at < line.size()) {
      ++at;
      const std::size_t eq = line.find('=', at);
      if (eq == std::string::npos) throw Error("odd line in " + path + ": " + line);
      const std::string key = line.substr(at, eq - at);
      std::string value;
      if (eq + 1 < line.size() && line[eq + 1] == '"') {
        const std::size_t close = line.find('"', eq + 2);
        value = line.substr(eq + 2, close - eq - 2);
        at = close + 1;
      } else {
        at = line.find(' ', eq);
        value = line.substr(eq + 1, at == std::string::npos ? std::string::npos : at - eq - 1);
      }
      e.v[key] = value;
    }
    out.push_back(e);
  }
  return out;
}

// One partition's place in the MFS sector numbers. Sector s with base <= s < base + size lies at
// drive sector start + (s - base).
struct Part {
  int drive;
  std::uint64_t start;  // drive sector
  std::uint32_t base, size;
};

// One allocation zone. first, size and unit are in sectors; free has an entry per unit, true when
// the unit is free, whichever bitmap level said so.
struct Zone {
  std::uint32_t type, first, size, unit;
  std::vector<bool> free;
};

// One 512-byte inode sector, decoded on demand. size() counts bytes for directories and objects
// but chunks of kChunk bytes for streams, so callers must know the type before using it.
struct Inode {
  Bytes b;
  std::uint32_t fsid() const { return get32(&b[0]); }
  std::uint32_t refs() const { return get32(&b[4]); }
  std::uint32_t size() const { return get32(&b[0x18]); }
  std::uint8_t type() const { return b[0x28]; }
  std::uint32_t flags() const { return get32(&b[0x34]); }
  // The cap keeps the run accessors inside the sector: 56 runs of 8 bytes from 0x3C end at 60 +
  // 448 = 508 of 512.
  std::uint32_t runs() const { return std::min<std::uint32_t>(get32(&b[0x38]), 56); }
  std::uint32_t run_sector(std::uint32_t i) const { return get32(&b[0x3C + 8 * i]); }
  std::uint32_t run_count(std::uint32_t i) const { return get32(&b[0x40 + 8 * i]); }
};

// An attribute's payload without its 4-byte header. kind comes from the top two bits of the
// header's first byte and matches AttrKind.
struct Attr {
  std::uint8_t kind;
  Bytes values;
};
struct Sub {
  std::uint16_t type;
  bool primary;
  std::map<int, Attr> attrs;
  // Reads the payload as big-endian words, dropping a tail shorter than four bytes. A missing
  // attribute gives an empty vector, so callers test the size or use at(0), whose exception run()
  // turns into a problem for that recording.
  std::vector<std::uint32_t> words(int id) const {
    std::vector<std::uint32_t> w;
    auto it = attrs.find(id);
    if (it != attrs.end())
      for (std::size_t i = 0; i + 4 <= it->second.values.size(); i += 4)
        w.push_back(get32(&it->second.values[i]));
    return w;
  }
  // Stops at the first zero byte, or takes the whole payload if there is none. A missing attribute
  // and an empty text both read as "".
  std::string text(int id) const {
    auto it = attrs.find(id);
    if (it == attrs.end()) return "";
    const auto& v = it->second.values;
    return std::string(v.begin(), std::find(v.begin(), v.end(), 0));
  }
};
using Object = std::map<std::uint32_t, Sub>;

// Findings go two ways. problem() collects a mismatch and lets the check go on, while a thrown
// Error means the structures can't be followed further. Damage of the kinds a manifest can ask for
// goes into found_ instead, and becomes a failure only if it differs from what was asked.
class Checker {
 public:
  Checker(const Manifest& m, const std::string& image) : m_(m), image_(image) {}
  int run();

 private:
  void problem(const std::string& s) { errors_.push_back(s); }
  Bytes raw(int drive, std::uint64_t sector, std::uint32_t count);
  Bytes mfs(std::uint32_t sector, std::uint32_t count);
  // The sum is made in 64 bits, so a damaged 32-bit sector and count can't wrap round to a small
  // value and pass.
  bool within(std::uint64_t sector, std::uint64_t count) const { return sector + count <= total_; }
  void open_drives();
  void read_header();
  void read_zones(std::uint32_t map, std::uint32_t length);
  Inode inode(std::uint32_t slot);
  // The slot of an fsid's inode; -1 missing, -2 the chain runs round the whole table.
  long lookup(std::uint32_t fsid);
  Bytes data(const Inode& n, const std::string& what);
  std::vector<std::pair<std::uint32_t, std::string>> directory(const Bytes& d, bool& lies);
  Object object(const Bytes& d, bool& lies);
  const Sub* find(const Object& o, std::uint32_t id) const {
    auto it = o.find(id);
    return it == o.end() ? nullptr : &it->second;
  }
  std::uint32_t child(std::uint32_t dir, const std::string& name);
  // For inodes the check can't do without: both negative results of lookup() become an exception.
  // Code that must tell a missing inode from an endless chain calls lookup() itself.
  std::size_t slot_of(std::uint32_t fsid) {
    const long slot = lookup(fsid);
    if (slot < 0) throw Error("no inode for fsid " + std::to_string(fsid));
    return std::size_t(slot);
  }

  const Manifest& m_;
  std::string image_;
  int fd_[2] = {-1, -1};
  bool swapped_ = false, mfs_only_ = false;
  std::map<int, std::pair<std::uint64_t, std::uint32_t>> map_[2];  // entry -> start, count
  std::vector<Part> parts_;
  std::uint64_t total_ = 0;
  Bytes header_;
  std::vector<Zone> zones_;
  std::uint32_t count_ = 0;
  std::vector<Inode> inodes_;
  long chained_lookups_ = 0;
  std::vector<std::string> errors_;
  std::set<std::string> found_;
};

// Reads whole sectors at a drive's own sector numbers and undoes the byte swap, so the code above
// it sees one byte order. swapped_ must be settled before the first call. A short read throws
// rather than returning zeros that could pass for data.
Bytes Checker::raw(int drive, std::uint64_t sector, std::uint32_t count) {
  Bytes b(std::size_t(count) * kSector, 0);
  if (fd_[drive] < 0) throw Error("drive B is needed and not given");
  const ssize_t got = pread(fd_[drive], b.data(), b.size(), off_t(sector * kSector));
  if (got != ssize_t(b.size())) throw Error("a read past the end of a drive");
  if (swapped_) swap_words(b.data(), b.size());
  return b;
}

// Reads by MFS sector number, where the partitions follow one another as one space. A read that
// crosses a boundary is split: with parts of 1024 and 2048 sectors, 100 sectors from 1000 become
// 24 from the first part and 76 from the second, even when the two lie on different drives.
Bytes Checker::mfs(std::uint32_t sector, std::uint32_t count) {
  Bytes out;
  for (std::uint32_t s = sector; s < sector + count;) {
    const Part* p = nullptr;
    for (const auto& q : parts_)
      if (s >= q.base && s < q.base + q.size) p = &q;
    if (!p) throw Error("a read outside the MFS sectors: " + std::to_string(s));
    const std::uint32_t n = std::min(sector + count - s, p->base + p->size - s);
    const Bytes b = raw(p->drive, p->start + (s - p->base), n);
    out.insert(out.end(), b.begin(), b.end());
    s += n;
  }
  return out;
}

void Checker::open_drives() {
  const std::string paths[2] = {image_, m_.second_drive};
  for (int d = 0; d < 2; ++d) {
    if (paths[d].empty()) continue;
    fd_[d] = ::open(paths[d].c_str(), O_RDONLY);
    if (fd_[d] < 0) throw Error("cannot open " + paths[d]);
  }
  // Read with pread and not raw(), because these bytes are what decides swapped_.
  std::uint8_t first[8];
  if (pread(fd_[0], first, 8, 0) != 8) throw Error("the image is too short");
  if (first[0] == 0x14 && first[1] == 0x92) {
  } else if (first[0] == 0x92 && first[1] == 0x14) {
    swapped_ = true;
  } else {
    // No boot page in either byte order means the image starts with the volume header. Its magic,
    // AB BA FE ED at offset 4, then tells the order: swapped in pairs it begins BA AB.
    mfs_only_ = true;
    swapped_ = first[4] == 0xBA && first[5] == 0xAB;
  }
  if (swapped_ != m_.swapped) problem("byte order differs from the manifest's");
  if (mfs_only_ != m_.mfs_only) problem("mfs-only differs from the manifest's");
  if (mfs_only_) return;
  for (int d = 0; d < 2; ++d) {
    if (fd_[d] < 0) continue;
    if (raw(d, 0, 1)[0] != 0x14) problem("drive " + std::to_string(d) + " has no boot page");
    // The first map entry also carries the number of entries. Entry i lies in sector i, so the
    // loop reads sector 1 again as an entry in its own right.
    const Bytes e1 = raw(d, 1, 1);
    const std::uint32_t entries = get32(&e1[4]);
    if (e1[0] != 'P' || e1[1] != 'M' || entries > 63) throw Error("no partition map");
    for (std::uint32_t i = 1; i <= entries; ++i) {
      const Bytes e = raw(d, i, 1);
      if (e[0] != 'P' || e[1] != 'M') throw Error("a partition map entry is not one");
      const std::string type(reinterpret_cast<const char*>(&e[48]));
      // Keyed by entry number, since the volume header names partitions that way: /dev/hda10 is
      // entry 10 of drive 0.
      if (type == "MFS") map_[d][int(i)] = {get32(&e[8]), get32(&e[12])};
    }
  }
}

void Checker::read_header() {
  // The header lies at the start of the first MFS partition; its copy in that partition's last
  // sector (scanned for in an image of the partitions alone, whose sizes only the map gives).
  const std::uint64_t start = mfs_only_ ? 0 : map_[0].begin()->second.first;
  // A header counts as good only with both the magic and a matching CRC over its first
  // kHeaderBytes bytes, the CRC's own field being at offset 8.
  auto good = [](const Bytes& h) {
    return get32(&h[4]) == kMagic && get32(&h[8]) == structure_crc(h.data(), kHeaderBytes, 8);
  };
  Bytes h = raw(0, start, 1);
  std::vector<std::uint64_t> copies;
  if (mfs_only_) {
    struct stat st;
    fstat(fd_[0], &st);
    // A partition of whole multiples of 1024 sectors, starting at sector 0, can end only on sector
    // 1023, 2047, 3071 and so on, so no other sector needs a look.
    for (std::uint64_t s = 1023; (s + 1) * kSector <= std::uint64_t(st.st_size); s += 1024)
      copies.push_back(s);
  } else {
    // The size is rounded down to a multiple of 1024 first: a partition of 3000 sectors is used up
    // to 2048, and the copy lies at start + 2047.
    copies.push_back(start + map_[0].begin()->second.second / 1024 * 1024 - 1);
  }
  Bytes copy;
  // Stops with copy holding the first good candidate. If none is good, copy keeps the last one
  // read and the test below reports it.
  for (std::uint64_t s : copies)
    if (good(copy = raw(0, s, 1))) break;
  if (!good(copy)) problem("no good copy of the volume header");
  // A bad main header is a damage the manifest may ask for, so it is noted and the copy takes
  // over. The check ends only when neither can be used.
  if (!good(h)) {
    found_.insert("header-crc");
    h = copy;
  } else if (!std::equal(h.begin(), h.begin() + kHeaderBytes, copy.begin())) {
    problem("the volume header's copy differs");
  }
  if (!good(h)) throw Error("no volume header");
  header_ = h;

  // The partition list is text separated by spaces in a field of 128 bytes, ended by a zero byte
  // unless it fills the field.
  std::string list(reinterpret_cast<const char*>(&h[0x24]), 128);
  list.resize(list.find('\0') == std::string::npos ? 128 : list.find('\0'));
  std::stringstream ss(list);
  std::uint32_t base = 0;
  bool names_b = false;
  // Used as a flag per drive: 1 once that drive's image has been taken as one part, so that
  // further names on the same drive add nothing.
  std::uint64_t mfs_only_next[2] = {0, 0};
  for (std::string name; ss >> name;) {
    if (name.rfind("/dev/hd", 0) != 0 || name.size() < 9) throw Error("odd partition " + name);
    const int d = name[7] - 'a';
    if (d < 0 || d > 1) throw Error("odd partition " + name);
    names_b |= d == 1;
    if (fd_[d] < 0) throw Error("the volume header names " + name + ": drive B is needed");
    std::uint64_t pstart;
    std::uint32_t size;
    if (mfs_only_) {
      // The partitions alone hold nothing but whole multiples of 1024 sectors: the pair's split
      // follows from the zones, so a drive's partitions are taken as one.
      struct stat st;
      fstat(fd_[d], &st);
      if (mfs_only_next[d] > 0) continue;
      pstart = 0;
      size = std::uint32_t(st.st_size / kSector / 1024 * 1024);
      mfs_only_next[d] = 1;
    } else {
      const int entry = std::stoi(name.substr(8));
      auto it = map_[d].find(entry);
      if (it == map_[d].end()) throw Error(name + " is no MFS partition of the map");
      pstart = it->second.first;
      // Sectors past the last multiple of 1024 are not part of the MFS space. Counting them would
      // shift the base of each later partition.
      size = it->second.second / 1024 * 1024;
    }
    parts_.push_back({d, pstart, base, size});
    // The order of names in the list sets the sector numbers: each partition starts where the one
    // before it ended.
    base += size;
  }
  total_ = base;
  if (names_b != !m_.second_drive.empty()) problem("the partition list disagrees on drive B");
  if (get32(&h[0xA4]) != total_)
    problem("total sectors " + std::to_string(get32(&h[0xA4])) + ", partitions hold " +
            std::to_string(total_));
  // The log is read through mfs(), which works only now that parts_ is filled. Each log sector
  // carries its own CRC at offset 4.
  for (std::uint32_t i = 0; i < get32(&h[0xB0]); ++i) {
    const Bytes l = mfs(get32(&h[0xAC]) + i, 1);
    if (get32(&l[4]) != structure_crc(l.data(), kSector, 4)) problem("a log sector's CRC fails");
  }
}

// Follows the linked zone maps from the header's first one, checks each against its copy and its
// own counts, and appends the zones in chain order. inode() relies on that order to number slots.
// A map sector of 0 ends the chain.
void Checker::read_zones(std::uint32_t map, std::uint32_t length) {
  // The bound on n stops a chain that links back to an earlier map.
  for (int n = 0; map != 0; ++n) {
    if (n > 64 || length == 0 || length > 64 || !within(map, length))
      throw Error("a zone map lies outside the drive");
    const Bytes b = mfs(map, length);
    if (get32(&b[0x28]) != structure_crc(b.data(), b.size(), 0x28))
      problem("a zone map's CRC fails");
    if (get32(&b[0]) != map || get32(&b[8]) != length) problem("a zone map names another place");
    if (mfs(get32(&b[4]), length) != b) problem("a zone map's copy differs");
    Zone z{get32(&b[0x20]), get32(&b[0x2C]), get32(&b[0x34]), get32(&b[0x38]), {}};
    if (z.unit == 0 || z.size % z.unit || get32(&b[0x30]) != z.first + z.size - 1 ||
        !within(z.first, z.size))
      throw Error("a zone's bounds are odd");
    const std::uint32_t units = z.size / z.unit, levels = get32(&b[0x44]);
    z.free.assign(units, false);
    // The bitmaps start after a table of one word per level, which isn't checked here. Each has a
    // 16-byte header, with its bit count first, its free count at 4 and its word count at 12, and
    // then the bits.
    std::size_t at = 0x48 + 4 * levels;
    std::uint32_t free_units = 0;
    for (std::uint32_t k = 0; k < levels; ++k) {
      if (at + 16 > b.size()) throw Error("a zone map's bitmaps overrun it");
      const std::uint32_t bits = get32(&b[at]), words = get32(&b[at + 12]);
      // Level k has one bit per block of 2^k units. With 100 units, level 2 must have 100 >> 2 =
      // 25 bits in one word. Holding bits to this value also keeps the unit index below inside
      // z.free.
      if (bits != units >> k || words != (bits + 31) / 32 || at + 16 + 4 * words > b.size())
        throw Error("a zone map's bitmap is odd");
      std::uint32_t set = 0;
      for (std::uint32_t j = 0; j < bits; ++j) {
        // The highest bit of a byte comes first: bit 0 is 0x80 of byte 0 and bit 9 is 0x40 of byte
        // 1.
        if (!(b[at + 16 + j / 8] & (0x80 >> (j % 8)))) continue;
        ++set;
        // Spreads a block over its units: bit 3 of level 2 marks units 12 to 15. A unit already
        // marked belongs to a free block of another level too, which would count it twice.
        for (std::uint32_t u = j << k; u < (j + 1) << k; ++u) {
          if (z.free[u]) problem("a unit is free at two levels");
          z.free[u] = true;
          ++free_units;
        }
        // A free block whose buddy is free too belongs one level up.
        if (k + 1 < levels && (j ^ 1) < bits && (j >> 1) < (units >> (k + 1)) &&
            (b[at + 16 + (j ^ 1) / 8] & (0x80 >> ((j ^ 1) % 8))))
          problem("free buddies are not joined");
      }
      if (set != get32(&b[at + 4])) problem("a bitmap's free count is wrong");
      at += 16 + 4 * words;
    }
    // The map states its free space in sectors, while the bitmaps count units.
    if (free_units * z.unit != get32(&b[0x3C])) problem("a zone's free count is wrong");
    zones_.push_back(z);
    map = get32(&b[0x0C]);
    length = get32(&b[0x14]);
    if (map && (get32(&b[0x18]) == 0 || get32(&b[0x1C]) == 0)) problem("a next zone's size is 0");
  }
  // An inode and its copy take two sectors, so an inode zone has half as many slots as sectors.
  // The hash runs over the slots of all inode zones together.
  for (const auto& z : zones_)
    if (z.type == kInodeZone) count_ += z.size / 2;
  // A power of two shares no bit with the number below it: 64 & 63 is 0, but 96 & 95 is 64.
  if (count_ == 0 || (count_ & (count_ - 1))) throw Error("the inode count is no power of two");
}

// Slots are numbered straight through the inode zones in chain order. With inode zones of 128 and
// 256 sectors, slot 100 starts at sector 200 of the whole, which is sector 72 of the second zone.
// Mismatches are collected and the first copy is returned, so the table can still be filled.
Inode Checker::inode(std::uint32_t slot) {
  std::uint32_t at = 2 * slot;
  for (const auto& z : zones_) {
    if (z.type != kInodeZone) continue;
    if (at < z.size) {
      const Bytes two = mfs(z.first + at, 2);
      Inode n{Bytes(two.begin(), two.begin() + kSector)};
      const Inode copy{Bytes(two.begin() + kSector, two.end())};
      if (n.b != copy.b) problem("an inode's copy differs");
      // A slot with neither an fsid nor references was not in use and needs no valid CRC or
      // signature. One that keeps its fsid after its references fell to 0 is still checked.
      if (n.fsid() || n.refs()) {
        if (get32(&n.b[0x30]) != structure_crc(n.b.data(), kSector, 0x30))
          problem("an inode's CRC fails");
        if (get32(&n.b[0x2C]) != kInodeSignature || get32(&n.b[0x10]) != slot)
          problem("an inode's signature or slot is wrong");
      }
      return n;
    }
    at -= z.size;
  }
  throw Error("no such inode");
}

// Open addressing with linear probing: starts at the hashed slot and steps on, wrapping at the
// end, for as long as the slots passed carry kChained. Needs inodes_ filled for all count_ slots.
long Checker::lookup(std::uint32_t fsid) {
  std::uint32_t slot = inode_slot(fsid, count_);
  for (std::uint32_t probes = 0; probes < count_; ++probes, slot = (slot + 1) % count_) {
    const Inode& n = inodes_[slot];
    // An inode without references doesn't match even if its fsid does, but its kChained flag still
    // leads on to the next slot.
    if (n.fsid() == fsid && n.refs()) {
      chained_lookups_ += probes > 0;
      return slot;
    }
    if (!(n.flags() & kChained)) return -1;
  }
  return -2;
}

// Returns the content cut to size(), which is taken as bytes. Streams count chunks there, so run()
// hands in a changed copy of a stream's inode. what only names the content in error messages.
Bytes Checker::data(const Inode& n, const std::string& what) {
  if (n.flags() & kInlineData) {
    // Inline content starts at 0x3C, where the runs would be, and 60 + 452 = 512 is the end of the
    // sector. A longer size would read past it.
    if (n.size() > kInlineMax) throw Error(what + ": inline data too long");
    return Bytes(n.b.begin() + 0x3C, n.b.begin() + 0x3C + n.size());
  }
  Bytes out;
  for (std::uint32_t i = 0; i < n.runs() && out.size() < n.size(); ++i) {
    if (!within(n.run_sector(i), n.run_count(i))) throw Error(what + ": a run past the end");
    const Bytes b = mfs(n.run_sector(i), n.run_count(i));
    out.insert(out.end(), b.begin(), b.end());
  }
  if (out.size() < n.size()) throw Error(what + ": runs shorter than the size");
  // Runs are whole sectors, so what follows the content in the last one is dropped.
  out.resize(n.size());
  return out;
}

// The first two bytes give the directory's length, and entries follow from offset 4. A length
// beyond the data sets lies and is cut to what there is, so that the entries can still be read and
// the caller decides whether it is a damage or not.
std::vector<std::pair<std::uint32_t, std::string>> Checker::directory(const Bytes& d, bool& lies) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  if (d.size() < 4) throw Error("a directory is too short");
  std::size_t end = get16(&d[0]);
  lies = end > d.size();
  end = std::min(end, d.size());
  for (std::size_t at = 4; at + 6 < end;) {
    const std::size_t length = d[at + 4];
    // An entry is the fsid, its own length at 4, and the name from 6 up to a zero byte, padded to
    // a multiple of 4. "NowShowing" needs 6 + 10 + 1 = 17 bytes and so takes 20. The minimum of 8
    // also keeps the loop moving.
    if (length < 8 || length % 4 || at + length > end) throw Error("a directory entry is odd");
    const auto name_end = std::find(d.begin() + at + 6, d.begin() + at + length, 0);
    if (name_end == d.begin() + at + length) throw Error("a directory entry's name has no end");
    out.push_back({get32(&d[at]), std::string(d.begin() + at + 6, name_end)});
    at += length;
  }
  return out;
}

// Splits an object into subobjects keyed by their id, and each of these into attributes. As in
// directory(), a total length beyond the data is cut and reported through lies, while wrong inner
// lengths throw, because nothing after them could be located.
Object Checker::object(const Bytes& d, bool& lies) {
  Object o;
  if (d.size() < 8 || get32(&d[0]) != 0) throw Error("an object's header is odd");
  std::size_t end = get32(&d[4]);
  lies = end > d.size();
  end = std::min(end, d.size());
  for (std::size_t at = 8; at < end;) {
    if (at + 16 > end) throw Error("a subobject overruns its object");
    const std::size_t length = get16(&d[at]);
    // The length is stored twice and both must agree. Less than the 16-byte header would leave no
    // room for the type at 4, the primary mark at 6 and the id at 12.
    if (length < 16 || length != get16(&d[at + 2]) || at + length > end)
      throw Error("a subobject's length is odd");
    Sub s{std::uint16_t(get16(&d[at + 4])), get16(&d[at + 6]) != 0, {}};
    for (std::size_t a = at + 16; a < at + length;) {
      const std::size_t alen = get16(&d[a + 2]);
      if (alen < 4 || a + alen > at + length) throw Error("an attribute's length is odd");
      s.attrs[d[a + 1]] = {std::uint8_t(d[a] >> 6), Bytes(d.begin() + a + 4, d.begin() + a + alen)};
      // The stated length covers header and payload but not the padding. A text of four letters
      // with its zero byte has length 9 and the next attribute starts 12 bytes on.
      a += (alen + 3) / 4 * 4;
    }
    o[get32(&d[at + 12])] = s;
    at += length;
  }
  return o;
}

// Looks a name up in the directory with fsid dir and returns the entry's fsid. An overlong
// directory length isn't reported from here; run() notes that for NowShowing alone.
std::uint32_t Checker::child(std::uint32_t dir, const std::string& name) {
  const long slot = lookup(dir);
  if (slot < 0 || inodes_[slot].type() != kDirectory) throw Error("no directory " + name);
  bool lies;
  for (const auto& [fsid, n] : directory(data(inodes_[slot], name), lies))
    if (n == name) return fsid;
  throw Error("no entry " + name);
}

// The first guess can't be too late, as no year has more than 366 days, so the search only moves
// forward. Day 365 guesses 1970, and since 1971-01-01 is day 365 the year becomes 1971.
std::string format_day(std::int64_t days) {
  // Inverse of days_from_civil by search: the dates here lie between 1970 and 2100.
  int y = 1970 + int(days / 366);
  while (days_from_civil(y + 1, 1, 1) <= days) ++y;
  int m = 1;
  while (m < 12 && days_from_civil(y, m + 1, 1) <= days) ++m;
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, int(days - days_from_civil(y, m, 1) + 1));
  return b;
}

// The order matters: opening the drives settles the byte order, the header gives the partitions
// mfs() needs, the zones give the slot count, and lookups need the whole inode table. An Error
// outside the loop over recordings leaves this function and no summary is printed.
int Checker::run() {
  bool needs_b;
  const auto expected = read_expect(expect_path(image_), needs_b);
  if (needs_b != !m_.second_drive.empty()) problem("needs-second-drive disagrees");
  open_drives();
  read_header();
  read_zones(get32(&header_[0xC4]), get32(&header_[0xCC]));
  for (std::uint32_t s = 0; s < count_; ++s) inodes_.push_back(inode(s));

  // Every unit an inode's runs use is allocated; without damage, nothing else is.
  std::vector<std::vector<bool>> used;
  for (const auto& z : zones_) used.emplace_back(z.free.size(), false);
  std::uint32_t next_fsid = 0, inode_zone_slot = 0;
  // Inode zones have no runs pointing into them. Here a unit stands for one slot, numbered on from
  // zone to zone as in inode(), and is in use while its inode has references.
  for (std::size_t zi = 0; zi < zones_.size(); ++zi)
    if (zones_[zi].type == kInodeZone)
      for (std::uint32_t u = 0; u < zones_[zi].free.size(); ++u, ++inode_zone_slot)
        used[zi][u] = inodes_[inode_zone_slot].refs() != 0;
  for (const auto& n : inodes_) {
    if (!n.refs()) continue;
    next_fsid = std::max(next_fsid, n.fsid() + 1);
    if (n.flags() & kInlineData) continue;
    for (std::uint32_t i = 0; i < n.runs(); ++i) {
      bool placed = false;
      for (std::size_t zi = 0; zi < zones_.size(); ++zi) {
        const Zone& z = zones_[zi];
        // A run must lie wholly inside one zone. The sum is made in 64 bits so that a damaged
        // count can't wrap and seem to fit.
        if (z.type == kInodeZone || n.run_sector(i) < z.first ||
            std::uint64_t(n.run_sector(i)) + n.run_count(i) > std::uint64_t(z.first) + z.size)
          continue;
        for (std::uint32_t s = n.run_sector(i); s < n.run_sector(i) + n.run_count(i); s += z.unit)
          used[zi][(s - z.first) / z.unit] = true;
        placed = true;
      }
      // A run past the end of the drive isn't reported here, since it may be an asked-for damage.
      // The loop over recordings notes it as run-past-end.
      if (!placed && within(n.run_sector(i), n.run_count(i))) problem("a run lies in no data zone");
    }
  }
  for (std::size_t zi = 0; zi < zones_.size(); ++zi)
    for (std::size_t u = 0; u < used[zi].size(); ++u) {
      if (used[zi][u] && zones_[zi].free[u]) problem("a unit in use is marked free");
      // A damaged inode may no longer lead to units it was given, so leftover allocations count
      // only on an image without damages. A unit both used and free is wrong in either case.
      if (!used[zi][u] && !zones_[zi].free[u] && m_.damages.empty())
        problem("a unit nothing uses is allocated");
    }
  std::size_t outside = 0;  // directories and objects too long to lie inside their inodes
  for (const auto& n : inodes_)
    outside += n.refs() && n.type() != kStream && !(n.flags() & kInlineData);
  if (get32(&header_[0xD8]) < next_fsid) problem("next fsid is not past every fsid");

  // The walk starts at the directory with fsid 1 and goes down by name.
  const std::uint32_t recording = child(1, "Recording");
  const std::uint32_t shows = child(recording, "NowShowing");
  const std::uint32_t lives = child(recording, "LiveCache");
  bool lies;
  const auto entries = directory(data(inodes_[slot_of(shows)], "NowShowing"), lies);
  if (lies) found_.insert("dir-length");
  if (entries.size() != expected.size())
    problem("NowShowing lists " + std::to_string(entries.size()) + ", expected " +
            std::to_string(expected.size()));
  std::set<std::uint32_t> listed;
  std::map<std::string, Bytes> sources;
  std::map<std::uint32_t, bool> verified;  // stream fsid -> starts with a part header
  std::size_t parts_total = 0, out_of_order = 0, on_b = 0, stale = 0;
  // Entry i of NowShowing is held against line i of the expectations, so a wrong order shows up as
  // differing facts.
  for (std::size_t i = 0; i < entries.size() && i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const std::string n = std::to_string(i + 1);
    const std::string at = "recording " + n + ": ";
    listed.insert(entries[i].first);
    try {
      const long slot = lookup(entries[i].first);
      // Only an endless chain is a damage the manifest can ask for. Nothing more can be read of
      // this recording, so the loop goes on to the next.
      if (slot == -2) {
        found_.insert("inode-loop " + n);
        continue;
      }
      if (slot < 0) throw Error("its object is missing");
      const Object o = object(data(inodes_[slot], "object"), lies);
      if (lies) found_.insert("object-length " + n);
      const Sub* rec = find(o, 1);
      if (!rec || rec->type != kRecordingType || !rec->primary) throw Error("no Recording");
      // A reference is two words, an fsid and a subobject id. One to the recording's own object is
      // found in o. Any other object is loaded into holder, which must outlive the returned
      // pointer. The result is null when the object lacks that id.
      auto resolve = [&](const std::vector<std::uint32_t>& ref, Object& holder) -> const Sub* {
        if (ref.size() != 2) throw Error("a reference is odd");
        if (ref[0] == entries[i].first) return find(o, ref[1]);
        const long s = lookup(ref[0]);
        if (s < 0) throw Error("a referenced object is missing");
        bool l;
        holder = object(data(inodes_[s], "object"), l);
        return find(holder, ref[1]);
      };
      Object program_object, station_object, own;
      const Sub* showing = resolve(rec->words(17), own);
      if (!showing || showing->type != kShowing) throw Error("no Showing");
      const Sub* program = resolve(showing->words(16), program_object);
      const Sub* station = resolve(showing->words(17), station_object);
      if (!program || program->type != kProgram || !station || station->type != kStation)
        throw Error("no Program or Station");
      // The showing stores days since 1970 and seconds within the day: 12856 and 72000 give
      // 2005-03-14T20:00:00Z.
      const std::int64_t when =
          std::int64_t(showing->words(18).at(0)) * 86400 + showing->words(19).at(0);
      char recorded[64];
      const std::string day = format_day(when / 86400);
      std::snprintf(recorded, sizeof recorded, "%sT%02d:%02d:%02dZ", day.c_str(),
                    int(when % 86400 / 3600), int(when % 3600 / 60), int(when % 60));
      const auto aired = program->words(49);
      const std::map<std::string, std::string> facts{
          {"title", program->text(17)},
          {"episode", program->text(29)},
          {"channel", station->text(18)},
          {"recorded", recorded},
          {"aired", aired.empty() ? "" : format_day(aired[0])},
          {"seconds", std::to_string(showing->words(20).at(0))}};
      // A key missing from the expectations makes at() throw, which ends this recording's check
      // with a problem instead of skipping the fact.
      for (const auto& [key, value] : facts)
        if (e.v.at(key) != value)
          problem(at + key + " is '" + value + "', expected '" + e.v.at(key) + "'");

      // Each part is a reference of two words, so the number of parts is half the number of words.
      const auto refs = rec->words(34);
      if (std::to_string(refs.size() / 2) != e.v.at("parts")) problem(at + "parts differ");
      parts_total += refs.size() / 2;
      // Recordings with the same source share one reading of the file.
      auto src = sources.try_emplace(e.v.at("source"));
      if (src.second) src.first->second = read_whole(e.v.at("source"));
      const Bytes& source = src.first->second;
      if (std::to_string(source.size()) != e.v.at("bytes"))
        problem(at + "bytes differ from the source");
      std::size_t offset = 0;
      // Stays set for the rest of the recording. Later parts are still searched for damage, but
      // contents and the total are no longer compared, since offset would be wrong after a skipped
      // part.
      bool damaged = false;
      for (std::size_t k = 0; k + 1 < refs.size(); k += 2) {
        Object holder;
        const Sub* part = resolve({refs[k], refs[k + 1]}, holder);
        if (!part || part->type != kRecordingPart) throw Error("no RecordingPart");
        const auto file = part->words(18);
        if (file.size() != 1 || part->attrs.at(18).kind != kFileRef) throw Error("no part File");
        const long s = lookup(file[0]);
        if (s < 0) throw Error("a part's stream is missing");
        const Inode& st = inodes_[s];
        if (st.type() != kStream || get32(&st.b[0x14]) != kChunk) throw Error("no tyStream");
        std::uint64_t held = 0;
        for (std::uint32_t r = 0; r < st.runs(); ++r) {
          held += st.run_count(r);
          if (!within(st.run_sector(r), st.run_count(r))) {
            found_.insert("run-past-end " + n);
            damaged = true;
          }
        }
        // The size must fit both the runs and the allocated chunk count at 0x20. A stream of 3
        // chunks needs 3 * 256 = 768 sectors. The later read of the allocated tail relies on the
        // second condition.
        if (std::uint64_t(st.size()) * kChunkSectors > held || st.size() > get32(&st.b[0x20])) {
          found_.insert("short-stream " + n);
          damaged = true;
        }
        if (damaged) continue;
        const std::uint64_t bytes = std::uint64_t(st.size()) * kChunk;
        // A stream reached again, as from a copy of a recording, is not read a second time. The
        // remembered header result still serves the clear or scrambled test below.
        auto v = verified.find(file[0]);
        if (v == verified.end()) {
          // A copy of the inode with its size turned from chunks into the bytes data() expects: 3
          // chunks become 393216.
          Inode whole = st;
          put32(&whole.b[0x18], static_cast<std::uint32_t>(bytes));
          const Bytes b = data(whole, "stream");
          const bool header = get32(b.data()) == kPartHeader;
          // What shows the stream's layout: runs out of sector order, on drive B, old bytes
          // after its end.
          for (std::uint32_t r = 1; r < st.runs(); ++r)
            if (st.run_sector(r) < st.run_sector(r - 1)) {
              ++out_of_order;
              break;
            }
          for (const auto& p : parts_)
            if (p.drive == 1 && st.runs() && st.run_sector(0) >= p.base) {
              ++on_b;
              break;
            }
          // The same, with the allocated chunks as the size, so that all reaches past b to the end
          // of the allocation. A nonzero byte there counts the stream as stale.
          Inode alloc = st;
          put32(&alloc.b[0x18], get32(&st.b[0x20]) * kChunk);
          const Bytes all = data(alloc, "stream");
          if (std::any_of(all.begin() + b.size(), all.end(), [](std::uint8_t c) { return c != 0; }))
            ++stale;
          if (header && (offset + b.size() > source.size() ||
                         !std::equal(b.begin(), b.end(), source.begin() + offset)))
            problem(at + "part " + std::to_string(k / 2 + 1) + " differs from the source");
          v = verified.emplace(file[0], header).first;
        }
        // A part header at the start means clear content, which has been compared with the source.
        // An encrypted recording must lack it, and its bytes are not compared. Equality here is
        // the failure: header present and encrypted, or neither.
        if (v->second == (e.v.at("encrypted") == "1"))
          problem(at + "part " + std::to_string(k / 2 + 1) +
                  (v->second ? " is clear" : " is scrambled"));
        // Moves on for streams already verified too, because the next part's place in the source
        // depends on it.
        offset += bytes;
      }
      if (!damaged && offset != source.size())
        problem(at + "its parts do not add up to the source");
    } catch (const std::exception& x) {
      // Ends the check of this recording alone. The message gets its number, and the loop goes on
      // with the next.
      problem(at + x.what());
    }
  }
  // Live buffers are checked only for their number, for having an inode, and for not being listed
  // in NowShowing as well.
  const auto live = directory(data(inodes_[slot_of(lives)], "LiveCache"), lies);
  if (live.size() != m_.lives.size()) problem("LiveCache holds another count");
  for (const auto& [fsid, name] : live)
    if (listed.count(fsid) || lookup(fsid) < 0) problem("a live buffer is listed or missing");

  // Spelled as found_ spells them: "short-stream 2" for a damage to recording 2, "header-crc" for
  // one that names no recording. Comparing the sets both ways catches damage that wasn't asked for
  // and damage that never showed.
  std::set<std::string> want;
  for (const auto& d : m_.damages)
    want.insert(d.recording ? d.kind + " " + std::to_string(d.recording) : d.kind);
  for (const auto& f : found_)
    if (!want.count(f)) problem("damage found that the manifest does not ask for: " + f);
  for (const auto& w : want)
    if (!found_.count(w)) problem("damage not found: " + w);
  for (const auto& e : errors_) std::cerr << "tydrive --check: " << e << "\n";
  // The summary is printed even when there are problems. They go to the error stream, so the two
  // can be read apart.
  std::cout << "checked " << entries.size() << " recordings, " << parts_total << " parts, "
            << verified.size() << " streams, " << live.size()
            << " live, chained=" << chained_lookups_ << " inodes=" << count_
            << " zones=" << zones_.size() << " out_of_order=" << out_of_order << " on_b=" << on_b
            << " stale=" << stale << " outside=" << outside << " swapped=" << swapped_
            << " mfs_only=" << mfs_only_ << " damage=";
  // The address test picks out the first element, so that commas stand only between names.
  for (const auto& f : found_) std::cout << (&f == &*found_.begin() ? "" : ",") << f;
  std::cout << "\n";
  return errors_.empty() ? 0 : 1;
}

}  // namespace

// Returns 0 when nothing was wrong and 1 when problems were collected. An image that can't be
// followed at all leaves as an exception, which the caller must handle.
int check_image(const std::string& manifest, const std::string& image) {
  const Manifest m = read_manifest(manifest);
  return Checker(m, image).run();
}

}  // namespace tydrive
