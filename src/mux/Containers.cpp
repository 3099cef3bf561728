/*
 * Keeps one constant table of container kinds and answers lookups by scanning it from the top.
 * Lookups by extension first reduce a path to its lower-case extension, then compare it with one
 * of two lists in each row: the narrow one decides what an output's name asks for, the wider one
 * only recognises the kind. References and pointers handed out lead into the table, which is built
 * on the first call and not changed afterwards, so they stay valid.
 */
#include "mux/Containers.h"

#include "mux/AvMuxer.h"
#include "mux/ProgramStream.h"

namespace {
std::unique_ptr<Output> MakeProgramStreamMuxer(const std::string& path,
                                               const MuxerSettings& settings) {
  return std::make_unique<ProgramStreamMuxer>(path, settings);
}
}  // namespace

const std::vector<ContainerKind>& Containers() {
  // Rows are filled by position, so their values must follow the field order of ContainerKind. The
  // program stream stays first because KindOf falls back to the front row.
  static const std::vector<ContainerKind> kinds = {
      {Container::ProgramStream,
       "ps",
       ".mpg",
       {},
       {".mpg", ".mpeg", ".vob", ".m2p", ".ps"},
       "a program stream",
       "MPEG program stream (.mpg)",
       "MPEG-PS",
       "MPEG program streams (*.mpg *.mpeg)",
       nullptr,
       false,
       &MakeProgramStreamMuxer},
      {Container::TransportStream,
       "ts",
       ".ts",
       {".ts"},
       {".ts", ".m2ts", ".mts", ".m2t", ".tp", ".trp"},
       "a transport stream",
       "Transport stream (.ts)",
       "MPEG-TS",
       "MPEG transport streams (*.ts)",
       nullptr,
       false,
       &MakeTransportStreamMuxer},
      {Container::Matroska,
       "mkv",
       ".mkv",
       {".mkv"},
       {".mkv", ".mka", ".mk3d", ".webm"},
       "Matroska",
       "Matroska (.mkv)",
       "Matroska",
       "Matroska files (*.mkv)",
       "its index is written where it must seek; use a program stream or a transport stream, or "
       "name the file",
       true,
       &MakeMatroskaMuxer},
  };
  return kinds;
}

const ContainerKind& KindOf(Container container) {
  for (const ContainerKind& kind : Containers())
    if (kind.Is == container) return kind;
  return Containers().front();
}

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/a.b/film" has no extension, while
  // "/a.b/film.MKV" gives ".mkv".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::optional<Container> ContainerChosenBy(const std::string& path) {
  const std::string ext = LowerExtension(path);
  for (const ContainerKind& kind : Containers())
    for (const std::string& e : kind.Chooses)
      if (ext == e) return kind.Is;
  return std::nullopt;
}

// A name such as "x.m2ts" chooses nothing and gets the default here, though ContainerNamedFor
// recognises it as a transport stream.
Container ContainerFor(const std::string& path) {
  return ContainerChosenBy(path).value_or(DefaultContainer);
}

const ContainerKind* ContainerNamedFor(const std::string& path) {
  const std::string ext = LowerExtension(path);
  for (const ContainerKind& kind : Containers())
    for (const std::string& e : kind.NamedFor)
      if (ext == e) return &kind;
  return nullptr;
}

std::optional<Container> ContainerNamed(const std::string& name) {
  for (const ContainerKind& kind : Containers())
    if (name == kind.Name) return kind.Is;
  return std::nullopt;
}

std::string ContainerName(Container container) { return KindOf(container).Name; }
