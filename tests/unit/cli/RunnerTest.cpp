#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Cli.h"

namespace {
namespace fs = std::filesystem;

struct Runner : ::testing::Test {
  std::ostringstream err, out;
  std::istringstream in;
  Console console{err, false};
  TerminalApplication app{console, in, false, OverwritePolicy::Ask, false};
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

TEST_F(Runner, OptionsAreReadAsTheWindowReadsItsControls) {
  CliArguments a;
  a.Recording = "in.ty";
  a.Output = "v.m2v";
  a.AudioOutput = "a.mp2";
  a.Separate = true;
  a.Unit = StartUnit::Time;
  a.SkipAmount = "90";  // as typed: the conversion judges it
  a.AudioOffset = "4";
  a.AutoSync = true;
  a.DontSkip = a.Corrupt = true;
  const ConversionOptions o = OptionsFrom(a);
  EXPECT_EQ(o.Recording, "in.ty");
  EXPECT_EQ(o.Video, "v.m2v");
  EXPECT_EQ(o.Audio, "a.mp2");
  EXPECT_FALSE(o.AudioFollows) << "an audio file named is kept as named";
  EXPECT_TRUE(o.Separate);
  EXPECT_EQ(o.Unit, StartUnit::Time);
  EXPECT_EQ(o.SkipAmount, "90");
  EXPECT_EQ(o.AudioOffset, "4");
  EXPECT_TRUE(o.AutoSync);
  EXPECT_FALSE(o.RepairTimeline);
  EXPECT_TRUE(o.FixedFirstPacket);
  EXPECT_EQ(o.Captions, CaptionsPlace::Automatic);
  // Nothing asked: the window's start values.
  CliArguments plain;
  plain.Recording = "rec/show.ty";
  const ConversionOptions p = OptionsFrom(plain);
  EXPECT_EQ(p.Video, "rec/show.mpg");
  EXPECT_EQ(p.Unit, StartUnit::Chunks);
  EXPECT_EQ(p.SkipAmount, "0");
  EXPECT_EQ(p.AudioOffset, "0");
  EXPECT_TRUE(p.RepairTimeline);
  // Separate mode is chosen before auto-sync, so only the split warning appears.
  WarnOfOptions(a);
  EXPECT_NE(err.str().find("By choosing to split"), std::string::npos);
  EXPECT_EQ(err.str().find("Incorrect use of feature"), std::string::npos);
  err.str("");
  a.Separate = false;
  WarnOfOptions(a);
  EXPECT_NE(err.str().find("Incorrect use of feature"), std::string::npos);
}

TEST_F(Runner, MissingRecordingFailsWithItsStatusLines) {
  CliArguments a;
  a.Recording = (dir / "missing.ty").string();
  a.Output = (dir / "out.mpg").string();
  // The status lines say it, once; quiet, the error line alone does.
  EXPECT_EQ(RunConversion(a, app, console), CliOutcome::Failure);
  EXPECT_EQ(err.str(),
            "Failed to open input file:\n" + a.Recording + "\nNo such file or directory\n");
  EXPECT_FALSE(fs::exists(a.Output));
  err.str("");
  a.Quiet = true;
  TerminalApplication quiet{console, in, false, OverwritePolicy::Ask, true};
  EXPECT_EQ(RunConversion(a, quiet, console), CliOutcome::Failure);
  EXPECT_EQ(err.str(), "quenby-cli: error: Failed to open input file: " + a.Recording +
                           " (No such file or directory)\n");
}

TEST_F(Runner, CheckVerdicts) {
  struct Case {
    std::string bytes;
    CliOutcome outcome;
    std::string report;  // what passed; a failure is the one error line, and no "Done."
    std::string error;   // after "quenby-cli: error: ", with PATH for the file's
  };
  const std::string end("\0\0\1\xB9", 4), audio("\0\0\1\xC0\0\0", 6);
  std::string ts(3 * 188, '\xFF');
  for (size_t at = 0; at < ts.size(); at += 188) ts[at] = 0x47;
  const Case cases[] = {
      {audio + end, CliOutcome::Success, "No errors found.\nDone.\n", ""},
      {end, CliOutcome::Failure, "", "No video or audio packets before the end code."},
      {"", CliOutcome::Failure, "", "no program end code found"},  // not a verified stream
      {std::string("\0\0\1\xBF", 4) + end, CliOutcome::Failure, "",
       "I don't understand BF at byte 00000004"},
      {audio + end + std::string("\0\0\1\xBF", 4), CliOutcome::Failure, "No errors found.\n",
       "I don't understand BF at byte 0000000E"},
      {"\x1A\x45\xDF\xA3" + audio + end, CliOutcome::Failure, "",
       "Not a program stream: PATH. It is a Matroska file; the check walks program streams only."},
      {ts, CliOutcome::Failure, "",
       "Not a program stream: PATH. It is an MPEG transport stream; the check walks program "
       "streams only."},
      {"\xF5\x46\x7A\xBD" + audio + end, CliOutcome::Failure, "",
       "Not a program stream: PATH. It is a TiVo recording: convert it, then check the program "
       "stream."},
  };
  for (const auto& c : cases) {
    err.str("");
    TerminalApplication fresh{console, in, false, OverwritePolicy::Ask, false};
    out.str("");
    CliArguments a;
    a.Command = CliCommand::Check;
    a.Recording = Write("check.mpg", c.bytes);
    EXPECT_EQ(RunCheck(a, fresh, out), c.outcome) << c.error;
    EXPECT_EQ(out.str(), c.report) << c.error;
    std::string error = c.error;
    if (const size_t at = error.find("PATH"); at != std::string::npos)
      error.replace(at, 4, a.Recording);
    EXPECT_EQ(err.str(), error.empty() ? "" : "quenby-cli: error: " + error + "\n");
  }
}

TEST_F(Runner, CheckSaysAFileItCannotOpenOnce) {
  CliArguments a;
  a.Command = CliCommand::Check;
  a.Recording = (dir / "missing.mpg").string();
  EXPECT_EQ(RunCheck(a, app, out), CliOutcome::Failure);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "quenby-cli: error: Failed to open input file: " + a.Recording +
                           " (No such file or directory)\n");
}

TEST_F(Runner, ExcerptAsksBeforeReplacing) {
  CliArguments a;
  a.Command = CliCommand::Excerpt;
  a.Recording = Write("in.ty", std::string(131072, 'r'));
  a.Output = Write("part.ty", "keep");
  EXPECT_EQ(RunExcerpt(a, app, console), CliOutcome::Failure);  // no terminal, no -y
  std::ifstream kept(a.Output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

TEST_F(Runner, ExcerptSucceedsOnlyWhenItIsMade) {
  TerminalApplication yes{console, in, false, OverwritePolicy::Yes, false};
  CliArguments a;
  a.Command = CliCommand::Excerpt;
  a.Recording = (dir / "in.ty").string();
  fs::copy_file(QUENBY_SAMPLE, a.Recording);
  a.Output = (dir / "part.ty").string();
  EXPECT_EQ(RunExcerpt(a, yes, console), CliOutcome::Success);
  a.Output = a.Recording;  // refused: it would empty the recording
  EXPECT_EQ(RunExcerpt(a, yes, console), CliOutcome::Failure);
  EXPECT_NE(err.str().find("Output file is the input file:"), std::string::npos);
  EXPECT_EQ(fs::file_size(a.Recording), fs::file_size(QUENBY_SAMPLE));
}

TEST_F(Runner, ExcerptRefusesAFileThatIsNoRecording) {
  TerminalApplication yes{console, in, false, OverwritePolicy::Yes, false};
  CliArguments a;
  a.Command = CliCommand::Excerpt;
  a.Output = (dir / "part.ty").string();
  for (const auto& [bytes, why] : std::vector<std::pair<std::string, std::string>>{
           {std::string(131072, 'r'),
            "Its first chunks hold no video and audio records of a recording of a known layout."},
           {"", "The file is empty."}}) {
    err.str("");
    a.Recording = Write("in.ty", bytes);
    EXPECT_EQ(RunExcerpt(a, yes, console), CliOutcome::Failure);
    EXPECT_EQ(err.str(),
              "quenby-cli: error: Not a TiVo recording: " + a.Recording + ". " + why + "\n");
    EXPECT_FALSE(fs::exists(a.Output));
  }
}

TEST_F(Runner, SeparateFilesWithTheVideoNamedNameTheAudioBesideIt) {
  for (const auto& [video, audio] : std::vector<std::pair<std::string, std::string>>{
           {"out/V.m2v", "out/V.mp2"}, {"out/V", "out/V.mp2"}, {"out/V.mp2", "out/V.mp2.mp2"}}) {
    CliArguments a;
    a.Recording = "rec/show.ty";
    a.Separate = true;
    a.Output = video;
    const ConversionOptions o = OptionsFrom(a);
    EXPECT_EQ(o.Audio, audio);
    EXPECT_TRUE(o.AudioFollows) << "named for the recording's audio, .ac3 for AC-3";
  }
  // Named both, or neither: as given, or after the recording.
  CliArguments a;
  a.Recording = "rec/show.ty";
  a.Separate = true;
  EXPECT_EQ(OptionsFrom(a).Audio, "rec/show.mp2");
  a.Output = "out/V.m2v";
  a.AudioOutput = "out/A.mp2";
  EXPECT_EQ(OptionsFrom(a).Audio, "out/A.mp2");
}

TEST_F(Runner, AConversionIsNotWrittenToATerminal) {
  const std::string recording = (dir / "in.ty").string();
  fs::copy_file(QUENBY_SAMPLE, recording);
  const char* argv[] = {"quenby-cli", "-y", recording.c_str(), "-"};
  EXPECT_EQ(CliMain(4, argv, {in, out, err, false, false, true}), CliOutcome::UsageError);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "quenby-cli: error: the conversion is not written to a terminal: redirect standard "
            "output to a file or a pipe, or name the output file\n"
            "Try 'quenby-cli --help' for more information.\n");
  // A file named is written whatever standard output is (here the recording is missing).
  err.str("");
  const std::string missing = (dir / "missing.ty").string(), file = (dir / "out.mpg").string();
  const char* named[] = {"quenby-cli", "-y", missing.c_str(), file.c_str()};
  EXPECT_EQ(CliMain(4, named, {in, out, err, false, false, true}), CliOutcome::Failure);
  EXPECT_EQ(err.str().find("terminal"), std::string::npos) << err.str();
}
