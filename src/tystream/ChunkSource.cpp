#include "tystream/ChunkSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/Files.h"
#include "tystream/DriveImage.h"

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

// The bytes of a file as an archive reader wants them: anywhere in a file, at offsets that only
// grow on a pipe.
class ArchiveInput {
 public:
  virtual ~ArchiveInput() = default;
  // Reads up to `count` bytes at `at`: fewer at the end of the file, or on a failure, which
  // `failed` tells (LastFileErrorText() then says why).
  virtual uint32_t Read(uint64_t at, void* to, uint32_t count, bool* failed = nullptr) = 0;
  // kUnbounded while it is not known.
  virtual uint64_t Size() const = 0;
  // How much is read at once to look for a header: what can be read again after it.
  virtual uint32_t ScanStep() const { return 1 << 20; }
};

class FileInput : public ArchiveInput {
 public:
  FileInput(THandle file, uint64_t size) : file_(file), size_(size) {}
  uint32_t Read(uint64_t at, void* to, uint32_t count, bool* failed = nullptr) override {
    if (failed) *failed = false;
    if (at >= size_) return 0;
    if (!FileSeek(file_, at)) {
      if (failed) *failed = true;
      return 0;
    }
    return FileRead(file_, to, static_cast<uint32_t>(std::min<uint64_t>(count, size_ - at)),
                    failed);
  }
  uint64_t Size() const override { return size_; }

 private:
  THandle file_;
  uint64_t size_;
};

// A pipe or a device, read once, through a buffer: a read may go back as far as the buffer's
// start, and a read past its end reads and drops the bytes before it. Its first block is read
// alone, to tell what the pipe holds before it waits for more.
class PipeInput : public ArchiveInput {
 public:
  static constexpr uint32_t kHead = 512;
  // A multiple of the block, so that no block read at a block's offset spans two fillings.
  static constexpr uint32_t kBuffer = 1 << 20;

  explicit PipeInput(THandle file) : file_(file), buffer_(kBuffer) { Fill(kHead); }
  ~PipeInput() override { FileClose(file_); }
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;

  // The first block, or what there is of it; read before anything else is.
  const uint8_t* Head(uint32_t& size) const {
    size = static_cast<uint32_t>(std::min<uint64_t>(length_, kHead));
    return buffer_.data();
  }

  uint32_t Read(uint64_t at, void* to, uint32_t count, bool* failed = nullptr) override {
    if (failed) *failed = false;
    auto* out = static_cast<uint8_t*>(to);
    uint32_t done = 0;
    while (done < count) {
      if (at < start_) {
        SetLastFileError(ESPIPE);
        if (failed) *failed = true;
        return done;
      }
      if (at < start_ + length_) {
        const auto n =
            static_cast<uint32_t>(std::min<uint64_t>(count - done, start_ + length_ - at));
        std::memcpy(out + done, buffer_.data() + (at - start_), n);
        done += n;
        at += n;
        continue;
      }
      if (ended_) break;
      start_ += length_;
      Fill(kBuffer);
    }
    if (done < count && broken_ && failed) *failed = true;
    return done;
  }
  uint64_t Size() const override { return kUnbounded; }
  uint32_t ScanStep() const override { return kHead; }

 private:
  // A short read is the end: nothing is read after it (a terminal would wait for more).
  void Fill(uint32_t count) {
    bool failed = false;
    length_ = FileRead(file_, buffer_.data(), count, &failed);
    ended_ = length_ < count;
    broken_ = failed;
  }

  THandle file_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;   // where the buffer's bytes lie in the pipe
  uint32_t length_ = 0;  // and how many it holds
  bool ended_ = false, broken_ = false;
};

// A recording read once, in order, from a pipe or a device. The first SniffChunks chunks are kept
// so that the layout can be told from them before the conversion starts from chunk 0, and the
// latest chunk, so that parts of it can be read after it.
class PipeChunkSource : public ChunkSource {
 public:
  explicit PipeChunkSource(std::unique_ptr<PipeInput> input)
      : input_(std::move(input)), latest_(ChunkSize) {
    kept_.reserve(uint64_t{SniffChunks} * ChunkSize);
  }

  uint64_t Bytes() const override { return ended_ ? bytes_ : kUnbounded; }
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

