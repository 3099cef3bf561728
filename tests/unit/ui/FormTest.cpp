/*
 * Builds a TForm1 and checks the state it has straight after construction, how its radio buttons
 * are grouped, and its tab indexes. Each test makes its own form, so no test depends on another
 * having run. Only the grouping test clicks anything, and it creates a HeadlessApplication before
 * the first click.
 */
#include <gtest/gtest.h>

#include "platform/Application.h"
#include "ui/Unit1.h"

TEST(Form, StartState) {
  TForm1 form;
  EXPECT_EQ(form.Engine.Outcome().End, ConversionEnd::None);
  EXPECT_EQ(form.Caption, "Quenby V0.32");
  EXPECT_EQ(form.ClientWidth, 523);
  EXPECT_EQ(form.ClientHeight, 435);
  // An exact total, so adding or removing a control on the form means changing this number too.
  EXPECT_EQ(form.AllControls().size(), 34u);

  EXPECT_TRUE(form.SingleFileBtn.Checked());
  EXPECT_FALSE(form.SeperateFilesBtn.Checked());
  // The audio path starts hidden because single-file mode is the one checked at the start.
  EXPECT_FALSE(form.AudioFileLabel.Visible());
  EXPECT_FALSE(form.AudioFileEdit.Visible());
  EXPECT_EQ(form.VideoFileLabel.Caption(), "MPEG filename");
  EXPECT_EQ(form.SkipEdit.Text(), "0");
  EXPECT_TRUE(form.ChunkCheck.Checked());
  EXPECT_EQ(form.AudioOffsetEdit.Text(), "0");
  EXPECT_TRUE(form.AudioOffsetEdit.Enabled());
  EXPECT_TRUE(form.ConvertBtn.Enabled());
  EXPECT_TRUE(form.ConvertBtn.Default);
  EXPECT_FALSE(form.PauseBtn.Enabled());
  EXPECT_EQ(form.PauseBtn.Caption(), "Pause");
  EXPECT_FALSE(form.AbortBtn.Enabled());
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Timer1.Interval, 1u);
  EXPECT_EQ(form.TimePanel.Caption(), "");
  EXPECT_EQ(form.TimebasePanel.Caption(), "");
  EXPECT_EQ(form.ProgressLabel.Caption(), "0%");
  EXPECT_EQ(form.ProgressBar1.Position(), 0);
  EXPECT_TRUE(form.StatusBox.Items().empty());
  EXPECT_FALSE(form.Button1.Visible());
  EXPECT_FALSE(form.Button2.Visible());
  EXPECT_EQ(form.StreamFileEdit.Text(), "c:\\video\\TiVo\\TyStream.ty");
  EXPECT_EQ(form.CorruptCheck.Hint, "Causes single file to play in media player for some reason.");
  EXPECT_EQ(form.AudioOffsetEdit.Hint, "Number of audio packets to remove from beginning");
}

// Grouping follows Parent: ChunkCheck and TimeCheck share GroupBox1, while SingleFileBtn sits on
// the form itself. A click therefore unchecks only buttons of its own group, and both directions
// are tried.
TEST(Form, RadioGroupsAreTheWindowPairAndTheUnitTriple) {
  TForm1 form;
  EXPECT_EQ(form.ChunkCheck.Parent, &form.GroupBox1);
  EXPECT_EQ(form.TimeCheck.Parent, &form.GroupBox1);
  EXPECT_EQ(form.SingleFileBtn.Parent, &form);
  HeadlessApplication app;
  form.TimeCheck.Click();
  EXPECT_TRUE(form.SingleFileBtn.Checked()) << "the unit leaves the output mode alone";
  form.SeperateFilesBtn.Click();
  EXPECT_FALSE(form.SingleFileBtn.Checked());
  EXPECT_TRUE(form.TimeCheck.Checked());
  EXPECT_FALSE(form.ChunkCheck.Checked());
}

// Indexes run separately inside GroupBox1, so ChunkCheck's 0 does not clash with StreamFileEdit's
// 0. Label1 holds -1, outside the run of 0 to 21.
TEST(Form, TabOrderMatchesTheFormDescription) {
  TForm1 form;
  const std::pair<TControl*, int> order[] = {
      {&form.StreamFileEdit, 0},  {&form.VideoFileEdit, 1}, {&form.AudioFileEdit, 2},
      {&form.StatusBox, 3},       {&form.SingleFileBtn, 4}, {&form.SeperateFilesBtn, 5},
      {&form.DontSkipCheck, 6},   {&form.MSProgCheck, 7},   {&form.AudioSyncCheck, 8},
      {&form.AudioOffsetEdit, 9}, {&form.SkipEdit, 10},     {&form.GroupBox1, 11},
      {&form.ConvertBtn, 12},     {&form.PauseBtn, 13},     {&form.AbortBtn, 14},
      {&form.TimebasePanel, 15},  {&form.TimePanel, 16},    {&form.ProgressBar1, 17},
      {&form.RadioGroup1, 18},    {&form.CorruptCheck, 19}, {&form.Button1, 20},
      {&form.Button2, 21},        {&form.ChunkCheck, 0},    {&form.PercentCheck, 1},
      {&form.TimeCheck, 2},       {&form.Label1, -1}};
  for (auto [control, tab] : order) EXPECT_EQ(control->TabOrder, tab) << control->Name;
}
