#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Wrapping.h"
#include "platform/Files.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"

namespace fs = std::filesystem;
using namespace wrapping;
using Lines = std::vector<std::string>;

namespace {

using wrapping::operator+;

const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TvBusMarshalledStruct:TvBusEnvelope "
    "xmlns:TvBusMarshalledStruct=\"http://tivo.com/developer/xml/idl/TvBusMarshalledStruct\">"
    "<showing><program><title>Night &amp; Day</title></program></showing>"
    "</TvBusMarshalledStruct:TvBusEnvelope>\n";

// The chunks a plain recording of these bytes has.
std::vector<Bytes> ChunksOf(const Bytes& recording) {
  std::vector<Bytes> chunks;
  for (uint64_t at = 0; at < recording.size(); at += ChunkSize)
    chunks.push_back(Slice(recording, at, ChunkSize));
  return chunks;
}

std::vector<Bytes> Joined(std::vector<Bytes> a, const std::vector<Bytes>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "LEN key=value\n", LEN counting its own digits.
std::string PaxRecord(const std::string& key, const std::string& value) {
  const std::string rest = " " + key + "=" + value + "\n";
  size_t length = rest.size() + 1;
  while (length != rest.size() + std::to_string(length).size())
    length = rest.size() + std::to_string(length).size();
  return std::to_string(length) + rest;
}

bool Mentions(const Lines& notes, const std::string& words) {
  for (const auto& n : notes)
    if (n.find(words) != std::string::npos) return true;
  return false;
}

class ChunkSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quenby-sources-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::unique_ptr<ChunkSource> Open(const Bytes& bytes, std::string* why = nullptr) {
    return OpenChunkSource(Write("input", bytes), why);
  }

  // Every chunk in order, then each again backwards and in parts, all of which must agree.
  static std::vector<Bytes> ReadAll(ChunkSource& source) {
    std::vector<Bytes> chunks;
    for (uint64_t n = 0; n < source.Chunks(); ++n) {
      bool failed = true;
      EXPECT_GT(source.ReadChunk(n, *chunk_, &failed), 0u) << n;
      EXPECT_FALSE(failed);
      chunks.emplace_back(chunk_->Bytes, chunk_->Bytes + chunk_->Length);
    }
    EXPECT_EQ(source.ReadChunk(source.Chunks(), *chunk_), 0u) << "past the end";
    for (uint64_t n = chunks.size(); n-- > 0;) {
      source.ReadChunk(n, *chunk_);
      EXPECT_EQ(Bytes(chunk_->Bytes, chunk_->Bytes + chunk_->Length), chunks[n]) << n;
      const uint32_t offsets[] = {0, 1, 4000, ChunkSize / 2, ChunkSize - 3};
      for (const uint32_t offset : offsets) {
        uint8_t part[16] = {};
        const uint32_t got = source.ReadPart(n, offset, part, sizeof part);
        EXPECT_EQ(Bytes(part, part + got), Slice(chunks[n], offset, sizeof part)) << n;
      }
    }
    return chunks;
  }

  // What a source gives of `bytes` written into a pipe: its chunks in order, then its notes.
  struct FromPipe {
    bool Opened = false;
    std::string Why;
    std::vector<Bytes> Chunks;
    Lines Notes;
    std::optional<ShowingFacts> Showing;
  };
  static FromPipe ReadPipe(const Bytes& bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // a source may stop reading before the end
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
      FileWrite(ends[1], bytes.data(), static_cast<uint32_t>(bytes.size()));
      ::close(ends[1]);
    });
    FromPipe read;
    {
      auto source = OpenChunkSource("/proc/self/fd/" + std::to_string(ends[0]), &read.Why);
      ::close(ends[0]);
      read.Opened = source != nullptr;
      for (uint64_t n = 0; source && source->ReadChunk(n, *chunk_) > 0; ++n)
        read.Chunks.emplace_back(chunk_->Bytes, chunk_->Bytes + chunk_->Length);
      if (source) {
        EXPECT_FALSE(source->Seekable());
        EXPECT_TRUE(source->BytesKnown());
        read.Notes = source->Facts().Notes;
        read.Showing = source->Facts().Showing;
      }
    }
    writer.join();
    return read;
  }

  fs::path dir_;
  static inline std::unique_ptr<TyChunk> chunk_ = std::make_unique<TyChunk>();
};

