// A picture of the recording beside its output (NAME-thumb.jpg): a key picture from a few
// minutes in, or a tenth of the way into a shorter recording, decoded by libavcodec, scaled to
// its display size and written as JPEG when the conversion completes; and the same decoding as
// pixels, for a preview of the recording.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mux/Output.h"
#include "platform/OutputFile.h"

struct ThumbnailPicture {
  std::vector<uint8_t> Jpeg;
  int Width = 0, Height = 0;  // the display size
  bool Uniform = false;       // one flat colour (a black picture): shows nothing
};

// Decodes one MPEG-2 key picture (from its sequence header on) and encodes it as JPEG at its
// display size (720x480 of 4:3 gives 640x480). None when it does not decode.
std::optional<ThumbnailPicture> MakeThumbnail(std::span<const uint8_t> keyPicture);

// A key picture as pixels 0xffRRGGBB, row after row, for a preview.
struct PicturePixels {
  std::vector<uint32_t> Rgb;
  int Width = 0, Height = 0;  // the display size scaled to the rows asked for
  bool Uniform = false;
};
// Decodes one MPEG-2 key picture as MakeThumbnail does, scaled to `height` rows (0: its own;
// at most 2160) with the width of its display aspect. None when it does not decode.
std::optional<PicturePixels> DecodePicture(std::span<const uint8_t> keyPicture, int height);
// A key picture's bytes from its sequence header on, copied into `scratch`; empty when it holds
// none.
std::span<const uint8_t> KeyPictureBytes(const PictureUnit& picture, std::vector<uint8_t>& scratch);

class ThumbnailWriter final : public Output {
 public:
  // `recordingBytes`: the bytes to convert, 0 when not known (a pipe); they tell where a tenth of
  // the way lies.
  ThumbnailWriter(const std::string& path, MuxErrorSink error, uint64_t recordingBytes)
      : file_(path), error_(std::move(error)), total_(recordingBytes) {}
  const std::string& Path() const { return file_.Name(); }

  std::vector<OutputFile*> Files() override { return {&file_}; }
  bool Open(const OutputStreams&, std::string&) override { return true; }
  PictureWrite Write(const PictureUnit& picture) override;
  bool Write(const AudioUnit& audio) override {
    bytes_ += audio.Bytes.size();
    return true;
  }
  using Output::Write;
  // Complete: writes the picture found under the temporary name; none found, no file. False
  // after a failed write, which has been reported and leaves no file.
  bool Close(MuxEnd end) override;
  void Remove() override { file_.Discard(); }
  bool Sync() override { return true; }
  bool FilesOpen() const override { return false; }

  // Whether a picture that shows something was found.
  bool Found() const { return !picture_.Jpeg.empty(); }

 private:
  // Decodes a key picture; true when it shows something and is kept.
  bool Take(const PictureUnit& picture);

  OutputFile file_;
  MuxErrorSink error_;
  uint64_t total_ = 0, bytes_ = 0;
  std::optional<int64_t> first_;  // the first picture's display time
  ThumbnailPicture picture_;
  bool chosen_ = false;  // the picture at the point sought is kept: no more are tried
  int tries_ = 0;        // key pictures decoded
  std::vector<uint8_t> scratch_;
};
