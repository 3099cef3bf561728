#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CaptionTestSupport.h"

using Cues = std::vector<CaptionCue>;

namespace {

// The header bytes of a record whose 20-bit size field is `size`.
std::array<uint8_t, 16> Header(uint32_t size, uint8_t type) {
  std::array<uint8_t, 16> h{};
  h[0] = static_cast<uint8_t>(size >> 12);
  h[1] = static_cast<uint8_t>(size >> 4);
  h[2] = static_cast<uint8_t>(size << 4 | 0xE);
  h[3] = type;
  return h;
}

TEST(CaptionBytes, TakesTheLowSixteenBitsOfTheSizeFieldFirstByteHigh) {
  struct Case {
    uint32_t size;
    uint8_t type;
    bool carries;
    uint8_t b1, b2;
  };
  for (const Case& c :
       {Case{0x894A2, 0x01, true, 0x94, 0xA2}, Case{0x8C120, 0x02, true, 0xC1, 0x20},
        Case{0x80002, 0x01, true, 0x00, 0x02}, Case{0x094A2, 0x01, false, 0, 0},
        Case{0x894A2, 0xE0, false, 0, 0}, Case{0x894A2, 0x03, false, 0, 0}}) {
    SCOPED_TRACE(c.size);
    const auto h = Header(c.size, c.type);
    uint8_t b1 = 0, b2 = 0;
    EXPECT_EQ(CaptionBytes(h.data(), b1, b2), c.carries);
    if (c.carries) {
      EXPECT_EQ(b1, c.b1);
      EXPECT_EQ(b2, c.b2);
    }
  }
}

TEST(CaptionDecoder, PopOnCuesShowAtTheirEocAndLeaveAtTheNextOrAtEdm) {
  CaptionFeed f;
  const uint32_t one = f.PopOn({{PacRow15, "FIRST ONE"}});
  f.Null(20);
  const uint32_t two = f.PopOn({{PacRow14, "SECOND"}, {PacRow15, "HAS TWO ROWS"}});
  f.Null(5);
  const uint32_t erased = f.Now();
  f.Send(EDM);
  const uint32_t three = f.PopOn({{PacRow1, "ON TOP"}, {PacRow15Indent8, "INDENTED"}});
  f.Decoder.Finish(three + 40 * Frame);
  EXPECT_EQ(f.Decoder.Cues(), (Cues{{one, two, "FIRST ONE"},
                                    {two, erased, "SECOND\nHAS TWO ROWS"},
                                    {three, three + 40 * Frame, "ON TOP\nINDENTED"}}));
}

TEST(CaptionDecoder, PopOnWithoutEnmShowsWhatTheSwapLeftInRowsNotOverwritten) {
  CaptionFeed f;
  const uint32_t one = f.PopOn({{PacRow14, "UPPER"}, {PacRow15, "LOWER"}});
  const uint32_t two = f.PopOn({{PacRow15, "MIDDLE"}});
  f.Send(RCL);  // loads into the memory that showed "UPPER" and "LOWER"
  f.Send(PacRow15);
  f.Text("NEW");
  const uint32_t three = f.Now();
  f.Send(EOC);
  f.Decoder.Finish(f.Now());
  EXPECT_EQ(
      f.Decoder.Cues(),
      (Cues{{one, two, "UPPER\nLOWER"}, {two, three, "MIDDLE"}, {three, f.Now(), "UPPER\nNEWER"}}));
}

TEST(CaptionDecoder, RollUpGivesACuePerRowSetStartingWithEachNewRow) {
  CaptionFeed f;
  f.Send(RU2);
  f.Send(CR);
  f.Send(PacRow15);
  const uint32_t a = f.Now();
  f.Text("LINE A");
  f.Send(CR);
  const uint32_t b = f.Now();
  f.Text("LINE B");
  f.Null(10);
  f.Send(CR);
  f.Null(10);  // the scroll shows with the next row
  const uint32_t c = f.Now();
  f.Text("LINE C");
  f.Send(RU3);  // a deeper window keeps the rows shown
  f.Send(CR);
  const uint32_t d = f.Now();
  f.Text("LINE D");
  const uint32_t erased = f.Now();
  f.Send(EDM);
  f.Decoder.Finish(f.Now() + 100);
  EXPECT_EQ(f.Decoder.Cues(), (Cues{{a, b, "LINE A"},
                                    {b, c, "LINE A\nLINE B"},
                                    {c, d, "LINE B\nLINE C"},
                                    {d, erased, "LINE B\nLINE C\nLINE D"}}));
}

TEST(CaptionDecoder, RollUpAfterPopOnErasesTheScreenAndAPacMovesTheWindow) {
  CaptionFeed f;
  const uint32_t shown = f.PopOn({{PacRow15, "POP"}});
  const uint32_t rolled = f.Now();
  f.Send(RU2);
  f.Send(PacRow15);
  const uint32_t a = f.Now();
  f.Text("ROLL");
  f.Send(PacRow1);  // the window moves to the top; its text stays
  f.Send(CR);
  const uint32_t b = f.Now();
  f.Text("UP");
  f.Decoder.Finish(f.Now());
  EXPECT_EQ(f.Decoder.Cues(),
            (Cues{{shown, rolled, "POP"}, {a, b, "ROLL"}, {b, f.Now(), "ROLL\nUP"}}));
}

TEST(CaptionDecoder, PaintOnGrowsACueWithinItsRowsAndStartsAnotherForANewRow) {
  CaptionFeed f;
  f.Send(RDC);
  f.Send(PacRow14);
  const uint32_t a = f.Now();
  f.Text("PAINT");
  f.Text("ED");
  f.Send(BS, 1);
  f.Send(PacRow15);
  const uint32_t b = f.Now();
  f.Text("ON");
  const uint32_t erased = f.Now();
  f.Send(EDM);
  EXPECT_EQ(f.Decoder.Cues(), (Cues{{a, b, "PAINTE"}, {b, erased, "PAINTE\nON"}}));
}

// Each case loads "AB" as a pop-on caption and then sends `then`; the cues tell how often the
// codes acted.
TEST(CaptionDecoder, ARepeatedControlPairActsOnceAndASingleOneActs) {
  struct Case {
    const char* name;
    std::function<void(CaptionFeed&)> then;
    std::vector<std::pair<uint32_t, uint32_t>> cues;  // in pictures after "AB" is loaded
  };
  const std::vector<Case> cases = {
      {"doubled EOC", [](CaptionFeed& f) { f.Send(EOC, 2); }, {{0, 10}}},
      {"single EOC", [](CaptionFeed& f) { f.Send(EOC, 1); }, {{0, 10}}},
      {"two EOCs with a pair between",
       [](CaptionFeed& f) {
         f.Send(EOC, 1);
         f.Null();
         f.Send(EOC, 1);
       },
       {{0, 2}}},
      {"three EOCs", [](CaptionFeed& f) { f.Send(EOC, 3); }, {{0, 2}}},
      {"doubled EOC then doubled EDM",
       [](CaptionFeed& f) {
         f.Send(EOC, 2);
         f.Send(EDM, 2);
       },
       {{0, 2}}},
      {"EOC, CC2 code, EOC: each acts",
       [](CaptionFeed& f) {
         f.Send(EOC, 1);
         f.Send(Cc2Eoc, 1);
         f.Send(EOC, 1);
       },
       {{0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptionFeed f;
    f.Send(RCL);
    f.Send(PacRow15);
    f.Text("AB");
    const uint32_t at = f.Now();
    c.then(f);
    f.Decoder.Finish(at + 10 * Frame);
    Cues expected;
    for (const auto& [start, end] : c.cues)
      expected.push_back({at + start * Frame, at + end * Frame, "AB"});
    EXPECT_EQ(f.Decoder.Cues(), expected);
  }
}

TEST(CaptionDecoder, ParityErrorsDropControlPairsAndShowCharactersAsBlocks) {
  struct Case {
    const char* name;
    std::function<void(CaptionFeed&)> load;  // after RCL and a preamble for row 15
    int eocCopies;                           // how many EOCs follow
    uint8_t badEoc;  // which of them has a bad first byte (1-based; 0: none)
    std::string text;
    uint32_t shownAfter;  // pictures from the first EOC; -1: never shown
  };
  const uint32_t never = ~0u;
  const std::vector<Case> cases = {
      {"bad second character", [](CaptionFeed& f) { f.Raw(Odd('O'), Even('K')); }, 2, 0, "O\u2588",
       0},
      {"bad first character", [](CaptionFeed& f) { f.Raw(Even('O'), Odd('K')); }, 2, 0, "\u2588K",
       0},
      {"first EOC copy bad: the second acts", [](CaptionFeed& f) { f.Text("OK"); }, 2, 1, "OK", 1},
      {"second EOC copy bad: the first acts", [](CaptionFeed& f) { f.Text("OK"); }, 2, 2, "OK", 0},
      {"single EOC bad", [](CaptionFeed& f) { f.Text("OK"); }, 1, 1, "", never},
      {"bad preamble: text lands where the cursor was",
       [](CaptionFeed& f) {
         f.Text("OK");
         f.Raw(Even(0x11), Odd(0x40));  // row 1, dropped
         f.Text("GO");
       },
       2, 0, "OKGO", 0},
      {"bad null byte is no character",
       [](CaptionFeed& f) {
         f.Text("OK");
         f.Raw(0x00, 0x00);
       },
       2, 0, "OK", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptionFeed f;
    f.Send(RCL);
    f.Send(PacRow15);
    c.load(f);
    const uint32_t first = f.Now();
    for (int i = 1; i <= c.eocCopies; ++i) {
      if (i == c.badEoc)
        f.Raw(Even(EOC >> 8), Odd(EOC & 0xFF));
      else
        f.Send(EOC, 1);
    }
    const uint32_t end = f.Now() + 10 * Frame;
    f.Decoder.Finish(end);
    if (c.shownAfter == never) {
      EXPECT_TRUE(f.Decoder.Cues().empty());
    } else {
      EXPECT_EQ(f.Decoder.Cues(), (Cues{{first + c.shownAfter * Frame, end, c.text}}));
    }
  }
}

// Each case is the pairs of one pop-on caption after RCL and ENM; its text once shown.
TEST(CaptionDecoder, CharactersAndStylesBecomeUtf8Text) {
  struct Case {
    const char* name;
    std::function<void(CaptionFeed&)> load;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"standard set differs from ASCII",
       [](CaptionFeed& f) {
         f.Send(PacRow15);
         f.Text("*\\^_`{|}~");
         f.Raw(Odd(0x7F), 0x80);
       },
       "\u00E1\u00E9\u00ED\u00F3\u00FA\u00E7\u00F7\u00D1\u00F1\u2588"},
      {"special characters",
       [](CaptionFeed& f) {
         f.Send(PacRow15);
         f.Send(0x1137);  // ♪
         f.Text("LA");
         f.Send(0x1139);  // transparent space
         f.Send(0x1134);  // ™
       },
       "\u266ALA \u2122"},
      {"an extended character replaces the standard one before it",
       [](CaptionFeed& f) {
         f.Send(PacRow15);
         f.Text("CAFE");
         f.Send(0x1221);  // É
         f.Text(" STRA");
         f.Raw(Odd('S'), 0x80);
         f.Send(0x1334);  // ß
         f.Text("E");
       },
       "CAF\u00C9 STRA\u00DFE"},
      {"italics from a preamble and a mid-row code, back to plain",
       [](CaptionFeed& f) {
         f.Send(PacRow15Italic);
         f.Text("SO");
         f.Send(MidRowWhite);
         f.Text("AND");
         f.Send(MidRowItalic);
         f.Text("SO");
       },
       "<i>SO</i> AND <i>SO</i>"},
      {"tab offsets leave blanks; indents and margins are trimmed",
       [](CaptionFeed& f) {
         f.Send(PacRow15Indent8);
         f.Text("A");
         f.Send(TO2);
         f.Text("B ");
       },
       "A  B"},
      {"backspace and delete to end of row",
       [](CaptionFeed& f) {
         f.Send(PacRow15);
         f.Text("GOOD BYE");
         f.Send(BS);  // doubled: one backspace
         f.Send(PacRow15);
         f.Text("NO");
         f.Send(DER);
       },
       "NO"},
      {"the last column takes every character past it",
       [](CaptionFeed& f) {
         f.Send(PacRow15);
         f.Text(std::string(31, '-') + "XYZ");
       },
       std::string(31, '-') + "Z"},
      {"flash on changes no text",
       [](CaptionFeed& f) {
         f.Send(PacRow15);
         f.Send(FON);
         f.Text("HI");
       },
       "HI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptionFeed f;
    f.Send(RCL);
    f.Send(ENM);
    c.load(f);
    f.Send(EOC);
    f.Decoder.Finish(f.Now());
    ASSERT_EQ(f.Decoder.Cues().size(), 1u);
    EXPECT_EQ(f.Decoder.Cues()[0].Text, c.text);
  }
}

TEST(CaptionDecoder, SecondChannelAndTextModeShowNothing) {
  CaptionFeed f;
  f.Send(RCL);
  f.Send(PacRow15);
  f.Text("ONE");
  f.Send(Cc2Rcl);  // what follows belongs to CC2
  f.Text("TWO");
  f.Send(Cc2Eoc);
  f.Send(TR);  // and this to the text service
  f.Text("TEXT");
  f.Send(RCL);
  f.Text("!");
  const uint32_t shown = f.Now();
  f.Send(EOC);
  f.Decoder.Finish(shown + Frame * 5);
  EXPECT_EQ(f.Decoder.Cues(), (Cues{{shown, shown + Frame * 5, "ONE!"}}));
}

TEST(CaptionDecoder, ResetForgetsTheScreenAndTheCues) {
  CaptionFeed f;
  f.PopOn({{PacRow15, "OLD"}});
  f.Decoder.Finish(f.Now());
  f.Decoder.Reset();
  EXPECT_TRUE(f.Decoder.Cues().empty());
  f.Send(EOC);  // the other memory holds nothing after a reset
  f.Decoder.Finish(f.Now());
  EXPECT_TRUE(f.Decoder.Cues().empty());
}

TEST(CaptionDecoder, TimeGoingBackEndsACueWhereItStarts) {
  CaptionDecoder d;
  d.Add(Odd('A'), 0x80, 9000);
  d.Add(Odd(0x14), Odd(0x2F), 9000);
  d.Add(Odd(0x14), Odd(0x2C), 3000);
  EXPECT_EQ(d.Cues(), (Cues{{9000, 9000, "A"}}));
}

}  // namespace
