// The captions of a conversion: caption and XDS records decoded on the output's timeline, and
// the SubRip file beside the video output.
#include "engine/ConversionEngine.h"
#include "platform/Files.h"
#include "ui/Unit1.h"

void ConversionEngine::CaptionStep(const TyRecord& record) {
  uint8_t b1 = 0, b2 = 0;
  if (Session.CaptionsPath.empty() || !Remux.VideoStarted || !CaptionBytes(record.Header, b1, b2))
    return;
  if (record.Header.Type == TyCaptionType)
    Captions.Add(b1, b2, Remux.VideoPts);
  else
    Xds.Add(b1, b2);
}

bool ConversionEngine::WriteCaptions() {
  if (Session.CaptionsPath.empty()) return true;
  if (const auto& name = Xds.ProgrammeName()) {
    std::string facts;
    if (const auto minutes = Xds.ProgrammeMinutes()) facts = std::to_string(*minutes) + " min";
    if (const auto& rating = Xds.Rating()) facts += (facts.empty() ? "" : ", ") + *rating;
    Form.StatusBox.Add("Programme: " + *name + (facts.empty() ? "" : " (" + facts + ")"));
  }
  // The last picture is shown for one picture period.
  Captions.Finish(Remux.FirstVideoPts + Remux.VideoSpan + PtsClock * 1001 / 30000);
  size_t cues = 0;
  const std::string text = SubRipText(Captions.Cues(), &cues);
  const std::string& path = Session.CaptionsPath;
  if (cues == 0) {
    // A file the conversion was allowed to replace would stand beside an output it does not
    // belong to.
    FileDelete(path);
    return true;
  }
  const THandle handle = FileCreateWrite(path);
  const bool written = handle != INVALID_HANDLE_VALUE &&
                       FileWrite(handle, text.data(), static_cast<uint32_t>(text.size()));
  if (!written) FileErrorBox("Error writing captions file", path);
  if (handle != INVALID_HANDLE_VALUE) FileClose(handle);
  if (!written) return false;
  Form.StatusBox.Add("Captions: " + std::to_string(cues) + " cues written to " + path);
  return true;
}