// Every kind of file gives the chunks of the recording it holds, and no byte of its wrapping.
TEST_F(ChunkSourceTest, WrappedRecordingsGiveThePlainChunks) {
  const Bytes whole = Recording(5 * ChunkSize);
  const Bytes shortLast = Recording(3 * ChunkSize + 1000);
  const Bytes xmlChunks = Text(std::string(300 * 1024, 'x'));
  const std::string bigXml = "<a><title>T</title><b>" + std::string(300 * 1024, 'x') + "</b></a>";
  const auto parts = [&](const Bytes& r, std::vector<uint64_t> ends) {
    Bytes tar = TarMember("showing.xml", Text(kXml));
    uint64_t from = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
      tar = tar + TarMember("part0" + std::to_string(i) + ".ty", Slice(r, from, ends[i] - from));
      from = ends[i];
    }
    return tar + TarEnd();
  };
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Bytes> chunks;
    std::string container;
    bool showing;
  } cases[] = {
      {"plain", whole, ChunksOf(whole), "", false},
      {"plain, short last chunk", shortLast, ChunksOf(shortLast), "", false},
      {"empty", {}, {}, "", false},
      // Bytes after the last chunk that are no showing belong to the recording.
      {"plain, junk after its chunks", whole + Text("junk"), ChunksOf(whole + Text("junk")), "",
       false},
      {"ty+", TyPlus(whole, kXml), ChunksOf(whole), "ty+", true},
      {"ty+ with a line end", TyPlus(whole, kXml) + Text("\r\n"), ChunksOf(whole), "ty+", true},
      {"ty+ with an XML of chunks", TyPlus(whole, bigXml), ChunksOf(whole), "ty+", true},
      {"ty+ of no chunks", TyPlus({}, kXml), {}, "ty+", true},
      {"tmf, one part", parts(whole, {whole.size()}), ChunksOf(whole), "tmf", true},
      {"tmf, three parts", parts(whole, {ChunkSize, 3 * ChunkSize, whole.size()}), ChunksOf(whole),
       "tmf", true},
      {"tmf, short last chunk", parts(shortLast, {2 * ChunkSize, shortLast.size()}),
       ChunksOf(shortLast), "tmf", true},
      {"tmf, parts out of order, in folders, no showing",
       TarMember("rec/part01.ty", Slice(whole, 2 * ChunkSize, 3 * ChunkSize)) +
           TarMember("rec/", {}, '5') + TarMember("rec/PART00.TY", Slice(whole, 0, 2 * ChunkSize)) +
           TarMember("other.txt", Text("hello")) + TarEnd(),
       ChunksOf(whole), "tmf", false},
      {"tmf, GNU long name and base-256 size",
       TarMember("././@LongLink", Text(std::string(120, 'd') + "/part00.ty"), 'L') +
           TarHeader("ddd", whole.size(), '0', true) + whole + TarEnd(),
       ChunksOf(whole), "tmf", false},
      {"tmf, pax names and size",
       TarMember("PaxHeaders/x",
                 Text(PaxRecord("path", "dir/part00.ty") +
                      PaxRecord("size", std::to_string(whole.size()))),
                 'x') +
           TarHeader("wrongname", 0) + whole + TarEnd(),
       ChunksOf(whole), "tmf", false},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto source = Open(c.file, &why);
    ASSERT_TRUE(source) << c.name << ": " << why;
    EXPECT_TRUE(source->Seekable());
    EXPECT_TRUE(source->Facts().Notes.empty()) << c.name << ": " << source->Facts().Notes[0];
    EXPECT_EQ(source->Facts().Wrapping, c.container) << c.name;
    EXPECT_TRUE(ReadAll(*source) == c.chunks) << c.name;
    EXPECT_EQ(source->Chunks(), c.chunks.size()) << c.name;
    EXPECT_EQ(source->Facts().Showing.has_value(), c.showing) << c.name;
    if (c.showing) {
      EXPECT_TRUE(source->Facts().Showing->Title) << c.name;
    }
  }
  EXPECT_EQ(Open(TyPlus(whole, kXml))->Facts().ShowingXml, kXml);
  EXPECT_EQ(Open(TyPlus(whole, kXml))->Facts().Showing->Title, "Night & Day");
}

