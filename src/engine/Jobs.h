// Conversions planned together (a batch, the window's queue): which of the files given are
// recordings, and the names of their outputs, each name given once.
#pragma once

#include <string>
#include <vector>

#include "engine/ConversionSession.h"
#include "mux/Containers.h"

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
