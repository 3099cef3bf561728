#include "engine/Programme.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/Files.h"
#include "platform/Text.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"
#include "tystream/TyStream.h"

namespace {
// How far the broadcast's name is looked for, and how soon a recording without XDS gives up.
constexpr uint64_t kXdsAheadChunks = 256;
constexpr uint64_t kXdsFirstChunks = 32;
}  // namespace

bool ReadXdsAhead(ChunkSource& source, XdsDecoder& xds) {
  if (!source.Seekable()) return false;
  auto chunk = std::make_unique<TyChunk>();
  bool seen = false;
  for (uint64_t n = 0; n < kXdsAheadChunks && (seen || n < kXdsFirstChunks); ++n) {
    if (source.ReadChunk(n, *chunk) == 0) break;
    TyRecordWalk walk(*chunk);
    TyRecord r;
    uint8_t b1 = 0, b2 = 0;
    while (walk.Next(r))
      if (r.Header.Type == TyXdsType && CaptionBytes(r.Header, b1, b2)) {
        seen = true;
        xds.Add(b1, b2);
      }
    if (xds.ProgrammeName() && xds.ProgrammeMinutes() && xds.Rating()) break;
  }
  return xds.ProgrammeName().has_value();
}

ProgrammeFacts ProgrammeFrom(const std::optional<ShowingFacts>& showing, const XdsDecoder* xds) {
  ProgrammeFacts facts;
  if (showing) {
    const ShowingFacts& s = *showing;
    facts.Title = s.Title ? s.Title : s.SeriesTitle;
    facts.Episode = s.EpisodeTitle;
    facts.Description = s.Description;
    facts.Channel = s.Callsign;
    facts.Date = s.Date();
    facts.Show = s.SeriesTitle ? s.SeriesTitle : s.Title;
    facts.EpisodeNumber = s.EpisodeNumber;
    facts.Season = s.SeasonNumber;
    if (s.OriginalAirDate) facts.AirDate = ShowingDate(*s.OriginalAirDate);
    facts.Year = s.MovieYear;
    if (s.IsEpisode) facts.IsEpisode = *s.IsEpisode == "true";
    // A rating in the TV Parental Guidelines' words; a unit's own codes mean nothing to a user.
    if (s.TvRating && s.TvRating->rfind("TV-", 0) == 0) facts.Rating = s.TvRating;
    if (!facts.Rating && s.MpaaRating) facts.Rating = s.MpaaRating;
    facts.ChannelNumber = s.ChannelNumber;
    facts.SeriesId = s.SeriesId;
    facts.ProgramId = s.ProgramId;
    facts.Genres = s.Genres;
    facts.Actors = s.Actors;
    facts.Actors.insert(facts.Actors.end(), s.GuestStars.begin(), s.GuestStars.end());
    facts.Directors = s.Directors;
  }
  if (xds) {
    if (!facts.Title) facts.Title = xds->ProgrammeName();
    if (!facts.Show) facts.Show = xds->ProgrammeName();
    facts.Minutes = xds->ProgrammeMinutes();
    if (!facts.Rating) facts.Rating = xds->Rating();
  }
  // The facts go into status lines, the window, tags and file names: none of them takes a
  // control character or a byte that is no UTF-8.
  for (std::optional<std::string>* fact :
       {&facts.Title, &facts.Episode, &facts.Description, &facts.Channel, &facts.Date,
        &facts.Rating, &facts.Show, &facts.EpisodeNumber, &facts.Season, &facts.AirDate,
        &facts.Year, &facts.ChannelNumber, &facts.SeriesId, &facts.ProgramId})
    if (*fact) **fact = PrintableText(**fact);
  for (std::vector<std::string>* list : {&facts.Genres, &facts.Actors, &facts.Directors})
    for (std::string& name : *list) name = PrintableText(name);
  return facts;
}

std::string ProgrammeLine(const ProgrammeFacts& facts) {
  if (!facts.Known()) return {};
  std::string name = facts.Title.value_or("");
  if (facts.Episode) name += (name.empty() ? "" : " - ") + *facts.Episode;
  std::string more;
  const auto add = [&more](const std::string& fact) { more += (more.empty() ? "" : ", ") + fact; };
  if (facts.Channel) add(*facts.Channel);
  if (facts.Date) add(*facts.Date);
  if (facts.Minutes) add(std::to_string(*facts.Minutes) + " min");
  if (facts.Rating) add(*facts.Rating);
  if (name.empty()) return "Programme: " + more;
  return "Programme: " + name + (more.empty() ? "" : " (" + more + ")");
}

