#include <gtest/gtest.h>

#include <sstream>

#include "cli/Progress.h"

TEST(Progress, Format) {
  struct Case {
    double fraction, speed, left;
    std::string expected;
  };
  const Case cases[] = {
      {0.0, -1, -1, "[..............................]   0%"},
      {0.5, 25e6, 75, "[###############...............]  50%  25.0 MB/s  1:15 left"},
      {0.999, 1.25e8, 0.4, "[#############################.]  99%  125.0 MB/s  0:00 left"},
      {1.7, 1e6, 3725, "[##############################] 100%  1.0 MB/s  1:02:05 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.fraction, c.speed, c.left), c.expected);
}

TEST(Progress, RedrawsAtMostEveryPeriodAndGivesWayToLines) {
  using namespace std::chrono;
  std::ostringstream err;
  Console console(err, true);
  steady_clock::time_point now{};
  ProgressMeter meter(console, [&] { return now; });

  meter.Update(0, 100'000'000);  // the start: nothing drawn yet
  EXPECT_EQ(err.str(), "");
  now += milliseconds(100);
  meter.Update(10'000'000, 100'000'000);
  EXPECT_EQ(err.str(), "");  // too soon
  now += milliseconds(150);
  meter.Update(25'000'000, 100'000'000);
  EXPECT_EQ(err.str(), "\r[#######.......................]  25%  100.0 MB/s  0:01 left\033[K");

  err.str("");
  console.Line("skipping chunk #00000010");
  EXPECT_EQ(err.str(), "\r\033[Kskipping chunk #00000010\n");
  err.str("");
  meter.Finish();  // nothing drawn since the line
  EXPECT_EQ(err.str(), "");
}

TEST(Progress, NothingIsDrawnOffATerminal) {
  std::ostringstream err;
  Console console(err, false);
  std::chrono::steady_clock::time_point now{};
  ProgressMeter meter(console, [&] { return now; });
  meter.Update(0, 10);
  now += std::chrono::seconds(1);
  meter.Update(5, 10);
  meter.Finish();
  EXPECT_EQ(err.str(), "");
}
