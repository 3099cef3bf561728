#include <gtest/gtest.h>

#include <string>

#include "tystream/Showing.h"

namespace {

// As a unit writes it: namespaces on the root, the fields at several depths, other elements
// around them.
const char kTvBus[] = R"(<?xml version="1.0" encoding="utf-8"?>
<TvBusMarshalledStruct:TvBusEnvelope xmlns:xs="http://www.w3.org/2001/XMLSchema-instance"
  xmlns:TvBusMarshalledStruct="http://tivo.com/developer/xml/idl/TvBusMarshalledStruct"
  xmlns:TvPgdRecording="http://tivo.com/developer/xml/idl/TvPgdRecording"
  xs:type="TvPgdRecording:TvPgdRecording">
  <recordedDuration>PT31M2S</recordedDuration>
  <vActualShowing>
    <element>
      <showingBits value="4227"/>
      <time>2005-03-14T20:00:00Z</time>
      <duration>PT30M</duration>
      <program>
        <vActor><element>Someone|Else</element></vActor>
        <description>Tom &amp; Jerry meet &lt;again&gt;. Caf&#233; &#x2014; <![CDATA[raw & real]]></description>
        <episodeTitle>   The  Return   </episodeTitle>
        <isEpisode>true</isEpisode>
        <originalAirDate>1999-01-02T00:00:00Z</originalAirDate>
        <series>
          <element>
            <TvSeries:seriesTitle xmlns:TvSeries="urn:x">Cartoons</TvSeries:seriesTitle>
          </element>
        </series>
        <title>Tom &amp; Jerry</title>
      </program>
      <station><element><callsign>KQED</callsign><name>Public</name></element></station>
    </element>
  </vActualShowing>
</TvBusMarshalledStruct:TvBusEnvelope>
)";

TEST(ParseShowing, ReadsTheFieldsOfAUnitsDocument) {
  std::string problem;
  const auto facts = ParseShowing(kTvBus, &problem);
  ASSERT_TRUE(facts) << problem;
  EXPECT_EQ(facts->Title, "Tom & Jerry");
  EXPECT_EQ(facts->EpisodeTitle, "The  Return");
  EXPECT_EQ(facts->Description, "Tom & Jerry meet <again>. Caf\xC3\xA9 \xE2\x80\x94 raw & real");
  EXPECT_EQ(facts->Time, "2005-03-14T20:00:00Z");
  EXPECT_EQ(facts->Date(), "2005-03-14");
  EXPECT_EQ(facts->Callsign, "KQED");
  EXPECT_EQ(facts->OriginalAirDate, "1999-01-02T00:00:00Z");
  EXPECT_EQ(facts->SeriesTitle, "Cartoons");
  EXPECT_EQ(facts->Duration, "PT30M");
  EXPECT_EQ(facts->DurationSeconds(), 1800);
}

// Everything a library files an episode by, as the document gives it: numbers as written, people
// as "First Last", each name once, ids by whose they are, the channel's number with its minor.
TEST(ParseShowing, ReadsTheEpisodesFactsAsGiven) {
  const auto facts = ParseShowing(R"(<showing>
      <program>
        <episodeNumber>204</episodeNumber><isEpisode>true</isEpisode><movieYear>1999</movieYear>
        <tvRating>TV-PG</tvRating><uniqueId>EP0012345678</uniqueId>
        <vActor><element>Gray|Wren</element><element>Solo</element><element>Gray|Wren</element></vActor>
        <vGuestStar><element>Lee|Ann</element></vGuestStar>
        <vDirector><element>Moss|Kit</element></vDirector>
        <vProgramGenre><element>Comedy</element><element>  </element></vProgramGenre>
        <series><element><uniqueId>SH001234</uniqueId><vSeriesGenre><element>Drama</element>
        </vSeriesGenre></element></series>
      </program>
      <channel><displayMajorNumber>4</displayMajorNumber><displayMinorNumber>1</displayMinorNumber></channel>
    </showing>)");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->EpisodeNumber, "204");
  EXPECT_EQ(facts->SeasonNumber, std::nullopt) << "no season is made of 204";
  EXPECT_EQ(facts->IsEpisode, "true");
  EXPECT_EQ(facts->MovieYear, "1999");
  EXPECT_EQ(facts->TvRating, "TV-PG");
  EXPECT_EQ(facts->ProgramId, "EP0012345678");
  EXPECT_EQ(facts->SeriesId, "SH001234");
  EXPECT_EQ(facts->Actors, (std::vector<std::string>{"Wren Gray", "Solo"}));
  EXPECT_EQ(facts->GuestStars, (std::vector<std::string>{"Ann Lee"}));
  EXPECT_EQ(facts->Directors, (std::vector<std::string>{"Kit Moss"}));
  EXPECT_EQ(facts->Genres, (std::vector<std::string>{"Comedy", "Drama"}));
  EXPECT_EQ(facts->ChannelNumber, "4-1");
  const auto bare = ParseShowing(kTvBus);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Actors, (std::vector<std::string>{"Else Someone"}));
  EXPECT_EQ(bare->EpisodeNumber, std::nullopt);
  EXPECT_TRUE(bare->Genres.empty());
}

