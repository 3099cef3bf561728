/*
 * Drives the option controls through Click and SetText, then reads back the captions, visibility,
 * texts and message boxes that result. Boxes are recorded in app.Boxes, which keeps growing
 * through a test, so the expected sizes are running totals.
 */
#include <gtest/gtest.h>

#include "platform/Application.h"
#include "ui/Unit1.h"

namespace {
const char kSplitWarning[] =
    "By choosing to split the streams, you will be discarding the timecodes that keep audio and "
    "video synchronized.  Good luck!";
const char kSyncWarning[] =
    "This feature was intended to be used with 'seperate files' mode, but I'll try to do it "
    "anyway.";

// GoogleTest builds a fresh fixture for each test. Members are constructed in declaration order
// and destroyed in reverse, so app exists for the whole life of form; keep it first.
class OptionHandlers : public ::testing::Test {
 protected:
  HeadlessApplication app;
  TForm1 form;
};
}  // namespace

TEST_F(OptionHandlers, OutputModeShowsTheAudioPathAndWarnsOnce) {
  form.SeperateFilesBtn.Click();
  EXPECT_TRUE(form.AudioFileLabel.Visible());
  EXPECT_TRUE(form.AudioFileEdit.Visible());
  EXPECT_EQ(form.VideoFileLabel.Caption(), "Video MPEG filename");
  // ASSERT stops the test here if the count is wrong, since the lines below index Boxes[0].
  ASSERT_EQ(app.Boxes.size(), 1u);
  EXPECT_EQ(app.Boxes[0].Text, kSplitWarning);
  EXPECT_EQ(app.Boxes[0].Caption, "Warning");
  EXPECT_EQ(app.Boxes[0].Buttons, TMsgButtons::OK);

  form.SeperateFilesBtn.Click();  // already checked: nothing
  form.SingleFileBtn.Click();
  EXPECT_FALSE(form.AudioFileLabel.Visible());
  EXPECT_FALSE(form.AudioFileEdit.Visible());
  EXPECT_EQ(form.VideoFileLabel.Caption(), "MPEG filename");
  EXPECT_EQ(app.Boxes.size(), 1u);
  form.SingleFileBtn.Click();
  EXPECT_EQ(app.Boxes.size(), 1u);
}

TEST_F(OptionHandlers, AutoSyncDisablesTheOffsetAndWarnsOnlyInOneFileMode) {
  form.AudioOffsetEdit.SetText("3");
  form.AudioSyncCheck.Click();
  EXPECT_FALSE(form.AudioOffsetEdit.Enabled());
  // Disabling the edit keeps the number typed into it.
  EXPECT_EQ(form.AudioOffsetEdit.Text(), "3");
  ASSERT_EQ(app.Boxes.size(), 1u);
  EXPECT_EQ(app.Boxes[0].Text, kSyncWarning);
  EXPECT_EQ(app.Boxes[0].Caption, "Incorrect use of feature");
  EXPECT_TRUE(form.AudioSyncCheck.Checked());

  form.SeperateFilesBtn.Click();  // the mode change shows only its own box
  EXPECT_EQ(app.Boxes.size(), 2u);
  EXPECT_FALSE(form.AudioOffsetEdit.Enabled());

  form.AudioSyncCheck.Click();
  EXPECT_TRUE(form.AudioOffsetEdit.Enabled());
  form.AudioSyncCheck.Click();  // separate mode: no box
  EXPECT_FALSE(form.AudioOffsetEdit.Enabled());
  form.AudioSyncCheck.Click();
  EXPECT_EQ(app.Boxes.size(), 2u);
}

// Only the presence of a colon decides. TimeCheck turns a text without one into "0:00", as with
// "150"; the other two units turn a text with one into "0", as with "1:30". Anything else stays,
// even "7:" or "abc". Each step picks a different unit from the step before, so every click really
// changes the selection.
TEST_F(OptionHandlers, SkipUnitKeepsAColonExactlyForMinutesAndSeconds) {
  struct Step {
    TRadioButton* unit;
    const char* before;
    const char* after;
  } steps[] = {
      {&form.PercentCheck, "150", "150"}, {&form.TimeCheck, "150", "0:00"},
      {&form.ChunkCheck, "0:00", "0"},    {&form.TimeCheck, "1:30", "1:30"},
      {&form.PercentCheck, "1:30", "0"},  {&form.TimeCheck, "", "0:00"},
      {&form.PercentCheck, "", ""},       {&form.TimeCheck, "abc", "0:00"},
      {&form.ChunkCheck, "abc", "abc"},   {&form.TimeCheck, "7:", "7:"},
  };
  for (const auto& s : steps) {
    form.SkipEdit.SetText(s.before);
    s.unit->Click();
    EXPECT_EQ(form.SkipEdit.Text(), s.after) << s.unit->Name << " from '" << s.before << "'";
  }
  EXPECT_TRUE(app.Boxes.empty());
}

// The outputs follow the recording while they hold their start texts or what they took from
// it; a name the user gave stays.
TEST_F(OptionHandlers, OutputsFollowTheRecording) {
  form.StreamFileEdit.SetText("/films/news.ty");
  EXPECT_EQ(form.VideoFileEdit.Text(), "/films/news.mpg");
  EXPECT_EQ(form.AudioFileEdit.Text(), "/films/news.mp2");
  // Changing the mode renames the video output at once, from .mpg to .m2v, without touching the
  // recording's name.
  form.SeperateFilesBtn.Click();
  EXPECT_EQ(form.VideoFileEdit.Text(), "/films/news.m2v");
  // Only the last extension is replaced, in either letter case, so ".2024" survives.
  form.StreamFileEdit.SetText("C:\\tv\\show.2024.TY");
  EXPECT_EQ(form.VideoFileEdit.Text(), "C:\\tv\\show.2024.m2v");
  EXPECT_EQ(form.AudioFileEdit.Text(), "C:\\tv\\show.2024.mp2");
  form.StreamFileEdit.SetText("/films/.hidden/plain");  // no extension: the whole name
  EXPECT_EQ(form.AudioFileEdit.Text(), "/films/.hidden/plain.mp2");

  // This text no longer matches the derived name, so the video edit stops following while the
  // audio edit carries on by itself.
  form.VideoFileEdit.SetText("/mine/kept.m2v");
  form.StreamFileEdit.SetText("/films/other.ty");
  EXPECT_EQ(form.VideoFileEdit.Text(), "/mine/kept.m2v");
  EXPECT_EQ(form.AudioFileEdit.Text(), "/films/other.mp2");
  form.StreamFileEdit.SetText("");
  EXPECT_EQ(form.AudioFileEdit.Text(), "/films/other.mp2") << "an empty recording names nothing";
}
