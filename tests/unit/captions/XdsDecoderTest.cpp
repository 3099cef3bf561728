#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CaptionTestSupport.h"

namespace {

using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;

// A Current-class packet as pairs of 7-bit bytes; `checksumError` spoils its checksum.
Pairs Packet(uint8_t type, const std::string& information, int checksumError = 0) {
  Pairs pairs = {{0x01, type}};
  int sum = 0x01 + type + 0x0F;
  for (size_t i = 0; i < information.size(); i += 2) {
    const auto a = static_cast<uint8_t>(information[i]);
    const auto b = static_cast<uint8_t>(i + 1 < information.size() ? information[i + 1] : 0);
    pairs.emplace_back(a, b);
    sum += a + b;
  }
  pairs.emplace_back(0x0F, static_cast<uint8_t>((128 - sum % 128 + checksumError) % 128));
  return pairs;
}

void Feed(XdsDecoder& d, const Pairs& pairs) {
  for (const auto& [a, b] : pairs) d.Add(Odd(a), Odd(b));
}

std::string Rating(uint8_t first, uint8_t second) { return {char(first), char(second)}; }

TEST(XdsDecoder, GoodPacketsGiveNameLengthAndRatingAndBadChecksumsAreIgnored) {
  XdsDecoder d;
  EXPECT_FALSE(d.ProgrammeName());
  Feed(d, Packet(0x03, "QUENBY TESTS  "));
  Feed(d, Packet(0x02, "\x5E\x41"));  // 30 minutes, 1 hour
  Feed(d, Packet(0x05, Rating(0x48, 0x44)));
  Feed(d, Packet(0x03, "WRONG NAME", 1));
  Feed(d, Packet(0x02, "\x41\x41", 127));
  EXPECT_EQ(d.ProgrammeName(), "QUENBY TESTS");
  EXPECT_EQ(d.ProgrammeMinutes(), 90u);
  EXPECT_EQ(d.Rating(), "TV-PG");
  Feed(d, Packet(0x03, "NEXT ONE"));  // a later good packet replaces the name
  EXPECT_EQ(d.ProgrammeName(), "NEXT ONE");
  d.Reset();
  EXPECT_FALSE(d.ProgrammeName() || d.ProgrammeMinutes() || d.Rating());
}

TEST(XdsDecoder, APacketBrokenByCaptionsResumesWithItsContinueCode) {
  XdsDecoder d;
  Pairs p = Packet(0x03, "SPLIT NAME");
  Pairs split(p.begin(), p.begin() + 3);
  split.insert(split.end(), {{0x15, 0x2C}, {'X', 'Y'}, {0x02, 0x03}});  // CC3 code, its text
  split.insert(split.end(), p.begin() + 3, p.end());
  Feed(d, split);
  EXPECT_EQ(d.ProgrammeName(), "SPLIT NAME");
}

TEST(XdsDecoder, PacketsOfOtherClassesOrWithErrorsGiveNothing) {
  const Pairs good = Packet(0x03, "NAME");
  struct Case {
    const char* name;
    Pairs pairs;
    bool parityError = false;  // on the second informational pair
  };
  Pairs future = good;
  future.front().first = 0x03;  // the Future class: the next programme
  future.back().second = static_cast<uint8_t>((future.back().second + 126) % 128);
  Pairs noEnd(good.begin(), good.end() - 1);
  Pairs wrongContinue(good.begin(), good.begin() + 2);
  wrongContinue.insert(wrongContinue.end(), {{0x15, 0x2C}, {0x02, 0x05}});
  wrongContinue.insert(wrongContinue.end(), good.begin() + 2, good.end());
  Pairs tooLong = Packet(0x03, std::string(34, 'A'));
  for (const Case& c : {Case{"future class", future}, Case{"no end", noEnd},
                        Case{"continue of another type", wrongContinue},
                        Case{"more than 32 characters", tooLong}, Case{"parity", good, true}}) {
    SCOPED_TRACE(c.name);
    XdsDecoder d;
    for (size_t i = 0; i < c.pairs.size(); ++i) {
      const auto& [a, b] = c.pairs[i];
      d.Add(Odd(a), c.parityError && i == 2 ? Even(b) : Odd(b));
    }
    EXPECT_FALSE(d.ProgrammeName());
  }
}

TEST(XdsDecoder, RatingsReadAsText) {
  struct Case {
    uint8_t first, second;
    const char* text;
  };
  for (const Case& c :
       {Case{0x42, 0x40, "MPAA PG"}, Case{0x43, 0x40, "MPAA PG-13"},
        Case{0x47, 0x40, "MPAA Not Rated"}, Case{0x48, 0x43, "TV-G"},
        Case{0x68, 0x7D, "TV-14 DLSV"}, Case{0x48, 0x62, "TV-Y7 FV"}, Case{0x48, 0x46, "TV-MA"},
        Case{0x58, 0x42, "Canada C8+"}, Case{0x78, 0x43, "Quebec 13 ans +"}}) {
    SCOPED_TRACE(c.text);
    XdsDecoder d;
    Feed(d, Packet(0x05, Rating(c.first, c.second)));
    EXPECT_EQ(d.Rating(), c.text);
  }
}

}  // namespace