std::vector<std::pair<std::string, std::string>> ProgrammeDetails(const ProgrammeFacts& facts) {
  std::vector<std::pair<std::string, std::string>> details;
  const auto add = [&details](const char* what, const std::optional<std::string>& fact) {
    if (fact) details.emplace_back(what, *fact);
  };
  const auto join = [&details](const char* what, const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    if (!text.empty()) details.emplace_back(what, text);
  };
  if (facts.Show && facts.Show != facts.Title) add("Show", facts.Show);
  add("Season", facts.Season);
  add("Episode number", facts.EpisodeNumber);
  add("Aired", facts.AirDate);
  add("Year", facts.Year);
  if (facts.IsEpisode) details.emplace_back("Kind", *facts.IsEpisode ? "an episode" : "no episode");
  add("Channel number", facts.ChannelNumber);
  join("Genres", facts.Genres);
  join("Actors", facts.Actors);
  join("Directors", facts.Directors);
  add("Series id", facts.SeriesId);
  add("Programme id", facts.ProgramId);
  return details;
}

namespace {
// Characters no file name may hold on one system or another.
std::string FileNameSafe(const std::string& text) {
  std::string out;
  for (const char c : text)
    out += (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
               ? '_'
               : c;
  // Names of only dots, and names that end in a dot or a space, are not kept on Windows.
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
  return out;
}

std::string RecordingName(const std::string& recording) {
  return std::filesystem::path(recording).stem().string();
}

const char* const kPlaceholders[] = {"title", "episode", "channel",        "date",     "recording",
                                     "show",  "season",  "episode_number", "air_date", "year"};

// The presets of the media libraries: a show's folder, and in it the file named for the show,
// season and episode where the description tells them, else for the show, date and episode.
struct Preset {
  const char* Name;
  const char* Template;
};
constexpr Preset kPresets[] = {
    {"plex", "{show}/Season {season}/{show} - s{season}e{episode_number} - {episode}"},
    {"kodi", "{show}/Season {season}/{show} S{season}E{episode_number} - {episode}"},
    {"jellyfin", "{show}/Season {season}/{show} S{season}E{episode_number} - {episode}"},
};
// The date-based name a library expects where the season and episode cannot be told.
constexpr char kDateBased[] = "{show} - {air_date} - {episode}";

// A number as a library reads it in a name: at least two digits ("2" gives "02"); other text as
// it stands.
std::optional<std::string> Padded(const std::optional<std::string>& number) {
  if (!number || number->empty() || number->find_first_not_of("0123456789") != std::string::npos)
    return number;
  return number->size() < 2 ? "0" + *number : *number;
}

// The text a placeholder stands for; none when the facts do not give it.
std::optional<std::string> Placeholder(const std::string& word, const ProgrammeFacts& facts,
                                       const std::string& recording) {
  if (word == "title") return facts.Title;
  if (word == "episode") return facts.Episode;
  if (word == "channel") return facts.Channel;
  if (word == "date") return facts.Date;
  if (word == "recording") return std::filesystem::path(recording).stem().string();
  if (word == "show") return facts.Show ? facts.Show : facts.Title;
  if (word == "season") return Padded(facts.Season);
  if (word == "episode_number") return Padded(facts.EpisodeNumber);
  // The first showing's date, else the day it was recorded, as libraries file a daily show.
  if (word == "air_date") return facts.AirDate ? facts.AirDate : facts.Date;
  if (word == "year") {
    if (facts.Year) return facts.Year;
    if (facts.AirDate) return facts.AirDate->substr(0, 4);
  }
  return std::nullopt;
}

// A template filled in, each folder and the name made safe on their own; `missing` gets the
// first placeholder whose fact is missing, and then the name is none.
std::optional<std::string> Filled(const std::string& pattern, const ProgrammeFacts& facts,
                                  const std::string& recording, std::string& missing) {
  std::vector<std::string> parts(1);
  for (size_t at = 0; at < pattern.size();) {
    const size_t open = pattern.find('{', at);
    const size_t close = open == std::string::npos ? open : pattern.find('}', open);
    const std::string literal =
        pattern.substr(at, close == std::string::npos ? std::string::npos : open - at);
    // A '/' of the template makes a folder; one in a fact is a character of the name.
    for (const char c : literal) {
      if (c == '/')
        parts.emplace_back();
      else
        parts.back() += c;
    }
    if (close == std::string::npos) break;
    const std::string word = pattern.substr(open + 1, close - open - 1);
    const std::optional<std::string> value = Placeholder(word, facts, recording);
    if (!value || value->empty()) {
      missing = word;
      return std::nullopt;
    }
    // The name is made safe whole, below; a '/' of a fact must not make a folder first.
    std::string text = *value;
    std::replace(text.begin(), text.end(), '/', '_');
    parts.back() += text;
    at = close + 1;
  }
  std::string name;
  for (std::string part : parts) {
    // A folder of dots alone would name this folder or the one above.
    if (part.find_first_not_of('.') == std::string::npos) continue;
    part = FileNameSafe(part);
    // A folder of no name, or one that names the folder above, is no folder of the library's.
    if (part.find_first_not_of("_ ") == std::string::npos) continue;
    name += (name.empty() ? "" : "/") + part;
  }
  if (name.empty()) {
    missing = "name";
    return std::nullopt;
  }
  return name;
}

// A name takes 255 bytes on the file systems in use, and an output is written as
// NAME.XXXXXX.part until it is done: a stem leaves room for that and for the longest of its
// files' extensions.
constexpr size_t kNameBytes = 255;
constexpr size_t kPartBytes = std::string_view(".XXXXXX.part").size();
}  // namespace

std::string UnknownPlaceholder(const std::string& pattern) {
  for (size_t open = pattern.find('{'); open != std::string::npos;
       open = pattern.find('{', open + 1)) {
    const size_t close = pattern.find('}', open);
    if (close == std::string::npos) return pattern.substr(open);
    const std::string word = pattern.substr(open + 1, close - open - 1);
    if (std::find(std::begin(kPlaceholders), std::end(kPlaceholders), word) ==
        std::end(kPlaceholders))
      return "{" + word + "}";
  }
  return {};
}

DerivedOutputs DeriveOutputs(const std::string& recording, const std::string& folder, bool separate,
                             Container container, const std::string& pattern) {
  return DeriveOutputsOf(recording, nullptr, folder, separate, container, pattern);
}

DerivedOutputs DeriveOutputsOf(const std::string& recording, const HeldFacts* held,
                               const std::string& folder, bool separate, Container container,
                               const std::string& pattern) {
  const std::filesystem::path own = std::filesystem::path(recording).stem();
  std::string stem =
      own.empty() ? std::filesystem::path(recording).filename().string() : own.string();
  DerivedOutputs outputs;
  if (!pattern.empty()) {
    // A pipe gives its bytes once: its description is not read ahead of the conversion.
    std::optional<ShowingFacts> showing;
    XdsDecoder xds;
    if (held) {
      showing = held->Showing;
    } else if (IsRegularFile(recording)) {
      if (const auto source = OpenChunkSource(recording)) {
        showing = source->Facts().Showing;
        if (!showing || !showing->Title) ReadXdsAhead(*source, xds);
      }
    }
    const TemplateName name = NameFromTemplate(pattern, ProgrammeFrom(showing, &xds), recording);
    stem = name.Name;
    if (!name.Missing.empty())
      outputs.Note = "its description gives no " + name.Missing + ": the output takes " +
                     (name.DateBased ? "the date-based name " + name.Name : "its own name");
  }
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(recording).parent_path()
                                                   : std::filesystem::path(folder);
  const std::string video = VideoExtension(separate, container);
  std::string audio;
  if (separate) {
    const auto layout = held ? decltype(DetectLayout(recording)){} : DetectLayout(recording);
    const bool ac3 = held ? held->Ac3 : layout && layout->Ac3;
    audio = AudioExtension(ac3 ? AudioCodec::Ac3 : AudioCodec::Mpeg);
  }
  const size_t longest = std::max({video.size(), audio.size(), std::string_view(".srt").size()});
  // Each folder a template makes takes a name's bytes, and the file leaves room for its own.
  std::string cut;
  for (size_t at = 0;;) {
    const size_t slash = stem.find('/', at);
    if (slash == std::string::npos) {
      cut += Utf8Prefix(stem.substr(at), kNameBytes - kPartBytes - longest);
      break;
    }
    cut += Utf8Prefix(stem.substr(at, slash - at), kNameBytes) + "/";
    outputs.Folders = true;
    at = slash + 1;
  }
  stem = cut;
  // The extension follows the whole name, whatever dots the name holds.
  const std::string base = (dir / stem).string();
  outputs.Video = base + video;
  if (separate) outputs.Audio = base + audio;
  return outputs;
}

TemplateName NameFromTemplate(const std::string& pattern, const ProgrammeFacts& facts,
                              const std::string& recording) {
  TemplateName result;
  const std::string& chosen = PresetTemplate(pattern).value_or(pattern);
  if (auto name = Filled(chosen, facts, recording, result.Missing)) {
    result.Name = std::move(*name);
    return result;
  }
  // Where a fact is missing, the date-based name, in the show's folder for a preset.
  std::string unused;
  const bool preset = PresetTemplate(pattern).has_value();
  if (auto dated = Filled(preset ? std::string("{show}/") + kDateBased : kDateBased, facts,
                          recording, unused)) {
    result.Name = std::move(*dated);
    result.DateBased = true;
    return result;
  }
  std::string withoutEpisode = preset ? "{show}/{show} - {air_date}" : "{show} - {air_date}";
  if (auto dated = Filled(withoutEpisode, facts, recording, unused)) {
    result.Name = std::move(*dated);
    result.DateBased = true;
    return result;
  }
  result.Name = FileNameSafe(RecordingName(recording));
  return result;
}

std::optional<std::string> PresetTemplate(const std::string& name) {
  for (const Preset& preset : kPresets)
    if (name == preset.Name) return preset.Template;
  return std::nullopt;
}