// The first element of a name that has text, in document order, gives the field.
TEST(ParseShowing, MissingAndEmptyElementsGiveNothing) {
  const auto facts = ParseShowing(
      "<a><title>  </title><b><title/></b><ns:title>Late</ns:title><duration>P1Y</duration></a>");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->Title, "Late");
  EXPECT_FALSE(facts->EpisodeTitle || facts->Description || facts->Time || facts->Callsign ||
               facts->OriginalAirDate || facts->SeriesTitle);
  EXPECT_FALSE(facts->Date());
  EXPECT_EQ(facts->Duration, "P1Y");
  EXPECT_FALSE(facts->DurationSeconds()) << "a year has no fixed length";
}

// A document's own entities and DTD are never expanded: no file is read, nothing grows.
TEST(ParseShowing, EntityTricksExpandNothing) {
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + std::string(10, '&') + "\">";
  const std::string documents[] = {
      laughs + "]><a><title>&l9;</title></a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a><title>&x;</title></a>",
      "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a><title>&x;</title></a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p; <!ATTLIST a b CDATA "
      "'c'>]><a><title>&x;</title></a>",
  };
  for (const auto& document : documents) {
    std::string problem;
    const auto facts = ParseShowing(document, &problem);
    if (!facts) continue;  // refused is fine too
    EXPECT_EQ(facts->Title.value_or("&x;").find("root:"), std::string::npos) << document;
    EXPECT_LE(facts->Title.value_or("").size(), 16u) << document;
  }
}

TEST(ParseShowing, BadDocumentsAreRefusedWithAReason) {
  const std::string tv = kTvBus;
  const std::string documents[] = {
      tv.substr(0, tv.size() / 2), "", "   ", "not xml at all", "<a><b></a>", "<a><!-- </a>",
  };
  for (const auto& document : documents) {
    std::string problem;
    EXPECT_FALSE(ParseShowing(document, &problem)) << document;
    EXPECT_FALSE(problem.empty()) << document;
  }
}

// Megabytes parse, and nesting as deep as the document goes; each text is cut to the limit on a
// character's boundary.
TEST(ParseShowing, LongTextsAreCutAndDeepDocumentsParse) {
  std::string text;
  while (text.size() < 3 * 1024 * 1024) text += "\xC3\xA9x";
  auto facts = ParseShowing("<a><description>" + text + "</description></a>");
  ASSERT_TRUE(facts && facts->Description);
  EXPECT_LE(facts->Description->size(), ShowingTextLimit);
  EXPECT_GE(facts->Description->size(), ShowingTextLimit - 2);
  EXPECT_EQ(*facts->Description, text.substr(0, facts->Description->size()));
  EXPECT_NE(static_cast<unsigned char>(facts->Description->back()), 0xC3);

  const int depth = 200000;
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "<e>";
  deep += "<callsign>DEEP</callsign>";
  for (int i = 0; i < depth; ++i) deep += "</e>";
  facts = ParseShowing(deep);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->Callsign, "DEEP");
}

TEST(ShowingDate, TakesTheDayOfAnIsoTime) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2005-03-14T20:00:00Z", "2005-03-14"},
      {"2005-03-14", "2005-03-14"},
      {"20050314T200000Z", "2005-03-14"},
      {" 2010-12-31T23:59:59Z ", "2010-12-31"},
      {"2005-13-14T20:00:00Z", std::nullopt},
      {"2005-03-00", std::nullopt},
      {"2005-3-14", std::nullopt},
      {"200503141", std::nullopt},
      {"", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const auto& [time, date] : cases) EXPECT_EQ(ShowingDate(time), date) << time;
}

TEST(DurationSeconds, ReadsIsoDurations) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"PT30M", 1800},
      {"PT1H30M", 5400},
      {"PT1800S", 1800},
      {"P1DT2H", 93600},
      {"PT29M59.5S", 1799},
      {"P2W", 1209600},
      {" PT0S ", 0},
      {"PT", std::nullopt},
      {"P", std::nullopt},
      {"30M", std::nullopt},
      {"PT30", std::nullopt},
      {"PT1M1H", std::nullopt},
      {"PT1.5M", std::nullopt},
      {"P1M", std::nullopt},
      {"PT-5M", std::nullopt},
      {"PT99999999999999999999S", std::nullopt},
      {"PT1H1H", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(DurationSeconds(text), seconds) << text;
}

}  // namespace
