#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ParseWords.h"
#include "cli/Arguments.h"

namespace {
using Action = ParsedArguments::Action;

}  // namespace

TEST(Arguments, OneFileConversionWithEveryOption) {
  const auto p = Parse({"--skip-time", "1:30", "--auto-sync", "--audio-offset", "-3", "--dont-skip",
                        "--corrupt", "--no-captions", "-y", "-q", "in.ty", "out.mpg"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  const CliArguments& a = p.Args;
  EXPECT_EQ(a.Command, CliCommand::Convert);
  EXPECT_EQ(a.Recording, "in.ty");
  EXPECT_EQ(a.Output, "out.mpg");
  EXPECT_FALSE(a.Separate);
  EXPECT_EQ(a.Unit, StartUnit::Time);
  EXPECT_EQ(a.SkipAmount, "1:30");
  EXPECT_TRUE(a.AutoSync);
  EXPECT_EQ(a.AudioOffset, "-3");
  EXPECT_TRUE(a.DontSkip);
  EXPECT_TRUE(a.Corrupt);
  EXPECT_TRUE(a.NoCaptions);
  EXPECT_EQ(a.Overwrite, OverwritePolicy::Yes);
  EXPECT_TRUE(a.Quiet);
}

TEST(Arguments, SeparateFilesAndDefaults) {
  const auto p = Parse({"-s", "in.ty", "v.m2v", "a.mp2"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_TRUE(p.Args.Separate);
  EXPECT_EQ(p.Args.Output, "v.m2v");
  EXPECT_EQ(p.Args.AudioOutput, "a.mp2");
  EXPECT_FALSE(p.Args.Unit.has_value());
  EXPECT_FALSE(p.Args.AudioOffset.has_value());
  EXPECT_EQ(p.Args.Overwrite, OverwritePolicy::Ask);
}

TEST(Arguments, OutputsNotGivenAreLeftToTheRecordingsName) {
  for (const auto& [words, video, audio] :
       std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
           {{"in.ty"}, "", ""},
           {{"-s", "in.ty"}, "", ""},
           {{"-s", "in.ty", "v.m2v"}, "v.m2v", ""}}) {
    const auto p = Parse(words);
    ASSERT_EQ(p.What, Action::Run) << p.Error;
    EXPECT_EQ(p.Args.Recording, "in.ty");
    EXPECT_EQ(p.Args.Output, video);
    EXPECT_EQ(p.Args.AudioOutput, audio);
  }
}

TEST(Arguments, BatchTakesEveryPathAsARecording) {
  auto p = Parse({"-s", "-j", "3", "-o", "out", "a.ty", "b.ty", "c.ty", "d.ty"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Command, CliCommand::Batch);
  EXPECT_EQ(p.Args.Recordings, (std::vector<std::string>{"a.ty", "b.ty", "c.ty", "d.ty"}));
  EXPECT_EQ(p.Args.OutputDir, "out");
  EXPECT_EQ(p.Args.Jobs, 3u);
  EXPECT_TRUE(p.Args.Separate);
  p = Parse({"--output-dir=out", "a.ty"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Jobs, 0u);  // one per core
}

TEST(Arguments, AmountsArePassedOnAsTyped) {
  // The engine judges amounts; the parser must neither reject nor rewrite them.
  for (const auto& [option, unit, amount] :
       std::vector<std::tuple<std::string, StartUnit, std::string>>{
           {"--skip-chunks", StartUnit::Chunks, "abc"},
           {"--skip-chunks", StartUnit::Chunks, "-5"},
           {"--skip-percent", StartUnit::Percent, "33"},
           {"--skip-time", StartUnit::Time, "12:345"}}) {
    const auto p = Parse({option + "=" + amount, "in.ty", "out.mpg"});
    ASSERT_EQ(p.What, Action::Run) << option << " " << p.Error;
    EXPECT_EQ(p.Args.Unit, unit);
    EXPECT_EQ(p.Args.SkipAmount, amount);
  }
}

// A stop goes beside the start, its amount as typed; none given, none passed on.
TEST(Arguments, StopAmountsArePassedOnBesideTheStart) {
  for (const auto& [option, unit, amount] :
       std::vector<std::tuple<std::string, StartUnit, std::string>>{
           {"--stop-chunks", StartUnit::Chunks, "x9"},
           {"--stop-percent", StartUnit::Percent, "50"},
           {"--stop-time", StartUnit::Time, "1:75"}}) {
    const auto p = Parse({"--skip-chunks", "3", option, amount, "in.ty", "out.mpg"});
    ASSERT_EQ(p.What, Action::Run) << option << " " << p.Error;
    EXPECT_EQ(p.Args.Unit, StartUnit::Chunks);
    EXPECT_EQ(p.Args.SkipAmount, "3");
    EXPECT_EQ(p.Args.StopUnit, unit);
    EXPECT_EQ(p.Args.StopAmount, amount);
  }
  const auto p = Parse({"--skip-time", "1:00", "in.ty"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_FALSE(p.Args.StopUnit);
}

TEST(Arguments, Commands) {
  auto p = Parse({"check", "out.mpg"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Command, CliCommand::Check);
  EXPECT_EQ(p.Args.Recording, "out.mpg");

  p = Parse({"excerpt", "-n", "in.ty", "part.ty"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Command, CliCommand::Excerpt);
  EXPECT_EQ(p.Args.Recording, "in.ty");
  EXPECT_EQ(p.Args.Output, "part.ty");
  EXPECT_EQ(p.Args.Overwrite, OverwritePolicy::No);

  // A recording named like a command is reached past "--".
  p = Parse({"--", "check", "out.mpg"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Command, CliCommand::Convert);
  EXPECT_EQ(p.Args.Recording, "check");
  p = Parse({"check", "--", "-x.mpg"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Recording, "-x.mpg");
}

TEST(Arguments, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).What, Action::Help);
  EXPECT_EQ(Parse({"-h"}).What, Action::Help);
  EXPECT_EQ(Parse({"in.ty", "--help"}).What, Action::Help);  // incomplete line: help still wins
  EXPECT_EQ(Parse({"check", "--help"}).What, Action::Help);
  EXPECT_EQ(Parse({"--version"}).What, Action::Version);
  EXPECT_NE(VersionText().find("0.32"), std::string::npos);
}

TEST(Arguments, UsageErrorsInPlainWords) {
  // One line each, naming the option by its long name and what it takes.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no recording given"},
      {{"-o", "out"}, "no recording given"},
      {{"in.ty", "a", "b"}, "3 paths given: separate video and audio files need --separate"},
      {{"in.ty", "a", "b", "c"},
       "4 paths given: a conversion takes a recording and an output; several recordings need "
       "--output-dir"},
      {{"-s", "in.ty", "v", "a", "x"},
       "--separate takes a recording, a video file and an audio file (4 paths given); several "
       "recordings need --output-dir"},
      {{"-y", "-n", "in.ty", "out.mpg"}, "--yes and --no exclude each other"},
      {{"--skip-chunks", "1", "--skip-time", "0:10", "in.ty"},
       "--skip-chunks and --skip-time exclude each other: give one place to start"},
      {{"--skip-time", "1:00", "--skip-percent", "2", "in.ty"},
       "--skip-percent and --skip-time exclude each other: give one place to start"},
      {{"--skip-time", "1:00", "--skip-time", "2:00", "in.ty"},
       "--skip-time is given more than once"},
      {{"--bogus", "in.ty", "out.mpg"}, "unknown option --bogus"},
      {{"--bogus=3", "in.ty"}, "unknown option --bogus"},
      {{"-x", "in.ty"}, "unknown option -x"},
      {{"in.ty", "--skip-time"}, "--skip-time needs minutes and seconds as M:SS"},
      {{"in.ty", "--skip-chunks"}, "--skip-chunks needs a whole number of chunks"},
      {{"in.ty", "--audio-offset"}, "--audio-offset needs a whole number of audio packets"},
      {{"a.ty", "-o"}, "--output-dir needs a folder"},
      {{"-o", "", "in.ty"}, "--output-dir needs a folder"},
      {{"--corrupt=abc", "in.ty"}, "--corrupt takes no value"},
      // A count of jobs is a whole number of at least 1, whatever CLI11 would say of it.
      {{"-o", "out", "-j", "0", "in.ty"}, "--jobs takes a whole number of at least 1"},
      {{"-o", "out", "-j", "abc", "in.ty"}, "--jobs takes a whole number of at least 1"},
      {{"-o", "out", "-j", "-3", "in.ty"}, "--jobs takes a whole number of at least 1"},
      {{"-o", "out", "-j", "2.5", "in.ty"}, "--jobs takes a whole number of at least 1"},
      {{"-o", "out", "in.ty", "-j"}, "--jobs needs a whole number of at least 1"},
      {{"-j", "2", "in.ty"},
       "--jobs goes with --output-dir: it sets how many recordings convert at once"},
      {{"check"}, "check needs a program stream to check (0 given)"},
      {{"check", "a", "b"}, "check takes a program stream to check (2 given)"},
      {{"info"}, "info needs a recording (0 given)"},
      {{"excerpt", "in.ty"},
       "excerpt needs a recording and the file to copy its start into (1 given)"},
      {{"-y", "check", "a"}, "--yes does not apply to check"},
      {{"info", "-n", "a"}, "--no does not apply to info"},
      {{"--corrupt", "check", "a"}, "--corrupt does not apply to check"},
      {{"check", "--skip-chunks", "3", "a"}, "--skip-chunks does not apply to check"},
      {{"-s", "excerpt", "in.ty", "part.ty"}, "--separate does not apply to excerpt"},
      {{"-o", "out", "check", "x"}, "--output-dir does not apply to check"},
      {{"info", "--zork", "a"}, "unknown option --zork"},
      {{"in.ty", "out.mpg", "check", "x"}, "the command check must come first, before in.ty"},
  };
  for (const auto& [words, error] : cases) {
    const auto p = Parse(words);
    std::string line;
    for (const auto& w : words) line += w + " ";
    EXPECT_EQ(p.What, Action::UsageError) << line;
    EXPECT_EQ(p.Error, error) << line;
  }
}

TEST(Arguments, SharedFlagsGoWithTheCommands) {
  auto p = Parse({"-q", "check", "out.mpg"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_TRUE(p.Args.Quiet);
  p = Parse({"-y", "excerpt", "in.ty", "part.ty"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Overwrite, OverwritePolicy::Yes);
  p = Parse({"-o", "out", "-j", "12", "a.ty"});
  ASSERT_EQ(p.What, Action::Run) << p.Error;
  EXPECT_EQ(p.Args.Jobs, 12u);
}

TEST(Arguments, AnOutputNamedForAnotherKindIsRefused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--container", "mkv", "in.ty", "x.mpg"},
       "--container mkv writes Matroska, but x.mpg is named for a program stream: name it x.mkv, "
       "or leave out --container"},
      {{"--container", "ts", "in.ty", "dir.d/x.MKV"},
       "--container ts writes a transport stream, but dir.d/x.MKV is named for Matroska: name it "
       "dir.d/x.ts, or leave out --container"},
      {{"--container", "ps", "in.ty", "x.m2ts"},
       "--container ps writes a program stream, but x.m2ts is named for a transport stream: name "
       "it x.mpg, or leave out --container"},
      {{"--container", "mkv", "in.ty", "x.m2v"},
       "--container mkv writes Matroska, but x.m2v is named for a video elementary stream: name it "
       "x.mkv, or leave out --container"},
      {{"-s", "in.ty", "v.ts"},
       "--separate writes the video as an elementary stream, but v.ts is named for a transport "
       "stream: name it v.m2v"},
      {{"-s", "in.ty", "v.m2v", "a.mkv"},
       "--separate writes the audio as an elementary stream, but a.mkv is named for Matroska: name "
       "it a.mp2 (.ac3 for AC-3 audio)"},
  };
  for (const auto& [words, error] : refused) {
    const auto p = Parse(words);
    EXPECT_EQ(p.What, Action::UsageError) << words.back();
    EXPECT_EQ(p.Error, error);
  }
  // Names of the kind written, names of no kind, standard output, and separate files under the
  // window's .mpg names are taken.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--container", "mkv", "in.ty", "x.mkv"},
                                             {"--container", "ts", "in.ty", "x.m2t"},
                                             {"--container", "mkv", "in.ty", "x.out"},
                                             {"--container", "ts", "in.ty", "-"},
                                             {"--container", "mkv", "in.ty"},
                                             {"in.ty", "x.mkv"},
                                             {"-s", "in.ty", "Video.mpg", "Audio.mpg"},
                                             {"-s", "in.ty", "v.m2v", "a.ac3"}}) {
    const auto p = Parse(words);
    EXPECT_EQ(p.What, Action::Run) << words.back() << ": " << p.Error;
  }
}

TEST(Arguments, AValueLeftOutIsSaidToBeMissing) {
  // The option takes the next word; a path there is no amount the user meant.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--skip-chunks", "show.ty", "x.mpg"},
       "--skip-chunks needs a whole number of chunks before show.ty: its value is missing"},
      {{"--skip-percent", "rec/show", "x.mpg"},
       "--skip-percent needs a whole percentage before rec/show: its value is missing"},
      {{"--skip-time", "show.tmf"},
       "--skip-time needs minutes and seconds as M:SS before show.tmf: its value is missing"},
      {{"show.ty", "--audio-offset", "out.mpg"},
       "--audio-offset needs a whole number of audio packets before out.mpg: its value is missing"},
      {{"--skip-chunks", "-", "out.mpg"},
       "--skip-chunks needs a whole number of chunks before -: its value is missing"},
      {{"-o", "out", "-j", "a.ty", "b.ty"},
       "--jobs needs a whole number of at least 1 before a.ty: its value is missing"},
  };
  for (const auto& [words, error] : cases) {
    const auto p = Parse(words);
    EXPECT_EQ(p.What, Action::UsageError) << error;
    EXPECT_EQ(p.Error, error);
  }
  // Wrong amounts stay the engine's to refuse in its own words.
  for (const char* amount : {"abc", "x1", "1.5", "-5", "0:75"}) {
    const auto p = Parse({"--skip-chunks", amount, "in.ty", "out.mpg"});
    EXPECT_EQ(p.What, Action::Run) << amount << ": " << p.Error;
  }
}
