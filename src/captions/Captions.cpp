#include "captions/Captions.h"

#include <algorithm>
#include <utility>

namespace {

bool OddParity(uint8_t b) { return __builtin_popcount(b) % 2 == 1; }

constexpr char32_t SolidBlock = 0x2588;

// The standard characters 0x20..0x7F: ASCII but for eleven.
char32_t StandardCharacter(uint8_t c) {
  switch (c) {
    case 0x2A:
      return U'\u00E1';  // á
    case 0x5C:
      return U'\u00E9';  // é
    case 0x5E:
      return U'\u00ED';  // í
    case 0x5F:
      return U'\u00F3';  // ó
    case 0x60:
      return U'\u00FA';  // ú
    case 0x7B:
      return U'\u00E7';  // ç
    case 0x7C:
      return U'\u00F7';  // ÷
    case 0x7D:
      return U'\u00D1';  // Ñ
    case 0x7E:
      return U'\u00F1';  // ñ
    case 0x7F:
      return SolidBlock;
    default:
      return c;
  }
}

// Second bytes 0x30..0x3F after 0x11; 0x39 is the transparent space.
constexpr char32_t SpecialCharacters[16] = {
    U'\u00AE', U'\u00B0', U'\u00BD', U'\u00BF', U'\u2122', U'\u00A2', U'\u00A3', U'\u266A',
    U'\u00E0', U' ',      U'\u00E8', U'\u00E2', U'\u00EA', U'\u00EE', U'\u00F4', U'\u00FB'};

// Second bytes 0x20..0x3F after 0x12 (Spanish, French, miscellaneous) and after 0x13
// (Portuguese, German, Danish).
constexpr char32_t ExtendedCharacters[2][32] = {
    {U'\u00C1', U'\u00C9', U'\u00D3', U'\u00DA', U'\u00DC', U'\u00FC', U'\u2018', U'\u00A1',
     U'*',      U'\u2019', U'\u2014', U'\u00A9', U'\u2120', U'\u2022', U'\u201C', U'\u201D',
     U'\u00C0', U'\u00C2', U'\u00C7', U'\u00C8', U'\u00CA', U'\u00CB', U'\u00EB', U'\u00CE',
     U'\u00CF', U'\u00EF', U'\u00D4', U'\u00D9', U'\u00F9', U'\u00DB', U'\u00AB', U'\u00BB'},
    {U'\u00C3', U'\u00E3', U'\u00CD', U'\u00CC', U'\u00EC', U'\u00D2', U'\u00F2', U'\u00D5',
     U'\u00F5', U'{',      U'}',      U'\\',     U'^',      U'_',      U'|',      U'~',
     U'\u00C4', U'\u00E4', U'\u00D6', U'\u00F6', U'\u00DF', U'\u00A5', U'\u00A4', U'\u00A6',
     U'\u00C5', U'\u00E5', U'\u00D8', U'\u00F8', U'\u250C', U'\u2510', U'\u2514', U'\u2518'}};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The first row (0-based) of a preamble address code by the low three bits of its first byte;
// bit 0x20 of the second byte gives the row below.
constexpr int PreambleRows[8] = {10, 0, 2, 11, 13, 4, 6, 8};

}  // namespace

bool CaptionBytes(const uint8_t* recordHeader, uint8_t& b1, uint8_t& b2) {
  return CaptionBytes(TyRecordHeader::Decode(recordHeader), b1, b2);
}

bool CaptionBytes(const TyRecordHeader& header, uint8_t& b1, uint8_t& b2) {
  if (header.Type != TyCaptionType && header.Type != TyXdsType) return false;
  if (!(header.Size & 0x80000)) return false;
  b1 = static_cast<uint8_t>(header.Size >> 8);
  b2 = static_cast<uint8_t>(header.Size);
  return true;
}

// ---- EIA-608 ----

void CaptionDecoder::Reset() {
  Erase(memory_[0]);
  Erase(memory_[1]);
  shown_ = 0;
  mode_ = Mode::PopOn;
  rollRows_ = 2;
  baseRow_ = row_ = Rows - 1;
  column_ = 0;
  italic_ = false;
  lastControl_ = 0;
  otherChannel_ = false;
  open_ = frozen_ = false;
  openStart_ = 0;
  openRows_ = 0;
  openText_.clear();
  cues_.clear();
}

void CaptionDecoder::Erase(Memory& memory) {
  for (Row& row : memory) row.fill(Cell{});
}

