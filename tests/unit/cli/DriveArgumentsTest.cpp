// The command line's words for a recorder's drive: list, --recording and its lists, the second
// drive, and what they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParseWords.h"
#include "cli/Arguments.h"

namespace {
using Action = ParsedArguments::Action;

}  // namespace

TEST(DriveArguments, RecordingListsReadAsNumbersOnce) {
  // Numbers come back in the order typed, with ranges spread out and repeats dropped: in 1,3-5,4,2
  // the range gives 3, 4, 5, the later 4 is already held, and 2 stays last.
  EXPECT_EQ(ParseRecordingNumbers("3"), (std::vector<uint32_t>{3}));
  EXPECT_EQ(ParseRecordingNumbers("1,3-5,4,2"), (std::vector<uint32_t>{1, 3, 4, 5, 2}));
  // One bad part refuses the whole list: "1," does not read as 1, and a range that runs backwards
  // is not turned round.
  for (const char* bad : {"", "0", "x", "1,", ",1", "5-3", "1-", "-2", "1 2", "9999999", "2--3"})
    EXPECT_FALSE(ParseRecordingNumbers(bad)) << bad;
}

TEST(DriveArguments, ListConvertAndBatchOfADrive) {
  auto p = Parse({"list", "-q", "--second-drive", "b.img", "/dev/sdb"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Command, CliCommand::List);
  EXPECT_EQ(p.Args.Recording, "/dev/sdb");
  EXPECT_EQ(p.Args.SecondDrive, "b.img");
  EXPECT_TRUE(p.Args.Quiet);

  // With no command word the options choose the command: one number with an output file is
  // Convert, while --output-dir below makes it Batch.
  p = Parse({"--recording", "3", "--container", "mkv", "drive.img", "out.mkv"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Command, CliCommand::Convert);
  EXPECT_EQ(p.Args.Held, (std::vector<uint32_t>{3}));
  EXPECT_EQ(p.Args.Output, "out.mkv");

  p = Parse({"-o", "dir", "--recording", "1,3-4", "drive.img"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Command, CliCommand::Batch);
  EXPECT_EQ(p.Args.Held, (std::vector<uint32_t>{1, 3, 4}));

  p = Parse({"info", "-q", "--recording", "2", "drive.img"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Command, CliCommand::Info);
  EXPECT_EQ(p.Args.Held, (std::vector<uint32_t>{2}));
}

TEST(DriveArguments, RefusedWithALineThatSaysWhy) {
  // Says is a fragment of the expected message, so the rest of the wording may change. It also
  // labels the case when the action is wrong.
  const struct {
    std::vector<std::string> Words;
    const char* Says;
  } cases[] = {
      {{"--recording", "1,2", "drive.img", "out.mpg"}, "need --output-dir"},
      {{"--recording", "x", "drive.img"}, "--recording takes recording numbers"},
      {{"-o", "dir", "--recording", "1", "a.img", "b.img"}, "one drive"},
      {{"--second-drive", "b.img", "a.ty", "out.mpg"}, "--second-drive goes with"},
      {{"info", "--recording", "1,2", "drive.img"}, "one recording number"},
      {{"list"}, "list needs a recorder's drive"},
      {{"list", "--skip-chunks", "3", "drive.img"}, "does not apply to list"},
  };
  // Parse puts the program's name in front, so Words holds just what a user would type after it.
  for (const auto& c : cases) {
    const auto p = Parse(c.Words);
    EXPECT_EQ(p.What, Action::UsageError) << c.Says;
    EXPECT_NE(p.Error.find(c.Says), std::string::npos) << p.Error;
  }
}
