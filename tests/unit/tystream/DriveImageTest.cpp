// The drive reader's pieces over hand-built bytes, and small MFS images built here: lookups by
// slot and chain, copies taken where CRCs fail, byte-swapped drives, and damage that must be
// passed over without a read outside the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>

#include "tystream/DriveImage.h"

namespace {

// Big-endian whatever the host. The vector grows with zeros to hold the four bytes, so writing at
// b.size() appends and writing further on leaves a zeroed gap.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  b[at] = v >> 24;
  b[at + 1] = v >> 16;
  b[at + 2] = v >> 8;
  b[at + 3] = v;
}
// Big-endian and growing like Put32; callers narrow their sizes to 16 bits first, so a structure
// of 65536 bytes or more would get a wrong length.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = v >> 8;
  b[at + 1] = v & 0xFF;
}
// Call this after every other write to the covered bytes, since a later change there breaks the
// seal. The field itself may hold anything beforehand, and b must already hold size bytes because
// the CRC is taken before Put32 could grow it.
void SealCrc(std::vector<uint8_t>& b, size_t size, size_t field) {
  Put32(b, field, MfsCrc(b.data(), size, field));
}

// ---- attributes, subobjects, objects and directories as bytes ----

std::vector<uint8_t> Attribute(MfsKind kind, uint8_t id, const std::vector<uint8_t>& values) {
  // The kind sits in the top two bits of the first byte, the id in the second, and the length in
  // the next two.
  std::vector<uint8_t> a = {static_cast<uint8_t>(static_cast<uint8_t>(kind) << 6), id, 0, 0};
  a.insert(a.end(), values.begin(), values.end());
  // The length counts the four header bytes but not the padding, so it is set before the resize.
  // Strings "A" and "Bb" make 5 bytes of values, a stored length of 9 and 12 bytes in all; a
  // reader has to round up to find the next attribute.
  Put16(a, 2, static_cast<uint16_t>(a.size()));
  a.resize((a.size() + 3) & ~size_t{3});
  return a;
}
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> v;
  // Writing at the current end makes each Put32 an append.
  for (const uint32_t w : words) Put32(v, v.size(), w);
  return v;
}
std::vector<uint8_t> Text(std::initializer_list<std::string> strings) {
  std::vector<uint8_t> v;
  for (const std::string& s : strings) {
    v.insert(v.end(), s.begin(), s.end());
    // Each string keeps its own terminator, which is what divides several strings held in one
    // attribute.
    v.push_back(0);
  }
  return v;
}
std::vector<uint8_t> Subobject(uint16_t type, uint16_t flags, uint32_t id,
                               const std::vector<std::vector<uint8_t>>& attributes) {
  // A 16-byte header: length at 0 and again at 2, type at 4, flags at 6, id at 12. A flags value
  // of 1 marks the primary subobject of its type, the one Main() is expected to give.
  std::vector<uint8_t> s(16, 0);
  Put16(s, 4, type);
  Put16(s, 6, flags);
  Put32(s, 12, id);
  for (const auto& a : attributes) s.insert(s.end(), a.begin(), a.end());
  // The lengths can be filled in only once the attributes are there. Those arrive padded to four
  // bytes, so the subobject needs no padding of its own.
  Put16(s, 0, static_cast<uint16_t>(s.size()));
  Put16(s, 2, static_cast<uint16_t>(s.size()));
  return s;
}
std::vector<uint8_t> Object(const std::vector<std::vector<uint8_t>>& subobjects) {
  std::vector<uint8_t> o(8, 0);
  for (const auto& s : subobjects) o.insert(o.end(), s.begin(), s.end());
  // The total is 32 bits at offset 4 and counts the 8-byte header. The first subobject therefore
  // starts at offset 8, which the damage cases further down rely on.
  Put32(o, 4, static_cast<uint32_t>(o.size()));
  return o;
}
std::vector<uint8_t> Directory(const std::vector<std::pair<uint32_t, std::string>>& entries,
                               uint16_t flags = 0) {
  // Four header bytes, the total length at 0 and the flags at 2, with the entries straight after.
  std::vector<uint8_t> d(4, 0);
  Put16(d, 2, flags);
  for (const auto& [fsid, name] : entries) {
    std::vector<uint8_t> e(6, 0);
    Put32(e, 0, fsid);
    e[5] = 1;
    e.insert(e.end(), name.begin(), name.end());
    e.push_back(0);
    // One byte holds the entry's length with its 6-byte head and the terminator but without
    // padding, so a name can have at most 248 characters. "LongerName" stores 17 and takes up 20
    // bytes.
    e[4] = static_cast<uint8_t>(e.size());
    e.resize((e.size() + 3) & ~size_t{3});
    d.insert(d.end(), e.begin(), e.end());
  }
  Put16(d, 0, static_cast<uint16_t>(d.size()));
  return d;
}

// ---- a small image of MFS partitions alone ----

constexpr uint32_t kSlots = 16;
// Sector 0 holds the volume header and sectors 1 and 2 the zone map and its copy. Each slot takes
// two sectors, an inode and its copy, so the inodes fill 16 to 47 and data starts at 48.
constexpr uint32_t kInodeSector = 16;
constexpr uint32_t kDataSector = kInodeSector + 2 * kSlots;