void CaptionDecoder::Add(uint8_t b1, uint8_t b2, uint32_t ticks) {
  const bool good1 = OddParity(b1), good2 = OddParity(b2);
  const uint8_t c1 = b1 & 0x7F, c2 = b2 & 0x7F;
  if (c1 >= 0x10 && c1 < 0x20) {
    const uint16_t code = static_cast<uint16_t>(c1 << 8 | c2);
    if (!good1 || !good2 || c2 < 0x20) {
      lastControl_ = 0;  // so that a good copy that follows is acted on
      return;
    }
    if (code == lastControl_) {
      lastControl_ = 0;
      return;
    }
    lastControl_ = code;
    otherChannel_ = (c1 & 0x08) != 0;
    if (!otherChannel_) Control(c1, c2, ticks);
    return;
  }
  lastControl_ = 0;
  // First bytes 0x01..0x0F belong to field 2's data services; 0x00 is padding.
  if ((c1 != 0 && c1 < 0x10) || otherChannel_ || mode_ == Mode::Text) return;
  bool put = false;
  for (const auto& [c, good] : {std::pair{c1, good1}, std::pair{c2, good2}}) {
    if (c < 0x20) continue;
    Put(good ? StandardCharacter(c) : SolidBlock);
    put = true;
  }
  if (put && WritesShown()) Shown(Change::Text, ticks);
}

void CaptionDecoder::Put(char32_t c) {
  Cell& cell = Writing()[row_][std::min(column_, Columns - 1)];
  cell.Char = c;
  cell.Italic = italic_;
  column_ = std::min(column_, Columns - 1) + 1;
}

void CaptionDecoder::Control(uint8_t c1, uint8_t c2, uint32_t ticks) {
  if (c2 >= 0x40) return Preamble(c1, c2, ticks);
  if (c1 == 0x14 || c1 == 0x15) {
    if (c2 < 0x30) Command(c2, ticks);
    return;
  }
  if (mode_ == Mode::Text) return;
  if (c1 == 0x11 && c2 < 0x30) {  // mid-row code: a space, then the new style
    italic_ = (c2 & 0x0E) == 0x0E;
    Put(U' ');
  } else if (c1 == 0x11) {
    Put(SpecialCharacters[c2 - 0x30]);
  } else if (c1 == 0x12 || c1 == 0x13) {
    // An extended character takes the place of the standard one sent before it for older sets.
    column_ = std::max(column_ - 1, 0);
    Put(ExtendedCharacters[c1 - 0x12][c2 - 0x20]);
  } else if (c1 == 0x17 && c2 >= 0x21 && c2 <= 0x23) {
    column_ = std::min(column_ + (c2 - 0x20), Columns - 1);  // tab offset
    return;
  } else {
    return;  // background and foreground attributes change no text
  }
  if (WritesShown()) Shown(Change::Text, ticks);
}

void CaptionDecoder::Preamble(uint8_t c1, uint8_t c2, uint32_t ticks) {
  if (mode_ == Mode::Text || (c1 == 0x10 && c2 >= 0x60)) return;
  const int row = PreambleRows[c1 & 0x07] + ((c2 & 0x20) ? 1 : 0);
  const int style = (c2 >> 1) & 0x0F;
  italic_ = style == 7;
  column_ = style >= 8 ? (style - 8) * 4 : 0;
  if (mode_ == Mode::RollUp) {
    MoveWindow(std::max(row, rollRows_ - 1));
    Shown(Change::Text, ticks);
  } else {
    row_ = row;
  }
}

// Moves the roll-up window's rows so that its bottom row is `baseRow`.
void CaptionDecoder::MoveWindow(int baseRow) {
  Memory& shown = memory_[shown_];
  if (baseRow != baseRow_) {
    const Memory before = shown;
    Erase(shown);
    for (int i = 0; i < rollRows_; ++i) {
      const int from = baseRow_ - i, to = baseRow - i;
      if (from >= 0 && to >= 0) shown[to] = before[from];
    }
    baseRow_ = baseRow;
  }
  row_ = baseRow_;
}

