// Separate elementary streams: the video stream in one file, the audio stream (MPEG audio or
// AC-3) in another, without packets or timestamps.
#pragma once

#include "mux/BatchedFile.h"
#include "mux/Output.h"

class ElementaryStreamMuxer : public Output {
 public:
  ElementaryStreamMuxer(const std::string& video, const std::string& audio,
                        const MuxerSettings& settings);

  std::vector<OutputFile*> Files() override { return {&video_.File(), &audio_.File()}; }
  bool Open(const OutputStreams& streams, std::string& failed) override;
  // The video file's time begins with its first picture; the audio file keeps its own.
  PictureWrite Write(const PictureUnit& picture) override;
  bool Write(const AudioUnit& audio) override;
  using Output::Write;
  bool Close(MuxEnd end) override;
  void Remove() override;
  bool Sync() override { return audio_.Flush(settings_.Error) && video_.Flush(settings_.Error); }
  bool FilesOpen() const override { return video_.IsOpen() || audio_.IsOpen(); }

 private:
  bool Append(BatchedFile& file, const uint8_t* bytes, uint32_t count);

  MuxerSettings settings_;
  BatchedFile video_;
  BatchedFile audio_;
  // Part of the picture in progress went to the file already.
  bool groupMixed_ = false;
};
