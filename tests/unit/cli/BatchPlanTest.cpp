/*
 * Checks how PlanBatch turns input paths and an output folder into one BatchItem per input,
 * holding the planned output names and a starting outcome. The fixture keeps folders a and b under
 * a temporary folder, so two recordings can share a file name. Its helpers create an input there
 * and return the path string for PlanBatch, and Out builds the expected name. No conversion runs
 * here: the tests compare just the planned names and outcomes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cli/Batch.h"

namespace {
namespace fs = std::filesystem;

// dir must be declared before out, which is initialised from it. gtest builds a new fixture object
// per test, so the test's name is already known when dir is initialised.
struct BatchPlan : ::testing::Test {
  // Each process its own folder: ctest runs a test alone and in the shuffled whole at once.
  fs::path dir = fs::temp_directory_path() /
                 ("quenby-plan-" + std::to_string(::getpid()) + "-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::string out = (dir / "out").string();
  void SetUp() override {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
  }
  void TearDown() override { fs::remove_all(dir); }
  // The name is relative to dir and may lead through a or b, which SetUp has made. copy_file
  // throws when the target exists, so a test can use a name once.
  std::string Recording(const std::string& name) {
    fs::copy_file(QUENBY_SAMPLE, dir / name);
    return (dir / name).string();
  }
  std::string Text(const std::string& name) {
    std::ofstream(dir / name) << "a description of the show\n";
    return (dir / name).string();
  }
  std::string Out(const std::string& name) { return out + "/" + name; }
};
}  // namespace

TEST_F(BatchPlan, RecordingsOfOneNameAreNumberedAndOtherFilesClaimNoName) {
  const std::string a = Recording("a/show.ty"), b = Recording("b/show.ty"),
                    two = Recording("a/show (2).ty"), nfo = Text("a/show.nfo");
  // The file that is no recording comes first, and last; the recordings' own names go first.
  for (const auto& order :
       {std::vector<std::string>{nfo, a, b, two}, std::vector<std::string>{a, b, two, nfo}}) {
    // The numbers do not depend on where the .nfo stands. a takes show.mpg, "show (2).ty" keeps
    // its own name, and so b, though listed before it, skips 2 and gets "show (3).mpg".
    const auto items = PlanBatch(order, out, false);
    ASSERT_EQ(items.size(), 4u);
    std::map<std::string, std::string> video;
    // Keyed by input path, so one set of expectations serves both orders.
    for (const BatchItem& item : items) video[item.Recording] = item.Video;
    EXPECT_EQ(video[a], Out("show.mpg"));
    EXPECT_EQ(video[b], Out("show (3).mpg"));
    EXPECT_EQ(video[two], Out("show (2).mpg"));
    EXPECT_EQ(video[nfo], "");
    for (const BatchItem& item : items) {
      const bool recording = item.Recording != nfo;
      EXPECT_EQ(item.Outcome.End, recording ? ConversionEnd::None : ConversionEnd::Refused);
      if (recording) continue;
      EXPECT_EQ(item.Outcome.Refusal, ConvertRefusal::NotARecording);
      EXPECT_EQ(item.Outcome.Reason, "Not a TiVo recording: " + nfo +
                                         ". Its first chunks hold no video and audio records of "
                                         "a recording of a known layout.");
    }
  }
}

TEST_F(BatchPlan, SeparateFilesAreNumberedTogether) {
  const auto items = PlanBatch({Recording("a/show.ty"), Recording("b/show.ty")}, out, true);
  ASSERT_EQ(items.size(), 2u);
  // Video and audio of a recording share one number: the second show gets (2) on both its .m2v and
  // its .mp2.
  EXPECT_EQ(items[0].Video, Out("show.m2v"));
  EXPECT_EQ(items[0].Audio, Out("show.mp2"));
  EXPECT_EQ(items[1].Video, Out("show (2).m2v"));
  EXPECT_EQ(items[1].Audio, Out("show (2).mp2"));
}

TEST_F(BatchPlan, ARecordingGivenTwiceConvertsOnce) {
  const std::string a = Recording("a/show.ty");
  // The second path spells the first one differently: b/../a/./show.ty leads to a/show.ty.
  // Duplicates are therefore found by the file meant, not by comparing strings, and the later item
  // is the one refused.
  const auto items = PlanBatch({a, (dir / "b/../a/./show.ty").string()}, out, false);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Outcome.End, ConversionEnd::None);
  EXPECT_EQ(items[1].Outcome.End, ConversionEnd::Refused);
  EXPECT_EQ(items[1].Outcome.Reason,
            "given twice in the batch: it converts once, as the earlier one");
}

TEST_F(BatchPlan, FilesThatCannotBeReadHereAreLeftToTheConversion) {
  // A missing file and a folder: the conversion says why, under the name they would have.
  fs::create_directories(dir / "folder.ty");
  const auto items =
      PlanBatch({(dir / "missing.ty").string(), (dir / "folder.ty").string()}, out, false);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Video, Out("missing.mpg"));
  EXPECT_EQ(items[1].Video, Out("folder.mpg"));
  for (const BatchItem& item : items) EXPECT_EQ(item.Outcome.End, ConversionEnd::None);
}
