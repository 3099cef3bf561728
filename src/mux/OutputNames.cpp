#include "mux/OutputNames.h"

#include "platform/Files.h"

namespace {
bool EndsWith(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    const char c = text[text.size() - end.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != end[i]) return false;
  }
  return true;
}
}  // namespace

Container ContainerFor(const std::string& path) {
  if (EndsWith(path, ".mkv")) return Container::Matroska;
  if (EndsWith(path, ".ts")) return Container::TransportStream;
  return Container::ProgramStream;
}

namespace {
struct ContainerNames {
  Container Kind;
  const char* Name;       // as the command line and the settings name it
  const char* Extension;  // of one file
};
constexpr ContainerNames kContainers[] = {{Container::ProgramStream, "ps", ".mpg"},
                                          {Container::TransportStream, "ts", ".ts"},
                                          {Container::Matroska, "mkv", ".mkv"}};

const ContainerNames& NamesOf(Container container) {
  for (const ContainerNames& names : kContainers)
    if (names.Kind == container) return names;
  return kContainers[0];
}
}  // namespace

std::optional<Container> ContainerNamed(const std::string& name) {
  for (const ContainerNames& names : kContainers)
    if (name == names.Name) return names.Kind;
  return std::nullopt;
}

std::string ContainerName(Container container) { return NamesOf(container).Name; }

std::string VideoExtension(bool separate, Container container) {
  return separate ? ".m2v" : NamesOf(container).Extension;
}

std::string AudioExtension(AudioCodec audio) { return audio == AudioCodec::Ac3 ? ".ac3" : ".mp2"; }

namespace {
bool SamePath(const std::string& a, const std::string& b) { return a == b || SameFile(a, b); }
}  // namespace

std::string CaptionsPathFor(const std::string& input, const std::string& video,
                            const std::string& audio) {
  // Captions go beside a file, not beside a device or a pipe.
  if (FileExists(video) && !IsRegularFile(video)) return "";
  std::string path = PathStem(video) + ".srt";
  // An output named .srt itself keeps its name whole.
  if (SamePath(path, video) || SamePath(path, input) || (!audio.empty() && SamePath(path, audio)))
    path = video + ".srt";
  return path;
}

std::string AudioNamedAfter(const std::string& video) {
  const std::string mpeg = AudioExtension(AudioCodec::Mpeg);
  const std::string audio = PathStem(video) + mpeg;
  return audio == video ? video + mpeg : audio;
}
