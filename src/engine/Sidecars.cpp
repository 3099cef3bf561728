/*
 * Turns the facts of a programme into the text of the files beside the video, and writes such a
 * text when the conversion completes. The .nfo is built as an XML tree and the pyTivo text line by
 * line; in both, an optional fact that is absent leaves no trace. TextSidecar knows neither
 * format: it calls the function it was given and stores the result.
 */
#include "engine/Sidecars.h"

#include <filesystem>
#include <pugixml.hpp>
#include <sstream>

#include "platform/Files.h"

namespace {
// Only the last extension goes and the folder stays: "rec/Show.S01.ts" gives "rec/Show.S01".
std::string Stem(const std::string& video) {
  const std::filesystem::path path(video);
  return (path.parent_path() / path.stem()).string();
}

// A number as a library counts it ("02" is 2); none for text that is no small whole number.
std::optional<std::string> Number(const std::optional<std::string>& text) {
  // std::stoul throws on text without digits and on a value out of range; these checks, with at
  // most six digits, rule out both.
  if (!text || text->empty() || text->size() > 6 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::to_string(std::stoul(*text));
}

void Add(pugi::xml_node parent, const char* name, const std::optional<std::string>& text) {
  // The element is created only once there is text for it, so no empty tag is written.
  if (text && !text->empty()) parent.append_child(name).text().set(text->c_str());
}

void AddEach(pugi::xml_node parent, const char* name, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) Add(parent, name, text);
}

// pyTivo keeps people as "Last|First": the last word is taken for the family name.
std::string PytivoPerson(const std::string& name) {
  // "Ann Mary Lee" becomes "Lee|Ann Mary"; a single word has no space and stays as it is, without
  // a bar.
  const size_t space = name.rfind(' ');
  if (space == std::string::npos) return name;
  return name.substr(space + 1) + "|" + name.substr(0, space);
}

// A value on one line: a line break of the text would start a key of its own.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}
}  // namespace

std::string NfoPathFor(const std::string& video) { return Stem(video) + ".nfo"; }
std::string ThumbnailPathFor(const std::string& video) { return Stem(video) + "-thumb.jpg"; }
std::string PytivoPathFor(const std::string& video) { return video + ".txt"; }

std::string NfoText(const ProgrammeFacts& facts, std::optional<uint32_t> runtimeMinutes) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  declaration.append_attribute("standalone") = "yes";
  // IsEpisode is optional: comparing with false holds only where it is set to false, while
  // !facts.IsEpisode would ask whether it is missing. An unknown one thus gives episodedetails,
  // even with a year.
  const bool movie = facts.IsEpisode == false && facts.Year;
  pugi::xml_node root = doc.append_child(movie ? "movie" : "episodedetails");
  const std::optional<std::string> runtime =
      runtimeMinutes ? std::optional<std::string>(std::to_string(*runtimeMinutes)) : std::nullopt;
  if (movie) {
    Add(root, "title", facts.Title);
    Add(root, "year", facts.Year);
  } else {
    Add(root, "title", facts.Episode ? facts.Episode : facts.Title);
    Add(root, "showtitle", facts.Show);
    // A season and an episode only together: "204" alone tells neither.
    const auto season = Number(facts.Season), episode = Number(facts.EpisodeNumber);
    if (season && episode) {
      Add(root, "season", season);
      Add(root, "episode", episode);
    }
  }
  Add(root, "plot", facts.Description);
  Add(root, "runtime", runtime);
  if (!movie) Add(root, "aired", facts.AirDate);
  Add(root, "premiered", facts.AirDate);
  Add(root, "studio", facts.Channel);
  Add(root, "mpaa", facts.Rating);
  AddEach(root, "genre", facts.Genres);
  AddEach(root, "director", facts.Directors);
  for (const std::string& actor : facts.Actors)
    root.append_child("actor").append_child("name").text().set(actor.c_str());
  std::ostringstream text;
  // The encoding saved here must agree with the one the declaration names.
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

std::string PytivoText(const ProgrammeFacts& facts) {
  std::string text;
  const auto line = [&text](const char* key, const std::optional<std::string>& value) {
    if (value && !value->empty()) text += std::string(key) + " : " + OneLine(*value) + "\n";
  };
  line("title", facts.Title);
  line("seriesTitle", facts.Show);
  line("episodeTitle", facts.Episode);
  line("description", facts.Description);
  // Tested for presence, not value, so that a known false is written as "false".
  if (facts.IsEpisode) line("isEpisode", *facts.IsEpisode ? "true" : "false");
  if (facts.AirDate) line("originalAirDate", *facts.AirDate + "T00:00:00Z");
  line("movieYear", facts.Year);
  line("callsign", facts.Channel);
  line("episodeNumber", facts.EpisodeNumber);
  // Only the prefix decides: "TV-PG" goes to tvRating, "PG-13" to mpaaRating.
  if (facts.Rating)
    line(facts.Rating->rfind("TV-", 0) == 0 ? "tvRating" : "mpaaRating", facts.Rating);
  for (const std::string& genre : facts.Genres) line("vProgramGenre", genre);
  for (const std::string& actor : facts.Actors) line("vActor", PytivoPerson(actor));
  for (const std::string& director : facts.Directors) line("vDirector", PytivoPerson(director));
  return text;
}

bool TextSidecar::Close(MuxEnd end) {
  // An end other than Complete writes nothing and still returns true, as nothing has failed.
  if (end != MuxEnd::Complete || file_.Created()) return true;
  // The text is made only now, so whatever the function refers to must live until Close.
  const std::string text = text_();
  const THandle handle = file_.Create();
  const bool ok = handle != INVALID_HANDLE_VALUE &&
                  FileWrite(handle, text.data(), static_cast<uint32_t>(text.size()));
  if (!ok && error_) error_("Error writing sidecar file", file_.Name());
  if (handle != INVALID_HANDLE_VALUE) FileClose(handle);
  // Discarding follows the close, since a platform may refuse to remove an open file. It also runs
  // when Create gave no handle.
  if (!ok) file_.Discard();
  return ok;
}
