// The captions of a conversion as a SubRip file beside its output.
#pragma once

#include <string>
#include <vector>

#include "captions/Captions.h"
#include "mux/Muxer.h"
#include "platform/OutputFile.h"

class SubRipWriter {
 public:
  SubRipWriter(const std::string& path, MuxErrorSink error) : file_(path), error_(error) {}
  const std::string& Path() const { return file_.Name(); }
  void Cue(const CaptionCue& cue) { cues_.push_back(cue); }
  // Writes the file, under its temporary name, when there are cues. False after a failed
  // write, which has been reported and leaves no file; `written` counts the cues.
  bool Write(size_t& written);
  // The written file, for its commit. With no cues, nothing was written: a file of the name
  // that the conversion was allowed to replace is removed at the commit, as it belongs to no
  // output of this conversion.
  OutputFile& File() { return file_; }
  bool Empty() const { return !file_.Created(); }

 private:
  OutputFile file_;
  MuxErrorSink error_;
  std::vector<CaptionCue> cues_;
};
