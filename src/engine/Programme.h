// What is known of the programme a recording holds: the unit's description of the showing
// first, the broadcast's extended data services filling what it lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "captions/Captions.h"
#include "mux/OutputNames.h"
#include "tystream/ChunkSource.h"
#include "tystream/Showing.h"

struct ProgrammeFacts {
  std::optional<std::string> Title, Episode, Description, Channel;
  std::optional<std::string> Date;  // YYYY-MM-DD of the showing
  std::optional<uint32_t> Minutes;  // the broadcast's length of the programme
  std::optional<std::string> Rating;
  // The series (its title, else the programme's), and what the description tells of the
  // episode, as it tells it: nothing is made up where it is silent.
  std::optional<std::string> Show;
  std::optional<std::string> EpisodeNumber, Season;
  std::optional<std::string> AirDate;  // YYYY-MM-DD of the first showing
  std::optional<std::string> Year;     // a movie's
  std::optional<bool> IsEpisode;
  std::optional<std::string> ChannelNumber, SeriesId, ProgramId;
  std::vector<std::string> Genres, Actors, Directors;
  bool Known() const { return Title || Episode || Channel || Date; }
};

// The programme's name, length and rating as the broadcast sends them (XDS), read ahead from
// the start of a recording whose description names none: a few MiB at most, and nothing when
// its first chunks carry no XDS at all or the source reads only once (a pipe). True when the
// name was found.
bool ReadXdsAhead(ChunkSource& source, XdsDecoder& xds);

// Every text of the facts is printable (PrintableText): control characters and bytes that are
// no UTF-8 read '?'.
ProgrammeFacts ProgrammeFrom(const std::optional<ShowingFacts>& showing, const XdsDecoder* xds);

// "Programme: TITLE - EPISODE (CHANNEL, DATE, 30 min, TV-PG)", as much of it as is known; empty
// when nothing is.
std::string ProgrammeLine(const ProgrammeFacts& facts);

// The facts beyond the programme line, as info lists them: ("Episode number", "204"), ("Aired",
// "2004-11-02"), ("Genres", "Comedy, Drama"), ... in a fixed order, those known.
std::vector<std::pair<std::string, std::string>> ProgrammeDetails(const ProgrammeFacts& facts);

// An output's name from a template of the programme's facts: {title}, {episode}, {channel},
// {date} (YYYY-MM-DD of the showing), {recording} (the recording's file name without its
// extension), {show} (the series), {season} and {episode_number} (as the description gives
// them, at least two digits), {air_date} (YYYY-MM-DD of the first showing) and {year}; or one of
// the presets. A '/' of the template makes a folder. Characters that a file name cannot hold on
// Windows or POSIX become '_', in every folder's name and the file's.
struct TemplateName {
  // Without extension; folders the template makes are parts before a '/'. Where a fact is
  // missing, the date-based name "Show - YYYY-MM-DD - Episode" (or as much of it as is known,
  // the show and the date at least), else the recording's name.
  std::string Name;
  std::string Missing;  // the placeholder of the first fact missing ("episode"); empty: none
  bool DateBased = false;
};
TemplateName NameFromTemplate(const std::string& pattern, const ProgrammeFacts& facts,
                              const std::string& recording);
// The template of a library's preset ("plex", "kodi", "jellyfin"); none for another word.
std::optional<std::string> PresetTemplate(const std::string& name);
// The outputs of `recording` when none are named: in `folder` (empty: beside the recording),
// named after the recording or from `pattern` (empty: none) with the extension of what each
// holds: the container's for one file, .m2v and .mp2 or .ac3 (as the recording's audio is)
// for separate files. A stem longer than a file name takes is cut, on a character boundary, to
// leave room for the longest extension and the temporary name an output is written under.
// `Note` says why the recording's name stands where the template's could not.
struct DerivedOutputs {
  std::string Video, Audio, Note;
  bool Folders = false;  // the names lie in folders of the template's, to be made
};
DerivedOutputs DeriveOutputs(const std::string& recording, const std::string& folder, bool separate,
                             Container container, const std::string& pattern = {});

// The same for a recording that is no file of its own (one of a drive's): `recording` stands for
// its name, beside which the outputs go when `folder` is empty, and its facts are given.
struct HeldFacts {
  std::optional<ShowingFacts> Showing;
  bool Ac3 = false;
};
DerivedOutputs DeriveOutputsOf(const std::string& recording, const HeldFacts* held,
                               const std::string& folder, bool separate, Container container,
                               const std::string& pattern = {});

// The first placeholder of `pattern` that is none of the five, with its braces; empty: none.
std::string UnknownPlaceholder(const std::string& pattern);