void CaptionDecoder::Command(uint8_t c2, uint32_t ticks) {
  switch (c2) {
    case 0x20:  // RCL: resume caption loading
      mode_ = Mode::PopOn;
      break;
    case 0x21:  // BS: backspace
      if (mode_ == Mode::Text || column_ == 0) break;
      --column_;
      Writing()[row_][std::min(column_, Columns - 1)] = Cell{};
      if (WritesShown()) Shown(Change::Text, ticks);
      break;
    case 0x24:  // DER: delete to end of row
      if (mode_ == Mode::Text) break;
      for (int c = column_; c < Columns; ++c) Writing()[row_][c] = Cell{};
      if (WritesShown()) Shown(Change::Text, ticks);
      break;
    case 0x25:  // RU2, RU3, RU4: roll-up captions in a window of that many rows
    case 0x26:
    case 0x27: {
      const int rows = c2 - 0x23;
      if (mode_ != Mode::RollUp) {
        Erase(memory_[0]);
        Erase(memory_[1]);
        mode_ = Mode::RollUp;
        rollRows_ = rows;
        baseRow_ = Rows - 1;
        Shown(Change::Replace, ticks);
      } else {
        rollRows_ = rows;
        if (baseRow_ < rows - 1) MoveWindow(rows - 1);
        for (int r = 0; r <= baseRow_ - rows; ++r) memory_[shown_][r].fill(Cell{});
        Shown(Change::Text, ticks);
      }
      row_ = baseRow_;
      column_ = 0;
      break;
    }
    case 0x29:  // RDC: resume direct captioning (paint-on)
      mode_ = Mode::PaintOn;
      break;
    case 0x2A:  // TR, RTD: text mode, which is no caption
    case 0x2B:
      mode_ = Mode::Text;
      break;
    case 0x2C:  // EDM: erase displayed memory
      Erase(memory_[shown_]);
      Shown(Change::Replace, ticks);
      break;
    case 0x2D:  // CR: roll the window up a row
      if (mode_ != Mode::RollUp) break;
      {
        Memory& shown = memory_[shown_];
        for (int r = baseRow_ - rollRows_ + 1; r < baseRow_; ++r) shown[r] = shown[r + 1];
        shown[baseRow_].fill(Cell{});
      }
      row_ = baseRow_;
      column_ = 0;
      Shown(Change::Scroll, ticks);
      break;
    case 0x2E:  // ENM: erase non-displayed memory
      Erase(memory_[1 - shown_]);
      break;
    case 0x2F:  // EOC: end of caption, the memories swap
      shown_ = 1 - shown_;
      mode_ = Mode::PopOn;
      Shown(Change::Replace, ticks);
      break;
    default:  // AOF, AON, FON change no text
      break;
  }
}

// Follows a change of the memory on screen with the cues (see the class comment).
void CaptionDecoder::Shown(Change change, uint32_t ticks) {
  if (change == Change::Scroll) {
    frozen_ = open_;
    return;
  }
  scratch_.clear();
  int rows = 0;
  for (const Row& row : memory_[shown_]) {
    int first = 0, last = Columns - 1;
    auto blank = [](const Cell& cell) { return cell.Char == 0 || cell.Char == U' '; };
    while (first < Columns && blank(row[first])) ++first;
    if (first == Columns) continue;
    while (blank(row[last])) --last;
    if (rows++) scratch_ += '\n';
    // Style tags hug the words: blanks between runs stay outside them.
    bool italic = false;
    int blanks = 0;
    for (int c = first; c <= last; ++c) {
      if (blank(row[c])) {
        ++blanks;
        continue;
      }
      if (row[c].Italic != italic && italic) scratch_ += "</i>";
      scratch_.append(static_cast<size_t>(blanks), ' ');
      blanks = 0;
      if (row[c].Italic != italic && !italic) scratch_ += "<i>";
      italic = row[c].Italic;
      AppendUtf8(scratch_, row[c].Char);
    }
    if (italic) scratch_ += "</i>";
  }
  if (open_ && scratch_ == openText_) return;
  if (open_ && change == Change::Text && !frozen_ && rows == openRows_) {
    openText_ = scratch_;
    return;
  }
  Close(ticks);
  if (rows == 0) return;
  open_ = true;
  openStart_ = ticks;
  openText_ = scratch_;
  openRows_ = rows;
}

void CaptionDecoder::Close(uint32_t ticks) {
  if (!open_) return;
  cues_.push_back({openStart_, std::max(ticks, openStart_), openText_});
  open_ = frozen_ = false;
}

void CaptionDecoder::Finish(uint32_t ticks) { Close(ticks); }

// ---- Extended data services ----

void XdsDecoder::Reset() {
  packets_.fill(Packet{});
  current_ = -1;
  name_.reset();
  rating_.reset();
  minutes_.reset();
}

