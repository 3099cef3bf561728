// The names of a conversion's outputs when the user gives none: the recording's name with the
// extension of what each file holds, and the captions file beside the video output.
#pragma once

#include <optional>
#include <string>

#include "mux/Muxer.h"

// The containers of one file: the MPEG-2 program stream, the MPEG transport stream, Matroska.
enum class Container { ProgramStream, TransportStream, Matroska };

// The container an output's name asks for: .mkv Matroska, .ts a transport stream, anything
// else (.mpg, .mpeg, .vob...) a program stream.
Container ContainerFor(const std::string& path);
// "ps", "ts", "mkv" as the command line names them; none for another word.
std::optional<Container> ContainerNamed(const std::string& name);
std::string ContainerName(Container container);

// ".mpg", ".ts" or ".mkv" for one file, ".m2v" for a separate video stream.
std::string VideoExtension(bool separate, Container container = Container::ProgramStream);
// ".mp2" or ".ac3".
std::string AudioExtension(AudioCodec audio);
// The audio file beside a video file, after it: its stem with .mp2, never the video's own name.
std::string AudioNamedAfter(const std::string& video);

// Where the captions of a conversion into `video` go: beside it, named .srt. Empty when the
// video output is a device or a pipe.
std::string CaptionsPathFor(const std::string& input, const std::string& video,
                            const std::string& audio);
