#include "mux/Thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/Files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {
// Where the picture is sought: three minutes in, or a tenth of the way when that comes first.
constexpr int64_t kInto = 180 * 90000;
// Key pictures decoded before that point on a pipe (the first that shows something stands in
// where the recording ends first), and in all: a recording black throughout is not decoded whole.
constexpr int kEarlyTries = 4;
constexpr int kTries = 40;
// A picture whose brightness varies less than this (a standard deviation, of 255) shows nothing.
constexpr double kFlat = 4.0;
// The library's own lines of a damaged picture say nothing the user needs: it is passed over.
// Its levels go below its chatter's (a level is read from its low byte, so they stay in it).
constexpr int kQuiet = 190;
// The most rows a picture is scaled to.
constexpr int kMostRows = 2160;

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

std::optional<Frame> Decode(std::span<const uint8_t> bytes) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) return std::nullopt;
  Codec context(avcodec_alloc_context3(codec));
  if (!context) return std::nullopt;
  context->log_level_offset = kQuiet;
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
  Packet packet(av_packet_alloc());
  // The picture ends where a sequence end code follows it.
  static constexpr uint8_t kEnd[] = {0, 0, 1, 0xB7};
  if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size() + sizeof kEnd)) < 0)
    return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), packet->data);
  std::copy(std::begin(kEnd), std::end(kEnd), packet->data + bytes.size());
  Frame frame(av_frame_alloc());
  if (!frame || avcodec_send_packet(context.get(), packet.get()) < 0) return std::nullopt;
  avcodec_send_packet(context.get(), nullptr);
  if (avcodec_receive_frame(context.get(), frame.get()) < 0) return std::nullopt;
  if (frame->width <= 0 || frame->height <= 0 || frame->decode_error_flags) return std::nullopt;
  return frame;
}

bool Flat(const AVFrame& frame) {
  double sum = 0, squares = 0;
  size_t n = 0;
  for (int y = 0; y < frame.height; y += 4) {
    const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    for (int x = 0; x < frame.width; x += 4) {
      sum += row[x];
      squares += static_cast<double>(row[x]) * row[x];
      ++n;
    }
  }
  if (n == 0) return true;
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, squares / n - mean * mean)) < kFlat;
}

std::optional<std::vector<uint8_t>> Encode(const AVFrame& picture) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::nullopt;
  Codec context(avcodec_alloc_context3(codec));
  if (!context) return std::nullopt;
  context->log_level_offset = kQuiet;
  context->width = picture.width;
  context->height = picture.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->color_range = AVCOL_RANGE_JPEG;
  context->time_base = {1, 25};
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->global_quality = FF_QP2LAMBDA * 3;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;
  Frame frame(av_frame_clone(&picture));
  if (!frame) return std::nullopt;
  frame->quality = context->global_quality;
  frame->pict_type = AV_PICTURE_TYPE_I;
  Packet packet(av_packet_alloc());
  if (!packet || avcodec_send_frame(context.get(), frame.get()) < 0) return std::nullopt;
  avcodec_send_frame(context.get(), nullptr);
  if (avcodec_receive_packet(context.get(), packet.get()) < 0) return std::nullopt;
  return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}
}  // namespace

