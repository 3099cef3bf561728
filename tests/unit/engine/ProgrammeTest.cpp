#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/Info.h"
#include "engine/Programme.h"
#include "platform/Text.h"

namespace {
// Whether text holds no control character and no byte that is no UTF-8.
bool Printable(const std::string& text) { return PrintableText(text) == text; }

std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

const std::string kAcute = "\xC3\xA9";  // é
}  // namespace

TEST(ProgrammeFacts, TextFromTheFileIsPrintableAndUtf8TitlesAreKept) {
  ShowingFacts showing;
  showing.Title = "Evil\x1B]0;owned\x07\x1B[2J\rDone.";
  showing.EpisodeTitle = "Caf" + kAcute +
                         " \xC2\x9B"
                         "31m \xFF";
  showing.Description = "one\ntwo";
  showing.Callsign = "K\x7FQED";
  showing.Time = "2005-03-14T20:00:00Z";
  const ProgrammeFacts facts = ProgrammeFrom(showing, nullptr);
  EXPECT_EQ(*facts.Title, "Evil?]0;owned??[2J?Done.");
  EXPECT_EQ(*facts.Episode, "Caf" + kAcute + " ?31m ?");
  EXPECT_EQ(*facts.Description, "one?two");
  EXPECT_EQ(ProgrammeLine(facts),
            "Programme: Evil?]0;owned??[2J?Done. - Caf" + kAcute + " ?31m ? (K?QED, 2005-03-14)");

  // info reads the same facts, its lines and its JSON with no control byte either.
  RecordingInfo info;
  info.Layout = TyLayout{};
  info.Showing = showing;
  info.Notes = {"part\x1B[1m01.ty ends in a short chunk"};
  for (const std::string& line : InfoLines("r.ty", info)) EXPECT_TRUE(Printable(line)) << line;
  const std::string json = InfoJson("r\x1B\xFF.ty", info);
  EXPECT_TRUE(Printable(json)) << json;
  EXPECT_NE(json.find(R"("recording":"r\u001b\ufffd.ty")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("name":"Evil?]0;owned??[2J?Done.")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("notes":["part?[1m01.ty ends in a short chunk"])"), std::string::npos)
      << json;
}

TEST(DerivedOutputs, LongNamesAreCutToWhatAFileNameTakes) {
  const std::string dir = "/nowhere/" + Repeated("d", 300);
  struct Case {
    std::string Stem;
    bool Separate;
    Container Kind;
  };
  // Odd and even counts of two-byte characters put the cut inside a character or after one.
  const Case cases[] = {{Repeated(kAcute, 5000), false, Container::ProgramStream},
                        {"x" + Repeated(kAcute, 5000), true, Container::ProgramStream},
                        {Repeated("t", 300), false, Container::Matroska},
                        {Repeated("t", 300), false, Container::TransportStream}};
  for (const Case& c : cases) {
    const DerivedOutputs outputs =
        DeriveOutputs(dir + "/" + c.Stem + ".ty", {}, c.Separate, c.Kind);
    const std::filesystem::path video(outputs.Video);
    EXPECT_EQ(video.parent_path().string(), dir);
    EXPECT_EQ(video.extension().string(), VideoExtension(c.Separate, c.Kind));
    // The name, and its temporary name ".XXXXXX.part" beside it, fit 255 bytes; so do the
    // captions beside it.
    EXPECT_LE(video.filename().string().size() + 12, 255u);
    EXPECT_LE(video.stem().string().size() + 4 + 12, 255u);
    EXPECT_GE(video.stem().string().size() + 4 + 12, 252u) << "cut more than needed";
    EXPECT_TRUE(Printable(video.filename().string())) << "cut inside a character";
    EXPECT_EQ(c.Stem.rfind(video.stem().string(), 0), 0u);
    if (c.Separate) {
      EXPECT_EQ(outputs.Audio, (video.parent_path() / video.stem()).string() + ".mp2");
    }
  }
  // A name that fits stays whole.
  const std::string fits = Repeated(kAcute, 119) + "a";
  EXPECT_EQ(DeriveOutputs("/r/" + fits + ".ty", "/out", false, Container::ProgramStream).Video,
            "/out/" + fits + ".mpg");
}

// The facts beyond the programme line, in their order and only those known; a unit's own
// rating codes are no rating a user reads, the guidelines' words are.
TEST(ProgrammeFacts, DetailsAreThoseTheDescriptionGives) {
  ShowingFacts showing;
  showing.Title = "Pilot Hour";
  showing.SeriesTitle = "The Show";
  showing.EpisodeNumber = "204";
  showing.OriginalAirDate = "2004-11-02T00:00:00Z";
  showing.IsEpisode = "true";
  showing.TvRating = "4";
  showing.Genres = {"Comedy", "Drama"};
  showing.Actors = {"Wren Gray"};
  showing.GuestStars = {"Ann Lee"};
  showing.SeriesId = "SH001234";
  ProgrammeFacts facts = ProgrammeFrom(showing, nullptr);
  EXPECT_EQ(facts.Show, "The Show");
  EXPECT_EQ(facts.Rating, std::nullopt);
  using Details = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ProgrammeDetails(facts), (Details{{"Show", "The Show"},
                                              {"Episode number", "204"},
                                              {"Aired", "2004-11-02"},
                                              {"Kind", "an episode"},
                                              {"Genres", "Comedy, Drama"},
                                              {"Actors", "Wren Gray, Ann Lee"},
                                              {"Series id", "SH001234"}}));
  showing.TvRating = "TV-14";
  EXPECT_EQ(ProgrammeFrom(showing, nullptr).Rating, "TV-14");
  EXPECT_TRUE(ProgrammeDetails(ProgrammeFrom(std::nullopt, nullptr)).empty());
}

