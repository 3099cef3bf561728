#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "mpeg/Checker.h"
#include "mpeg/PsHeaders.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

namespace {

Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes operator+(Bytes a, const Bytes& b) { return a += b; }

Bytes Raw(std::initializer_list<uint8_t> bytes) { return bytes; }
Bytes Of(const uint8_t* p, size_t n) { return {p, p + n}; }

// A PES packet whose payload is full of start codes the checker does not know, so a payload
// that is read instead of passed over shows.
Bytes Pes(uint8_t streamId, uint16_t payload) {
  Bytes b = {0x00,
             0x00,
             0x01,
             streamId,
             static_cast<uint8_t>(payload >> 8),
             static_cast<uint8_t>(payload & 0xFF)};
  static const uint8_t trap[] = {0x00, 0x00, 0x01, 0xBF};
  for (uint32_t i = 0; i < payload; ++i) b.push_back(trap[i % 4]);
  return b;
}

// The headers as a conversion writes them first.
const StreamHeaders& Prepared() {
  static const StreamHeaders headers = [] {
    StreamHeaders h;
    h.Prepare();
    return h;
  }();
  return headers;
}
Bytes Pack() { return Of(Prepared().Pack, PackHeaderSize); }
Bytes SystemHeader() { return Of(Prepared().System, SystemHeaderSize); }
Bytes End() { return Of(ProgramEndCode, ProgramEndCodeSize); }
Bytes Code(uint8_t code) { return {0x00, 0x00, 0x01, code}; }

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quenby-checker-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const Bytes& bytes) {
    const std::string path = (dir_ / "stream.mpg").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  Lines Check(const std::string& path, CheckResult* result = nullptr) {
    Lines lines;
    const CheckResult r =
        CheckProgramStream(path, buffer_, [&](const std::string& l) { lines.push_back(l); });
    if (result) *result = r;
    return lines;
  }

  fs::path dir_;
  uint8_t buffer_[CheckBufferSize] = {};
};