// What an inode should look like, before it has a place in the image. Type alone decides what
// Build writes: type 2 uses Runs and Size and ignores Inline, while any other type uses Inline and
// ignores the other two.
struct Inode {
  Inode(uint32_t fsid, uint8_t type, std::vector<uint8_t> data, std::vector<MfsRun> runs = {},
        uint32_t size = 0, bool chained = false, std::optional<uint32_t> slot = std::nullopt)
      : Fsid(fsid),
        Type(type),
        Inline(std::move(data)),
        Runs(std::move(runs)),
        Size(size),
        Chained(chained),
        Slot(slot) {}
  uint32_t Fsid;
  uint8_t Type;
  std::vector<uint8_t> Inline;  // data inside the inode, or:
  std::vector<MfsRun> Runs;
  uint32_t Size;  // a stream's chunks
  // Sets the chained flag even when no other inode had to pass over this one's slot; Build also
  // sets it where one did.
  bool Chained;
  std::optional<uint32_t> Slot;  // else its hash's
};

// Gathers data sectors and inodes, then lays them out in Build. Data comes before the Add of a
// stream's inode, because the runs need the sector it returns; the order of Add calls settles who
// gets a contested slot.
class Image {
 public:
  // The sectors before the data area are reserved as zeros here and filled in by Build, so numbers
  // given out by Data are already final.
  Image() : bytes_(kDataSector * MfsSectorSize, 0) {}

  void Add(Inode inode) { inodes_.push_back(std::move(inode)); }
  bool ChainAll = false;  // every inode chained: a lookup of a missing fsid comes round
  // Data sectors, at the end; gives the first sector.
  uint32_t Data(const std::vector<uint8_t>& bytes) {
    // The size is a whole number of sectors at this point, since the constructor and the padding
    // below keep it so; the division is exact.
    const uint32_t sector = static_cast<uint32_t>(bytes_.size() / MfsSectorSize);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    // Rounds up with zeros: 700 bytes take two sectors, 1024 bytes. Successive calls are therefore
    // adjacent on the drive with at most one partial sector of padding between them.
    bytes_.resize((bytes_.size() + MfsSectorSize - 1) / MfsSectorSize * MfsSectorSize);
    return sector;
  }

