// Conversions planned together (a batch, the window's queue): which of the files given are
// recordings, and the names of their outputs, each name given once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ConversionSession.h"
#include "mux/Containers.h"
#include "tystream/Showing.h"

// The reason a regular file is no TiVo recording, in the words of a refused conversion
// ("Not a TiVo recording: PATH. WHY"); empty when it is one, or when that cannot be told here
// (it cannot be opened or read, or it is a pipe, which is read once): what handles it then
// says why.
std::string NotARecording(const std::string& path);

// One conversion of a plan: the recording, its outputs, why they take the recording's name
// against the template, and, for one that is not to run, the refusal it ends with (Outcome.End
// is None for the others).
struct PlannedConversion {
  std::string Recording;
  uint32_t Held = 0;  // its number among the recordings Recording holds (a drive); 0: it is one
  std::string Video, Audio;
  std::string Note;
  bool Folders = false;  // the outputs lie in folders of the template's, made when they convert
  ConversionOutcome Outcome;
};

// The outputs of each recording in `dir` (empty: beside each): its name (or the template's)
// with the container's extension, or .m2v and .mp2 (.ac3); a later recording of an earlier
// one's name is numbered ("show (2).mpg"). A file that is no recording gets no outputs and is
// refused, and so is a recording given twice.
std::vector<PlannedConversion> PlanConversions(const std::vector<std::string>& recordings,
                                               const std::string& dir, bool separate,
                                               Container container = DefaultContainer,
                                               const std::string& pattern = {});

// What a batch is given: a recording, or one of the recordings an input holds (a drive's), with
// its facts as the input lists them and, for one that is not to convert, why (encrypted).
struct PlanEntry {
  std::string Recording;
  uint32_t Held = 0;
  std::optional<ShowingFacts> Showing;
  std::string Refusal;
};
// The same, of entries; a held recording's outputs go into `dir` (the current folder when it is
// empty), named from its facts ("{title} - {episode}" when no template is given).
std::vector<PlannedConversion> PlanConversions(const std::vector<PlanEntry>& entries,
                                               const std::string& dir, bool separate,
                                               Container container, const std::string& pattern);
// "Recording 3", the name a held recording takes where its facts give none.
std::string HeldRecordingName(uint32_t number);
// The template a held recording is named by when none is given.
inline constexpr char HeldNameTemplate[] = "{title} - {episode}";
