#include <gtest/gtest.h>

#include <sstream>

#include "cli/TerminalApplication.h"

namespace {

struct Terminal {
  std::ostringstream err;
  std::istringstream in;
  Console console{err, false};
  TerminalApplication app;
  Terminal(OverwritePolicy policy, bool interactive, const std::string& typed = "",
           bool quiet = false)
      : in(typed), app(console, in, interactive, policy, quiet) {}
};
}  // namespace

TEST(TerminalApplication, AnswersFileExistsByPolicyOrTerminal) {
  struct Case {
    OverwritePolicy policy;
    bool interactive;
    std::string typed;
    bool answer;
    std::string said;  // expected in stderr; empty: nothing at all
  };
  const Case cases[] = {
      {OverwritePolicy::Yes, false, "", true, ""},
      {OverwritePolicy::Yes, true, "n\n", true, ""},  // -y never asks
      {OverwritePolicy::No, true, "y\n", false,
       "error: /tmp/out.mpg already exists; not overwritten"},
      {OverwritePolicy::Ask, false, "y\n", false, "use -y to overwrite"},  // no terminal: refuse
      {OverwritePolicy::Ask, true, "y\n", true, "Overwrite? [y/N] "},
      {OverwritePolicy::Ask, true, "YES\n", true, "[y/N]"},
      {OverwritePolicy::Ask, true, "\n", false, "not overwritten"},
      {OverwritePolicy::Ask, true, "", false, "not overwritten"},  // end of input
  };
  for (const auto& c : cases) {
    Terminal t(c.policy, c.interactive, c.typed);
    EXPECT_EQ(t.app.ConfirmReplace("/tmp/out.mpg"), c.answer) << c.typed;
    EXPECT_EQ(t.app.Failed(), !c.answer) << c.typed;
    if (c.said.empty())
      EXPECT_EQ(t.err.str(), "");
    else
      EXPECT_NE(t.err.str().find(c.said), std::string::npos) << t.err.str();
  }
}

TEST(TerminalApplication, ErrorsFailTheRunAndWarningsDoNot) {
  Terminal t(OverwritePolicy::Ask, false);
  EXPECT_EQ(Application, &t.app);
  t.app.MessageBox("By choosing to split the streams", "Warning", TMsgButtons::OK);
  EXPECT_FALSE(t.app.Failed());
  EXPECT_EQ(t.err.str(), "quenby-cli: warning: By choosing to split the streams\n");

  t.app.HandleEvent([] { throw EConvertError("'abc' is not a valid integer value"); });
  EXPECT_TRUE(t.app.Failed());
  EXPECT_NE(t.err.str().find("quenby-cli: error: 'abc' is not a valid integer value.\n"),
            std::string::npos);

  Terminal w(OverwritePolicy::Ask, false, "", /*quiet=*/true);
  w.app.MessageBox("Incorrect use", "Incorrect use of feature", TMsgButtons::OK);
  EXPECT_EQ(w.err.str(), "");  // quiet drops warnings
  w.app.ReportFileError("Error writing video file");
  EXPECT_TRUE(w.app.Failed());
  EXPECT_EQ(w.err.str(), "quenby-cli: error: Error writing video file\n");  // but never errors
}

TEST(TerminalApplication, RestoresThePreviousApplicationObject) {
  TApplication* before = Application;
  {
    Terminal t(OverwritePolicy::Ask, false);
    EXPECT_EQ(Application, &t.app);
  }
  EXPECT_EQ(Application, before);
}

TEST(Console, LinesReachTheTerminalWithoutControlCharacters) {
  // A title that would retitle the terminal, clear it, and write a "Done." over its own line;
  // the accented title beside it stays as it is.
  Terminal t(OverwritePolicy::No, true);
  t.console.Line(
      "Programme: x\x1B]0;owned\x07\x1B[2J\rDone. \xC2\x9B"
      "1m Caf\xC3\xA9");
  t.app.Warn("note \xFF\n");
  EXPECT_EQ(t.err.str(),
            "Programme: x?]0;owned??[2J?Done. ?1m Caf\xC3\xA9\n"
            "quenby-cli: warning: note ??\n");
}