  std::vector<uint8_t> Build(bool swapped = false) {
    // Works on a copy, so building leaves the gathered data and inodes as they were.
    std::vector<uint8_t> out = bytes_;
    std::vector<uint8_t> header(MfsSectorSize, 0);
    Put32(header, 4, 0xABBAFEED);
    const char list[] = "/dev/hda10";
    std::memcpy(header.data() + 0x24, list, sizeof list);
    Put32(header, 0xA4, static_cast<uint32_t>(out.size() / MfsSectorSize));
    // Points at the zone map in sector 1 and its copy in sector 2, the places the map is copied to
    // below.
    Put32(header, 0xC4, 1);
    Put32(header, 0xC8, 2);
    Put32(header, 0xCC, 1);
    // The CRC covers the header's own size, not the whole sector it is stored in.
    SealCrc(header, MfsVolumeHeaderSize, 0x08);
    std::copy(header.begin(), header.end(), out.begin());

    std::vector<uint8_t> map(MfsSectorSize, 0);
    Put32(map, 0, 1);
    Put32(map, 4, 2);
    Put32(map, 8, 1);
    Put32(map, 8 * 4, 0);  // inodes
    Put32(map, 11 * 4, kInodeSector);
    // The last sector is inclusive: 16 + 32 - 1 = 47. First, last and size have to agree, or the
    // map is refused, as the zone map test checks.
    Put32(map, 12 * 4, kInodeSector + 2 * kSlots - 1);
    Put32(map, 13 * 4, 2 * kSlots);
    SealCrc(map, MfsSectorSize, 0x28);
    std::copy(map.begin(), map.end(), out.begin() + MfsSectorSize);
    std::copy(map.begin(), map.end(), out.begin() + 2 * MfsSectorSize);

    // Inodes of a slot of their own first; the others from their hash on, each slot passed on
    // the way chained.
    std::vector<int> table(kSlots, -1);
    // slots gives each inode's slot, while table goes the other way, from a slot to the inode's
    // index, with -1 for a free one.
    std::vector<uint32_t> slots(inodes_.size());
    std::vector<bool> chained(inodes_.size());
    for (size_t i = 0; i < inodes_.size(); ++i)
      if (inodes_[i].Slot) table[slots[i] = *inodes_[i].Slot] = static_cast<int>(i);
    for (size_t i = 0; i < inodes_.size(); ++i) {
      // Keeps a mark already set: an inode with a slot of its own may have been passed over by one
      // earlier in the list, before its own turn came.
      chained[i] = chained[i] || inodes_[i].Chained || ChainAll;
      if (inodes_[i].Slot) continue;
      uint32_t slot = MfsInodeSlot(inodes_[i].Fsid, kSlots);
      // Linear probing that wraps from slot 15 to 0. Each occupied slot on the way is marked
      // chained, since a lookup goes on past a foreign fsid only where the flag says so. The walk
      // ends at a free slot, so an image must hold no more than kSlots inodes.
      while (table[slot] != -1) {
        chained[table[slot]] = true;
        slot = (slot + 1) % kSlots;
      }
      table[slots[i] = slot] = static_cast<int>(i);
    }
    for (size_t i = 0; i < inodes_.size(); ++i) {
      const Inode& n = inodes_[i];
      const uint32_t slot = slots[i];
      std::vector<uint8_t> b(MfsInodeSize, 0);
      Put32(b, 0, n.Fsid);
      Put32(b, 4, 1);
      Put32(b, 0x10, slot);
      Put32(b, 0x14, n.Type == 2 ? 0x20000 : 512);
      // A stream's size is counted in chunks, any other inode's in bytes.
      Put32(b, 0x18, n.Type == 2 ? n.Size : static_cast<uint32_t>(n.Inline.size()));
      b[0x28] = n.Type;
      Put32(b, 0x2C, 0x91231EBC);
      uint32_t flags = chained[i] ? MfsChained : 0;
      if (n.Type != 2) {
        flags |= MfsInlineData;
        // The data starts at 0x3C, where a stream would have its run list, and has to fit in the
        // rest of the inode: 452 bytes, as the inode test shows.
        std::copy(n.Inline.begin(), n.Inline.end(), b.begin() + 0x3C);
      } else {
        Put32(b, 0x38, static_cast<uint32_t>(n.Runs.size()));
        for (size_t i = 0; i < n.Runs.size(); ++i) {
          // A run is eight bytes, first sector and then sector count, and the runs stay in the
          // order given, which is the order of the stream's bytes.
          Put32(b, 0x3C + 8 * i, n.Runs[i].Sector);
          Put32(b, 0x40 + 8 * i, n.Runs[i].Count);
        }
      }
      Put32(b, 0x34, flags);
      // Sealed last, once the flags and the runs or data are in, because the CRC covers them all.
      SealCrc(b, MfsInodeSize, 0x30);
      const size_t at = (kInodeSector + 2 * slot) * size_t{MfsSectorSize};
      std::copy(b.begin(), b.end(), out.begin() + at);
      // An identical copy in the next sector, for the reader to fall back on when the first fails
      // its CRC.
      std::copy(b.begin(), b.end(), out.begin() + at + MfsSectorSize);
    }
    // Swapping comes after the CRCs, which are taken over the unswapped bytes; a reader has to
    // swap back before it checks any of them.
    if (swapped) SwapWords(out.data(), out.size());
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<Inode> inodes_;
};

// A stream of `chunks` chunks, each opening with its number, the first a part header's.
std::vector<uint8_t> Stream(uint32_t chunks, uint8_t first = 0xF5) {
  std::vector<uint8_t> s(size_t{chunks} * ChunkSize);
  // The pattern shifts by 7 from one chunk to the next, so a chunk read from the wrong place shows
  // up in a comparison. Within a chunk it repeats every 256 bytes.
  for (uint32_t c = 0; c < chunks; ++c)
    for (uint32_t i = 0; i < ChunkSize; ++i)
      s[size_t{c} * ChunkSize + i] = static_cast<uint8_t>(c * 7 + i);
  // These four bytes overwrite the start of chunk 0. Another first byte makes the stream count as
  // encrypted, which the refusal test uses.
  const uint8_t head[] = {first, 0x46, 0x7A, 0xBD};
  std::copy(std::begin(head), std::end(head), s.begin());
  return s;
}

// The objects of one recording of `parts` streams (fsids 100...), its Recording at fsid 20,
// Program 21 and Station 22; the tree /Recording/NowShowing names the recordings given.
void AddShow(Image& image, uint32_t recordingFsid, const std::vector<uint32_t>& streams) {
  std::vector<std::vector<uint8_t>> parts;
  std::vector<uint8_t> refs;
  for (size_t i = 0; i < streams.size(); ++i) {
    // Part i gets subobject id 10 + i, clear of ids 1 and 2 used below, and its File attribute
    // holds the fsid of the stream.
    parts.push_back(Subobject(39, 0, 10 + static_cast<uint32_t>(i),
                              {Attribute(MfsKind::File, 18, Words({streams[i]}))}));
    // A reference is a pair, an object's fsid and a subobject id in it. Here the parts lie in the
    // recording's own object, and the references list them in playing order.
    Put32(refs, refs.size(), recordingFsid);
    Put32(refs, refs.size(), 10 + static_cast<uint32_t>(i));
  }
  // Subobject 1 is the primary one and leads to subobject 2 and the parts; subobject 2 leads on to
  // the program and the station. Day 12860 is 2005-03-18 and 72000 seconds into it is 20:00, the
  // time the listing test expects, and 1800 is the length in seconds.
  std::vector<std::vector<uint8_t>> subs = {
      Subobject(14, 1, 1,
                {Attribute(MfsKind::Reference, 17, Words({recordingFsid, 2})),
                 Attribute(MfsKind::Reference, 34, refs)}),
      Subobject(7, 0, 2,
                {Attribute(MfsKind::Reference, 16, Words({21, 1})),
                 Attribute(MfsKind::Reference, 17, Words({22, 1})),
                 Attribute(MfsKind::Integer, 18, Words({12860})),
                 Attribute(MfsKind::Integer, 19, Words({72000})),
                 Attribute(MfsKind::Integer, 20, Words({1800}))})};
  subs.insert(subs.end(), parts.begin(), parts.end());
  image.Add({recordingFsid, 8, Object(subs), {}});
}

// Adds six inodes, fsids 1 to 4, 21 and 22, with the root directory at fsid 1. The recordings are
// only named here; their own inodes come from AddShow, and leaving one out gives a name that leads
// nowhere.
void AddTree(Image& image, const std::vector<uint32_t>& recordings) {
  image.Add({1, 4, Directory({{2, "Recording"}}), {}});
  std::vector<std::pair<uint32_t, std::string>> shown;
  for (const uint32_t r : recordings) shown.emplace_back(r, "show" + std::to_string(r));
  image.Add({2, 4, Directory({{3, "LiveCache"}, {4, "NowShowing"}}), {}});
  image.Add({4, 4, Directory(shown), {}});
  image.Add({3, 4, Directory({}), {}});
  // Actors are stored family name first, so "Doe|John" is expected back as "John Doe". Day 12800
  // is 60 days before the showing, 2005-01-17.
  image.Add({21,
             8,
             Object({Subobject(3, 1, 1,
                               {Attribute(MfsKind::String, 17, Text({"Title"})),
                                Attribute(MfsKind::String, 29, Text({"Episode"})),
                                Attribute(MfsKind::String, 31, Text({"Doe|John", "Roe|Jane"})),
                                Attribute(MfsKind::Integer, 41, Words({204})),
                                Attribute(MfsKind::Integer, 49, Words({12800}))})}),
             {}});
  image.Add(
      {22, 8, Object({Subobject(5, 1, 1, {Attribute(MfsKind::String, 18, Text({"KQED"}))})}), {}});
}

// Gives each test a directory of its own, named by process id and test name, so that tests run
// side by side do not overwrite each other's images.
class DriveImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("drive_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "drive.img") {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before its path is handed out. A name used again replaces the earlier file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::vector<uint8_t> ReadAll(ChunkSource& source) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(ChunkSize);
    // Asks for whole chunks until one gives nothing. A short answer adds only the bytes it
    // reports, so the result's size is what the source really delivered.
    for (uint64_t n = 0;; ++n) {
      const uint32_t got = source.ReadPart(n, 0, chunk.data(), ChunkSize);
      if (got == 0) break;
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    return out;
  }

  std::filesystem::path dir_;
};

}  // namespace

