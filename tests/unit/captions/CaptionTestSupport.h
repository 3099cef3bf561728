// Byte pairs for the caption tests: odd parity, the control codes by name, and a feed that
// gives each pair the time of the next picture.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "captions/Captions.h"

inline uint8_t Odd(uint8_t c) {
  c &= 0x7F;
  return __builtin_popcount(c) % 2 ? c : static_cast<uint8_t>(c | 0x80);
}
inline uint8_t Even(uint8_t c) { return static_cast<uint8_t>(Odd(c) ^ 0x80); }

// Channel 1 control codes of field 1, parity bits not yet added.
enum Code : uint16_t {
  RCL = 0x1420,
  BS = 0x1421,
  DER = 0x1424,
  RU2 = 0x1425,
  RU3 = 0x1426,
  RU4 = 0x1427,
  FON = 0x1428,
  RDC = 0x1429,
  TR = 0x142A,
  RTD = 0x142B,
  EDM = 0x142C,
  CR = 0x142D,
  ENM = 0x142E,
  EOC = 0x142F,
  TO2 = 0x1722,
  PacRow1 = 0x1140,
  PacRow14 = 0x1440,
  PacRow15 = 0x1460,
  PacRow15Italic = 0x146E,
  PacRow15Indent8 = 0x1474,  // row 15, column 8
  MidRowItalic = 0x112E,
  MidRowWhite = 0x1120,
  Cc2Rcl = 0x1C20,
  Cc2Eoc = 0x1C2F,
};

constexpr uint32_t Frame = 3003;

struct CaptionFeed {
  CaptionDecoder Decoder;
  uint32_t Pictures = 0;

  uint32_t Now() const { return Pictures * Frame; }  // the time the next pair gets
  void Raw(uint8_t b1, uint8_t b2) { Decoder.Add(b1, b2, Pictures++ * Frame); }
  void Send(uint16_t code, int copies = 2) {
    for (int i = 0; i < copies; ++i) Raw(Odd(code >> 8), Odd(code & 0xFF));
  }
  void Text(std::string_view text) {
    for (size_t i = 0; i < text.size(); i += 2)
      Raw(Odd(text[i]), i + 1 < text.size() ? Odd(text[i + 1]) : 0x80);
  }
  void Null(int pairs = 1) {
    for (int i = 0; i < pairs; ++i) Raw(0x80, 0x80);
  }
  // A pop-on caption loaded row by row and shown by EOC; gives the time it shows.
  uint32_t PopOn(std::initializer_list<std::pair<uint16_t, std::string_view>> rows) {
    Send(RCL);
    Send(ENM);
    for (const auto& [pac, text] : rows) {
      Send(pac);
      Text(text);
    }
    const uint32_t shown = Now();
    Send(EOC);
    return shown;
  }
};
