// The captions inside the video: pictures that reach the output carry the caption byte pairs
// of their time as ATSC A/53 user data, where TVs, players and media libraries find them. Only
// that block is added; every other byte of the pictures stays as the recording gave it.
//
// The recording gives the pairs in the order they were broadcast, while it stores pictures in
// coding order, and a decoder reads each picture's pairs in display order. So the pairs read
// go, in order, into the next picture shown: a reference picture that shows after pictures
// still to come carries none of them (a block without pairs), and its pairs go into the first
// of those.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mux/Output.h"

class CaptionsInVideo final : public Output {
 public:
  explicit CaptionsInVideo(std::unique_ptr<Output> inner) : inner_(std::move(inner)) {}

  std::vector<OutputFile*> Files() override { return inner_->Files(); }
  bool Open(const OutputStreams& streams, std::string& failed) override {
    return inner_->Open(streams, failed);
  }
  PictureWrite Write(const PictureUnit& picture) override;
  bool Write(const AudioUnit& audio) override { return inner_->Write(audio); }
  void Write(const CaptionCue& cue) override { inner_->Write(cue); }
  void Write(const ChapterUnit& chapter) override { inner_->Write(chapter); }
  void Write(const MuxTags& tags) override { inner_->Write(tags); }
  bool Close(MuxEnd end) override { return inner_->Close(end); }
  void Remove() override { inner_->Remove(); }
  bool Sync() override { return inner_->Sync(); }
  bool FilesOpen() const override { return inner_->FilesOpen(); }
  std::optional<uint32_t> StartTime() const override { return inner_->StartTime(); }

  // The pictures that carry captions in the output.
  uint64_t PicturesWithCaptions() const { return carrying_; }

 private:
  // Whether a picture of this type and temporal reference is the next one shown.
  bool ShowsNext(int type, int temporalReference, bool group);

  std::unique_ptr<Output> inner_;
  // Pictures carry blocks from the first pair on: a recording without captions gets none.
  bool started_ = false;
  // Pairs read and not yet carried, in the order they were read.
  std::vector<CaptionPair> pending_;
  // The temporal reference of the next picture shown in this group of pictures, and that of
  // a reference picture written ahead of it (-1: none).
  int nextShown_ = 0, waiting_ = -1;
  // Reference pictures in a row that carried nothing: the pictures meant to show before them
  // do not come, so the next one carries the pairs.
  int deferred_ = 0;
  std::vector<uint8_t> head_, block_;
  std::vector<std::span<const uint8_t>> pieces_;
  std::vector<SkippedBytes> skipped_;
  uint64_t carrying_ = 0;
};
