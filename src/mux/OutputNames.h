// The names of a conversion's outputs when the user gives none: the recording's name with the
// extension of what each file holds, and the captions file beside the video output.
#pragma once

#include <optional>
#include <string>

#include "mux/Containers.h"
#include "mux/Output.h"

// ".mpg", ".ts" or ".mkv" for one file, ".m2v" for a separate video stream.
std::string VideoExtension(bool separate, Container container = DefaultContainer);
// ".mp2" or ".ac3".
std::string AudioExtension(AudioCodec audio);
// The audio file beside a video file, after it: its stem with .mp2, never the video's own name.
std::string AudioNamedAfter(const std::string& video);

// Where the captions of a conversion into `video` go: beside it, named .srt. Empty when the
// video output is a device or a pipe.
std::string CaptionsPathFor(const std::string& input, const std::string& video,
                            const std::string& audio);