// Files of every real tar writer's formats: the parts are found whatever headers it adds.
TEST_F(ChunkSourceTest, ReadsTheArchivesOfTar) {
  if (std::system("tar --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no tar here";
  const Bytes whole = Recording(4 * ChunkSize + 77);
  // Too long for the name field alone: each format keeps it its own way.
  const std::string folder = std::string(60, 'f') + "/" + std::string(60, 'g');
  fs::create_directories(dir_ / "in" / folder);
  Write("in/" + folder + "/part00.ty", Slice(whole, 0, 2 * ChunkSize));
  Write("in/" + folder + "/part01.ty", Slice(whole, 2 * ChunkSize, whole.size()));
  Write("in/" + folder + "/showing.xml", Text(kXml));
  for (const char* format : {"ustar", "gnu", "pax", "posix"}) {
    const std::string archive = (dir_ / "a.tmf").string();
    const std::string command = "tar -C '" + (dir_ / "in").string() + "' --format=" + format +
                                " -cf '" + archive + "' " + folder;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto source = OpenChunkSource(archive);
    ASSERT_TRUE(source) << format;
    EXPECT_TRUE(source->Facts().Notes.empty()) << format << ": " << source->Facts().Notes[0];
    EXPECT_EQ(source->Facts().ShowingXml, kXml) << format;
    EXPECT_TRUE(ReadAll(*source) == ChunksOf(whole)) << format;
  }

  // A unit's archive with its first header damaged: tar skips to the next header and lists every
  // part, and the parts are read from a file and from a pipe.
  for (const char* format : {"ustar", "gnu", "pax"}) {
    const std::string archive = (dir_ / "damaged.tmf").string();
    const std::string command = "tar -C '" + (dir_ / "in" / folder).string() +
                                "' --format=" + format + " -cf '" + archive +
                                "' showing.xml part00.ty part01.ty";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(archive, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes[0] ^= 1;
    Write("damaged.tmf", bytes);
    std::string listed;
    if (FILE* tar = ::popen(("tar -tf '" + archive + "' 2>/dev/null").c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, tar)) listed += line;
      ::pclose(tar);
    }
    EXPECT_NE(listed.find("part00.ty\npart01.ty\n"), std::string::npos) << format << ": " << listed;
    const auto source = OpenChunkSource(archive);
    ASSERT_TRUE(source) << format;
    EXPECT_TRUE(ReadAll(*source) == ChunksOf(whole)) << format;
    ASSERT_EQ(source->Facts().Notes.size(), 1u) << format;
    EXPECT_EQ(source->Facts().Notes[0].rfind("The archive is damaged at byte 0: ", 0), 0u)
        << format << ": " << source->Facts().Notes[0];
    const FromPipe piped = ReadPipe(bytes);
    EXPECT_TRUE(piped.Chunks == ChunksOf(whole)) << format << " on a pipe";
    EXPECT_EQ(piped.Notes, source->Facts().Notes) << format << " on a pipe";
  }
}

// Damage costs no chunk that is there, and a note says what is missing.
TEST_F(ChunkSourceTest, DamageIsNotedAndTheRestIsRead) {
  const Bytes whole = Recording(4 * ChunkSize);
  const Bytes part0 = Slice(whole, 0, 2 * ChunkSize),
              part1 = Slice(whole, 2 * ChunkSize, whole.size());
  const Bytes archive = TarMember("part00.ty", part0) + TarMember("part01.ty", part1) + TarEnd();
  Bytes badChecksum = archive;
  badChecksum[512 + part0.size() + 100] ^= 1;
  Bytes lyingSize = TarHeader("part00.ty", uint64_t{1} << 40) + part0;
  Bytes shortMiddle = TarMember("part00.ty", Slice(whole, 0, ChunkSize + 500)) +
                      TarMember("part01.ty", part1) + TarEnd();
  const std::string cutXml = kXml.substr(0, 60);
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Bytes> chunks;
    std::string note;
    bool showing = false;
  } cases[] = {
      {"tar cut inside a part", Slice(archive, 0, 1024 + part0.size() + ChunkSize + 100),
       ChunksOf(Slice(whole, 0, 3 * ChunkSize + 100)), "cut short at byte"},
      {"tar cut inside a header", Slice(archive, 0, 512 + part0.size() + 200), ChunksOf(part0),
       "inside a member's header"},
      {"tar without its end marker", Slice(archive, 0, archive.size() - 1024), ChunksOf(whole),
       "without its end marker"},
      {"tar with a damaged header", badChecksum, ChunksOf(part0), "damaged at byte"},
      {"tar header with a size past the end", lyingSize, ChunksOf(part0), "cut short"},
      {"tar with a gap", TarMember("part00.ty", part0) + TarMember("part02.ty", part1) + TarEnd(),
       ChunksOf(whole), "part01.ty is missing from the archive"},
      {"tar with a part twice",
       TarMember("part00.ty", part1) + TarMember("part01.ty", part1) +
           TarMember("part00.ty", part0) + TarEnd(),
       ChunksOf(whole), "more than once"},
      {"tar with a short middle part", shortMiddle,
       Joined(ChunksOf(Slice(whole, 0, ChunkSize + 500)), ChunksOf(part1)),
       "chunk #1 holds only 500"},
      {"tar with a bad showing",
       TarMember("showing.xml", Text(cutXml)) + TarMember("part00.ty", whole) + TarEnd(),
       ChunksOf(whole), "description could not be read"},
      {"ty+ with a bad showing", TyPlus(whole, "<a><b></a>"), ChunksOf(whole),
       "description could not be read"},
      {"ty+ cut inside its showing", Slice(TyPlus(whole, kXml), 0, whole.size() + 512 + 60),
       ChunksOf(whole), "cut short"},
      // The XML is whole: only the delimiter after it is cut.
      {"ty+ cut inside its closing delimiter",
       Slice(TyPlus(whole, kXml), 0, whole.size() + 1024 + kXml.size() - 100), ChunksOf(whole),
       "cut short", true},
      {"a showing whose start is not there", whole + Bytes(512, '#'),
       ChunksOf(whole + Bytes(512, '#')), "start could not be found"},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto source = Open(c.file, &why);
    ASSERT_TRUE(source) << c.name << ": " << why;
    EXPECT_TRUE(ReadAll(*source) == c.chunks) << c.name;
    const Lines& notes = source->Facts().Notes;
    EXPECT_TRUE(Mentions(notes, c.note)) << c.name << ": " << (notes.empty() ? "" : notes[0]);
    EXPECT_EQ(source->Facts().Showing.has_value(), c.showing) << c.name;
  }

  std::string why;
  EXPECT_FALSE(Open(TarMember("showing.xml", Text(kXml)) + TarEnd(), &why));
  EXPECT_EQ(why, "The archive holds no recording (no partNN.ty member)");
  EXPECT_FALSE(OpenChunkSource((dir_ / "missing").string(), &why));
  EXPECT_EQ(why, "No such file or directory");
}

// Hostile archives and documents, each read from a file and from a pipe: what can be read is,
// and the notes say, in these words, what was skipped, left out or not there.
TEST_F(ChunkSourceTest, HostileArchivesSayWhatTheySkip) {
  const Bytes whole = Recording(4 * ChunkSize);
  const Bytes part0 = Slice(whole, 0, 2 * ChunkSize),
              part1 = Slice(whole, 2 * ChunkSize, ChunkSize),
              part2 = Slice(whole, 3 * ChunkSize, ChunkSize);
  // Headers at 0 (showing.xml), 1024, 263680 and 395264 (part00.ty to part02.ty).
  const Bytes archive = TarMember("showing.xml", Text(kXml)) + TarMember("part00.ty", part0) +
                        TarMember("part01.ty", part1) + TarMember("part02.ty", part2) + TarEnd();
  Bytes badFirst = archive;
  badFirst[0] ^= 1;  // "rhowing.xml"
  Bytes badPart = archive;
  badPart[263680 + 150] = '9';  // no octal digit: the checksum cannot hold
  Bytes refused = Slice(archive, 0, 263680) + TarEnd();
  refused[1024 + 150] = '9';

  // A long name over the limit: the member goes by its header's name.
  const Bytes longName = TarMember("././@LongLink", Text(std::string(70000, 'd') + "/x"), 'L') +
                         TarMember("part00.ty", whole) + TarEnd();
  // One part 2000 times, the last of which holds the recording.
  Bytes repeated;
  for (int i = 0; i < 1999; ++i) repeated = repeated + TarHeader("part00.ty", 0);
  repeated = repeated + TarMember("part00.ty", whole) + TarEnd();
  // Thirty parts twice each, thirty damaged headers: ten of each kind are listed.
  Bytes twice, damaged;
  Lines twiceNotes, twicePipeNotes, damagedNotes;
  for (int i = 0; i < 30; ++i) {
    const std::string name = std::string("part") + (i < 10 ? "0" : "") + std::to_string(i) + ".ty";
    twice = twice + TarHeader(name, 0) + TarHeader(name, 0);
    if (i < 10) {
      twiceNotes.push_back(name +
                           " is in the archive more than once (twice); the last one is read.");
      twicePipeNotes.push_back(name +
                               " is in the archive again, after a copy that holds nothing; it "
                               "is read.");
    }
    Bytes bad = TarHeader("bad", 0);
    bad[150] = '9';
    if (i < 10)
      damagedNotes.push_back("The archive is damaged at byte " + std::to_string(damaged.size()) +
                             ": a member's header (bad) does not hold up; the 512 bytes up to the "
                             "next header, at byte " +
                             std::to_string(damaged.size() + 512) + ", are skipped.");
    damaged = damaged + bad + TarHeader("other.txt", 0);
  }
  twice = twice + TarEnd();
  damaged = damaged + TarMember("part00.ty", whole) + TarEnd();
  twiceNotes.push_back(
      "20 more parts are in the archive more than once; the last of each is read.");
  twicePipeNotes.push_back(twiceNotes.back());
  damagedNotes.push_back(
      "The archive is damaged in 20 more places; each is skipped to the next header that holds "
      "up.");

  const std::string hugeXml = "<a>" + std::string(ShowingXmlLimit, 'x') + "</a>";
  const auto cut = Slice(archive, 0, 263680 + 512 + 1000);
  const Lines none;
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Bytes> chunks;
    Lines notes;
    bool showing;
    bool pipe = true;  // a pipe reads it as a file does
    std::vector<Bytes> pipeChunks = {};
    Lines pipeNotes = {};
  } cases[] = {
      {"whole", archive, ChunksOf(whole), none, true},
      {"bad checksum on the first header",
       badFirst,
       ChunksOf(whole),
       {"The archive is damaged at byte 0: a member's header (rhowing.xml) does not hold up; the "
        "1024 bytes up to the next header, at byte 1024, are skipped."},
       false},
      {"bad checksum on a part's header",
       badPart,
       Joined(ChunksOf(part0), ChunksOf(part2)),
       {"The archive is damaged at byte 263680: a member's header (part01.ty) does not hold up; "
        "the 131584 bytes up to the next header, at byte 395264, are skipped.",
        "part01.ty is missing from the archive; the parts around the gap are joined."},
       true},
      {"cut inside a part",
       cut,
       Joined(ChunksOf(part0), ChunksOf(Slice(part1, 0, 1000))),
       {"The archive is cut short at byte 265192, inside part01.ty (1000 of its 131072 bytes "
        "are there)."},
       true},
      {"cut header",
       Slice(archive, 0, 263680 + 100),
       ChunksOf(part0),
       {"The archive is cut short at byte 263780, inside a member's header."},
       true},
      {"a long name over 64 KiB",
       longName,
       ChunksOf(whole),
       {"The member at byte 70656 has a long name of 70002 bytes, over the 64 KiB that are read: "
        "it is dropped, and the member goes by the name in its header, part00.ty."},
       false},
      {"one part 2000 times",
       repeated,
       ChunksOf(whole),
       {"part00.ty is in the archive more than once (2000 times); the last one is read."},
       false,
       true,
       ChunksOf(whole),
       {"part00.ty is in the archive again, after a copy that holds nothing; it is read (1999 "
        "times)."}},
      // A pipe cannot take back what it gave of a part.
      {"a part again after it held bytes",
       TarMember("part00.ty", part0) + TarMember("part00.ty", part1) +
           TarMember("part01.ty", part2) + TarEnd(),
       Joined(ChunksOf(part1), ChunksOf(part2)),
       {"part00.ty is in the archive more than once (twice); the last one is read."},
       false,
       true,
       Joined(ChunksOf(part0), ChunksOf(part2)),
       {"part00.ty is in the archive again; on a pipe it is left out."}},
      {"thirty parts twice", twice, {}, twiceNotes, false, true, {}, twicePipeNotes},
      {"thirty damaged headers", damaged, ChunksOf(whole), damagedNotes, false},
      {"parts out of order",
       TarMember("part01.ty", part1) + TarMember("part00.ty", part0) + TarEnd(),
       Joined(ChunksOf(part0), ChunksOf(part1)),
       none,
       false,
       true,
       ChunksOf(part1),
       {"part00.ty is missing from the archive; the parts around the gap are joined.",
        "part00.ty comes after part01.ty in the archive; on a pipe it is left out."}},
      {"ty+ with a description too large to read",
       TyPlus(whole, hugeXml),
       ChunksOf(whole),
       {"The showing's description (" + std::to_string(hugeXml.size()) +
        " bytes) is too large to read."},
       false,
       false},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto source = Open(c.file, &why);
    ASSERT_TRUE(source) << c.name << ": " << why;
    EXPECT_TRUE(ReadAll(*source) == c.chunks) << c.name;
    EXPECT_EQ(source->Facts().Notes, c.notes) << c.name;
    EXPECT_EQ(source->Facts().Showing.has_value(), c.showing) << c.name;
    if (!c.pipe) continue;
    const bool same = c.pipeNotes.empty();
    const FromPipe piped = ReadPipe(c.file);
    ASSERT_TRUE(piped.Opened) << c.name << ": " << piped.Why;
    EXPECT_TRUE(piped.Chunks == (same ? c.chunks : c.pipeChunks)) << c.name << " on a pipe";
    EXPECT_EQ(piped.Notes, same ? c.notes : c.pipeNotes) << c.name << " on a pipe";
    EXPECT_EQ(piped.Showing.has_value(), c.showing) << c.name << " on a pipe";
  }

  // A refused archive gives what its notes say, not only that it holds no part.
  const std::string reason =
      "The archive is damaged at byte 1024: a member's header (part00.ty) does not hold up, and "
      "no header after it does: the rest of the file is not read.";
  std::string why;
  EXPECT_FALSE(Open(refused, &why));
  EXPECT_EQ(why, reason);
  const FromPipe piped = ReadPipe(refused);
  EXPECT_FALSE(piped.Opened);
  EXPECT_EQ(piped.Why, reason);
}

