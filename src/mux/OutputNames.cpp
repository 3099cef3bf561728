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

std::optional<Container> ContainerNamed(const std::string& name) {
  if (name == "ps") return Container::ProgramStream;
  if (name == "ts") return Container::TransportStream;
  if (name == "mkv") return Container::Matroska;
  return std::nullopt;
}

std::string VideoExtension(bool separate, Container container) {
  if (separate) return ".m2v";
  switch (container) {
    case Container::TransportStream:
      return ".ts";
    case Container::Matroska:
      return ".mkv";
    case Container::ProgramStream:
      break;
  }
  return ".mpg";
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
