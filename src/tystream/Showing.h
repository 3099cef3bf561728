// The showing's description that a unit keeps beside a recording (its "TvBus" XML document):
// the programme, episode, channel, start time and length, read into plain strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Each field holds the text of the first element of that name that has any, as the document
// gives it (escapes resolved, surrounding white space removed, cut to ShowingTextLimit bytes).
struct ShowingFacts {
  std::optional<std::string> Title;  // the programme
  std::optional<std::string> EpisodeTitle;
  std::optional<std::string> Description;
  std::optional<std::string> Time;      // when the showing began, ISO 8601 in UTC
  std::optional<std::string> Callsign;  // the channel
  std::optional<std::string> OriginalAirDate;
  std::optional<std::string> SeriesTitle;
  std::optional<std::string> Duration;  // ISO 8601, "PT30M"
  // As the description gives them: a unit's episode numbers are often missing or odd ("204"),
  // and a season is told only where an element names it.
  std::optional<std::string> EpisodeNumber, SeasonNumber;
  std::optional<std::string> IsEpisode;  // "true" or "false"
  std::optional<std::string> MovieYear;
  std::optional<std::string> TvRating, MpaaRating;
  std::optional<std::string> ChannelNumber;  // "4", or "4-1" with the minor number
  std::optional<std::string> SeriesId, ProgramId;
  // Lists of names, each at most ShowingListLimit long; people as "First Last".
  std::vector<std::string> Genres, Actors, GuestStars, Directors;

  // The day the showing began, "YYYY-MM-DD", from Time; none when Time does not start with a date.
  std::optional<std::string> Date() const;
  // Duration in whole seconds; none when it is no ISO 8601 duration of days, hours, minutes and
  // seconds.
  std::optional<int64_t> DurationSeconds() const;
};

// The most of one element's text that is kept; the rest of a longer text is dropped. Likewise
// the most names of a list.
inline constexpr size_t ShowingTextLimit = 4096;
inline constexpr size_t ShowingListLimit = 64;

// Reads the showing's XML. Elements are matched by name whatever their namespace prefix or depth;
// others are ignored. No DTD or entity of the document is ever expanded. None when the document
// is not well-formed XML; `problem` then says why in a few words.
std::optional<ShowingFacts> ParseShowing(std::string_view xml, std::string* problem = nullptr);

// "2005-03-14" from "2005-03-14T20:00:00Z" (or "20050314T200000Z"); none when `time` opens with
// no valid date.
std::optional<std::string> ShowingDate(std::string_view time);
// Seconds of an ISO 8601 duration "PnDTnHnMnS" (or "PnW"); fractions of a second are dropped.
std::optional<int64_t> DurationSeconds(std::string_view duration);
