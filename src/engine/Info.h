// What a recording holds, read without converting it: its layout, how long its pictures last,
// its timestamps, chunks and parts, the cuts and glitches the timeline finds, the programme.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Programme.h"
#include "mpeg/StreamFacts.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"
#include "tystream/Showing.h"

// The size of a recording that a pipe does not tell.
inline constexpr uint64_t UnknownRecordingSize = UINT64_MAX;

struct RecordingInfo {
  std::string Problem;  // why the recording could not be read through, in one line; empty: it was
  std::optional<TyLayout> Layout;
  uint64_t Bytes = 0;  // UnknownRecordingSize when not known (a pipe not read to its end)
  uint64_t Chunks = 0, PartHeaders = 0, DeadChunks = 0;
  // The first and the last video timestamp as recorded, and how long the pictures last on the
  // output's continuous timeline (one picture more than their timestamps span).
  bool Timed = false;
  uint32_t FirstPts = 0, LastPts = 0;
  uint64_t DurationTicks = 0;
  // Where a cut or glitch lies on the output's continuous timeline, in ticks from the first
  // picture; none before there is one.
  struct Cut {
    uint32_t Chunk;
    int64_t Jump;  // ticks
    std::optional<int64_t> Time;
  };
  std::vector<Cut> Cuts;
  struct Glitch {
    uint32_t Chunk;  // a chunk kept without its wrong timestamps, once each
    std::optional<int64_t> Time;
  };
  std::vector<Glitch> Glitches;
  // The facts of the first sequence header and of the first audio frame.
  std::optional<VideoFacts> Video;
  std::optional<AudioFacts> Audio;
  bool Captions = false;                         // the recording carries closed captions
  std::optional<uint32_t> CaptionCues;           // the cues they give, once counted
  std::optional<std::string> Programme, Rating;  // from extended data services
  std::optional<uint32_t> ProgrammeMinutes;
  // What holds the recording ("ty+", "tmf"; empty: a plain recording), the unit's description
  // of the showing, and what of the file could not be read.
  std::string Wrapping;
  std::optional<ShowingFacts> Showing;
  std::vector<std::string> Notes;
};

// `open`, when given, opens the recording in place of its path (one of a drive's); the path
// names it in the lines.
using RecordingOpener = std::function<std::unique_ptr<ChunkSource>(std::string* why)>;
RecordingInfo InspectRecording(const std::string& path, const RecordingOpener& open = {});
// The programme as the description of the showing and the broadcast give it.
ProgrammeFacts ProgrammeOf(const RecordingInfo& info);

// The report of `quenby-cli info`: lines for a person, or one line of JSON.
std::vector<std::string> InfoLines(const std::string& path, const RecordingInfo& info);
std::string InfoJson(const std::string& path, const RecordingInfo& info);
// A JSON string of any text: control characters escaped, bytes that are no UTF-8 as U+FFFD.
std::string JsonText(const std::string& text);
