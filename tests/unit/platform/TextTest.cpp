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
