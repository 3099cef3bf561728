#include "tystream/ChunkSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/Files.h"

namespace {

constexpr uint64_t kUnbounded = UINT64_MAX;

// A run of the recording's chunks that lies in one piece of a file: `Size` bytes from `Offset`,
// the first of them chunk `FirstChunk` of the recording.
struct Extent {
  uint64_t FirstChunk = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
};

// A recording read in place from a file: all of it (plain), its front (.ty+) or the members of an
// archive one after the other (.tmf).
class FileChunkSource : public ChunkSource {
 public:
  FileChunkSource(THandle file, uint64_t bytes, std::vector<Extent> extents, ChunkSourceFacts facts)
      : file_(file), bytes_(bytes), extents_(std::move(extents)) {
    facts_ = std::move(facts);
  }
  ~FileChunkSource() override { FileClose(file_); }
  FileChunkSource(const FileChunkSource&) = delete;
  FileChunkSource& operator=(const FileChunkSource&) = delete;

  uint64_t Bytes() const override { return bytes_; }

  uint32_t ReadPart(uint64_t n, uint32_t offset, uint8_t* to, uint32_t count,
                    bool* failed) override {
    if (failed) *failed = false;
    const Place place = Locate(n);
    if (offset >= place.Length) return 0;
    return Read(place.Offset + offset, to, std::min(count, place.Length - offset), failed);
  }

  void ExpectRandomReads(bool random) override { FileExpectRandomReads(file_, random); }
  void Prefetch(uint64_t n, uint32_t count) override {
    const Place place = Locate(n);
    if (place.Length > 0) FilePrefetch(file_, place.Offset, std::min(count, place.Length));
  }

 private:
  struct Place {
    uint64_t Offset = 0;
    uint32_t Length = 0;  // 0: no such chunk
  };

  Place Locate(uint64_t n) const {
    auto e = std::upper_bound(extents_.begin(), extents_.end(), n,
                              [](uint64_t k, const Extent& x) { return k < x.FirstChunk; });
    if (e == extents_.begin()) return {};
    --e;
    const uint64_t k = n - e->FirstChunk;
    if (k >= e->Size / ChunkSize + (e->Size % ChunkSize != 0)) return {};
    return {e->Offset + k * ChunkSize,
            static_cast<uint32_t>(std::min<uint64_t>(ChunkSize, e->Size - k * ChunkSize))};
  }

  // Reads in order need no seek; the position is kept to tell.
  uint32_t Read(uint64_t at, void* to, uint32_t count, bool* failed) {
    if (at != position_ && !FileSeek(file_, at)) {
      position_ = kUnbounded;
      return 0;
    }
    const uint32_t got = FileRead(file_, to, count, failed);
    position_ = at + got;
    return got;
  }

  THandle file_;
  uint64_t bytes_;
  std::vector<Extent> extents_;
  uint64_t position_ = kUnbounded;  // unknown until the first read
};

// A recording read once, in order, from a pipe or a device. The first SniffChunks chunks are kept
// so that the layout can be told from them before the conversion starts from chunk 0, and the
// latest chunk, so that parts of it can be read after it.
class PipeChunkSource : public ChunkSource {
 public:
  explicit PipeChunkSource(THandle file) : file_(file), latest_(ChunkSize) {
    kept_.reserve(uint64_t{SniffChunks} * ChunkSize);
  }
  ~PipeChunkSource() override { FileClose(file_); }
  PipeChunkSource(const PipeChunkSource&) = delete;
  PipeChunkSource& operator=(const PipeChunkSource&) = delete;

  uint64_t Bytes() const override { return ended_ ? read_ : kUnbounded; }
  bool BytesKnown() const override { return ended_; }
  bool Seekable() const override { return false; }

  uint32_t ReadPart(uint64_t n, uint32_t offset, uint8_t* to, uint32_t count,
                    bool* failed) override {
    if (failed) *failed = false;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!Reach(n, data, length, failed)) return 0;
    if (offset >= length) return 0;
    count = std::min(count, length - offset);
    std::memcpy(to, data + offset, count);
    return count;
  }

