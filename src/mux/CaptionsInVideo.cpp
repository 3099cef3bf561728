#include "mux/CaptionsInVideo.h"

#include <algorithm>

#include "captions/A53.h"
#include "mpeg/Elementary.h"

namespace {
constexpr int kBPicture = 3;
// Pairs that no picture can take are dropped beyond this many.
constexpr size_t kMostPending = 4 * MaxA53Pairs;
}  // namespace

bool CaptionsInVideo::ShowsNext(int type, int temporalReference, bool group) {
  // A new group of pictures counts from 0; a reference picture before the next one shown
  // starts one too, when its header is missing.
  if (group || (type != kBPicture && temporalReference < nextShown_)) {
    nextShown_ = 0;
    waiting_ = -1;
  }
  const bool next = type == kBPicture || temporalReference == nextShown_ || deferred_ >= 2;
  if (!next) {
    waiting_ = temporalReference;
    ++deferred_;
    return false;
  }
  nextShown_ = std::max(nextShown_, temporalReference + 1);
  // The reference picture written ahead shows once those before it have.
  if (waiting_ >= 0 && waiting_ <= nextShown_) {
    nextShown_ = std::max(nextShown_, waiting_ + 1);
    waiting_ = -1;
  }
  deferred_ = 0;
  return true;
}

PictureWrite CaptionsInVideo::Write(const PictureUnit& picture) {
  pending_.insert(pending_.end(), picture.Captions.begin(), picture.Captions.end());
  started_ = started_ || !pending_.empty();
  if (!started_ || !picture.Decodable || picture.Continuation) return inner_->Write(picture);

  const std::span<const uint8_t> head = PictureHead(picture, head_);
  const mpeg::PictureData data = mpeg::FindPictureData(head.data(), head.size());
  if (data.Picture == SIZE_MAX) return inner_->Write(picture);
  if (data.A53) {
    // The video carries captions of its own: they stay, and these would repeat them.
    pending_.clear();
    return inner_->Write(picture);
  }
  if (data.Slices == SIZE_MAX) return inner_->Write(picture);
  // A picture shown after pictures still to come carries a block without pairs.
  const bool next = ShowsNext(data.Info.Type, data.Info.TemporalReference, data.Group);
  if (pending_.size() > kMostPending)
    pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(kMostPending));

  const size_t n = next ? std::min(pending_.size(), MaxA53Pairs) : 0;
  block_.clear();
  AppendA53Block(std::span<const CaptionPair>(pending_.data(), n), block_);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));

  // The block goes in before the first slice; the pieces around it stay as they are.
  const size_t at = data.Slices;
  pieces_.clear();
  size_t offset = 0;
  for (const auto& piece : picture.Bytes) {
    if (offset <= at && at < offset + piece.size()) {
      pieces_.push_back(piece.first(at - offset));
      pieces_.emplace_back(block_);
      pieces_.push_back(piece.subspan(at - offset));
    } else {
      pieces_.push_back(piece);
    }
    offset += piece.size();
  }
  const auto added = static_cast<uint32_t>(block_.size());
  skipped_.assign(picture.Skipped.begin(), picture.Skipped.end());
  for (SkippedBytes& skip : skipped_)
    if (skip.At >= at) skip.At += added;
  PictureUnit unit = picture;
  unit.Bytes = pieces_;
  unit.Size += added;
  unit.Skipped = skipped_;
  if (n > 0) ++carrying_;
  return inner_->Write(unit);
}
