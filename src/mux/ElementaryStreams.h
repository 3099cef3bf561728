// Separate elementary streams: the video stream in one file, the audio stream (MPEG audio or
// AC-3) in another, without packets or timestamps.
#pragma once

#include "mux/BatchedFile.h"
#include "mux/Muxer.h"

class ElementaryStreamMuxer : public Muxer {
 public:
  ElementaryStreamMuxer(const std::string& video, const std::string& audio,
                        const MuxerSettings& settings);

  std::vector<std::string> Files() const override { return {video_.Path(), audio_.Path()}; }
  std::vector<OutputFile*> Outputs() override { return {&video_.File(), &audio_.File()}; }
  bool Create(std::string& failed) override;
  bool Begin() override { return true; }
  // The video file's time begins with its first picture; the audio file keeps its own.
  bool StartVideo(const uint8_t*, std::optional<uint32_t> pts, std::optional<uint32_t>) override {
    NoteTime(pts);
    return true;
  }
  bool VideoPacket(const uint8_t* header, std::optional<uint32_t> pts,
                   std::optional<uint32_t> planned) override;
  bool VideoData(const uint8_t* bytes, uint32_t count, uint32_t skipped) override;
  void AudioTime(std::optional<uint32_t>) override {}
  bool AudioPacket(const uint8_t*, std::optional<uint32_t>) override { return true; }
  bool AudioData(const uint8_t* bytes, uint32_t count, bool frameStarts) override;
  bool DropOpenPicture() override;
  bool Flush() override;
  bool Finish(MuxEnd end) override;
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