// A pipe is read once, in order; its first chunks are kept to be read again.
TEST_F(ChunkSourceTest, APipeIsReadOnceInOrder) {
  const uint64_t chunks = SniffChunks + 6;
  const Bytes whole = Recording(chunks * ChunkSize - 5000);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    EXPECT_TRUE(FileWrite(ends[1], whole.data(), static_cast<uint32_t>(whole.size())));
    ::close(ends[1]);
  });
  const auto source = OpenChunkSource("/proc/self/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->Seekable());
  EXPECT_FALSE(source->BytesKnown());
  const std::vector<Bytes> expected = ChunksOf(whole);
  const auto read = [&](uint64_t n, bool* failed = nullptr) {
    source->ReadChunk(n, *chunk_, failed);
    return Bytes(chunk_->Bytes, chunk_->Bytes + chunk_->Length);
  };
  DetectLayout(*source);  // reads the first chunks, as a conversion does before it starts
  for (uint64_t n : {0, 1, 5, 2}) EXPECT_EQ(read(n), expected[n]) << n;
  // Chunk SniffChunks + 1 skips one; the latest chunk reads again, in parts too.
  EXPECT_EQ(read(SniffChunks + 1), expected[SniffChunks + 1]);
  uint8_t part[8];
  EXPECT_EQ(source->ReadPart(SniffChunks + 1, 100, part, sizeof part), sizeof part);
  EXPECT_EQ(Bytes(part, part + 8), Slice(expected[SniffChunks + 1], 100, 8));
  bool failed = false;
  EXPECT_TRUE(read(SniffChunks, &failed).empty()) << "it has gone by";
  EXPECT_TRUE(failed);
  EXPECT_EQ(LastFileErrorText(), std::strerror(ESPIPE));
  EXPECT_EQ(read(3), expected[3]) << "kept";
  for (uint64_t n = SniffChunks + 2; n < chunks; ++n) EXPECT_EQ(read(n), expected[n]) << n;
  EXPECT_TRUE(read(chunks, &failed).empty());
  EXPECT_FALSE(failed) << "the end, not a failure";
  EXPECT_TRUE(source->BytesKnown());
  EXPECT_EQ(source->Bytes(), whole.size());
  EXPECT_EQ(source->Chunks(), chunks);
  writer.join();
}

