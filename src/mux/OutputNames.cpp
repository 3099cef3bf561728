#include "mux/OutputNames.h"

#include "platform/Files.h"

std::string VideoExtension(bool separate, Container container) {
  return separate ? ".m2v" : KindOf(container).Extension;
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
