/*
 * Fans a conversion's units out to a list of outputs, the main one at index 0, and prepares
 * pictures for them. Pictures and audio stop at the first output that fails, while cues, chapters
 * and tags report nothing back. The free functions join a picture's pieces and fill in its times
 * from the headers at its start.
 */
#include "mux/Output.h"

#include <algorithm>
#include <cstring>

namespace {
// The headers before a picture and its own lie within this much of its start.
constexpr size_t kPictureHead = 4096;
}  // namespace

std::vector<OutputFile*> OutputList::Files() {
  std::vector<OutputFile*> files;
  for (const auto& output : outputs_)
    for (OutputFile* file : output->Files()) files.push_back(file);
  return files;
}

PictureWrite OutputList::Write(const PictureUnit& picture) {
  // A picture the main output leaves out still goes to the side outputs; their own LeftOut is
  // ignored, but their failure fails the whole write.
  const PictureWrite main = Main().Write(picture);
  if (main == PictureWrite::Failed) return main;
  for (size_t i = 1; i < outputs_.size(); ++i)
    if (outputs_[i]->Write(picture) == PictureWrite::Failed) return PictureWrite::Failed;
  return main;
}

bool OutputList::Write(const AudioUnit& audio) {
  for (const auto& output : outputs_)
    if (!output->Write(audio)) return false;
  return true;
}

void OutputList::Write(const CaptionCue& cue) {
  for (const auto& output : outputs_) output->Write(cue);
}

void OutputList::Write(const ChapterUnit& chapter) {
  for (const auto& output : outputs_) output->Write(chapter);
}

void OutputList::Write(const MuxTags& tags) {
  for (const auto& output : outputs_) output->Write(tags);
}

void OutputList::Remove() {
  for (const auto& output : outputs_) output->Remove();
}

bool OutputList::Sync() {
  bool synced = true;
  // Sync() stands before `synced` so that the outputs after a failed one are still synced.
  for (const auto& output : outputs_) synced = output->Sync() && synced;
  return synced;
}

bool OutputList::FilesOpen() const {
  for (const auto& output : outputs_)
    if (output->FilesOpen()) return true;
  return false;
}

void CopyUnitBytes(UnitBytes bytes, uint8_t* to) {
  for (const auto& piece : bytes) {
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  }
}

std::span<const uint8_t> PictureHead(const PictureUnit& picture, std::vector<uint8_t>& scratch) {
  // The limit shrinks to the picture's size: a 900-byte picture in one piece is returned uncopied,
  // while a 2000-byte first piece of a 9000-byte picture is not enough.
  if (!picture.Bytes.empty() &&
      picture.Bytes.front().size() >= std::min<size_t>(kPictureHead, picture.Size))
    return picture.Bytes.front();
  scratch.clear();
  // Pieces are copied whole, so the result can exceed kPictureHead; it points into `scratch` and
  // lasts only until that changes.
  for (const auto& piece : picture.Bytes) {
    scratch.insert(scratch.end(), piece.begin(), piece.end());
    if (scratch.size() >= kPictureHead) break;
  }
  return scratch;
}

void TimePicture(mpeg::PictureClock& clock, PictureUnit& picture, std::vector<uint8_t>& scratch) {
  const std::span<const uint8_t> head = PictureHead(picture, scratch);
  const mpeg::PictureTiming timing = clock.Next(
      head.data(), head.size(), picture.Pts ? std::optional<int64_t>(*picture.Pts) : std::nullopt);
  picture.Decodable = timing.Decodable;
  picture.DisplayTime = timing.Pts;
  picture.DecodeTime = timing.Dts;
  picture.Key = timing.Key;
}