TEST(MfsPieces, CrcIsTheReflectedCrcWithItsFieldStoodIn) {
  std::vector<uint8_t> bytes = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c'};
  EXPECT_EQ(MfsCrc(bytes.data(), bytes.size(), 4), 0x903C0480u);
  std::vector<uint8_t> counting(64);
  std::iota(counting.begin(), counting.end(), 0);
  EXPECT_EQ(MfsCrc(counting.data(), counting.size(), 8), 0x66450613u);
  // What the field holds does not count; every other byte does.
  SealCrc(counting, counting.size(), 8);
  EXPECT_TRUE(MfsCrcHolds(counting.data(), counting.size(), 8));
  // One changed bit outside the field, which covers bytes 8 to 11, is enough to fail the check.
  counting[20] ^= 1;
  EXPECT_FALSE(MfsCrcHolds(counting.data(), counting.size(), 8));
  // The field would need bytes 8 to 11 and only 10 are given, so the answer has to be false
  // without reading on.
  EXPECT_FALSE(MfsCrcHolds(counting.data(), 10, 8)) << "a field past the end holds nothing";
}

TEST(MfsPieces, SlotsHashModuloTwoToThe32) {
  EXPECT_EQ(MfsInodeSlot(1, 64), 0x106D9u % 64);
  const uint32_t big = 0x12345;
  EXPECT_EQ(MfsInodeSlot(big, 1024),
            static_cast<uint32_t>((uint64_t{big} * 0x106D9) & 0xFFFFFFFF) % 1024);
  // No slots at all gives slot 0 instead of a division by zero.
  EXPECT_EQ(MfsInodeSlot(7, 0), 0u);
}