// "-" reads standard input: a pipe once, a file in place, and so an archive too.
TEST_F(ChunkSourceTest, AStandardInputOfEitherKind) {
  const Bytes whole = Recording(3 * ChunkSize);
  const int saved = ::dup(0);
  const auto readStdin = [&](int fd) {
    ::dup2(fd, 0);
    ::close(fd);
    auto source = OpenChunkSource("-");
    ::dup2(saved, 0);
    return source;
  };
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    FileWrite(ends[1], whole.data(), static_cast<uint32_t>(whole.size()));
    ::close(ends[1]);
  });
  auto source = readStdin(ends[0]);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->Seekable());
  std::vector<Bytes> got;
  for (uint64_t n = 0; source->ReadChunk(n, *chunk_) > 0; ++n)
    got.emplace_back(chunk_->Bytes, chunk_->Bytes + chunk_->Length);
  EXPECT_TRUE(got == ChunksOf(whole));
  writer.join();

  source = readStdin(FileOpenRead(Write("a.tmf", TarMember("part00.ty", whole) + TarEnd())));
  ::close(saved);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->Seekable());
  EXPECT_EQ(source->Facts().Wrapping, "tmf");
  EXPECT_TRUE(ReadAll(*source) == ChunksOf(whole));
}

}  // namespace

// Inputs that hold one recording list none to choose from, and opening one of them says why
// it cannot; one that cannot be opened says the system's reason.
TEST_F(ChunkSourceTest, InputsOfOneRecordingHoldNoneToChoose) {
  const std::string plain = Write("plain.ty", Bytes(2 * ChunkSize, 0));
  std::string why;
  EXPECT_TRUE(ListHeldRecordings(plain, &why).empty());
  EXPECT_EQ(OpenHeldRecording(plain, 1, &why), nullptr);
  EXPECT_EQ(why, "It holds one recording, not several to choose from.");
  EXPECT_EQ(OpenHeldRecording((dir_ / "missing").string(), 1, &why), nullptr);
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_NE(OpenChunkSource(plain), nullptr) << "and it opens as the recording it is";
}
