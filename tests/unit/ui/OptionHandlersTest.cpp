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
