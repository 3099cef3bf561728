// The containers of one file, in one table: what each is called, the names it goes by, whether
// it can go to a pipe, whether caption cues go inside it, and how its muxer is made. The command
// line's --container and help, the window's box and file filter, and the engine read it; a new
// container is a muxer and a row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mux/Output.h"

enum class Container { ProgramStream, TransportStream, Matroska };
// The container of one file when neither the user nor the output's name chooses one.
inline constexpr Container DefaultContainer = Container::ProgramStream;

struct ContainerKind {
  Container Is;
  const char* Name;       // the command line's and the settings' word: "ps", "ts", "mkv"
  const char* Extension;  // of the outputs Quenby names
  // The extensions that ask for it in an output's name; the rest name what they are for.
  std::vector<std::string> Chooses, NamedFor;
  const char* Said;        // in a sentence: "a program stream"
  const char* Label;       // the window's box: "MPEG program stream (.mpg)"
  const char* ShortLabel;  // where the label does not fit: "MPEG-PS"
  const char* FileFilter;  // the file dialog's: "MPEG program streams (*.mpg *.mpeg)"
  const char* NoPipe;      // why it cannot go to standard output; null: it can
  bool CuesInside;         // the captions go in as a subtitle track, not beside it
  std::unique_ptr<Output> (*Make)(const std::string& path, const MuxerSettings& settings);
};

const std::vector<ContainerKind>& Containers();
const ContainerKind& KindOf(Container container);
// The container an output's name asks for (.mkv Matroska, .ts a transport stream); none when its
// extension chooses none (.mpg and every other name: the program stream, by default).
std::optional<Container> ContainerChosenBy(const std::string& path);
Container ContainerFor(const std::string& path);
// The kind whose extensions a name carries, of those it is named for; null: none.
const ContainerKind* ContainerNamedFor(const std::string& path);
// By the command line's word; none for another word.
std::optional<Container> ContainerNamed(const std::string& name);
std::string ContainerName(Container container);
// A file name's extension in lower case, with its dot; empty when it has none.
std::string LowerExtension(const std::string& path);
