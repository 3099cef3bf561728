#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "platform/OutputFile.h"

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quenby-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(FilesTest, WriteReadSeekSkipAndShortReads) {
  THandle out = FileCreateWrite(Path("a"));
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FileWrite(out, "0123456789", 10));
  FileClose(out);

  THandle in = FileOpenRead(Path("a"));
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileSize(in), 10u);
  char buf[8] = {};
  EXPECT_TRUE(FileSeek(in, 3));
  EXPECT_EQ(FileRead(in, buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "34");
  EXPECT_TRUE(FileSkip(in, 2));
  EXPECT_EQ(FileRead(in, buf, 8), 3u);  // only what is left
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(FileRead(in, buf, 8), 0u);
  EXPECT_TRUE(FileSkip(in, 1000));  // past the end is allowed
  EXPECT_EQ(FileRead(in, buf, 8), 0u);
  FileClose(in);
}

TEST_F(FilesTest, FailuresGiveTheInvalidHandle) {
  EXPECT_EQ(FileOpenRead(Path("missing")), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileOpenRead(dir_.string()), INVALID_HANDLE_VALUE);  // a folder is no recording
  EXPECT_EQ(FileCreateWrite(Path("no/such/folder")), INVALID_HANDLE_VALUE);
  char c = 0;
  EXPECT_EQ(FileRead(INVALID_HANDLE_VALUE, &c, 1), 0u);
  EXPECT_FALSE(FileWrite(INVALID_HANDLE_VALUE, &c, 1));
  EXPECT_FALSE(FileExists(Path("missing")));
}

TEST_F(FilesTest, AFailedReadIsToldFromTheEnd) {
  { std::ofstream(Path("a")) << "0123"; }
  char buf[8] = {};
  bool failed = true;
  THandle in = FileOpenRead(Path("a"));
  EXPECT_EQ(FileRead(in, buf, 8, &failed), 4u);
  EXPECT_FALSE(failed);
  EXPECT_EQ(FileRead(in, buf, 8, &failed), 0u);  // the end
  EXPECT_FALSE(failed);
  FileClose(in);

  // It opens, but nothing can be read from it.
  THandle writeOnly = FileCreateWrite(Path("b"));
  EXPECT_EQ(FileRead(writeOnly, buf, 8, &failed), 0u);
  EXPECT_TRUE(failed);
  FileClose(writeOnly);
  EXPECT_EQ(FileRead(INVALID_HANDLE_VALUE, buf, 8, &failed), 0u);
  EXPECT_TRUE(failed);

  // Address 0 of this process is not mapped: the read fails at the first byte.
  THandle mem = FileOpenRead("/proc/self/mem");
  if (mem == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /proc/self/mem here";
  failed = false;
  EXPECT_EQ(FileRead(mem, buf, 8, &failed), 0u);
  EXPECT_TRUE(failed);
  FileClose(mem);
}

TEST_F(FilesTest, SizesAndOffsetsBeyondFourGiB) {
  const std::string path = Path("sparse");
  { std::ofstream(path).put('x'); }
  fs::resize_file(path, 5000000000ULL);
  THandle in = FileOpenRead(path);
  EXPECT_EQ(FileSize(in), 5000000000ULL);
  EXPECT_TRUE(FileSeek(in, 5242880000ULL));
  FileClose(in);
}

TEST_F(FilesTest, SameFileSeesThroughSpellingsAndLinks) {
  { std::ofstream(Path("rec.ty")).put('x'); }
  fs::create_symlink(Path("rec.ty"), Path("link.ty"));
  EXPECT_TRUE(SameFile(Path("rec.ty"), Path("link.ty")));
  EXPECT_TRUE(
      SameFile(Path("rec.ty"), dir_.string() + "/./../" + dir_.filename().string() + "/rec.ty"));
  EXPECT_FALSE(SameFile(Path("rec.ty"), Path("other.mpg")));
  EXPECT_TRUE(SameFile(Path("new.mpg"), dir_.string() + "//new.mpg"));
  EXPECT_FALSE(SameFile(Path("new.mpg"), Path("new2.mpg")));
}

namespace {
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Write(THandle handle, const std::string& text) {
  ASSERT_TRUE(FileWrite(handle, text.data(), static_cast<uint32_t>(text.size())));
  FileClose(handle);
}
}  // namespace

// An output is written under a name of its own beside its name and takes the name at its end,
// replacing a file of that name only when allowed; a device is written in place.
TEST_F(FilesTest, OutputsTakeTheirNamesAtTheEnd) {
  const std::string out = Path("out.mpg");
  OutputFile first(out), second(out);
  const THandle a = first.Create(), b = second.Create();
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_NE(first.Path(), second.Path()) << "each run writes a file of its own";
  EXPECT_EQ(first.Path().rfind(out + ".", 0), 0u);
  EXPECT_EQ(fs::path(first.Path()).extension(), ".part");
  Write(a, "first");
  Write(b, "second");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(first.Commit(false));
  EXPECT_EQ(first.Path(), out);
  EXPECT_FALSE(second.Commit(false)) << "the name is taken and may not be replaced";
  EXPECT_EQ(LastFileErrorText(), "File exists");
  EXPECT_EQ(Read(out), "first");
  EXPECT_TRUE(second.Commit(true));
  EXPECT_EQ(Read(out), "second");

  OutputFile dropped(Path("dropped.mpg"));
  Write(dropped.Create(), "partial");
  const std::string part = dropped.Path();
  dropped.Discard();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(Path("dropped.mpg")));

  // A name as long as a file name may be still gets a temporary name beside it.
  const std::string longest = Path(std::string(255 - 4, 'n') + ".mpg");
  OutputFile full(longest);
  Write(full.Create(), "long");
  EXPECT_EQ(fs::path(full.Path()).parent_path(), dir_);
  EXPECT_TRUE(full.Commit(false));
  EXPECT_EQ(Read(longest), "long");

  OutputFile device("/dev/null");
  const THandle null = device.Create();
  ASSERT_NE(null, INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.Path(), "/dev/null");
  Write(null, "x");
  EXPECT_TRUE(device.Commit(false));

  fs::create_directories(Path("folder.mpg"));
  OutputFile folder(Path("folder.mpg"));
  EXPECT_EQ(folder.Create(), INVALID_HANDLE_VALUE) << "known before anything is written";
  EXPECT_EQ(LastFileErrorText(), "Is a directory");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3)
      << "out.mpg, the long one, folder.mpg, and no temporary file";
}