 private:
  // Where chunk n is held, reading the pipe on to it. False past the end, on a failed read and
  // for a chunk that has gone by.
  bool Reach(uint64_t n, const uint8_t*& data, uint32_t& length, bool* failed) {
    while (next_ <= n && !ended_) {
      uint8_t* slot = latest_.data();
      if (next_ < SniffChunks) {
        kept_.resize(next_ * ChunkSize + ChunkSize);
        slot = kept_.data() + next_ * ChunkSize;
      }
      bool broken = false;
      latestLength_ = FileRead(file_, slot, ChunkSize, &broken);
      if (next_ < SniffChunks) kept_.resize(next_ * ChunkSize + latestLength_);
      read_ += latestLength_;
      if (broken) {
        // What follows a failed read cannot be placed: the pipe ends here.
        ended_ = true;
        if (failed) *failed = true;
        return false;
      }
      if (latestLength_ < ChunkSize) ended_ = true;
      if (latestLength_ > 0) ++next_;
    }
    if (n >= next_) return false;
    if (n < SniffChunks) {
      data = kept_.data() + n * ChunkSize;
      length = static_cast<uint32_t>(std::min<uint64_t>(ChunkSize, kept_.size() - n * ChunkSize));
      return true;
    }
    if (n + 1 == next_) {
      data = latest_.data();
      length = latestLength_;
      return true;
    }
    SetLastFileError(ESPIPE);
    if (failed) *failed = true;
    return false;
  }

  THandle file_;
  std::vector<uint8_t> kept_;    // the first chunks, back to back
  std::vector<uint8_t> latest_;  // the latest chunk past them
  uint32_t latestLength_ = 0;
  uint64_t next_ = 0;  // the chunk the pipe delivers next
  uint64_t read_ = 0;
  bool ended_ = false;
};

// Reads `count` bytes at `at`; false unless all of them are there.
bool ReadAt(THandle file, uint64_t at, void* to, uint32_t count) {
  return FileSeek(file, at) && FileRead(file, to, count) == count;
}

bool AllHashes(const uint8_t* p, size_t count) {
  return std::all_of(p, p + count, [](uint8_t b) { return b == '#'; });
}

// Reads the showing's XML into `facts`, noting what cannot be read. `cut`: the file ends inside
// the delimiter after the XML, whose '#' are dropped.
void TakeShowing(THandle file, uint64_t at, uint64_t size, ChunkSourceFacts& facts,
                 bool cut = false) {
  if (size > ShowingXmlLimit) {
    facts.Notes.push_back("The showing's description (" + std::to_string(size) +
                          " bytes) is too large to read.");
    return;
  }
  facts.ShowingXml.resize(size);
  if (!ReadAt(file, at, facts.ShowingXml.data(), static_cast<uint32_t>(size))) {
    facts.ShowingXml.clear();
    facts.Notes.push_back("The showing's description could not be read: " + LastFileErrorText());
    return;
  }
  std::string& xml = facts.ShowingXml;
  for (size_t dropped = 0; cut && !xml.empty() && dropped < TyPlusDelimiterSize + 2; ++dropped) {
    if (xml.back() != '#' && xml.back() != '\n' && xml.back() != '\r') break;
    xml.pop_back();
  }
  std::string problem;
  facts.Showing = ParseShowing(xml, &problem);
  if (!facts.Showing)
    facts.Notes.push_back("The showing's description could not be read: " + problem + ".");
}

// ---- .ty+ ----------------------------------------------------------------------------------

// How far back from the end the delimiter that opens the showing's XML is looked for: as far as
// the largest XML that is read when the closing delimiter is there, a few chunks when it is not.
constexpr uint64_t kClosedReach = ShowingXmlLimit / ChunkSize + 1;
constexpr uint64_t kCutReach = 8;

// The chunk boundary nearest before `last` (at most `reach` boundaries back) at which 512 '#'
// lie; none when there is none.
std::optional<uint64_t> OpeningDelimiter(THandle file, uint64_t last, uint64_t reach) {
  uint8_t block[TyPlusDelimiterSize];
  uint64_t at = last / ChunkSize * ChunkSize;
  for (uint64_t i = 0; i < reach; ++i, at -= ChunkSize) {
    if (ReadAt(file, at, block, sizeof block) && AllHashes(block, sizeof block)) return at;
    if (at == 0) break;
  }
  return std::nullopt;
}