TEST_F(CheckerTest, ReportsWhatEachStreamHolds) {
  const Bytes ownStream = Pack() + SystemHeader() + Pes(0xE0, 2000) + Pack() + Pes(0xC0, 384) +
                          Pes(0xC0, 384) + Pes(0xE0, 65535) + Pes(0xE0, 0) + End();
  struct Case {
    const char* name;
    Bytes bytes;
    Lines lines;
  } cases[] = {
      {"our own one-file stream", ownStream, {"No errors found.", "Done."}},
      {"video elementary stream",
       Code(0xB3) + Raw({0x2D, 0x01, 0xE0, 0x24}),
       {"I don't understand B3", "at byte 00000004", "Done."}},
      {"empty file", {}, {"Done."}},
      {"ends after a packet, no end code", Pack() + Pes(0xE0, 10), {"Done."}},
      {"packet length past the end",
       Pack() + Raw({0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF, 0x12}),
       {"Done."}},
      // The read of the code delivers nothing and the buffer still holds the 01.
      {"ends right after a prefix",
       Pack() + Raw({0x00, 0x00, 0x01}),
       {"I don't understand 01", "at byte 00000012", "Done."}},
      {"several end codes, then an unknown code",
       End() + Pes(0xE0, 5) + End() + End() + Code(0xBE),
       {"No video or audio packets before the end code.", "No errors found.", "No errors found.",
        "I don't understand BE", "at byte 0000001B", "Done."}},
      {"headers and an end code only",
       Pack() + End(),
       {"No video or audio packets before the end code.", "Done."}},
      // The third zero breaks the prefix, so this pack header goes unseen and its own bytes
      // are searched: the BF behind it is the first code found.
      {"zero byte before a start code",
       Raw({0x00}) + Pack() + Code(0xBF),
       {"I don't understand BF", "at byte 00000013", "Done."}},
      {"pack header then BF",
       Pack() + Code(0xBF),
       {"I don't understand BF", "at byte 00000012", "Done."}},
      {"100-byte packet then an unknown code",
       Pes(0xE0, 100) + Code(0xB5),
       {"I don't understand B5", "at byte 0000006E", "Done."}},
      {"private stream 1 (AC-3)", Pes(0xBD, 8) + End(), {"No errors found.", "Done."}},
      {"private stream 2", Pes(0xBF, 8), {"I don't understand BF", "at byte 00000004", "Done."}},
      {"padding stream", Pes(0xBE, 8), {"I don't understand BE", "at byte 00000004", "Done."}},
      {"second video stream", Pes(0xE1, 8), {"I don't understand E1", "at byte 00000004", "Done."}},
      {"second audio stream", Pes(0xC1, 8), {"I don't understand C1", "at byte 00000004", "Done."}},
      {"stuffing and junk between packets pass in silence",
       Pack() + Raw({0xFF, 0xFF, 0x00, 0x00, 0x47, 0x01}) + Pes(0xC0, 3) + Code(0xB8),
       {"I don't understand B8", "at byte 00000021", "Done."}},
      // An MPEG-1 pack header has 8 bytes after its code; the two more that are read take the
      // prefix of the next start code, and the search then runs through that packet's bytes.
      {"MPEG-1 pack header",
       Raw({0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91}) +
           Raw({0x00, 0x00, 0x01, 0xE0, 0x00, 0x04, 0x00, 0x00, 0x01, 0xC8}),
       {"I don't understand C8", "at byte 00000016", "Done."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(Write(c.bytes)), c.lines) << c.name;
  }
}

TEST_F(CheckerTest, AMissingFileGivesTwoLinesAndNoDone) {
  const std::string path = (dir_ / "missing.mpg").string();
  CheckResult result;
  EXPECT_EQ(Check(path, &result),
            (Lines{"Failed to open input file:", path, "No such file or directory"}));
  EXPECT_FALSE(result.Opened);
  EXPECT_EQ(Check(dir_.string()),
            (Lines{"Failed to open input file:", dir_.string(), "Is a directory"}));
}

// A file that opens but cannot be read (this process's memory, at byte 0) is no
// stream that ended early: the walk never saw its end.
TEST_F(CheckerTest, AFailedReadIsReportedWithoutDone) {
  CheckResult result;
  EXPECT_EQ(Check("/proc/self/mem", &result),
            (Lines{"Error reading input file:", "/proc/self/mem", "Input/output error"}));
  EXPECT_TRUE(result.ReadFailed);
  EXPECT_EQ(result.EndCodes, 0u);
}

TEST_F(CheckerTest, ResultTellsTheOutcome) {
  CheckResult result;
  Check(Write(Pes(0xC0, 2) + End() + Code(0xB3)), &result);
  EXPECT_TRUE(result.Opened);
  EXPECT_EQ(result.EndCodes, 1u);
  EXPECT_FALSE(result.Understood);
  EXPECT_EQ(result.Code, 0xB3);
  EXPECT_EQ(result.Position, 16u);

  Check(Write(Pack() + End()), &result);
  EXPECT_EQ(result.EndCodes, 0u);
  EXPECT_TRUE(result.Empty) << "an end code with no packet before it";
  EXPECT_TRUE(result.Understood);
}

// Packets of many sizes, with junk between some of them, so that headers and start codes
// fall across every boundary of the reads underneath; the unknown code at the very end is
// found at the file's size only if nothing was lost or read twice on the way.
TEST_F(CheckerTest, LongStreamKeepsItsPlaceAcrossReads) {
  Bytes stream = Pack() + SystemHeader();
  uint32_t length = 1;
  for (int i = 0; i < 400; ++i) {
    length = (length * 7919 + 13) % 65536;
    stream += Pes(i % 3 ? 0xE0 : 0xC0, static_cast<uint16_t>(length % (i % 5 ? 3000 : 65536)));
    if (i % 4 == 0) stream += Pack();
    if (i % 7 == 0) stream += Raw({0xFF, 0x00, 0x00, 0x02, 0x47});
  }
  stream += End() + Code(0xB7);
  ASSERT_GT(stream.size(), 3u * 65536);
  CheckResult result;
  Check(Write(stream), &result);
  EXPECT_EQ(result.EndCodes, 1u);
  EXPECT_EQ(result.Code, 0xB7);
  EXPECT_EQ(result.Position, stream.size());
}

// A chain of full-length video packets, each header written into a sparse file, carries the
// position past 4 GiB, where it needs more than 8 hex digits.
TEST_F(CheckerTest, PositionsPastFourGiBShowInFull) {
  const std::string path = (dir_ / "big.mpg").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const Bytes header = {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF};
  const uint64_t stride = header.size() + 0xFFFF;
  const uint64_t packets = (uint64_t{1} << 32) / stride + 1;
  for (uint64_t i = 0; i < packets; ++i)
    ASSERT_EQ(::pwrite(fd, header.data(), header.size(), static_cast<off_t>(i * stride)), 6);
  const Bytes bd = Code(0xBF);
  ASSERT_EQ(::pwrite(fd, bd.data(), bd.size(), static_cast<off_t>(packets * stride)), 4);
  ::close(fd);

  const uint64_t position = packets * stride + 4;
  ASSERT_GT(position, 0xFFFFFFFFu);
  CheckResult result;
  EXPECT_EQ(Check(path, &result), (Lines{"I don't understand BF", "at byte 10000FFF0", "Done."}));
  EXPECT_EQ(result.Position, position);
}

}  // namespace