TEST(MfsPieces, SwapsWordsAndReadsTextAndDates) {
  std::vector<uint8_t> b = {1, 2, 3, 4, 5};
  SwapWords(b.data(), b.size());
  EXPECT_EQ(b, (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  // Nine pairs and a lone last byte: i ^ 1 names the other byte of a pair, and byte 18 has no
  // partner, so it stays where it is.
  std::vector<uint8_t> longer(19), swapped(19);
  std::iota(longer.begin(), longer.end(), 0);
  for (size_t i = 0; i < 19; ++i) swapped[i] = static_cast<uint8_t>(i == 18 ? 18 : i ^ 1);
  SwapWords(longer.data(), longer.size());
  EXPECT_EQ(longer, swapped);
  EXPECT_EQ(MfsText("Caf\xc3\xa9"), "Caf\xc3\xa9");
  EXPECT_EQ(MfsText("Caf\xe9"), "Caf\xc3\xa9") << "not UTF-8: Latin-1";
  EXPECT_EQ(MfsDate(0), "1970-01-01");
  EXPECT_EQ(MfsDate(12860), "2005-03-18");
  EXPECT_EQ(MfsDate(11016), "2000-02-29");
  const auto names =
      ParseMfsPartitionList("/dev/hda10 /dev/hda11  /dev/hdb2 junk /dev/hdc3 /dev/hdb3");
  // Five of the six words look like devices, yet four are kept, and the double space adds no empty
  // entry. Index 2 is hdb2, with drive b counted as 1.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[2].Drive, 1u);
  EXPECT_EQ(names[2].Entry, 2u);
}

TEST(MfsPieces, VolumeHeaderIsToldByItsMagic) {
  std::vector<uint8_t> h(MfsVolumeHeaderSize, 0);
  Put32(h, 4, 0xABBAFEED);
  Put32(h, 0xA4, 123);
  Put32(h, 0xC4, 1121);
  SealCrc(h, MfsVolumeHeaderSize, 8);
  auto header = ParseMfsVolumeHeader(h.data(), h.size());
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->Crc);
  EXPECT_EQ(header->TotalSectors, 123u);
  EXPECT_EQ(header->FirstZone.Sector, 1121u);
  // A header that fails its CRC is still parsed, with Crc false, so that the caller can decide
  // what to do; a wrong magic is refused outright.
  h[0x30] ^= 1;
  EXPECT_FALSE(ParseMfsVolumeHeader(h.data(), h.size())->Crc);
  std::string why;
  // The extra bit turns the magic into 0xEBBAFEED, which is refused with a reason of its own.
  Put32(h, 4, 0xABBAFEED | 0x40000000);
  EXPECT_FALSE(ParseMfsVolumeHeader(h.data(), h.size(), &why));
  EXPECT_NE(why.find("64-bit"), std::string::npos);
  EXPECT_FALSE(ParseMfsVolumeHeader(h.data(), 100, &why)) << "cut short";
}

TEST(MfsPieces, ZoneMapBitmapsStayInsideTheMap) {
  std::vector<uint8_t> m(512, 0);
  Put32(m, 8 * 4, 2);
  Put32(m, 11 * 4, 100);
  Put32(m, 12 * 4, 199);
  Put32(m, 13 * 4, 100);
  Put32(m, 17 * 4, 1);
  // One level: its pointer, then a bitmap of 64 bits in 2 words.
  Put32(m, 76, 64);
  Put32(m, 88, 2);
  auto map = ParseMfsZoneMap(m.data(), m.size());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->Type, 2u);
  // 1000 words would be 4000 bytes in a map of 512. Each fault below is put right before the next
  // is tried, so that every refusal has a single cause.
  Put32(m, 88, 1000);  // words past the map's end
  std::string why;
  EXPECT_FALSE(ParseMfsZoneMap(m.data(), m.size(), &why));
  Put32(m, 88, 2);
  // Sectors 100 to 150 are 51, while the size still says 100.
  Put32(m, 12 * 4, 150);  // fewer sectors than its size
  EXPECT_FALSE(ParseMfsZoneMap(m.data(), m.size(), &why));
  Put32(m, 12 * 4, 199);
  // A count of levels this large cannot fit in the map, and has to be refused before it is used to
  // find the bitmaps.
  Put32(m, 17 * 4, 0xFFFFFFFF);
  EXPECT_FALSE(ParseMfsZoneMap(m.data(), m.size(), &why));
}

TEST(MfsPieces, InodesHoldRunsOrDataThatFit) {
  std::vector<uint8_t> b(MfsInodeSize, 0);
  Put32(b, 0, 42);
  Put32(b, 0x18, 3);
  b[0x28] = 2;
  Put32(b, 0x2C, 0x91231EBC);
  Put32(b, 0x34, MfsChained);
  Put32(b, 0x38, 2);
  Put32(b, 0x3C, 1000);
  Put32(b, 0x40, 256);
  Put32(b, 0x44, 50);
  Put32(b, 0x48, 512);
  auto inode = ParseMfsInode(b.data(), b.size());
  ASSERT_TRUE(inode);
  EXPECT_TRUE(inode->Chained());
  ASSERT_EQ(inode->Runs.size(), 2u);
  EXPECT_EQ(inode->Runs[1].Sector, 50u);
  // The space from 0x3C takes 56 runs of eight bytes, 448 of 452; a 57th would need 456.
  Put32(b, 0x38, 57);  // more runs than fit
  EXPECT_FALSE(ParseMfsInode(b.data(), b.size()));
  Put32(b, 0x34, MfsInlineData);
  Put32(b, 0x18, 453);  // more data inside than fits
  EXPECT_FALSE(ParseMfsInode(b.data(), b.size()));
  Put32(b, 0x18, 0);
  // With 0x18 zero the size comes from the word at 0x1C, the low half of a 64-bit value.
  Put32(b, 0x1C, 4);  // a size kept as a double word
  ASSERT_TRUE(ParseMfsInode(b.data(), b.size()));
  EXPECT_EQ(ParseMfsInode(b.data(), b.size())->Inline.size(), 4u);
  Put32(b, 0x2C, 0);
  EXPECT_FALSE(ParseMfsInode(b.data(), b.size())) << "no signature";
}

