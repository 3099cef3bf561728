// The captions of a conversion as a SubRip file beside its output.
#pragma once

#include <string>
#include <vector>

#include "captions/Captions.h"
#include "mux/Muxer.h"

class SubRipWriter {
 public:
  SubRipWriter(const std::string& path, MuxErrorSink error) : path_(path), error_(error) {}
  const std::string& Path() const { return path_; }
  void Cue(const CaptionCue& cue) { cues_.push_back(cue); }
  // Writes the file when there are cues, and removes one of that name when there are none (a
  // file the conversion was allowed to replace would stand beside an output it does not belong
  // to). False after a failed write, which has been reported; `written` counts the cues.
  bool Write(size_t& written);

 private:
  std::string path_;
  MuxErrorSink error_;
  std::vector<CaptionCue> cues_;
};
