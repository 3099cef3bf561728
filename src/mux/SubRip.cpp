#include "mux/SubRip.h"

#include "platform/Files.h"

bool SubRipWriter::Close(MuxEnd end) {
  if (end != MuxEnd::Complete) return true;
  // Players count a file's time from its smallest timestamp, not from the clock's zero.
  const uint32_t start = origin_ ? origin_().value_or(0) : 0;
  const auto fromStart = [start](uint32_t ticks) {
    const auto step = static_cast<int32_t>(ticks - start);
    return step > 0 ? static_cast<uint32_t>(step) : 0u;
  };
  std::vector<CaptionCue> cues = cues_;
  for (CaptionCue& cue : cues) {
    cue.Start = fromStart(cue.Start);
    cue.End = fromStart(cue.End);
  }
  const std::string text = SubRipText(cues, &written_);
  if (written_ == 0) return true;
  const THandle handle = file_.Create();
  const bool ok = handle != INVALID_HANDLE_VALUE &&
                  FileWrite(handle, text.data(), static_cast<uint32_t>(text.size()));
  // The failure's reason is the system's, read before anything else can change it.
  if (!ok && error_) error_("Error writing captions file", file_.Name());
  if (handle != INVALID_HANDLE_VALUE) FileClose(handle);
  if (!ok) file_.Discard();
  return ok;
}