 protected:
  // Reads the recording's next chunk into `to` and gives its length: ChunkSize, less for the
  // last chunk and a short one before it, 0 at the end. `broken`: a read failed.
  virtual uint32_t Feed(uint8_t* to, bool& broken) = 0;
  PipeInput& Input() { return *input_; }

 private:
  // Where chunk n is held, reading the pipe on to it. False past the end, on a failed read and
  // for a chunk that has gone by.
  bool Reach(uint64_t n, const uint8_t*& data, uint32_t& length, bool* failed) {
    while (next_ <= n && !ended_) {
      uint8_t* slot = latest_.data();
      if (next_ < SniffChunks) {
        kept_.resize((next_ + 1) * ChunkSize);
        slot = kept_.data() + next_ * ChunkSize;
      }
      bool broken = false;
      const uint32_t got = Feed(slot, broken);
      if (broken) {
        // What follows a failed read cannot be placed: the pipe ends here.
        ended_ = true;
        if (failed) *failed = true;
        return false;
      }
      if (got == 0) {
        ended_ = true;
        break;
      }
      if (next_ < SniffChunks) keptLengths_.push_back(got);
      latestLength_ = got;
      bytes_ = next_ * ChunkSize + got;
      ++next_;
    }
    if (n >= next_) return false;
    if (n < SniffChunks) {
      data = kept_.data() + n * ChunkSize;
      length = keptLengths_[n];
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

  std::unique_ptr<PipeInput> input_;
  std::vector<uint8_t> kept_;          // the first chunks, a chunk's room each
  std::vector<uint32_t> keptLengths_;  // and how much of it each fills
  std::vector<uint8_t> latest_;        // the latest chunk past them
  uint32_t latestLength_ = 0;
  uint64_t next_ = 0;   // the chunk the pipe delivers next
  uint64_t bytes_ = 0;  // a short chunk before the last counts whole
  bool ended_ = false;
};

// A plain recording on a pipe: its bytes are its chunks.
class PlainPipeSource : public PipeChunkSource {
 public:
  using PipeChunkSource::PipeChunkSource;

 protected:
  uint32_t Feed(uint8_t* to, bool& broken) override {
    const uint32_t got = Input().Read(position_, to, ChunkSize, &broken);
    position_ += got;
    return got;
  }

 private:
  uint64_t position_ = 0;
};

// Notes as they are listed: one that comes again is counted on its first line, and of a kind
// that can come once a member (a damaged header, a gap), the first few are listed and the rest
// counted in one line, so that an archive of a million damaged members makes a few lines. Lines
// only ever come after those there are, so that what was shown of them stays in place.
class NoteBook {
 public:
  static constexpr uint64_t kListed = 10;

  // `more`: the line that counts this kind's notes past the first kListed, '%' standing for
  // their number; none for a note that comes once a file.
  void Add(const std::string& text, const char* more = nullptr) {
    for (Entry& e : entries_)
      if (!e.Counts && e.Text == text) {
        ++e.Count;
        return;
      }
    if (more) {
      uint64_t listed = 0;
      for (Entry& e : entries_) {
        if (e.Kind != more) continue;
        if (e.Counts) {
          ++e.Count;
          return;
        }
        ++listed;
      }
      if (listed == kListed) {
        entries_.push_back({more, more, 1, true});
        return;
      }
    }
    entries_.push_back({text, more});
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const Entry& e : entries_) {
      std::string line = e.Text;
      if (e.Counts) {
        line.replace(line.find('%'), 1, std::to_string(e.Count));
      } else if (e.Count > 1) {
        const size_t end = line.size() - (!line.empty() && line.back() == '.');
        line.insert(end, " (" + std::to_string(e.Count) + " times)");
      }
      lines.push_back(line);
    }
    return lines;
  }

  bool Empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::string Text;
    const char* Kind = nullptr;
    uint64_t Count = 1;
    bool Counts = false;  // the line that counts the kind's notes past those listed
  };
  std::vector<Entry> entries_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

bool AllHashes(const uint8_t* p, size_t count) {
  return std::all_of(p, p + count, [](uint8_t b) { return b == '#'; });
}

// Reads the showing's XML into `facts`. `cut`: the file ends inside the delimiter after the XML,
// whose '#' are dropped.
void ShowingFrom(std::string xml, ChunkSourceFacts& facts, NoteBook& notes, bool cut = false) {
  for (size_t dropped = 0; cut && !xml.empty() && dropped < TyPlusDelimiterSize + 2; ++dropped) {
    if (xml.back() != '#' && xml.back() != '\n' && xml.back() != '\r') break;
    xml.pop_back();
  }
  std::string problem;
  facts.ShowingXml = std::move(xml);
  facts.Showing = ParseShowing(facts.ShowingXml, &problem);
  if (!facts.Showing) notes.Add("The showing's description could not be read: " + problem + ".");
}

bool ShowingFits(uint64_t size, NoteBook& notes) {
  if (size <= ShowingXmlLimit) return true;
  notes.Add("The showing's description (" + std::to_string(size) + " bytes) is too large to read.");
  return false;
}

// Reads the showing's XML of `size` bytes at `at` into `facts`, noting what cannot be read.
void TakeShowing(ArchiveInput& in, uint64_t at, uint64_t size, ChunkSourceFacts& facts,
                 NoteBook& notes, bool cut = false) {
  if (!ShowingFits(size, notes)) return;
  std::string xml(size, '\0');
  if (in.Read(at, xml.data(), static_cast<uint32_t>(size)) != size) {
    notes.Add("The showing's description could not be read: " + LastFileErrorText());
    return;
  }
  ShowingFrom(std::move(xml), facts, notes, cut);
}

// ---- .ty+ ----------------------------------------------------------------------------------

// How far back from the end the delimiter that opens the showing's XML is looked for when the
// closing delimiter is not there: a few chunks. With it there, it is looked for as far back as
// the file goes, so that a description too large to read still ends the chunks where it starts.
constexpr uint64_t kCutReach = 8;

// The chunk boundary nearest before `last` (at most `reach` boundaries back) at which 512 '#'
// lie; none when there is none.
std::optional<uint64_t> OpeningDelimiter(ArchiveInput& in, uint64_t last, uint64_t reach) {
  uint8_t block[TyPlusDelimiterSize];
  uint64_t at = last / ChunkSize * ChunkSize;
  for (uint64_t i = 0; i < reach; ++i, at -= ChunkSize) {
    if (in.Read(at, block, sizeof block) == sizeof block && AllHashes(block, sizeof block))
      return at;
    if (at == 0) break;
  }
  return std::nullopt;
}

// A .ty+ file: the chunks end at a chunk boundary where 512 '#' open the XML, and 512 more close
// it at the end of the file (a line end after them is allowed). A file whose closing delimiter is
// cut off still is one when the opening one lies in its last chunks.
std::optional<uint64_t> TyPlusChunksEnd(ArchiveInput& in, ChunkSourceFacts& facts,
                                        NoteBook& notes) {
  constexpr uint32_t D = TyPlusDelimiterSize;
  const uint64_t size = in.Size();
  if (size < D) return std::nullopt;
  uint8_t tail[D + 2];
  const uint32_t tailSize = static_cast<uint32_t>(std::min<uint64_t>(size, sizeof tail));
  if (in.Read(size - tailSize, tail, tailSize) != tailSize) return std::nullopt;
  uint32_t end = tailSize;
  while (end > D && (tail[end - 1] == '\n' || tail[end - 1] == '\r')) --end;
  const bool closed = AllHashes(tail + end - D, D);

  if (closed) {
    const uint64_t xmlEnd = size - (tailSize - end) - D;
    if (xmlEnd < D) return std::nullopt;
    const auto open = OpeningDelimiter(in, xmlEnd - D, kUnbounded);
    if (!open) {
      notes.Add(
          "The file ends in a showing's description whose start could not be found; it is read "
          "as a plain recording.");
      return std::nullopt;
    }
    facts.Wrapping = "ty+";
    TakeShowing(in, *open + D, xmlEnd - *open - D, facts, notes);
    return open;
  }
  const auto open = OpeningDelimiter(in, size - D, kCutReach);
  if (!open) return std::nullopt;
  facts.Wrapping = "ty+";
  notes.Add("The showing's description is cut short: the file ends inside it.");
  TakeShowing(in, *open + D, size - *open - D, facts, notes, true);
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
  uint64_t Header = 0;
  uint64_t Data = 0;
  uint64_t Size = 0;       // as its header gives it
  uint64_t Available = 0;  // what the file holds of it; its size on a pipe, until it is read
};

// What the notes of a kind past the first few say.
constexpr char kMoreDamage[] =
    "The archive is damaged in % more places; each is skipped to the next header that holds up.";
constexpr char kMoreLongNames[] = "% more long names or extended headers over 64 KiB are dropped.";
constexpr char kMoreRepeats[] =
    "% more parts are in the archive more than once; the last of each is read.";
constexpr char kMoreOutOfOrder[] =
    "% more parts come again or out of order; on a pipe they are left out.";
constexpr char kMoreGaps[] =
    "Parts are missing from the archive in % more places; the parts around the gaps are joined.";
constexpr char kMoreShortChunks[] = "% more parts end in a short chunk.";

// A member's name as a note gives it: a name is any bytes, and no control byte of it may reach
// a terminal.
std::string Printable(std::string name) {
  for (char& c : name)
    if (c < 0x20 || c >= 0x7F) c = '?';
  return name;
}

// A name from a header that does not hold up, when it reads as one.
std::string NameOfDamaged(const uint8_t* h) {
  const std::string name = Field(h, 100);
  const bool readable = !name.empty() && Printable(name) == name;
  return readable ? " (" + name + ")" : "";
}

// The archive's regular members, one after the other, in archive order, read as tar does: a
// header that does not hold up is skipped to the next one that does. It ends at the end marker
// and at the end of the file; the notes say what was skipped and where it ended otherwise.
class TarWalker {
 public:
  TarWalker(ArchiveInput& in, NoteBook& notes) : in_(in), notes_(notes) {}

