// The names of a conversion's outputs when the user gives none: the recording's name with the
// extension of what each file holds, and the captions file beside the video output.
#pragma once

#include <string>

#include "mux/Muxer.h"

// ".mpg" for one program stream, ".m2v" for a separate video stream.
std::string VideoExtension(bool separate);
// ".mp2" or ".ac3".
std::string AudioExtension(AudioCodec audio);

// Where the captions of a conversion into `video` go: beside it, named .srt. Empty when the
// video output is a device or a pipe.
std::string CaptionsPathFor(const std::string& input, const std::string& video,
                            const std::string& audio);
