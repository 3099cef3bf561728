// Known caption and extended data streams for a recording, and the cues and programme facts a
// decoder must find in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tybuild {

// A byte pair as a caption record carries it, parity bits included.
struct CaptionPair {
  std::uint8_t b1 = 0x80, b2 = 0x80;  // two nulls
};

struct ExpectedCue {
  std::size_t picture = 0;  // coding order: the pair that shows the cue lies beside this picture
  std::string text;         // rows joined by '\n'
};

struct CaptionScript {
  std::vector<CaptionPair> field1;                 // channel CC1 (and a little CC2), by picture
  std::vector<std::optional<CaptionPair>> field2;  // extended data services, by picture
  std::vector<ExpectedCue> cues;
  std::string programme;  // the name in the packet whose checksum holds
  int minutes = 0;
  std::string rating;

  std::size_t pictures() const {
    return field1.size() > field2.size() ? field1.size() : field2.size();
  }
  CaptionPair caption(std::size_t picture) const {
    return picture < field1.size() ? field1[picture] : CaptionPair{};
  }
  std::optional<CaptionPair> data_service(std::size_t picture) const {
    return picture < field2.size() ? field2[picture] : std::nullopt;
  }
};

// Pop-on captions (with doubled and with single control codes, special and extended
// characters, a character with a parity error, a control code whose first copy has one), an
// ignored second channel, a roll-up sequence and a last caption that stays to the end; beside
// them XDS packets with the programme's name, length and rating, and a name packet with a bad
// checksum that must be ignored.
CaptionScript caption_script();

// The expected cues as text: comment lines, "programme", "minutes" and "rating" lines, then one
// "cue CODING DISPLAY TEXT" line a cue ('\n' in TEXT written as \n, '\' as \\).
std::string expected_cues_text(const CaptionScript& script,
                               const std::vector<std::int64_t>& display_index,
                               const std::string& recording);

}  // namespace tybuild
