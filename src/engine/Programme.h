// What is known of the programme a recording holds: the unit's description of the showing
// first, the broadcast's extended data services filling what it lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "captions/Captions.h"
#include "tystream/Showing.h"

struct ProgrammeFacts {
  std::optional<std::string> Title, Episode, Description, Channel;
  std::optional<std::string> Date;  // YYYY-MM-DD of the showing
  std::optional<uint32_t> Minutes;  // the broadcast's length of the programme
  std::optional<std::string> Rating;
  bool Known() const { return Title || Episode || Channel || Date; }
};

ProgrammeFacts ProgrammeFrom(const std::optional<ShowingFacts>& showing, const XdsDecoder* xds);

// "Programme: TITLE - EPISODE (CHANNEL, DATE, 30 min, TV-PG)", as much of it as is known; empty
// when nothing is.
std::string ProgrammeLine(const ProgrammeFacts& facts);

// An output's name from a template of the programme's facts: {title}, {episode}, {channel},
// {date} (YYYY-MM-DD of the showing) and {recording} (the recording's file name without its
// extension). Characters that a file name cannot hold on Windows or POSIX become '_'.
struct TemplateName {
  std::string Name;     // without extension; the recording's name when a fact is missing
  std::string Missing;  // the placeholder of the first fact missing ("episode"); empty: none
};
TemplateName NameFromTemplate(const std::string& pattern, const ProgrammeFacts& facts,
                              const std::string& recording);
// The first placeholder of `pattern` that is none of the five, with its braces; empty: none.
std::string UnknownPlaceholder(const std::string& pattern);