namespace {
// A key picture decoded and scaled to its display size, at `height` rows (0: its own), in
// `format`; whether it shows one flat colour.
struct Scaled {
  Frame Picture;
  bool Uniform = false;
};
std::optional<Scaled> DecodeScaled(std::span<const uint8_t> keyPicture, int height,
                                   AVPixelFormat format) {
  const std::optional<Frame> decoded = Decode(keyPicture);
  if (!decoded) return std::nullopt;
  const AVFrame& source = **decoded;
  // The display size keeps the height and widens or narrows the width by the pixels' aspect.
  const AVRational sample = source.sample_aspect_ratio;
  double width = source.width;
  if (sample.num > 0 && sample.den > 0) width = width * sample.num / sample.den;
  const int rows = height > 0 ? std::min(height, kMostRows) : source.height;
  width *= static_cast<double>(rows) / source.height;
  const int columns = std::clamp(static_cast<int>(std::lround(width / 2.0)) * 2, 2, 8192);
  std::unique_ptr<SwsContext, ScaleFree> scale(
      sws_getContext(source.width, source.height, static_cast<AVPixelFormat>(source.format),
                     columns, rows, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scale) return std::nullopt;
  // MPEG-2 pictures use the studio range; JPEG and RGB the full one.
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(scale.get(), coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  Scaled result;
  result.Uniform = Flat(source);
  result.Picture.reset(av_frame_alloc());
  AVFrame* scaled = result.Picture.get();
  if (!scaled) return std::nullopt;
  scaled->format = format;
  scaled->width = columns;
  scaled->height = rows;
  scaled->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(scaled, 0) < 0) return std::nullopt;
  sws_scale(scale.get(), source.data, source.linesize, 0, source.height, scaled->data,
            scaled->linesize);
  return result;
}
}  // namespace

std::optional<ThumbnailPicture> MakeThumbnail(std::span<const uint8_t> keyPicture) {
  auto scaled = DecodeScaled(keyPicture, 0, AV_PIX_FMT_YUV420P);
  if (!scaled) return std::nullopt;
  auto jpeg = Encode(*scaled->Picture);
  if (!jpeg) return std::nullopt;
  ThumbnailPicture result;
  result.Jpeg = std::move(*jpeg);
  result.Width = scaled->Picture->width;
  result.Height = scaled->Picture->height;
  result.Uniform = scaled->Uniform;
  return result;
}

std::optional<PicturePixels> DecodePicture(std::span<const uint8_t> keyPicture, int height) {
  const auto scaled = DecodeScaled(keyPicture, height, AV_PIX_FMT_RGB32);
  if (!scaled) return std::nullopt;
  const AVFrame& frame = *scaled->Picture;
  PicturePixels result;
  result.Width = frame.width;
  result.Height = frame.height;
  result.Uniform = scaled->Uniform;
  result.Rgb.resize(static_cast<size_t>(frame.width) * frame.height);
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    std::memcpy(result.Rgb.data() + static_cast<size_t>(y) * frame.width, row,
                static_cast<size_t>(frame.width) * sizeof(uint32_t));
  }
  // Opaque whatever the scaler leaves in the fourth byte.
  for (uint32_t& pixel : result.Rgb) pixel |= 0xFF000000u;
  return result;
}

std::span<const uint8_t> KeyPictureBytes(const PictureUnit& picture,
                                         std::vector<uint8_t>& scratch) {
  scratch.resize(picture.Size);
  CopyUnitBytes(picture.Bytes, scratch.data());
  // The decoder starts at the sequence header.
  static constexpr uint8_t kSequence[] = {0, 0, 1, 0xB3};
  const auto at =
      std::search(scratch.begin(), scratch.end(), std::begin(kSequence), std::end(kSequence));
  if (at == scratch.end()) return {};
  return std::span<const uint8_t>(scratch.data() + (at - scratch.begin()), scratch.end() - at);
}

PictureWrite ThumbnailWriter::Write(const PictureUnit& picture) {
  bytes_ += picture.Size;
  if (!first_ && picture.Decodable) first_ = picture.DisplayTime;
  if (chosen_ || !first_ || !picture.Key || picture.Continues || picture.Continuation ||
      picture.CutShort)
    return PictureWrite::Written;
  const bool reached =
      picture.DisplayTime - *first_ >= kInto || (total_ > 0 && bytes_ * 10 >= total_);
  // A recording of a known size reaches a tenth of the way: only a pipe's needs a stand-in.
  if (!reached && (total_ > 0 || Found() || tries_ >= kEarlyTries)) return PictureWrite::Written;
  if (tries_ >= kTries) {
    chosen_ = true;
    return PictureWrite::Written;
  }
  if (Take(picture) && reached) chosen_ = true;
  return PictureWrite::Written;
}

bool ThumbnailWriter::Take(const PictureUnit& picture) {
  ++tries_;
  const std::span<const uint8_t> bytes = KeyPictureBytes(picture, scratch_);
  if (bytes.empty()) return false;
  auto made = MakeThumbnail(bytes);
  if (!made || made->Uniform) return false;
  picture_ = std::move(*made);
  return true;
}

bool ThumbnailWriter::Close(MuxEnd end) {
  if (end != MuxEnd::Complete || !Found() || file_.Created()) return true;
  const THandle handle = file_.Create();
  const bool ok =
      handle != INVALID_HANDLE_VALUE &&
      FileWrite(handle, picture_.Jpeg.data(), static_cast<uint32_t>(picture_.Jpeg.size()));
  if (!ok && error_) error_("Error writing thumbnail file", file_.Name());
  if (handle != INVALID_HANDLE_VALUE) FileClose(handle);
  if (!ok) file_.Discard();
  return ok;
}