TEST(MfsPieces, DirectoriesWhoseLengthsLieKeepWhatHoldsUp) {
  const auto dir = Directory({{5, "Recording"}, {6, "x"}, {7, "LongerName"}}, 0x200);
  auto read = ParseMfsDirectory(dir.data(), dir.size());
  EXPECT_TRUE(read.Merge);
  ASSERT_EQ(read.Entries.size(), 3u);
  EXPECT_EQ(read.Entries[1].Name, "x");
  EXPECT_EQ(read.Entries[2].Fsid, 7u);
  EXPECT_TRUE(read.Notes.empty());

  auto longer = dir;
  // The directory is really 48 bytes long. The reader cuts the claimed 4000 to what it was given,
  // keeps the three entries and leaves one note.
  Put16(longer, 0, 4000);
  read = ParseMfsDirectory(longer.data(), longer.size());
  EXPECT_EQ(read.Entries.size(), 3u);
  EXPECT_EQ(read.Notes.size(), 1u);

  auto bad = dir;
  // Offset 8 is the length byte of the entry that starts at 4. With that length useless the start
  // of the next entry is unknown, so nothing after it can be kept either.
  bad[4 + 4] = 200;  // the first entry's length runs past the directory
  read = ParseMfsDirectory(bad.data(), bad.size());
  EXPECT_TRUE(read.Entries.empty());
  EXPECT_EQ(read.Notes.size(), 1u);
  EXPECT_TRUE(ParseMfsDirectory(dir.data(), 3).Entries.empty());
}

TEST(MfsPieces, ObjectsGiveEveryKindOfValue) {
  const auto object =
      Object({Subobject(3, 0, 5, {Attribute(MfsKind::String, 17, Text({"A", "Bb"}))}),
              Subobject(3, 1, 6,
                        {Attribute(MfsKind::Integer, 41, Words({204, 0xFFFFFFFF})),
                         Attribute(MfsKind::Reference, 16, Words({9, 1, 10, 2})),
                         Attribute(MfsKind::File, 18, Words({77})),
                         Attribute(MfsKind::String, 29, Text({"E"}))})});
  const MfsObject read = ParseMfsObject(object.data(), object.size());
  EXPECT_TRUE(read.Notes.empty());
  ASSERT_EQ(read.Subobjects.size(), 2u);
  // Both subobjects have type 3; the one with flag 1 is wanted although it comes second.
  EXPECT_EQ(read.Main(3)->Id, 6u) << "the primary one";
  EXPECT_EQ(read.WithId(5)->Find(17)->Strings, (std::vector<std::string>{"A", "Bb"}));
  const MfsSubobject& s = *read.WithId(6);
  EXPECT_EQ(s.Find(41)->Integers, (std::vector<int32_t>{204, -1}));
  EXPECT_EQ(s.Find(16)->References.size(), 2u);
  // Named beforehand because the commas inside braces would split the macro's arguments.
  const std::pair<uint32_t, uint32_t> second{10, 2};
  EXPECT_EQ(s.Find(16)->References[1], second);
  EXPECT_EQ(s.Find(18)->Integers, (std::vector<int32_t>{77}));
  EXPECT_EQ(s.Find(29)->Strings, (std::vector<std::string>{"E"}));
  EXPECT_EQ(s.Find(99), nullptr);
}

TEST(MfsPieces, ObjectsWhoseLengthsLieStopThere) {
  // Each subobject is 24 bytes, 16 of header and 8 of attribute, so they start at 8 and 32 in an
  // object of 56. The first attribute starts at 24 and its length is at 26, written below as 8 +
  // 16 + 2.
  const auto good = Object({Subobject(3, 1, 1, {Attribute(MfsKind::String, 17, Text({"A"}))}),
                            Subobject(4, 1, 2, {Attribute(MfsKind::String, 17, Text({"B"}))})});
  struct Case {
    const char* What;
    size_t At;  // the u16 changed
    uint16_t Value;
    size_t Subobjects;
  };
  const Case cases[] = {
      {"a total that lies is cut to the data", 6, 0xFFFF, 2},
      {"a subobject longer than the object", 8, 0x4000, 0},
      {"a subobject too short for its header", 8, 4, 0},
      // The subobject keeps what came before it; the next subobject is read.
      {"an attribute longer than its subobject", 8 + 16 + 2, 0x300, 2},
      {"an attribute shorter than its header", 8 + 16 + 2, 2, 2},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    Put16(bytes, c.At, c.Value);
    const MfsObject read = ParseMfsObject(bytes.data(), bytes.size());
    EXPECT_EQ(read.Subobjects.size(), c.Subobjects) << c.What;
    EXPECT_FALSE(read.Notes.empty()) << c.What;
    // Looked at only for the attribute cases, since a damaged subobject length leaves no first
    // subobject to index.
    if (c.At == 8 + 16 + 2) {
      EXPECT_TRUE(read.Subobjects[0].Attributes.empty()) << c.What;
    }
  }
  EXPECT_TRUE(ParseMfsObject(good.data(), 5).Subobjects.empty());
}