// A .ty+ file: the chunks end at a chunk boundary where 512 '#' open the XML, and 512 more close
// it at the end of the file (a line end after them is allowed). A file whose closing delimiter is
// cut off still is one when the opening one lies in its last chunks.
std::optional<uint64_t> TyPlusChunksEnd(THandle file, uint64_t size, ChunkSourceFacts& facts) {
  constexpr uint32_t D = TyPlusDelimiterSize;
  if (size < D) return std::nullopt;
  uint8_t tail[D + 2];
  const uint32_t tailSize = static_cast<uint32_t>(std::min<uint64_t>(size, sizeof tail));
  if (!ReadAt(file, size - tailSize, tail, tailSize)) return std::nullopt;
  uint32_t end = tailSize;
  while (end > D && (tail[end - 1] == '\n' || tail[end - 1] == '\r')) --end;
  const bool closed = AllHashes(tail + end - D, D);

  if (closed) {
    const uint64_t xmlEnd = size - (tailSize - end) - D;
    if (xmlEnd < D) return std::nullopt;
    const auto open = OpeningDelimiter(file, xmlEnd - D, kClosedReach);
    if (!open) {
      facts.Notes.push_back(
          "The file ends in a showing's description whose start could not be found; it is read "
          "as a plain recording.");
      return std::nullopt;
    }
    facts.Container = "ty+";
    TakeShowing(file, *open + D, xmlEnd - *open - D, facts);
    return open;
  }
  const auto open = OpeningDelimiter(file, size - D, kCutReach);
  if (!open) return std::nullopt;
  facts.Container = "ty+";
  facts.Notes.push_back("The showing's description is cut short: the file ends inside it.");
  TakeShowing(file, *open + D, size - *open - D, facts, true);
  return open;
}

// ---- .tmf: a POSIX tar archive ---------------------------------------------------------------

constexpr uint32_t kBlock = 512;
// Longer names and extended headers are no part's: they are skipped unread.
constexpr uint64_t kLongNameLimit = 64 * 1024;
constexpr uint64_t kMaxHeaders = 1 << 20;
// Sizes beyond this are no archive's and keep every sum far from overflow.
constexpr uint64_t kMaxMemberSize = uint64_t{1} << 56;

// An octal field: spaces, digits, then NULs or spaces to its end.
std::optional<uint64_t> Octal(const uint8_t* field, size_t width) {
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    if (value > kMaxMemberSize) return std::nullopt;
    value = value * 8 + (field[i] - '0');
  }
  for (; i < width; ++i)
    if (field[i] != 0 && field[i] != ' ') return std::nullopt;
  if (digits == 0) return std::nullopt;
  return value;
}

// A size field: octal, or base-256 when its top bit is set (GNU tar, for sizes of 8 GiB on).
std::optional<uint64_t> SizeField(const uint8_t* field) {
  constexpr size_t kWidth = 12;
  if (!(field[0] & 0x80)) {
    const auto value = Octal(field, kWidth);
    if (!value || *value > kMaxMemberSize) return std::nullopt;
    return value;
  }
  if (field[0] != 0x80) return std::nullopt;  // negative, or more bits than any file has
  uint64_t value = 0;
  for (size_t i = 1; i < kWidth; ++i) {
    if (value > (kMaxMemberSize >> 8)) return std::nullopt;
    value = value << 8 | field[i];
  }
  return value;
}

bool ChecksumHolds(const uint8_t* h) {
  const auto stored = Octal(h + 148, 8);
  if (!stored) return false;
  uint64_t sum = 0;
  int64_t signedSum = 0;
  for (uint32_t i = 0; i < kBlock; ++i) {
    const uint8_t b = (i >= 148 && i < 156) ? ' ' : h[i];
    sum += b;
    signedSum += static_cast<int8_t>(b);
  }
  // Some old writers summed signed bytes.
  return *stored == sum || static_cast<int64_t>(*stored) == signedSum;
}

std::string Field(const uint8_t* p, size_t width) {
  return std::string(reinterpret_cast<const char*>(p), std::find(p, p + width, uint8_t{0}) - p);
}

