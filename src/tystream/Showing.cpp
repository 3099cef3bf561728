#include "tystream/Showing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <pugixml.hpp>

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  return s;
}

// At most ShowingTextLimit bytes, never ending inside a UTF-8 sequence.
std::string Kept(std::string_view s) {
  if (s.size() <= ShowingTextLimit) return std::string(s);
  size_t end = ShowingTextLimit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

std::string_view LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Whether `s` is `count` digits from `at`, giving their value.
bool Number(std::string_view s, size_t at, size_t count, int& value) {
  if (at + count > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!Digit(s[i])) return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// The element's own text and CDATA, joined; far beyond the kept length is not gathered.
std::string Text(const pugi::xml_node& element) {
  std::string text;
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) continue;
    text += std::string_view(child.value()).substr(0, 2 * ShowingTextLimit);
    if (text.size() > 2 * ShowingTextLimit) break;
  }
  return text;
}

}  // namespace

std::optional<std::string> ShowingDate(std::string_view time) {
  time = Trim(time);
  int year = 0, month = 0, day = 0;
  const bool extended = time.size() >= 10 && time[4] == '-' && time[7] == '-';
  const bool ok =
      extended ? Number(time, 0, 4, year) && Number(time, 5, 2, month) && Number(time, 8, 2, day)
               : Number(time, 0, 4, year) && Number(time, 4, 2, month) && Number(time, 6, 2, day) &&
                     (time.size() == 8 || time[8] == 'T');
  if (!ok || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // A date followed by more digits is a number, not a date.
  const size_t end = extended ? 10 : 8;
  if (time.size() > end && Digit(time[end])) return std::nullopt;
  const auto two = [](int v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; };
  return std::string(time.substr(0, 4)) + "-" + two(month) + "-" + two(day);
}

std::optional<int64_t> DurationSeconds(std::string_view d) {
  d = Trim(d);
  if (d.size() < 3 || d[0] != 'P') return std::nullopt;
  // Larger values are no showing's; the bound keeps the sums far from overflow.
  constexpr int64_t kMaxPart = int64_t{1} << 40;
  int64_t total = 0;
  bool inTime = false, any = false;
  // Units in the order they may appear; each at most once.
  constexpr std::array<char, 2> kDateUnits = {'W', 'D'};
  constexpr std::array<char, 3> kTimeUnits = {'H', 'M', 'S'};
  size_t nextUnit = 0;
  size_t i = 1;
  while (i < d.size()) {
    if (d[i] == 'T') {
      if (inTime) return std::nullopt;
      inTime = true;
      nextUnit = 0;
      ++i;
      if (i == d.size()) return std::nullopt;
      continue;
    }
    int64_t value = 0;
    const size_t start = i;
    while (i < d.size() && Digit(d[i])) {
      value = value * 10 + (d[i] - '0');
      if (value > kMaxPart) return std::nullopt;
      ++i;
    }
    if (i == start) return std::nullopt;
    bool fraction = false;
    if (i < d.size() && (d[i] == '.' || d[i] == ',')) {
      fraction = true;
      ++i;
      const size_t digits = i;
      while (i < d.size() && Digit(d[i])) ++i;
      if (i == digits) return std::nullopt;
    }
    if (i == d.size()) return std::nullopt;
    const char unit = d[i++];
    int64_t scale = 0;
    if (!inTime) {
      while (nextUnit < kDateUnits.size() && kDateUnits[nextUnit] != unit) ++nextUnit;
      if (nextUnit == kDateUnits.size()) return std::nullopt;
      scale = unit == 'W' ? 7 * 86400 : 86400;
    } else {
      while (nextUnit < kTimeUnits.size() && kTimeUnits[nextUnit] != unit) ++nextUnit;
      if (nextUnit == kTimeUnits.size()) return std::nullopt;
      scale = unit == 'H' ? 3600 : unit == 'M' ? 60 : 1;
    }
    ++nextUnit;
    // Only the seconds may have a fraction, and it is the last thing.
    if (fraction && !(inTime && unit == 'S' && i == d.size())) return std::nullopt;
    total += value * scale;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

std::optional<std::string> ShowingFacts::Date() const {
  return Time ? ShowingDate(*Time) : std::nullopt;
}

std::optional<int64_t> ShowingFacts::DurationSeconds() const {
  return Duration ? ::DurationSeconds(*Duration) : std::nullopt;
}

std::optional<ShowingFacts> ParseShowing(std::string_view xml, std::string* problem) {
  pugi::xml_document document;
  // The default options resolve only the five predefined escapes and character references, and
  // skip a DOCTYPE without reading its entities.
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    if (problem)
      *problem = std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
    return std::nullopt;
  }
  if (!document.document_element()) {
    if (problem) *problem = "No document element";
    return std::nullopt;
  }

  ShowingFacts facts;
  struct Field {
    std::string_view Name;
    std::optional<std::string> ShowingFacts::*Member;
    std::string_view Within = {};  // the element it lies in, where the name alone is ambiguous
  };
  static constexpr Field kFields[] = {
      {"title", &ShowingFacts::Title},
      {"episodeTitle", &ShowingFacts::EpisodeTitle},
      {"description", &ShowingFacts::Description},
      {"time", &ShowingFacts::Time},
      {"callsign", &ShowingFacts::Callsign},
      {"originalAirDate", &ShowingFacts::OriginalAirDate},
      {"seriesTitle", &ShowingFacts::SeriesTitle},
      {"duration", &ShowingFacts::Duration},
      {"episodeNumber", &ShowingFacts::EpisodeNumber},
      {"seasonNumber", &ShowingFacts::SeasonNumber},
      {"isEpisode", &ShowingFacts::IsEpisode},
      {"movieYear", &ShowingFacts::MovieYear},
      {"tvRating", &ShowingFacts::TvRating},
      {"mpaaRating", &ShowingFacts::MpaaRating},
      {"displayMajorNumber", &ShowingFacts::ChannelNumber},
      {"uniqueId", &ShowingFacts::SeriesId, "series"},
      {"uniqueId", &ShowingFacts::ProgramId, "program"},
  };
  struct List {
    std::string_view Name;
    std::vector<std::string> ShowingFacts::*Member;
    bool People;  // "Last|First"
  };
  static constexpr List kLists[] = {
      {"vProgramGenre", &ShowingFacts::Genres, false},
      {"vSeriesGenre", &ShowingFacts::Genres, false},
      {"vActor", &ShowingFacts::Actors, true},
      {"vGuestStar", &ShowingFacts::GuestStars, true},
      {"vDirector", &ShowingFacts::Directors, true},
  };
  std::optional<std::string> minorNumber;

  // Document order, without recursion: a deep document cannot exhaust the stack.
  pugi::xml_node node = document.document_element();
  while (node) {
    if (node.type() == pugi::node_element) {
      const std::string_view name = LocalName(node.name());
      // The nearest of the series and the programme it lies in tells whose id it is.
      std::string_view within;
      for (pugi::xml_node up = node.parent(); up && within.empty(); up = up.parent()) {
        const std::string_view upName = LocalName(up.name());
        if (upName == "series" || upName == "program") within = upName;
      }
      for (const Field& field : kFields) {
        if (name != field.Name || facts.*field.Member) continue;
        if (!field.Within.empty() && within != field.Within) continue;
        const std::string whole = Text(node);
        if (const std::string_view text = Trim(whole); !text.empty())
          facts.*field.Member = Kept(text);
      }
      if (name == "displayMinorNumber" && !minorNumber) {
        const std::string whole = Text(node);
        if (const std::string_view text = Trim(whole); !text.empty()) minorNumber = Kept(text);
      }
      for (const List& list : kLists) {
        if (name != list.Name) continue;
        std::vector<std::string>& names = facts.*list.Member;
        for (const pugi::xml_node& item : node.children()) {
          if (item.type() != pugi::node_element || names.size() >= ShowingListLimit) continue;
          const std::string whole = Text(item);
          std::string text = Kept(Trim(whole));
          // People come as "Last|First".
          if (const size_t bar = text.find('|'); list.People && bar != std::string::npos)
            text = std::string(Trim(text.substr(bar + 1))) + " " +
                   std::string(Trim(text.substr(0, bar)));
          if (!Trim(text).empty() && std::find(names.begin(), names.end(), text) == names.end())
            names.push_back(std::string(Trim(text)));
        }
      }
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  // A minor channel number of 0 is none.
  if (facts.ChannelNumber && minorNumber && *minorNumber != "0")
    *facts.ChannelNumber += "-" + *minorNumber;
  return facts;
}