  std::optional<Member> Next() {
    const uint64_t fileSize = in_.Size();
    std::string longName;
    uint64_t longSize = kNoSize;
    std::string dropped;  // the long name or extended header too large to read, in words
    uint8_t h[kBlock];
    while (!ended_) {
      if (headers_++ == kMaxHeaders) {
        notes_.Add("The archive has more than " + std::to_string(kMaxHeaders) +
                   " members; those after them are not read.");
        break;
      }
      bool failed = false;
      const uint32_t got = in_.Read(at_, h, kBlock, &failed);
      if (failed) {
        notes_.Add("The archive could not be read at byte " + std::to_string(at_) + ": " +
                   LastFileErrorText() + ".");
        break;
      }
      if (got == 0) {
        notes_.Add("The archive ends at byte " + std::to_string(at_) +
                   " without its end marker: members may be missing.");
        break;
      }
      if (got < kBlock) {
        notes_.Add("The archive is cut short at byte " + std::to_string(at_ + got) +
                   ", inside a member's header.");
        break;
      }
      if (std::all_of(h, h + kBlock, [](uint8_t b) { return b == 0; })) break;
      const auto headerSize = SizeField(h + 124);
      if (!ChecksumHolds(h) || !headerSize) {
        // A long name before a damaged header is that member's.
        longName.clear();
        longSize = kNoSize;
        dropped.clear();
        if (!SkipDamage(h)) break;
        continue;
      }
      const char type = static_cast<char>(h[156]);
      // Links, folders and devices carry no data, whatever their size field says.
      const bool dataless = type >= '1' && type <= '6';
      uint64_t size = dataless ? 0 : *headerSize;
      if (longSize != kNoSize && !dataless) size = longSize;
      const uint64_t header = at_;
      const uint64_t data = at_ + kBlock;
      const uint64_t available = std::min(size, fileSize - std::min(fileSize, data));
      // Members are padded to whole blocks; a padding cut off is the end of the file.
      at_ = std::min(fileSize, (data + available + kBlock - 1) / kBlock * kBlock);

      if (type == 'L' || type == 'x') {
        // A long name or extended header for the member that follows.
        std::string text;
        if (size > kLongNameLimit) {
          dropped = std::string(type == 'L' ? "a long name" : "an extended header") + " of " +
                    std::to_string(size) + " bytes";
        } else if (available == size) {
          text.resize(size);
          const uint32_t read = in_.Read(data, text.data(), static_cast<uint32_t>(size), &failed);
          if (read < size) {
            Cut({type == 'L' ? "a long name" : "an extended header", header, data, size}, read);
            break;
          }
        }
        if (type == 'L')
          longName = text.substr(0, text.find('\0'));
        else
          PaxRecords(text, longName, longSize);
        if (available < size) {
          notes_.Add("The archive is cut short at byte " + std::to_string(fileSize) + ".");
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
      if (!dropped.empty())
        notes_.Add("The member at byte " + std::to_string(header) + " has " + dropped +
                       ", over the 64 KiB that are read: it is dropped, and the member goes by "
                       "the name in its header, " +
                       Printable(BaseName(name)) + ".",
                   kMoreLongNames);
      longName.clear();
      longSize = kNoSize;
      dropped.clear();
      Member member{BaseName(name), header, data, size, available};
      if (available < size) Cut(member, available);
      if (type == '0' || type == '\0' || type == '7') return member;
    }
    ended_ = true;
    return std::nullopt;
  }

  // The file ends inside `member`, of which `available` bytes are there: nothing after it is read.
  void Cut(const Member& member, uint64_t available) {
    notes_.Add("The archive is cut short at byte " + std::to_string(member.Data + available) +
               ", inside " + Printable(member.Name) + " (" + std::to_string(available) +
               " of its " + std::to_string(member.Size) + " bytes are there).");
    ended_ = true;
  }

 private:
  // Looks for the next header that holds up at the blocks after a damaged one at at_, as tar
  // does; false when none does.
  bool SkipDamage(const uint8_t* damaged) {
    const std::string what = "The archive is damaged at byte " + std::to_string(at_) +
                             ": a member's header" + NameOfDamaged(damaged) + " does not hold up";
    std::vector<uint8_t> buffer(in_.ScanStep());
    for (uint64_t from = at_ + kBlock;;) {
      bool failed = false;
      const uint32_t got =
          in_.Read(from, buffer.data(), static_cast<uint32_t>(buffer.size()), &failed);
      for (uint32_t i = 0; i + kBlock <= got; i += kBlock) {
        const uint8_t* h = buffer.data() + i;
        if (!ChecksumHolds(h) || !SizeField(h + 124)) continue;
        notes_.Add(what + "; the " + std::to_string(from + i - at_) +
                       " bytes up to the next header, at byte " + std::to_string(from + i) +
                       ", are skipped.",
                   kMoreDamage);
        at_ = from + i;
        return true;
      }
      if (got < buffer.size()) {
        notes_.Add(what +
                       (failed ? ", and the file could not be read on: " + LastFileErrorText()
                               : ", and no header after it does: the rest of the file is "
                                 "not read") +
                       ".",
                   kMoreDamage);
        return false;
      }
      from += got;
    }
  }

  ArchiveInput& in_;
  NoteBook& notes_;
  uint64_t at_ = 0;  // the next header
  uint64_t headers_ = 0;
  bool ended_ = false;
};

bool IsShowing(const Member& m) { return Lower(m.Name) == "showing.xml"; }

// The parts of a .tmf joined in the order of their numbers, and its showing.
std::unique_ptr<ChunkSource> OpenArchive(THandle file, uint64_t fileSize, std::string* why) {
  ChunkSourceFacts facts;
  facts.Wrapping = "tmf";
  FileInput in(file, fileSize);
  NoteBook notes;
  std::vector<Member> members;
  TarWalker walker(in, notes);
  while (auto m = walker.Next()) members.push_back(std::move(*m));
  std::map<uint32_t, const Member*> parts;
  std::map<uint32_t, uint64_t> copies;
  const Member* showing = nullptr;
  for (const Member& m : members) {
    if (const auto number = PartNumber(m.Name)) {
      // Of two members of one name the later replaces the earlier, as tar extracts them.
      parts[*number] = &m;
      ++copies[*number];
    } else if (IsShowing(m)) {
      showing = &m;
    }
  }
  for (const auto& [number, count] : copies)
    if (count > 1)
      notes.Add(parts[number]->Name + " is in the archive more than once (" +
                    (count == 2 ? std::string("twice") : std::to_string(count) + " times") +
                    "); the last one is read.",
                kMoreRepeats);
  if (parts.empty()) {
    FileClose(file);
    if (why)
      *why = notes.Empty() ? "The archive holds no recording (no partNN.ty member)"
                           : Joined(notes.Lines());
    return nullptr;
  }
  if (showing && showing->Available == showing->Size)
    TakeShowing(in, showing->Data, showing->Size, facts, notes);

  std::vector<Extent> extents;
  uint64_t chunks = 0, bytes = 0;
  int64_t expected = 0;
  const uint32_t lastNumber = parts.rbegin()->first;
  for (const auto& [number, m] : parts) {
    if (number != expected)
      notes.Add(PartName(expected) +
                    (number - expected > 1 ? " to " + PartName(number - 1) + " are" : " is") +
                    " missing from the archive; the parts around the gap are joined.",
                kMoreGaps);
    expected = int64_t{number} + 1;
    if (m->Available == 0) continue;
    const uint64_t partChunks = m->Available / ChunkSize + (m->Available % ChunkSize != 0);
    if (m->Available % ChunkSize != 0 && number != lastNumber)
      notes.Add(m->Name + " ends in a short chunk: chunk #" +
                    std::to_string(chunks + partChunks - 1) + " holds only " +
                    std::to_string(m->Available % ChunkSize) + " bytes.",
                kMoreShortChunks);
    extents.push_back({chunks, m->Data, m->Available});
    chunks += partChunks;
    bytes = (chunks - 1) * ChunkSize + (m->Available - (partChunks - 1) * ChunkSize);
  }
  facts.Notes = notes.Lines();
  return std::make_unique<FileChunkSource>(file, bytes, std::move(extents), std::move(facts));
}

// A .tmf on a pipe, read in the order its members come: the parts one after the other, each
// numbered above the one before (a part that comes again or out of order is left out, as it
// cannot be put back), and a showing.xml before them. What the archive is found to lack as it is
// read joins the notes then.
class ArchivePipeSource : public PipeChunkSource {
 public:
  explicit ArchivePipeSource(std::unique_ptr<PipeInput> input)
      : PipeChunkSource(std::move(input)), walker_(Input(), notes_) {
    facts_.Wrapping = "tmf";
  }

  // Reads on to the first part; false, with the reason, when the archive holds none.
  bool Start(std::string* why) {
    part_ = NextPart();
    facts_.Notes = notes_.Lines();
    if (part_) return true;
    if (why)
      *why = notes_.Empty() ? "The archive holds no recording (no partNN.ty member)"
                            : Joined(facts_.Notes);
    return false;
  }

 protected:
  uint32_t Feed(uint8_t* to, bool& broken) override {
    while (part_) {
      if (taken_ == part_->Size) {
        if (part_->Size % ChunkSize != 0) shortEnd_ = *part_;
        part_ = NextPart();
        facts_.Notes = notes_.Lines();
        continue;
      }
      const uint32_t want =
          static_cast<uint32_t>(std::min<uint64_t>(ChunkSize, part_->Size - taken_));
      const uint32_t got = Input().Read(part_->Data + taken_, to, want, &broken);
      taken_ += got;
      if (broken) return got;
      if (got < want) {
        walker_.Cut(*part_, taken_);
        part_.reset();
        facts_.Notes = notes_.Lines();
      }
      if (got == 0) return 0;
      if (shortEnd_) {
        notes_.Add(shortEnd_->Name + " ends in a short chunk: chunk #" +
                       std::to_string(chunks_ - 1) + " holds only " +
                       std::to_string(shortEnd_->Size % ChunkSize) + " bytes.",
                   kMoreShortChunks);
        facts_.Notes = notes_.Lines();
        shortEnd_.reset();
      }
      ++chunks_;
      return got;
    }
    return 0;
  }

 private:
  std::optional<Member> NextPart() {
    while (auto m = walker_.Next()) {
      if (const auto number = PartNumber(m->Name)) {
        // A copy that held nothing gave nothing: the next copy of that part takes its place.
        const bool replaces = last_ && *number == last_->first && lastEmpty_;
        if (replaces) {
          notes_.Add(
              m->Name + " is in the archive again, after a copy that holds nothing; it is read.",
              kMoreRepeats);
        } else if (last_ && *number <= last_->first) {
          notes_.Add(*number == last_->first
                         ? m->Name + " is in the archive again; on a pipe it is left out."
                         : m->Name + " comes after " + last_->second +
                               " in the archive; on a pipe it is left out.",
                     kMoreOutOfOrder);
          continue;
        }
        const int64_t expected = last_ ? int64_t{last_->first} + 1 : 0;
        if (!replaces && *number != expected)
          notes_.Add(
              PartName(expected) +
                  (*number - expected > 1 ? " to " + PartName(*number - 1) + " are" : " is") +
                  " missing from the archive; the parts around the gap are joined.",
              kMoreGaps);
        last_ = {*number, m->Name};
        lastEmpty_ = m->Size == 0;
        taken_ = 0;
        return m;
      }
      if (IsShowing(*m) && ShowingFits(m->Size, notes_)) {
        // A later one replaces an earlier one, as tar extracts them.
        facts_.ShowingXml.clear();
        facts_.Showing.reset();
        std::string xml(m->Size, '\0');
        bool failed = false;
        const uint32_t got =
            Input().Read(m->Data, xml.data(), static_cast<uint32_t>(m->Size), &failed);
        if (failed) {
          notes_.Add("The showing's description could not be read: " + LastFileErrorText());
        } else if (got < m->Size) {
          walker_.Cut(*m, got);
        } else {
          ShowingFrom(std::move(xml), facts_, notes_);
        }
      }
    }
    return std::nullopt;
  }

  NoteBook notes_;
  TarWalker walker_;
  std::optional<Member> part_;                            // the part being read
  uint64_t taken_ = 0;                                    // of its bytes
  std::optional<std::pair<uint32_t, std::string>> last_;  // the number and name of the last part
  bool lastEmpty_ = false;                                // and whether it held nothing
  std::optional<Member> shortEnd_;  // a part before that ended in a short chunk
  uint64_t chunks_ = 0;             // chunks delivered
};

}  // namespace

namespace {
// What an input kind is told by: its first block, and the file when it can seek (a pipe gives
// its bytes once).
struct InputHead {
  THandle File;
  const uint8_t* Block;  // the first 512 bytes, or fewer when the input holds fewer
  uint32_t BlockSize;
  uint64_t FileSize;  // of a file that can seek
};

bool IsTarHead(const InputHead& head) {
  return head.BlockSize == kBlock && std::memcmp(head.Block + 257, "ustar", 5) == 0;
}

std::unique_ptr<ChunkSource> OpenArchiveFile(const InputHead& head, std::string* why) {
  return OpenArchive(head.File, head.FileSize, why);
}

// A plain recording, or one followed by the showing's XML (.ty+): the XML is found from the end.
std::unique_ptr<ChunkSource> OpenChunksFile(const InputHead& head, std::string*) {
  FileInput in(head.File, head.FileSize);
  ChunkSourceFacts facts;
  NoteBook notes;
  const auto end = TyPlusChunksEnd(in, facts, notes);
  facts.Notes = notes.Lines();
  return std::make_unique<FileChunkSource>(head.File, end.value_or(head.FileSize),
                                           std::vector<Extent>{{0, 0, end.value_or(kUnbounded)}},
                                           std::move(facts));
}

// The kinds of input, each told by its content, the first that takes it opening it: a new kind
// of input is a chunk source and a row. A kind without a way to read a pipe is not looked for
// on one.
struct InputKind {
  const char* Name;
  bool (*Probe)(const InputHead& head);  // null: takes whatever reaches it
  std::unique_ptr<ChunkSource> (*OpenFile)(const InputHead& head, std::string* why);
  std::unique_ptr<ChunkSource> (*OpenPipe)(std::unique_ptr<PipeInput> input, std::string* why);
  // An input that holds several recordings lists them and opens one; null for one recording.
  std::vector<HeldRecording> (*List)(const InputHead& head, std::string* why);
  std::unique_ptr<ChunkSource> (*OpenOne)(const InputHead& head, uint32_t number, std::string* why);
};

std::unique_ptr<ChunkSource> OpenArchivePipe(std::unique_ptr<PipeInput> input, std::string* why) {
  auto source = std::make_unique<ArchivePipeSource>(std::move(input));
  if (!source->Start(why)) return nullptr;
  return source;
}

std::unique_ptr<ChunkSource> OpenChunksPipe(std::unique_ptr<PipeInput> input, std::string*) {
  return std::make_unique<PlainPipeSource>(std::move(input));
}

// A recorder's drive: its boot page, then the partition map at its second sector; or an image
// of its MFS partitions alone, which opens with the volume header.
bool IsDriveHead(const InputHead& head) {
  if (!LooksLikeDrive(head.Block, head.BlockSize)) return false;
  if (head.Block[0] != 0x14 && head.Block[0] != 0x92) return true;
  uint8_t map[2] = {};
  FileInput in(head.File, head.FileSize);
  return in.Read(kBlock, map, 2) == 2 &&
         ((map[0] == 'P' && map[1] == 'M') || (map[0] == 'M' && map[1] == 'P'));
}

std::shared_ptr<DriveFiles> DriveOf(const InputHead& head, bool owned) {
  auto files = std::make_shared<DriveFiles>();
  files->File[0] = head.File;
  files->Size[0] = head.FileSize;
  files->Owned = owned;
  return files;
}

// A drive holds many recordings: one is chosen by its number.
std::unique_ptr<ChunkSource> OpenDriveFile(const InputHead& head, std::string* why) {
  const auto listing = ReadDrive(*DriveOf(head, true), 0, why);
  if (listing && why)
    *why = "It is a recorder's drive that holds " + std::to_string(listing->Recordings.size()) +
           " recordings: list them with quenby-cli list, and convert one with --recording N";
  return nullptr;
}

std::vector<HeldRecording> ListDriveFile(const InputHead& head, std::string* why) {
  std::vector<HeldRecording> held;
  if (const auto listing = ReadDrive(*DriveOf(head, false), 0, why))
    for (const DriveRecording& r : listing->Recordings) held.push_back(HeldRecordingOf(r));
  return held;
}

std::unique_ptr<ChunkSource> OpenDriveOne(const InputHead& head, uint32_t number,
                                          std::string* why) {
  return OpenDriveRecording(DriveOf(head, true), number, why);
}

constexpr InputKind kInputs[] = {
    {"drive", &IsDriveHead, &OpenDriveFile, nullptr, &ListDriveFile, &OpenDriveOne},
    {"tmf", &IsTarHead, &OpenArchiveFile, &OpenArchivePipe, nullptr, nullptr},
    {"ty", nullptr, &OpenChunksFile, &OpenChunksPipe, nullptr, nullptr},
};

// The kind of the open file, with its head in `block`.
const InputKind* KindOf(THandle file, InputHead& head, uint8_t* block) {
  head.File = file;
  head.FileSize = FileSize(head.File);
  FileInput in(head.File, head.FileSize);
  head.Block = block;
  head.BlockSize = in.Read(0, block, kBlock);
  for (const InputKind& kind : kInputs)
    if (!kind.Probe || kind.Probe(head)) return &kind;
  return nullptr;
}

// The kind of the file at `path`, opened into `head` for the kind to take; null, with `why`,
// when it cannot be opened.
const InputKind* KindOfFile(const std::string& path, InputHead& head, uint8_t* block,
                            std::string* why) {
  const THandle file = FileOpenRead(path);
  if (file == INVALID_HANDLE_VALUE) {
    if (why) *why = LastFileErrorText();
    head.File = INVALID_HANDLE_VALUE;
    return nullptr;
  }
  return KindOf(file, head, block);
}
}  // namespace

std::vector<HeldRecording> ListHeldRecordings(const std::string& path, std::string* why) {
  InputHead head{};
  uint8_t block[kBlock];
  const InputKind* kind = KindOfFile(path, head, block, why);
  std::vector<HeldRecording> held;
  if (kind && kind->List) held = kind->List(head, why);
  if (head.File != INVALID_HANDLE_VALUE) FileClose(head.File);
  return held;
}

std::unique_ptr<ChunkSource> OpenHeldRecording(const std::string& path, uint32_t number,
                                               std::string* why) {
  InputHead head{};
  uint8_t block[kBlock];
  const InputKind* kind = KindOfFile(path, head, block, why);
  if (kind && kind->OpenOne) return kind->OpenOne(head, number, why);
  if (kind && why) *why = "It holds one recording, not several to choose from.";
  if (head.File != INVALID_HANDLE_VALUE) FileClose(head.File);
  return nullptr;
}

std::unique_ptr<ChunkSource> OpenChunkSource(const std::string& path, std::string* why) {
  const std::string name = path == "-" ? "/dev/stdin" : path;
  const THandle file = FileOpenRead(name);
  if (file == INVALID_HANDLE_VALUE) {
    if (why) *why = LastFileErrorText();
    return nullptr;
  }
  // A pipe or a device gives its bytes once, in order: its first block tells its kind.
  if (!IsRegularFile(name)) {
    auto input = std::make_unique<PipeInput>(file);
    InputHead head{file, nullptr, 0, 0};
    head.Block = input->Head(head.BlockSize);
    for (const InputKind& kind : kInputs)
      if (kind.OpenPipe && (!kind.Probe || kind.Probe(head)))
        return kind.OpenPipe(std::move(input), why);
    return nullptr;
  }
  InputHead head{};
  uint8_t block[kBlock];
  if (const InputKind* kind = KindOf(file, head, block)) return kind->OpenFile(head, why);
  FileClose(file);
  return nullptr;
}
