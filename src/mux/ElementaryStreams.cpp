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

bool ElementaryStreamMuxer::Create(std::string& failed) {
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

// Each picture's bytes stay in the window until the next picture begins, so that a picture the
// recording cuts short can still be left out.
bool ElementaryStreamMuxer::VideoPacket(const uint8_t*, std::optional<uint32_t> pts,
                                        std::optional<uint32_t>) {
  NoteTime(pts);
  if (audio_.Fill > 0 && !audio_.HandOver(settings_.Error)) return false;
  if (!video_.HandOver(settings_.Error)) return false;
  groupMixed_ = false;
  return true;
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

bool ElementaryStreamMuxer::VideoData(const uint8_t* bytes, uint32_t count, uint32_t) {
  return Append(video_, bytes, count);
}

bool ElementaryStreamMuxer::AudioData(const uint8_t* bytes, uint32_t count, bool) {
  return Append(audio_, bytes, count);
}

bool ElementaryStreamMuxer::DropOpenPicture() {
  if (groupMixed_ || video_.Fill == 0) return false;
  video_.Fill = 0;
  return true;
}

bool ElementaryStreamMuxer::Flush() {
  if (audio_.Fill > 0 && !audio_.HandOver(settings_.Error)) return false;
  return video_.HandOver(settings_.Error);
}

bool ElementaryStreamMuxer::Finish(MuxEnd) {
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
