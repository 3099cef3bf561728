#include <gtest/gtest.h>

#include "platform/Text.h"

TEST(StrToInt, AcceptsDecimalIntegers) {
  const std::pair<const char*, int32_t> cases[] = {{"0", 0},
                                                   {"150", 150},
                                                   {"-1", -1},
                                                   {"+7", 7},
                                                   {"2147483647", INT32_MAX},
                                                   {"-2147483648", INT32_MIN},
                                                   {"007", 7}};
  for (auto [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << text;
}

TEST(StrToInt, RejectsOtherTextWithTheMessageNamingIt) {
  for (const char* text : {"", "abc", "1:30", ":5", "12:", "2147483648", "-2147483649", "1 ", " 1",
                           "-", "0x10", "99999999999999999999"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, std::string("'") + text + "' is not a valid integer value");
    }
  }
}

TEST(TextHelpers, HexDecimalAndPieces) {
  EXPECT_EQ(IntToHex(0xA1B2C3, 8), "00A1B2C3");
  EXPECT_EQ(IntToHex(0x1F, 2), "1F");
  EXPECT_EQ(IntToHex(0x123456789ULL, 8), "123456789");
  EXPECT_EQ(IntToStr(-42), "-42");
  // 1-based pieces: out-of-range starts and negative counts give the empty text.
  EXPECT_EQ(Copy("125:30", 5, 2), "30");
  EXPECT_EQ(Copy("125:30", 1, 3), "125");
  EXPECT_EQ(Copy("90", 1, -1), "");
  EXPECT_EQ(Copy("5", 0, 2), "");
  EXPECT_EQ(Copy("abc", 4, 1), "");
  EXPECT_EQ(Copy("abc", 2, 10), "bc");
  EXPECT_EQ(Length("1:30"), 4);
}

TEST(PrintableText, KeepsUtf8AndMarksControlsAndBadBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Plain title - 1", "Plain title - 1"},
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xBA \xC2\xA0\xC2\xAE",
       "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xBA \xC2\xA0\xC2\xAE"},
      // What moves a terminal: OSC retitling, a clear, a return over the line, a bell.
      {"a\x1B]0;owned\x07"
       "b",
       "a?]0;owned?b"},
      {"x\x1B[2J\rDone.", "x?[2J?Done."},
      {"line\nnext\ttab", "line?next?tab"},
      {std::string("nul\0end", 7), "nul?end"},
      {"del\x7F", "del?"},
      // C1 controls in UTF-8 (U+0085 next line, U+009B the CSI of 8-bit terminals).
      {"\xC2\x85\xC2\x9B"
       "31m",
       "??31m"},
      // No UTF-8: a stray byte, a lone continuation, a cut sequence, an overlong form, a
      // surrogate, past U+10FFFF, and a C1 byte on its own.
      {"\xFF", "?"},
      {"a\x80z", "a?z"},
      {"\xE2\x82", "??"},
      {"\xC0\xAF", "??"},
      {"\xED\xA0\x80", "???"},
      {"\xF4\x90\x80\x80", "????"},
      {"\x9B"
       "2J",
       "?2J"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(PrintableText(text), shown) << text;
    EXPECT_EQ(PrintableText(shown), shown) << "printable text changes again: " << shown;
  }
}

TEST(Utf8Prefix, CutsOnACharacterBoundary) {
  const std::string e = "\xC3\xA9";           // 2 bytes
  const std::string tv = "\xF0\x9F\x93\xBA";  // 4 bytes
  EXPECT_EQ(Utf8Prefix("abc", 5), "abc");
  EXPECT_EQ(Utf8Prefix("abcdef", 3), "abc");
  EXPECT_EQ(Utf8Prefix("a" + e + e, 4), "a" + e);
  EXPECT_EQ(Utf8Prefix("a" + e + e, 3), "a" + e);
  EXPECT_EQ(Utf8Prefix("a" + e + e, 2), "a");
  for (size_t bytes = 1; bytes <= 4; ++bytes) EXPECT_EQ(Utf8Prefix("a" + tv, bytes), "a");
  EXPECT_EQ(Utf8Prefix("a" + tv, 5), "a" + tv);
  // Bytes that are no UTF-8 are cut where the count falls, close to it.
  EXPECT_EQ(Utf8Prefix(std::string(10, '\x80'), 6).size(), 3u);
}

TEST(TimeText, EveryClockStyle) {
  struct Case {
    int64_t ms;
    ClockStyle style;
    const char* text;
  } cases[] = {
      {3'723'004, ClockStyle::Hours, "1:02:03"},
      {59'999, ClockStyle::Hours, "0:00:59"},
      {3'723'004, ClockStyle::HoursMillis, "1:02:03.004"},
      {-1'500, ClockStyle::HoursMillis, "-0:00:01.500"},
      {3'723'004, ClockStyle::Minutes, "62:03"},
      {18'000, ClockStyle::Minutes, "0:18"},
      {123'000, ClockStyle::Short, "2:03"},
      {3'723'000, ClockStyle::Short, "1:02:03"},
      {3'723'004, ClockStyle::SubRip, "01:02:03,004"},
      {0, ClockStyle::SubRip, "00:00:00,000"},
      {int64_t{1} << 40, ClockStyle::Hours, "305419:53:47"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeText(c.ms, c.style), c.text) << c.ms;
}

TEST(SizeText, DecimalMegabytesAndGigabytesWithOneDecimal) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 kB"},
      {1, "1 kB"},
      {999, "1 kB"},
      {45'000, "45 kB"},
      {99'999, "100 kB"},
      {100'000, "0.1 MB"},
      {249'999, "0.2 MB"},
      {250'000, "0.3 MB"},  // a tie rounds up, never to even
      {949'999, "0.9 MB"},
      {950'000, "1.0 MB"},
      {12'345'678, "12.3 MB"},
      {999'949'999, "999.9 MB"},
      {999'950'000, "1.0 GB"},
      {1'500'000'000, "1.5 GB"},
      {5'368'709'120, "5.4 GB"},
      {UINT64_MAX, "18446744073.7 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}
