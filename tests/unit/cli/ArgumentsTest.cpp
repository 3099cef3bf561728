#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cli/Arguments.h"

namespace {
using Action = ParsedArguments::Action;

ParsedArguments Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quenby-cli");
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  return ParseArguments(static_cast<int>(argv.size()), argv.data());
}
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
  EXPECT_EQ(a.Unit, SkipUnit::Time);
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
       std::vector<std::tuple<std::string, SkipUnit, std::string>>{
           {"--skip-chunks", SkipUnit::Chunks, "abc"},
           {"--skip-chunks", SkipUnit::Chunks, "-5"},
           {"--skip-percent", SkipUnit::Percent, "33"},
           {"--skip-time", SkipUnit::Time, "12:345"}}) {
    const auto p = Parse({option + "=" + amount, "in.ty", "out.mpg"});
    ASSERT_EQ(p.What, Action::Run) << option << " " << p.Error;
    EXPECT_EQ(p.Args.Unit, unit);
    EXPECT_EQ(p.Args.SkipAmount, amount);
  }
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
}

TEST(Arguments, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).What, Action::Help);
  EXPECT_EQ(Parse({"-h"}).What, Action::Help);
  EXPECT_EQ(Parse({"in.ty", "--help"}).What, Action::Help);  // incomplete line: help still wins
  EXPECT_EQ(Parse({"check", "--help"}).What, Action::Help);
  EXPECT_EQ(Parse({"--version"}).What, Action::Version);
  EXPECT_NE(VersionText().find("0.32"), std::string::npos);
}

TEST(Arguments, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"in.ty", "a", "b"},
      {"-s", "in.ty", "v", "a", "x"},
      {"-y", "-n", "in.ty", "out.mpg"},
      {"--skip-chunks", "1", "--skip-time", "0:10", "in.ty", "out.mpg"},
      {"--skip-percent", "1", "--skip-chunks", "2", "in.ty", "out.mpg"},
      {"--bogus", "in.ty", "out.mpg"},
      {"check"},
      {"check", "a", "b"},
      {"-y", "check", "a"},
      {"--corrupt", "check", "a"},
      {"check", "--skip-chunks", "3", "a"},
      {"-s", "excerpt", "in.ty", "part.ty"},
      {"excerpt", "in.ty"},
      {"in.ty", "out.mpg", "check", "x"},
      {"-j", "2", "in.ty"},
      {"-o", "out", "-j", "0", "in.ty"},
      {"-o", "out"},
      {"-o", "", "in.ty"},
      {"-o", "out", "check", "x"},
  };
  for (const auto& words : cases) {
    const auto p = Parse(words);
    std::string line;
    for (const auto& w : words) line += w + " ";
    EXPECT_EQ(p.What, Action::UsageError) << line;
    EXPECT_FALSE(p.Error.empty()) << line;
    EXPECT_EQ(p.Error.find('\n'), std::string::npos) << line;
  }
}