void XdsDecoder::Add(uint8_t b1, uint8_t b2) {
  const uint8_t c1 = b1 & 0x7F, c2 = b2 & 0x7F;
  if (!OddParity(b1) || !OddParity(b2)) {
    if (current_ >= 0) packets_[current_].Active = false;
    current_ = -1;
    return;
  }
  if (c1 == 0 && c2 == 0) return;  // padding
  if (c1 >= 0x01 && c1 <= 0x0E) {
    const int packetClass = (c1 - 1) / 2;
    Packet& packet = packets_[packetClass];
    if (c1 & 1) {  // start
      packet = Packet{true, c2, 0, static_cast<uint8_t>(c1 + c2), {}};
      current_ = packetClass;
    } else {  // continue
      current_ = packet.Active && packet.Type == c2 ? packetClass : -1;
    }
  } else if (c1 == 0x0F) {  // end, with the checksum
    if (current_ < 0) return;
    Packet& packet = packets_[current_];
    if (((packet.Sum + c1 + c2) & 0x7F) == 0) Deliver(current_, packet);
    packet.Active = false;
    current_ = -1;
  } else if (c1 < 0x20) {
    current_ = -1;  // a caption or text code on field 2 breaks in; a continue code resumes
  } else if (current_ >= 0) {
    Packet& packet = packets_[current_];
    if (packet.Length + 2 > MaxInformation) {
      packet.Active = false;
      current_ = -1;
      return;
    }
    packet.Bytes[packet.Length++] = c1;
    packet.Bytes[packet.Length++] = c2;
    packet.Sum = static_cast<uint8_t>(packet.Sum + c1 + c2);
  }
}

void XdsDecoder::Deliver(int packetClass, const Packet& packet) {
  if (packetClass != 0) return;  // the Current class only
  const uint8_t* b = packet.Bytes.data();
  const int n = packet.Length;
  switch (packet.Type) {
    case 0x02:  // length: minutes, hours, each with bit 6 set; elapsed time may follow
      if (n >= 2 && (b[0] & 0x40) && (b[1] & 0x40) && (b[0] & 0x3F) < 60)
        minutes_ = (b[1] & 0x3Fu) * 60 + (b[0] & 0x3Fu);
      break;
    case 0x03: {  // programme name
      std::string name;
      for (int i = 0; i < n; ++i) {
        if (b[i] >= 0x20) AppendUtf8(name, StandardCharacter(b[i]));
      }
      const auto first = name.find_first_not_of(' ');
      if (first == std::string::npos) break;
      name_ = name.substr(first, name.find_last_not_of(' ') - first + 1);
      break;
    }
    case 0x05: {  // content advisory
      if (n < 2 || !(b[0] & 0x40) || !(b[1] & 0x40)) break;
      const int system = (b[0] >> 3) & 0x03, r = b[0] & 0x07, g = b[1] & 0x07;
      const bool d = b[0] & 0x20, v = b[1] & 0x20, s = b[1] & 0x10, l = b[1] & 0x08;
      if (system == 0 || system == 2) {
        static constexpr const char* Mpa[8] = {"N/A", "G",     "PG", "PG-13",
                                               "R",   "NC-17", "X",  "Not Rated"};
        rating_ = std::string("MPAA ") + Mpa[r];
      } else if (system == 1) {
        static constexpr const char* Tv[8] = {"None",  "TV-Y",  "TV-Y7", "TV-G",
                                              "TV-PG", "TV-14", "TV-MA", "None"};
        std::string text = Tv[g];
        std::string flags;
        if (d && (g == 4 || g == 5)) flags += 'D';
        if (l) flags += 'L';
        if (s) flags += 'S';
        if (v) flags += g == 2 ? "FV" : "V";
        rating_ = flags.empty() ? text : text + ' ' + flags;
      } else if (!l) {  // Canadian: a2 (bit 5 of the first byte) tells English from French
        static constexpr const char* English[8] = {"E",  "C",   "C8+", "G",
                                                   "PG", "14+", "18+", nullptr};
        static constexpr const char* French[8] = {"E",        "G",        "8 ans +", "13 ans +",
                                                  "16 ans +", "18 ans +", nullptr,   nullptr};
        const char* rating = d ? French[g] : English[g];
        if (rating) rating_ = std::string(d ? "Quebec " : "Canada ") + rating;
      }
      break;
    }
    default:
      break;
  }
}
