#include <gtest/gtest.h>

#include <vector>

#include "captions/Captions.h"

namespace {

constexpr uint32_t Ms = 90;

TEST(SubRipText, NumbersCuesAndWritesTimesInMilliseconds) {
  const std::vector<CaptionCue> cues = {
      {1234 * Ms, 3000 * Ms, "HELLO"},
      {3000 * Ms + 89, (3600'000 + 62'005) * Ms, "TWO\nROWS"},
  };
  EXPECT_EQ(SubRipText(cues),
            "1\n00:00:01,234 --> 00:00:03,000\nHELLO\n\n"
            "2\n00:00:03,000 --> 01:01:02,005\nTWO\nROWS\n\n");
}

TEST(SubRipText, SortsTrimsOverlapsAndDropsCuesWithoutTextOrLength) {
  const std::vector<CaptionCue> cues = {
      {5000 * Ms, 9000 * Ms, "LATER"},
      {1000 * Ms, 6000 * Ms, "EARLIER\n\n  \nSTILL\r"},  // runs into LATER; blank rows go
      {2000 * Ms, 2000 * Ms, "NO LENGTH"},
      {3000 * Ms, 4000 * Ms, " \n"},
      {7000 * Ms, 8000 * Ms, "SAME START"},
      {7000 * Ms, 8500 * Ms, "SAME START, SECOND"},
  };
  EXPECT_EQ(SubRipText(cues),
            "1\n00:00:01,000 --> 00:00:05,000\nEARLIER\nSTILL\n\n"
            "2\n00:00:05,000 --> 00:00:07,000\nLATER\n\n"
            "3\n00:00:07,000 --> 00:00:08,500\nSAME START, SECOND\n\n");
  EXPECT_EQ(SubRipText({}), "");
}

}  // namespace
