#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Wrapping.h"
#include "tystream/Excerpt.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

namespace {

constexpr uint64_t ExcerptSize = uint64_t{ExcerptChunkCount} * ChunkSize;

class ExcerptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quenby-excerpt-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // As another recording may have left it: none of this may reach an excerpt.
    std::memset(chunk_->Bytes, 0xAB, ChunkSize);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  // A recording whose every byte tells where it lies, so a byte out of place shows.
  std::string WriteRecording(uint64_t size) {
    Bytes bytes(size);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 17));
    return Write("recording.ty", bytes);
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  Lines Excerpt(const std::string& from, const std::string& to, bool* ok = nullptr) {
    Lines lines;
    const ExcerptResult result =
        CopyExcerpt(from, to, *chunk_, [&](const std::string& l) { lines.push_back(l); });
    if (ok) *ok = result.Complete;
    // A failure's one line holds what its status lines say: the message, the file and why.
    if (!result.Complete && lines.size() >= 2) {
      std::string expected = lines[0] + " " + lines[1];
      if (lines.size() > 2) expected += " (" + lines[2] + ")";
      EXPECT_EQ(result.Problem, expected);
    }
    return lines;
  }

  fs::path dir_;
  std::unique_ptr<TyChunk> chunk_ = std::make_unique<TyChunk>();
};

// Only the bytes the recording delivers, up to the excerpt's size: never a repeated chunk
// or what the buffer held before.
TEST_F(ExcerptTest, CopiesTheRecordingUpToItsFirstChunks) {
  const uint64_t sizes[] = {
      0, 1000, 7 * ChunkSize / 2, 3 * ChunkSize, ExcerptSize, ExcerptSize + ChunkSize + 17};
  for (const uint64_t size : sizes) {
    const std::string recording = WriteRecording(size);
    const std::string excerpt = Path("excerpt.ty");
    Write("excerpt.ty", Bytes(ExcerptSize + 5, 0x55));  // replaced, not merged
    bool ok = false;
    EXPECT_EQ(Excerpt(recording, excerpt, &ok), Lines{"Done."}) << size;
    EXPECT_TRUE(ok);
    Bytes expected = Read(recording);
    expected.resize(std::min<uint64_t>(size, ExcerptSize));
    const Bytes got = Read(excerpt);
    EXPECT_EQ(got.size(), expected.size()) << size;
    EXPECT_TRUE(got == expected) << size;
  }
}

// The excerpt of a wrapped recording is a plain one: its chunks in their places, a short chunk
// inside an archive padded so that the next keeps its place.
TEST_F(ExcerptTest, AWrappedRecordingGivesAPlainExcerpt) {
  using wrapping::operator+, wrapping::Slice, wrapping::TarMember, wrapping::TarEnd;
  const Bytes plain = wrapping::Recording(3 * ChunkSize + 70);
  const Bytes shortFirst = Slice(plain, 0, ChunkSize + 100);
  const Bytes rest = Slice(plain, 2 * ChunkSize, plain.size());
  const Bytes tmf = TarMember("part00.ty", shortFirst) + TarMember("part01.ty", rest) + TarEnd();
  bool ok = false;
  EXPECT_EQ(Excerpt(Write("a.tmf", tmf), Path("excerpt.ty"), &ok), Lines{"Done."});
  EXPECT_TRUE(ok);
  Bytes expected = shortFirst;
  expected.resize(2 * ChunkSize, 0);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_TRUE(Read(Path("excerpt.ty")) == expected);

  const Bytes whole = Slice(plain, 0, 3 * ChunkSize);
  EXPECT_EQ(Excerpt(Write("a.ty+", wrapping::TyPlus(whole, "<a/>")), Path("excerpt.ty")),
            Lines{"Done."});
  EXPECT_TRUE(Read(Path("excerpt.ty")) == whole);

  EXPECT_EQ(Excerpt(Write("empty.tmf", TarEnd()), Path("excerpt.ty")), Lines{"Done."})
      << "no ustar header: a plain file of zeros";
  EXPECT_EQ(Excerpt(Write("none.tmf", TarMember("showing.xml", {}) + TarEnd()), Path("excerpt.ty")),
            (Lines{"Failed to open input file:", Path("none.tmf"),
                   "The archive holds no recording (no partNN.ty member)"}));
}

TEST_F(ExcerptTest, FilesThatCannotBeOpenedAreReported) {
  const std::string recording = WriteRecording(ChunkSize);
  const std::string missing = Path("missing.ty");
  const std::string excerpt = Path("excerpt.ty");
  bool ok = true;
  EXPECT_EQ(Excerpt(missing, excerpt, &ok),
            (Lines{"Failed to open input file:", missing, "No such file or directory"}));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(excerpt)) << "no excerpt of a recording that is not there";

  const std::string folderless = Path("no/such/folder/excerpt.ty");
  EXPECT_EQ(Excerpt(recording, folderless, &ok),
            (Lines{"Failed to open output file:", folderless, "No such file or directory"}));
  EXPECT_FALSE(ok);
}

TEST_F(ExcerptTest, NeverReplacesTheRecordingItself) {
  const std::string recording = WriteRecording(3 * ChunkSize);
  const Bytes before = Read(recording);
  fs::create_symlink(recording, Path("link.ty"));
  const std::string spellings[] = {recording, Path("link.ty"), Path("./recording.ty"),
                                   Path("folder/../recording.ty")};
  fs::create_directories(Path("folder"));
  for (const auto& target : spellings) {
    bool ok = true;
    EXPECT_EQ(Excerpt(recording, target, &ok), (Lines{"Output file is the input file:", target}));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Read(recording) == before) << target;
  }
}

TEST_F(ExcerptTest, AFailedWriteIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string recording = WriteRecording(2 * ChunkSize);
  bool ok = true;
  EXPECT_EQ(Excerpt(recording, "/dev/full", &ok),
            (Lines{"Error writing output file:", "/dev/full", "No space left on device"}));
  EXPECT_FALSE(ok);
}

// This process's memory opens as a file, but address 0 is not mapped: the first read fails.
TEST_F(ExcerptTest, AFailedReadIsReportedNotTakenForTheEnd) {
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  const std::string excerpt = Path("excerpt.ty");
  bool ok = true;
  EXPECT_EQ(Excerpt("/proc/self/mem", excerpt, &ok),
            (Lines{"Error reading input file:", "/proc/self/mem", "Input/output error"}));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(excerpt)) << "an excerpt that is not whole takes no name";
  EXPECT_TRUE(fs::is_empty(fs::path(excerpt).parent_path())) << "and leaves no file";
}

}  // namespace
