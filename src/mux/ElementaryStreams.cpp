#include "mux/ElementaryStreams.h"

#include <algorithm>

#include "mux/ProgramStream.h"

ElementaryStreamMuxer::ElementaryStreamMuxer(const std::string& video, const std::string& audio,
                                             const MuxerSettings& settings)
    : settings_(settings),
      video_(VideoOutBufferSize, "Error writing video file"),
      audio_(AudioOutBufferSize, "Error writing audio file") {
  video_.Name(video);
  audio_.Name(audio);
}

bool ElementaryStreamMuxer::Open(const OutputStreams&, std::string& failed) {
  if (!audio_.Create()) {
    failed = audio_.Path();
    return false;
  }
  if (video_.Create()) return true;
  failed = video_.Path();
  // The audio file just created is no output of a conversion that never started.
  audio_.Remove();
  return false;
}

// Each picture's bytes stay in the window until it ends, so that a picture the recording cuts
// short can still be left out.
PictureWrite ElementaryStreamMuxer::Write(const PictureUnit& picture) {
  if (!picture.Continuation) NoteTime(picture.Pts);
  for (const auto& piece : picture.Bytes)
    if (!Append(video_, piece.data(), static_cast<uint32_t>(piece.size())))
      return PictureWrite::Failed;
  if (picture.Continues) return PictureWrite::Written;
  bool left = false;
  if (picture.CutShort && !groupMixed_ && video_.Fill > 0) {
    video_.Fill = 0;
    left = true;
  }
  if (audio_.Fill > 0 && !audio_.HandOver(settings_.Error)) return PictureWrite::Failed;
  if (!video_.HandOver(settings_.Error)) return PictureWrite::Failed;
  groupMixed_ = false;
  return left ? PictureWrite::LeftOut : PictureWrite::Written;
}

bool ElementaryStreamMuxer::Write(const AudioUnit& audio) {
  return Append(audio_, audio.Bytes.data(), static_cast<uint32_t>(audio.Bytes.size()));
}

bool ElementaryStreamMuxer::Append(BatchedFile& file, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    if (file.Fill == file.Size) {
      groupMixed_ = true;
      if (!file.HandOver(settings_.Error)) return false;
    }
    const uint32_t take = std::min(count, file.Room());
    file.Append(bytes, take);
    bytes += take;
    count -= take;
  }
  return true;
}

bool ElementaryStreamMuxer::Close(MuxEnd) {
  const bool audio = audio_.Flush(settings_.Error);
  const bool video = video_.Flush(settings_.Error);
  audio_.Close();
  video_.Close();
  return audio && video;
}

void ElementaryStreamMuxer::Remove() {
  video_.Remove();
  audio_.Remove();
}
