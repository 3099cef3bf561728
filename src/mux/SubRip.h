// The captions of a conversion as a SubRip file beside its output: an output that takes the
// caption cues and writes them when it closes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "captions/Captions.h"
#include "mux/Output.h"
#include "platform/OutputFile.h"

class SubRipWriter final : public Output {
 public:
  // `origin`: where the main output's players count time from; the cues are timed from it.
  SubRipWriter(const std::string& path, MuxErrorSink error,
               std::function<std::optional<uint32_t>()> origin)
      : file_(path), error_(std::move(error)), origin_(std::move(origin)) {}
  const std::string& Path() const { return file_.Name(); }

  // The written file, for its commit. With no cues, nothing was written: a file of the name
  // that the conversion was allowed to replace is removed at the commit, as it belongs to no
  // output of this conversion.
  std::vector<OutputFile*> Files() override { return {&file_}; }
  bool Open(const OutputStreams&, std::string&) override { return true; }
  PictureWrite Write(const PictureUnit&) override { return PictureWrite::Written; }
  bool Write(const AudioUnit&) override { return true; }
  void Write(const CaptionCue& cue) override { cues_.push_back(cue); }
  using Output::Write;
  // Complete: writes the file, under its temporary name, when there are cues. False after a
  // failed write, which has been reported and leaves no file.
  bool Close(MuxEnd end) override;
  void Remove() override { file_.Discard(); }
  bool Sync() override { return true; }
  bool FilesOpen() const override { return false; }

  OutputFile& File() { return file_; }
  bool Empty() const { return !file_.Created(); }
  size_t Written() const { return written_; }  // the cues written

 private:
  OutputFile file_;
  MuxErrorSink error_;
  std::function<std::optional<uint32_t>()> origin_;
  std::vector<CaptionCue> cues_;
  size_t written_ = 0;
};