// Names for a media library: placeholders of the episode's facts, folders from the template,
// the presets, and the date-based name where a fact is missing; nothing claims a season the
// description does not name.
TEST(TemplateNames, LibraryNamesAndTheirFallbacks) {
  ProgrammeFacts full;
  full.Title = "Pilot";
  full.Show = "The Show";
  full.Episode = "Pilot";
  full.Season = "2";
  full.EpisodeNumber = "4";
  full.AirDate = "2004-11-02";
  full.Date = "2005-03-14";
  ProgrammeFacts noSeason = full;
  noSeason.Season.reset();
  noSeason.EpisodeNumber = "204";
  ProgrammeFacts noDate;
  noDate.Episode = "E";
  struct Case {
    const char* pattern;
    const ProgrammeFacts* facts;
    std::string name, missing;
    bool dateBased;
  } cases[] = {
      {"plex", &full, "The Show/Season 02/The Show - s02e04 - Pilot", "", false},
      {"kodi", &full, "The Show/Season 02/The Show S02E04 - Pilot", "", false},
      {"plex", &noSeason, "The Show/The Show - 2004-11-02 - Pilot", "season", true},
      {"{show} S{season}E{episode_number}", &noSeason, "The Show - 2004-11-02 - Pilot", "season",
       true},
      {"{show}/{year}/{episode_number}", &noSeason, "The Show/2004/204", "", false},
      {"{show}/../{title}", &full, "The Show/Pilot", "", false},
      {"a/{title}/b", &full, "a/Pilot/b", "", false},
      {"{show} - {episode}", &noDate, "rec", "show", false},
  };
  for (const Case& c : cases) {
    const TemplateName name = NameFromTemplate(c.pattern, *c.facts, "/r/rec.ty");
    EXPECT_EQ(name.Name, c.name) << c.pattern;
    EXPECT_EQ(name.Missing, c.missing) << c.pattern;
    EXPECT_EQ(name.DateBased, c.dateBased) << c.pattern;
  }
  ProgrammeFacts slashed = full;
  slashed.Show = "AC/DC";
  EXPECT_EQ(NameFromTemplate("{show}", slashed, "r.ty").Name, "AC_DC") << "a fact makes no folder";
}
