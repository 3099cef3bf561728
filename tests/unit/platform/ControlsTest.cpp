#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Controls.h"

TEST(Controls, RadioButtonsExcludeEachOtherPerParentAndClickOnlyWhenBecomingChecked) {
  TForm form("f");
  TGroupBox group(&form, "g");
  TRadioButton a(&form, "a"), b(&form, "b"), x(&group, "x"), y(&group, "y");
  int clicksA = 0, clicksB = 0;
  a.OnClick = [&](TObject*) { ++clicksA; };
  b.OnClick = [&](TObject*) { ++clicksB; };
  a.SetChecked(true);
  x.SetChecked(true);
  EXPECT_EQ(clicksA, 1);

  b.Click();
  EXPECT_TRUE(b.Checked());
  EXPECT_FALSE(a.Checked());
  EXPECT_TRUE(x.Checked()) << "another parent's buttons are not touched";
  EXPECT_EQ(clicksB, 1);

  b.Click();            // already checked: nothing fires
  b.SetChecked(false);  // a radio button is never unchecked directly
  EXPECT_TRUE(b.Checked());
  EXPECT_EQ(clicksB, 1);
  EXPECT_EQ(clicksA, 1);
}

TEST(Controls, CheckBoxClicksOnEveryChangeAndDisabledButtonsIgnoreClicks) {
  TForm form("f");
  TCheckBox box(&form, "c");
  TButton button(&form, "b");
  int checks = 0, presses = 0;
  box.OnClick = [&](TObject*) { ++checks; };
  button.OnClick = [&](TObject*) { ++presses; };
  box.Click();
  box.Click();
  box.SetChecked(false);  // no change
  EXPECT_EQ(checks, 2);
  button.SetEnabled(false);
  button.Click();
  button.SetEnabled(true);
  button.Click();
  EXPECT_EQ(presses, 1);
}

TEST(Application, ErrorBoxAppendsAFullStopOnlyAfterCharactersAboveIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"'x' is not a valid integer value", "'x' is not a valid integer value."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"value 7", "value 7."},
      {"", ""},
      {"a-", "a-"}};
  for (auto [message, shown] : cases) EXPECT_EQ(ErrorBoxText(message), shown);
}

TEST(Application, AnExceptionLeavingAHandlerIsReportedAndTheTimerGoesOn) {
  HeadlessApplication app;
  TForm form("f");
  TTimer timer(&form, "t");
  TLabel label(&form, "l");
  int ticks = 0;
  timer.OnTimer = [&](TObject*) {
    label.SetCaption("before");
    if (++ticks == 2) throw EConvertError("'q' is not a valid integer value");
    if (ticks == 4) timer.SetEnabled(false);
  };
  EXPECT_EQ(HeadlessApplication::RunTimer(timer), 4u);
  ASSERT_EQ(app.Errors.size(), 1u);
  EXPECT_EQ(app.Errors[0], "'q' is not a valid integer value.");
  EXPECT_EQ(label.Caption(), "before") << "what ran before the exception stays done";
}

TEST(Application, ATickNeverStartsWhileAnEarlierOneIsUnfinished) {
  HeadlessApplication app;
  TForm form("f");
  TTimer timer(&form, "t");
  int depth = 0, maxDepth = 0, ticks = 0;
  bool nestedRan = true;
  timer.OnTimer = [&](TObject*) {
    maxDepth = std::max(maxDepth, ++depth);
    ++ticks;
    // A box opened inside a tick keeps delivering ticks; none may start.
    app.MessageBox("Error writing video file", "File error", TMsgButtons::OK);
    --depth;
    timer.SetEnabled(false);
  };
  app.WhileBoxOpen = [&](const HeadlessApplication::Box&) { nestedRan = timer.Tick(); };
  timer.SetEnabled(true);
  HeadlessApplication::RunTimer(timer);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(nestedRan);
}
