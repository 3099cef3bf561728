// Closed captions and extended data services of a recording: the two bytes a caption record
// carries, EIA-608 channel 1 as timed cues, the programme's facts from XDS, and SubRip text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tystream/TyStream.h"

inline constexpr uint8_t TyCaptionType = 0x01;  // EIA-608 field 1: captions CC1/CC2
inline constexpr uint8_t TyXdsType = 0x02;      // field 2: extended data services

// Text shown from Start to End, in 90 kHz ticks on the output's timeline. Rows run top to
// bottom joined by '\n'; italic runs are marked <i>...</i> as SubRip marks them.
struct CaptionCue {
  uint32_t Start = 0, End = 0;
  std::string Text;
  bool operator==(const CaptionCue&) const = default;
};

// A caption byte pair that came with a picture: field 1 (the captions) or field 2 (the
// programme's facts), the bytes as broadcast, parity bits and all.
struct CaptionPair {
  uint8_t Field = 1, Byte1 = 0, Byte2 = 0;
  bool operator==(const CaptionPair&) const = default;
};

// The cue on screen, whose end is still to come: its start and its text so far (roll-up and
// paint-on text may grow). The text lives as long as the decoder is not fed.
struct ShownCue {
  uint32_t Start = 0;
  std::string_view Text;
};

// The two bytes a caption or XDS record carries in its own 16-byte header: the low 16 bits of
// the 20-bit size field, first byte high. False for another type of record and for one that
// carries none (bit 0x80 of header byte 0 clear).
bool CaptionBytes(const uint8_t* recordHeader, uint8_t& b1, uint8_t& b2);
bool CaptionBytes(const TyRecordHeader& header, uint8_t& b1, uint8_t& b2);

// Channel CC1 of EIA-608 field 1, one byte pair at a time, as cues.
// - Parity: a control pair (first byte 0x10..0x1F) with a parity error in either byte is ignored,
//   as is a pair whose first byte fails and lies below 0x20; a character byte with a parity error
//   shows as a solid block (U+2588), as the standard has decoders do.
// - A control pair that repeats the pair just before it is the broadcaster's redundant copy and
//   is acted on once; a third copy counts again.
// - Codes of channel CC2, and the characters that follow them, are recognised and ignored, as
//   is text mode (TR, RTD).
// - Timing: a pop-on cue starts at the pair that shows it (EOC). In roll-up and paint-on a cue
//   starts at the pair that changes the set of rows shown (the first characters of a new row);
//   characters added within those rows grow its text, and a roll-up scroll takes effect with the
//   next such change. A cue ends when its text leaves the screen or changes otherwise (EOC, EDM,
//   erasure, the next roll-up row) or at Finish. End is never before Start.
class CaptionDecoder {
 public:
  CaptionDecoder() { Reset(); }
  void Reset();
  // One pair as the record holds it (parity bits included), with the output time of the picture
  // it lies beside.
  void Add(uint8_t b1, uint8_t b2, uint32_t ticks);
  // The end of the stream: the cue still shown ends at `ticks`.
  void Finish(uint32_t ticks);
  // The cues that have ended, in order.
  const std::vector<CaptionCue>& Cues() const { return cues_; }
  // The cue shown now, if one is.
  std::optional<ShownCue> Showing() const {
    if (!open_) return std::nullopt;
    return ShownCue{openStart_, openText_};
  }

 private:
  static constexpr int Rows = 15, Columns = 32;
  struct Cell {
    char32_t Char = 0;  // 0: nothing there
    bool Italic = false;
  };
  using Row = std::array<Cell, Columns>;
  using Memory = std::array<Row, Rows>;
  enum class Mode : uint8_t { PopOn, RollUp, PaintOn, Text };
  enum class Change : uint8_t { Text, Scroll, Replace };

  void Control(uint8_t c1, uint8_t c2, uint32_t ticks);
  void Command(uint8_t c2, uint32_t ticks);
  void Preamble(uint8_t c1, uint8_t c2, uint32_t ticks);
  void Put(char32_t c);
  void Erase(Memory& memory);
  void MoveWindow(int baseRow);
  Memory& Writing() { return mode_ == Mode::PopOn ? memory_[1 - shown_] : memory_[shown_]; }
  bool WritesShown() const { return mode_ == Mode::RollUp || mode_ == Mode::PaintOn; }
  void Shown(Change change, uint32_t ticks);
  void Close(uint32_t ticks);

  Memory memory_[2];
  int shown_ = 0;  // which memory is on screen
  Mode mode_ = Mode::PopOn;
  int rollRows_ = 2, baseRow_ = Rows - 1, row_ = Rows - 1, column_ = 0;  // column_ may be 32
  bool italic_ = false;
  uint16_t lastControl_ = 0;  // the control pair just acted on, to skip its copy
  bool otherChannel_ = false;
  bool open_ = false, frozen_ = false;  // frozen: a scroll waits for the next change
  uint32_t openStart_ = 0;
  int openRows_ = 0;
  std::string openText_, scratch_;
  std::vector<CaptionCue> cues_;
};

// Extended data services from field 2 pairs: packets of the Current class whose checksum holds
// give the programme's name, length and content rating; the latest good packet of each counts.
class XdsDecoder {
 public:
  XdsDecoder() { Reset(); }
  void Reset();
  void Add(uint8_t b1, uint8_t b2);
  const std::optional<std::string>& ProgrammeName() const { return name_; }
  std::optional<uint32_t> ProgrammeMinutes() const { return minutes_; }
  // "TV-PG", "TV-14 DLV", "TV-Y7 FV", "MPAA PG-13", "Canada 14+", "Quebec 13 ans +".
  const std::optional<std::string>& Rating() const { return rating_; }

 private:
  static constexpr int MaxInformation = 32;
  struct Packet {
    bool Active = false;
    uint8_t Type = 0;
    uint8_t Length = 0;
    uint8_t Sum = 0;
    std::array<uint8_t, MaxInformation> Bytes{};
  };
  void Deliver(int packetClass, const Packet& packet);

  std::array<Packet, 7> packets_;  // one in progress per class
  int current_ = -1;               // the class the next informational pair belongs to
  std::optional<std::string> name_, rating_;
  std::optional<uint32_t> minutes_;
};

// SubRip text of cues: in order of start, numbered from 1, times from ticks in milliseconds.
// Cues without text are dropped; a cue that runs into the next ends where it starts, and one
// left with no length is dropped. `written`, when given, receives the number of cues written.
std::string SubRipText(const std::vector<CaptionCue>& cues, size_t* written = nullptr);
