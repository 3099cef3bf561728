#include "captions.hpp"

#include <string_view>

namespace tybuild {

namespace {

std::uint8_t odd(std::uint8_t c) {
  c &= 0x7F;
  return __builtin_popcount(c) % 2 ? c : static_cast<std::uint8_t>(c | 0x80);
}
std::uint8_t even(std::uint8_t c) { return static_cast<std::uint8_t>(odd(c) ^ 0x80); }

// Control codes of channel CC1 (and two of CC2), parity bits not yet added.
enum : std::uint16_t {
  kRcl = 0x1420,
  kRu3 = 0x1426,
  kEdm = 0x142C,
  kCr = 0x142D,
  kEnm = 0x142E,
  kEoc = 0x142F,
  kRow14 = 0x1440,
  kRow15 = 0x1460,
  kNote = 0x1137,    // ♪
  kEAcute = 0x1221,  // É, in place of the E before it
  kCc2Rcl = 0x1C20,
  kCc2Eoc = 0x1C2F,
};

class Writer {
 public:
  explicit Writer(std::vector<CaptionPair>& pairs) : pairs_(pairs) {}
  std::size_t at() const { return pairs_.size(); }  // the picture the next pair lies beside
  void raw(std::uint8_t b1, std::uint8_t b2) { pairs_.push_back({b1, b2}); }
  void wait(std::size_t pictures) { pairs_.resize(pairs_.size() + pictures); }
  void code(std::uint16_t c, int copies = 2) {
    for (int i = 0; i < copies; ++i) raw(odd(c >> 8), odd(c & 0xFF));
  }
  void text(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); i += 2)
      raw(odd(s[i]), i + 1 < s.size() ? odd(s[i + 1]) : 0x80);
  }

 private:
  std::vector<CaptionPair>& pairs_;
};

// One Current-class XDS packet, its type, its informational bytes (an even number), and
// optionally a caption code and a continue code after `break_after` informational pairs.
void xds_packet(std::vector<std::optional<CaptionPair>>& out, std::uint8_t type,
                std::string_view information, int checksum_error = 0, int break_after = -1) {
  auto put = [&](std::uint8_t a, std::uint8_t b) { out.push_back(CaptionPair{odd(a), odd(b)}); };
  int sum = 0x01 + type + 0x0F;
  put(0x01, type);
  for (std::size_t i = 0; i < information.size(); i += 2) {
    if (static_cast<int>(i / 2) == break_after) {
      put(0x15, 0x2C);  // field 2's EDM for CC3 breaks in
      put(0x02, type);  // and the packet continues
    }
    const auto a = static_cast<std::uint8_t>(information[i]);
    const auto b = static_cast<std::uint8_t>(i + 1 < information.size() ? information[i + 1] : 0);
    put(a, b);
    sum += a + b;
  }
  put(0x0F, static_cast<std::uint8_t>((128 - sum % 128 + checksum_error) % 128));
}

}  // namespace

CaptionScript caption_script() {
  CaptionScript s;
  Writer w(s.field1);
  auto expect = [&](std::string text) { s.cues.push_back({w.at(), std::move(text)}); };

  w.wait(10);
  // A pop-on caption, every control code doubled as broadcasters send them.
  w.code(kRcl);
  w.code(kEnm);
  w.code(kRow15);
  w.text("HELLO FROM QUENBY");
  expect("HELLO FROM QUENBY");
  w.code(kEoc);
  w.wait(20);

  // Two rows, every control code single; an extended and a special character.
  w.code(kRcl, 1);
  w.code(kEnm, 1);
  w.code(kRow14, 1);
  w.text("CAFE");
  w.code(kEAcute, 1);
  w.text(" OPENS");
  w.code(kRow15, 1);
  w.text("AT NINE ");
  w.code(kNote, 1);
  expect("CAF\u00C9 OPENS\nAT NINE \u266A");
  w.code(kEoc, 1);
  w.wait(20);

  // A character with a parity error shows as a solid block; the first copy of the EOC has one,
  // so the second copy shows the caption.
  w.code(kRcl);
  w.code(kEnm);
  w.code(kRow15);
  w.text("PARITY ");
  w.raw(even('X'), odd('!'));
  w.raw(even(kEoc >> 8), odd(kEoc & 0xFF));
  expect("PARITY \u2588!");
  w.code(kEoc, 1);
  w.wait(20);
  w.code(kEdm);
  w.wait(8);

  // The second channel: none of it shows.
  w.code(kCc2Rcl);
  w.text("NOT ON CC1");
  w.code(kCc2Eoc);
  w.wait(8);

  // Roll-up in three rows: each new row starts a cue that shows the rows then on screen.
  w.code(kRu3);
  w.code(kCr);
  w.code(kRow15);
  const char* lines[] = {"ROLL ONE", "ROLL TWO", "ROLL THREE", "ROLL FOUR"};
  std::vector<std::string> window;
  for (const char* line : lines) {
    window.emplace_back(line);
    if (window.size() > 3) window.erase(window.begin());
    std::string shown;
    for (const std::string& row : window) shown += (shown.empty() ? "" : "\n") + row;
    expect(shown);
    w.text(line);
    w.wait(12);
    w.code(kCr);
  }
  w.code(kEdm);
  w.wait(8);

  // The last caption stays on screen to the end of the recording.
  w.code(kRcl);
  w.code(kEnm);
  w.code(kRow15);
  w.text("THE END");
  expect("THE END");
  w.code(kEoc);
  w.wait(10);

  // Extended data services: the name (broken by a caption code and continued), the length and
  // the rating, then a name whose checksum fails.
  s.field2.resize(5);
  s.programme = "QUENBY CAPTIONS";
  xds_packet(s.field2, 0x03, "QUENBY CAPTIONS ", 0, 3);
  s.field2.resize(s.field2.size() + 5);
  s.minutes = 30;
  xds_packet(s.field2, 0x02, "\x5E\x40");
  s.rating = "TV-PG";
  xds_packet(s.field2, 0x05, "\x48\x44");
  s.field2.resize(s.field2.size() + 5);
  xds_packet(s.field2, 0x03, "WRONG NAME", 1);
  return s;
}

std::string expected_cues_text(const CaptionScript& script,
                               const std::vector<std::int64_t>& display_index,
                               const std::string& recording) {
  std::string out =
      "# Captions that tybuild wrote into " + recording +
      " (channel CC1), one cue a line:\n"
      "#   cue CODING DISPLAY TEXT\n"
      "# CODING: the index, in the order the recording stores pictures (coding order), of the\n"
      "# picture beside which lies the caption pair that shows the cue (its EOC; in roll-up the\n"
      "# first characters of its new row); DISPLAY: that picture's index in display order.\n"
      "# TEXT: the rows shown, joined by \\n.\n";
  out += "programme " + script.programme + "\n";
  out += "minutes " + std::to_string(script.minutes) + "\n";
  out += "rating " + script.rating + "\n";
  for (const ExpectedCue& cue : script.cues) {
    out += "cue " + std::to_string(cue.picture) + " " +
           std::to_string(display_index.at(cue.picture)) + " ";
    for (const char c : cue.text) {
      if (c == '\n')
        out += "\\n";
      else if (c == '\\')
        out += "\\\\";
      else
        out += c;
    }
    out += "\n";
  }
  return out;
}

}  // namespace tybuild
