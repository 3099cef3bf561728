// The files a media library or a recorder reads beside a conversion's output: a Kodi/Jellyfin
// .nfo, a pyTivo metadata text and a picture of the recording. Each is one more output of the
// conversion, written when it completes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Options.h"
#include "engine/Programme.h"
#include "mux/Output.h"
#include "platform/OutputFile.h"

// The sidecars' names beside `video` (the main output): NAME.nfo and NAME-thumb.jpg, NAME being
// the output's name without its extension, and the output's whole name + ".txt" as pyTivo looks
// for it.
std::string NfoPathFor(const std::string& video);
std::string ThumbnailPathFor(const std::string& video);
std::string PytivoPathFor(const std::string& video);

// A Kodi/Jellyfin .nfo of the facts, in UTF-8: <movie> for a programme that is no episode and has
// a year, else <episodedetails>. Only what the facts tell goes in: a season and an episode only
// where both are given as numbers.
std::string NfoText(const ProgrammeFacts& facts, std::optional<uint32_t> runtimeMinutes);

// pyTivo's metadata text: "key : value" lines, one line for each value of a list.
std::string PytivoText(const ProgrammeFacts& facts);

// A text file beside the output, made when the conversion completes.
class TextSidecar final : public Output {
 public:
  TextSidecar(const std::string& path, MuxErrorSink error, std::function<std::string()> text)
      : file_(path), error_(std::move(error)), text_(std::move(text)) {}
  std::vector<OutputFile*> Files() override { return {&file_}; }
  bool Open(const OutputStreams&, std::string&) override { return true; }
  PictureWrite Write(const PictureUnit&) override { return PictureWrite::Written; }
  bool Write(const AudioUnit&) override { return true; }
  using Output::Write;
  // Complete: writes the text under the temporary name. False after a failed write, which has
  // been reported and leaves no file.
  bool Close(MuxEnd end) override;
  void Remove() override { file_.Discard(); }
  bool Sync() override { return true; }
  bool FilesOpen() const override { return false; }

 private:
  OutputFile file_;
  MuxErrorSink error_;
  std::function<std::string()> text_;
};