TEST_F(DriveImageTest, ListsAndReadsRecordingsInBothByteOrders) {
  for (const bool swapped : {false, true}) {
    Image image;
    // Two streams, the first in two runs out of sector order, the second with stale bytes
    // after its end in its allocation.
    const auto one = Stream(3), two = Stream(2);
    // The split falls one sector into the second chunk, so that chunk has to be put together from
    // both runs.
    constexpr uint32_t kSplit = ChunkSize + 512;
    // The tail is stored before the head, so the run list goes backwards on the drive and a reader
    // that sorted the runs would fail.
    const uint32_t tail = image.Data({one.begin() + kSplit, one.end()});
    const uint32_t head = image.Data({one.begin(), one.begin() + kSplit});
    const uint32_t second = image.Data(two);
    image.Data(std::vector<uint8_t>(ChunkSize, 0xEE));
    image.Add({100, 2, {}, {{head, kSplit / 512}, {tail, (3 * ChunkSize - kSplit) / 512}}, 3});
    // The run spans three chunks, two of the stream and the 0xEE one added just above, while the
    // size says 2: the size has to limit what is read.
    image.Add({101, 2, {}, {{second, 3 * ChunkSize / 512}}, 2});
    AddShow(image, 20, {100, 101});
    AddTree(image, {20});
    const std::string path = Write(image.Build(swapped));

    std::string why;
    const auto listing = ListDrive(path, {}, &why);
    ASSERT_TRUE(listing) << why;
    EXPECT_EQ(listing->Swapped, swapped);
    EXPECT_TRUE(listing->MfsOnly);
    ASSERT_EQ(listing->Recordings.size(), 1u);
    const DriveRecording& r = listing->Recordings[0];
    EXPECT_EQ(r.Showing.Title, "Title");
    EXPECT_EQ(r.Showing.EpisodeTitle, "Episode");
    EXPECT_EQ(r.Showing.Callsign, "KQED");
    EXPECT_EQ(r.Showing.Time, "2005-03-18T20:00:00Z");
    EXPECT_EQ(r.Showing.OriginalAirDate, "2005-01-17");
    EXPECT_EQ(r.Showing.EpisodeNumber, "204");
    EXPECT_EQ(r.Showing.Actors, (std::vector<std::string>{"John Doe", "Jane Roe"}));
    EXPECT_EQ(r.Seconds, 1800);
    EXPECT_EQ(r.Parts.size(), 2u);
    EXPECT_EQ(r.Bytes(), 5u * ChunkSize);
    EXPECT_FALSE(r.Encrypted());

    const auto source = OpenDriveRecording(path, {}, 1, &why);
    ASSERT_TRUE(source) << why;
    EXPECT_EQ(source->Bytes(), 5u * ChunkSize);
    std::vector<uint8_t> joined = one;
    joined.insert(joined.end(), two.begin(), two.end());
    EXPECT_EQ(ReadAll(*source), joined) << "swapped " << swapped;
    // A read that starts and ends inside a word, across the two runs.
    uint8_t piece[7];
    // Bytes 509 to 515 of the second chunk: three from the end of the first run and four from the
    // start of the next. The odd start also needs care when words are swapped.
    ASSERT_EQ(source->ReadPart(1, 509, piece, sizeof piece), sizeof piece);
    EXPECT_TRUE(std::equal(piece, piece + sizeof piece, one.begin() + ChunkSize + 509));
    // Recordings are numbered from 1, so with one listed 2 is already past the end.
    EXPECT_FALSE(OpenDriveRecording(path, {}, 2, &why));
  }
}

TEST_F(DriveImageTest, FindsInodesAlongTheirChainAndTakesCopies) {
  Image image;
  const auto s = Stream(1);
  const uint32_t at = image.Data(s);
  AddTree(image, {20});
  AddShow(image, 20, {100});
  // The stream's own slot holds another fsid: it lies further along the chain.
  image.Add({999, 1, {1, 2, 3}, {}, 0, true, MfsInodeSlot(100, kSlots)});
  // With 16 slots the hash comes down to fsid times 9 modulo 16, so 100 starts at slot 4, finds
  // 999 there and three more inodes in slots 5 to 7, and ends up in slot 8.
  image.Add({100, 2, {}, {{at, ChunkSize / 512}}, 1});
  auto bytes = image.Build();
  // The recording's inode fails its CRC: its copy in the next sector is read.
  const uint32_t recordingSlot = MfsInodeSlot(20, kSlots);
  bytes[(kInodeSector + 2 * recordingSlot) * 512 + 100] ^= 0xFF;
  std::string why;
  const auto source = OpenDriveRecording(Write(bytes), {}, 1, &why);
  ASSERT_TRUE(source) << why;
  EXPECT_EQ(ReadAll(*source), s);
}

