#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Cli.h"
#include "ui/Unit1.h"

namespace {
namespace fs = std::filesystem;

struct Runner : ::testing::Test {
  std::ostringstream err, out;
  std::istringstream in;
  Console console{err, false};
  TerminalApplication app{console, in, false, OverwritePolicy::Ask, false};
  TForm1 form;
  // Each process its own folder: ctest runs a test alone and in the shuffled whole at once.
  fs::path dir = fs::temp_directory_path() /
                 ("quenby-cli-" + std::to_string(::getpid()) + "-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const auto path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};
}  // namespace

TEST_F(Runner, OptionsAreSetInTheOrderAUserWould) {
  CliArguments a;
  a.Recording = "in.ty";
  a.Output = "v.m2v";
  a.AudioOutput = "a.mp2";
  a.Separate = true;
  a.Unit = SkipUnit::Time;
  a.SkipAmount = "90";  // no colon: typed before the unit, the unit's handler would replace it
  a.AudioOffset = "4";
  a.AutoSync = true;
  a.DontSkip = a.Corrupt = true;
  ApplyConversionOptions(form, a);

  EXPECT_EQ(form.StreamFileEdit.Text(), "in.ty");
  EXPECT_EQ(form.VideoFileEdit.Text(), "v.m2v");
  EXPECT_EQ(form.AudioFileEdit.Text(), "a.mp2");
  EXPECT_TRUE(form.SeperateFilesBtn.Checked());
  EXPECT_TRUE(form.TimeCheck.Checked());
  EXPECT_EQ(form.SkipEdit.Text(), "90");
  EXPECT_EQ(form.AudioOffsetEdit.Text(), "4");
  EXPECT_FALSE(form.AudioOffsetEdit.Enabled());
  EXPECT_TRUE(form.AudioSyncCheck.Checked());
  EXPECT_TRUE(form.DontSkipCheck.Checked());
  EXPECT_TRUE(form.CorruptCheck.Checked());
  // Separate mode is chosen before auto-sync, so only the split warning appears.
  EXPECT_NE(err.str().find("By choosing to split"), std::string::npos);
  EXPECT_EQ(err.str().find("Incorrect use of feature"), std::string::npos);
}

TEST_F(Runner, MissingRecordingFailsWithItsStatusLines) {
  CliArguments a;
  a.Recording = (dir / "missing.ty").string();
  a.Output = (dir / "out.mpg").string();
  // The status lines say it, once; quiet, the error line alone does.
  EXPECT_EQ(RunConversion(form, a, app, console), CliOutcome::Failure);
  EXPECT_EQ(err.str(),
            "Failed to open input file:\n" + a.Recording + "\nNo such file or directory\n");
  EXPECT_FALSE(fs::exists(a.Output));
  EXPECT_TRUE(form.ConvertBtn.Enabled());
  err.str("");
  a.Quiet = true;
  TerminalApplication quiet{console, in, false, OverwritePolicy::Ask, true};
  EXPECT_EQ(RunConversion(form, a, quiet, console), CliOutcome::Failure);
  EXPECT_EQ(err.str(), "quenby-cli: error: Failed to open input file: " + a.Recording +
                           " (No such file or directory)\n");
}

TEST_F(Runner, CheckVerdicts) {
  struct Case {
    std::string bytes;
    CliOutcome outcome;
    std::string report;
  };
  const std::string end("\0\0\1\xB9", 4);
  const Case cases[] = {
      {std::string("\0\0\1\xC0\0\0", 6) + end, CliOutcome::Success, "No errors found.\nDone.\n"},
      {end, CliOutcome::Failure, "No video or audio packets before the end code.\nDone.\n"},
      {"", CliOutcome::Failure, "Done.\n"},  // no end code: not a verified stream
      {std::string("\0\0\1\xBF", 4) + end, CliOutcome::Failure,
       "I don't understand BF\nat byte 00000004\nDone.\n"},
  };
  for (const auto& c : cases) {
    TerminalApplication fresh{console, in, false, OverwritePolicy::Ask, false};
    TForm1 f;
    out.str("");
    CliArguments a;
    a.Command = CliCommand::Check;
    a.Recording = Write("check.mpg", c.bytes);
    EXPECT_EQ(RunCheck(f, a, fresh, out), c.outcome) << c.report;
    EXPECT_EQ(out.str(), c.report);
  }
  EXPECT_NE(err.str().find("error: I don't understand BF at byte 00000004"), std::string::npos);
}

TEST_F(Runner, ExcerptAsksBeforeReplacing) {
  CliArguments a;
  a.Command = CliCommand::Excerpt;
  a.Recording = Write("in.ty", std::string(131072, 'r'));
  a.Output = Write("part.ty", "keep");
  EXPECT_EQ(RunExcerpt(form, a, app, console), CliOutcome::Failure);  // no terminal, no -y
  std::ifstream kept(a.Output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

TEST_F(Runner, ExcerptSucceedsOnlyWhenItIsMade) {
  TerminalApplication yes{console, in, false, OverwritePolicy::Yes, false};
  CliArguments a;
  a.Command = CliCommand::Excerpt;
  a.Recording = Write("in.ty", std::string(131072, 'r'));
  a.Output = (dir / "part.ty").string();
  EXPECT_EQ(RunExcerpt(form, a, yes, console), CliOutcome::Success);
  a.Output = a.Recording;  // refused: it would empty the recording
  EXPECT_EQ(RunExcerpt(form, a, yes, console), CliOutcome::Failure);
  EXPECT_NE(err.str().find("Output file is the input file:"), std::string::npos);
  EXPECT_EQ(fs::file_size(a.Recording), 131072u);
}