std::string BaseName(const std::string& name) {
  std::string s = name;
  while (!s.empty() && s.back() == '/') s.pop_back();
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string PartName(int64_t number) {
  return std::string("part") + (number < 10 ? "0" : "") + std::to_string(number) + ".ty";
}

// The number of a part's name, "part07.ty" -> 7.
std::optional<uint32_t> PartNumber(const std::string& name) {
  const std::string s = Lower(name);
  if (s.size() < 8 || s.size() > 14 || s.compare(0, 4, "part") != 0 ||
      s.compare(s.size() - 3, 3, ".ty") != 0)
    return std::nullopt;
  uint32_t number = 0;
  for (size_t i = 4; i < s.size() - 3; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  return number;
}

// The "path" and "size" records of a pax extended header ("LEN key=value\n" each).
// No size given by an extended header.
constexpr uint64_t kNoSize = UINT64_MAX;

void PaxRecords(const std::string& data, std::string& path, uint64_t& size) {
  size_t at = 0;
  while (at < data.size()) {
    size_t i = at, length = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9' && length < data.size())
      length = length * 10 + static_cast<size_t>(data[i++] - '0');
    if (i >= data.size() || data[i] != ' ' || length <= i - at || length > data.size() - at) return;
    const std::string record = data.substr(i + 1, at + length - i - 1);
    at += length;
    if (record.empty() || record.back() != '\n') return;
    const size_t eq = record.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = record.substr(0, eq);
    const std::string value = record.substr(eq + 1, record.size() - eq - 2);
    if (key == "path") {
      path = value;
    } else if (key == "size") {
      bool digits = !value.empty() && value.size() <= 18;
      uint64_t v = 0;
      for (const char c : value) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      if (digits && v <= kMaxMemberSize) size = v;
    }
  }
}

struct Member {
  std::string Name;  // without its folders
  uint64_t Data = 0;
  uint64_t Size = 0;       // as its header gives it
  uint64_t Available = 0;  // what the file holds of it
};

// The archive's regular members, in archive order. Stops at the end marker, at a header that does
// not hold up and at the end of the file, noting the last two.
std::vector<Member> TarMembers(THandle file, uint64_t fileSize, std::vector<std::string>& notes) {
  std::vector<Member> members;
  uint8_t h[kBlock];
  uint64_t at = 0;
  std::string longName;
  uint64_t longSize = kNoSize;
  for (uint64_t headers = 0;; ++headers) {
    if (headers == kMaxHeaders) {
      notes.push_back("The archive has more than " + std::to_string(kMaxHeaders) +
                      " members; those after them are not read.");
      break;
    }
    if (at == fileSize) {
      notes.push_back("The archive ends at byte " + std::to_string(at) +
                      " without its end marker: members may be missing.");
      break;
    }
    if (fileSize - at < kBlock || !ReadAt(file, at, h, kBlock)) {
      notes.push_back("The archive is cut short at byte " + std::to_string(fileSize) +
                      ", inside a member's header.");
      break;
    }
    if (std::all_of(h, h + kBlock, [](uint8_t b) { return b == 0; })) break;
    const auto headerSize = SizeField(h + 124);
    if (!ChecksumHolds(h) || !headerSize) {
      notes.push_back("The archive is damaged at byte " + std::to_string(at) +
                      ": a member's header does not hold up; what follows is not read.");
      break;
    }
    const char type = static_cast<char>(h[156]);
    // Links, folders and devices carry no data, whatever their size field says.
    const bool dataless = type >= '1' && type <= '6';
    uint64_t size = dataless ? 0 : *headerSize;
    if (longSize != kNoSize && !dataless) size = longSize;
    const uint64_t data = at + kBlock;
    const uint64_t available = std::min(size, fileSize - data);
    at = data + std::min(size, fileSize - data);
    // Members are padded to whole blocks; a padding cut off is the end of the file.
    at = std::min(fileSize, (at + kBlock - 1) / kBlock * kBlock);

    if (type == 'L' || type == 'x') {
      // A long name or extended header for the member that follows.
      std::string text;
      if (size <= kLongNameLimit && available == size) {
        text.resize(size);
        if (!ReadAt(file, data, text.data(), static_cast<uint32_t>(size))) text.clear();
      }
      if (type == 'L')
        longName = text.substr(0, text.find('\0'));
      else
        PaxRecords(text, longName, longSize);
      if (available < size) {
        notes.push_back("The archive is cut short at byte " + std::to_string(fileSize) + ".");
        break;
      }
      continue;
    }
    // A long link name and global extended headers say nothing of the member's name or size.
    if (type == 'K' || type == 'g') continue;
    std::string name = Field(h, 100);
    // POSIX keeps the front of a long name in a prefix field; GNU's older format has other data
    // there.
    if (std::memcmp(h + 257, "ustar\0", 6) == 0 && h[345] != 0)
      name = Field(h + 345, 155) + "/" + name;
    if (!longName.empty()) name = longName;
    longName.clear();
    longSize = kNoSize;
    if (type == '0' || type == '\0' || type == '7')
      members.push_back({BaseName(name), data, size, available});
    if (available < size) {
      notes.push_back("The archive is cut short at byte " + std::to_string(fileSize) + ", inside " +
                      BaseName(name) + " (" + std::to_string(available) + " of its " +
                      std::to_string(size) + " bytes are there).");
      break;
    }
  }
  return members;
}

// The parts of a .tmf joined in the order of their numbers, and its showing.
std::unique_ptr<ChunkSource> OpenArchive(THandle file, uint64_t fileSize, std::string* why) {
  ChunkSourceFacts facts;
  facts.Container = "tmf";
  const std::vector<Member> members = TarMembers(file, fileSize, facts.Notes);
  std::map<uint32_t, const Member*> parts;
  const Member* showing = nullptr;
  for (const Member& m : members) {
    if (const auto number = PartNumber(m.Name)) {
      // Of two members of one name the later replaces the earlier, as tar extracts them.
      if (parts.count(*number))
        facts.Notes.push_back(m.Name + " is in the archive more than once; the last one is read.");
      parts[*number] = &m;
    } else if (Lower(m.Name) == "showing.xml") {
      showing = &m;
    }
  }
  if (parts.empty()) {
    FileClose(file);
    if (why) *why = "The archive holds no recording (no partNN.ty member)";
    return nullptr;
  }
  if (showing && showing->Available == showing->Size)
    TakeShowing(file, showing->Data, showing->Size, facts);

  std::vector<Extent> extents;
  uint64_t chunks = 0, bytes = 0;
  int64_t expected = 0;
  const uint32_t lastNumber = parts.rbegin()->first;
  for (const auto& [number, m] : parts) {
    if (number != expected)
      facts.Notes.push_back(
          PartName(expected) +
          (number - expected > 1 ? " to " + PartName(number - 1) + " are" : " is") +
          " missing from the archive; the parts around the gap are joined.");
    expected = int64_t{number} + 1;
    if (m->Available == 0) continue;
    const uint64_t partChunks = m->Available / ChunkSize + (m->Available % ChunkSize != 0);
    if (m->Available % ChunkSize != 0 && number != lastNumber)
      facts.Notes.push_back(m->Name + " ends in a short chunk: chunk #" +
                            std::to_string(chunks + partChunks - 1) + " holds only " +
                            std::to_string(m->Available % ChunkSize) + " bytes.");
    extents.push_back({chunks, m->Data, m->Available});
    chunks += partChunks;
    bytes = (chunks - 1) * ChunkSize + (m->Available - (partChunks - 1) * ChunkSize);
  }
  return std::make_unique<FileChunkSource>(file, bytes, std::move(extents), std::move(facts));
}

}  // namespace

std::unique_ptr<ChunkSource> OpenChunkSource(const std::string& path, std::string* why) {
  const std::string name = path == "-" ? "/dev/stdin" : path;
  const THandle file = FileOpenRead(name);
  if (file == INVALID_HANDLE_VALUE) {
    if (why) *why = LastFileErrorText();
    return nullptr;
  }
  // A pipe or a device gives its bytes once: nothing can be looked at ahead of the chunks.
  if (!IsRegularFile(name)) return std::make_unique<PipeChunkSource>(file);

  const uint64_t size = FileSize(file);
  uint8_t first[kBlock];
  if (size >= kBlock && ReadAt(file, 0, first, kBlock) && std::memcmp(first + 257, "ustar", 5) == 0)
    return OpenArchive(file, size, why);
  ChunkSourceFacts facts;
  if (const auto end = TyPlusChunksEnd(file, size, facts))
    return std::make_unique<FileChunkSource>(file, *end, std::vector<Extent>{{0, 0, *end}},
                                             std::move(facts));
  return std::make_unique<FileChunkSource>(file, size, std::vector<Extent>{{0, 0, kUnbounded}},
                                           std::move(facts));
}