TEST_F(DriveImageTest, DamageIsPassedOverWithALine) {
  struct Case {
    const char* What;
    std::function<void(Image&, uint32_t streamAt)> Build;
    size_t Listed;
    uint64_t Bytes;  // of the recording listed
  };
  const Case cases[] = {
      {"a chain of slots that comes round",
       [](Image& image, uint32_t) {
         // Every slot is taken and chained, none by the recording's fsid.
         AddTree(image, {20});
         // AddTree takes six slots and these ten the rest, so all 16 are full and no free slot
         // ends the search for fsid 20.
         for (uint32_t fsid = 5000; fsid < 5000 + kSlots - 6; ++fsid) image.Add({fsid, 1, {0}, {}});
         image.ChainAll = true;
       },
       0, 0},
      {"a run past the end of the drive",
       [](Image& image, uint32_t at) {
         AddTree(image, {20});
         AddShow(image, 20, {100});
         // The first run is good and holds one chunk; the second starts far beyond the image, so
         // one of the two chunks promised can be read.
         image.Add({100, 2, {}, {{at, ChunkSize / 512}, {0x7FFFFFF0, 256}}, 2});
       },
       1, ChunkSize},
      {"a stream shorter than its inode says",
       [](Image& image, uint32_t at) {
         AddTree(image, {20});
         AddShow(image, 20, {100});
         // The inode claims 40 chunks but its run covers one, so the runs have to limit the length
         // as well.
         image.Add({100, 2, {}, {{at, ChunkSize / 512}}, 40});
       },
       1, ChunkSize},
      {"a stream that is no stream",
       [](Image& image, uint32_t) {
         AddTree(image, {20});
         AddShow(image, 20, {100});
         // Fsid 100 exists but has type 8 with data inside instead of type 2, so the recording
         // stays listed with no bytes.
         image.Add({100, 8, {0, 0, 0, 0}, {}});
       },
       1, 0},
  };
  for (const Case& c : cases) {
    Image image;
    const uint32_t at = image.Data(Stream(1));
    c.Build(image, at);
    std::string why;
    const std::string path = Write(image.Build(), "damage.img");
    const auto listing = ListDrive(path, {}, &why);
    ASSERT_TRUE(listing) << c.What << ": " << why;
    ASSERT_EQ(listing->Recordings.size(), c.Listed) << c.What;
    // A note may belong to the whole listing or to one recording, so both are added up before the
    // check.
    size_t notes = listing->Notes.size();
    for (const DriveRecording& r : listing->Recordings) {
      notes += r.Notes.size();
      EXPECT_EQ(r.Bytes(), c.Bytes) << c.What;
    }
    EXPECT_GT(notes, 0u) << c.What;
    // Cases without bytes have nothing to open. For the rest the source has to give exactly what
    // the listing promised and carry notes of its own.
    if (c.Bytes) {
      const auto source = OpenDriveRecording(path, {}, 1, &why);
      ASSERT_TRUE(source) << c.What << ": " << why;
      EXPECT_EQ(ReadAll(*source).size(), c.Bytes) << c.What;
      EXPECT_FALSE(source->Facts().Notes.empty()) << c.What;
    }
  }
}

TEST_F(DriveImageTest, EncryptedAndForeignDrivesAreRefused) {
  Image image;
  const uint32_t at = image.Data(Stream(1, 0x12));
  AddTree(image, {20});
  AddShow(image, 20, {100});
  image.Add({100, 2, {}, {{at, ChunkSize / 512}}, 1});
  const std::string path = Write(image.Build());
  std::string why;
  const auto listing = ListDrive(path, {}, &why);
  ASSERT_TRUE(listing);
  // An encrypted recording is still listed and marked as such; only opening it fails.
  EXPECT_TRUE(listing->Recordings.at(0).Encrypted());
  EXPECT_FALSE(OpenDriveRecording(path, {}, 1, &why));
  // A search backwards from position 0 can match only at the start, so this checks how the message
  // begins.
  EXPECT_EQ(why.rfind("Recording 1 is encrypted on the unit: it cannot be converted", 0), 0u)
      << why;

  // One image is large enough but blank, the other is shorter than a single sector.
  for (const auto& foreign : {std::vector<uint8_t>(4096, 0), std::vector<uint8_t>(100, 0x14)}) {
    why.clear();
    EXPECT_FALSE(ListDrive(Write(foreign, "foreign.img"), {}, &why));
    EXPECT_NE(why.find("no recorder's drive"), std::string::npos) << why;
  }
  // A boot page with no partition map after it.
  std::vector<uint8_t> boot(4096, 0);
  // These two bytes are enough to pass as a recorder's drive, so the refusal comes a step later
  // and names the missing MFS partition instead.
  boot[0] = 0x14;
  boot[1] = 0x92;
  EXPECT_FALSE(ListDrive(Write(boot, "boot.img"), {}, &why));
  EXPECT_NE(why.find("MFS partition"), std::string::npos) << why;
}
