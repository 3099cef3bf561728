#include "mux/SubRip.h"

#include "platform/Files.h"

bool SubRipWriter::Write(size_t& written) {
  const std::string text = SubRipText(cues_, &written);
  if (written == 0) return true;
  const THandle handle = file_.Create();
  const bool ok = handle != INVALID_HANDLE_VALUE &&
                  FileWrite(handle, text.data(), static_cast<uint32_t>(text.size()));
  // The failure's reason is the system's, read before anything else can change it.
  if (!ok && error_) error_("Error writing captions file", file_.Name());
  if (handle != INVALID_HANDLE_VALUE) FileClose(handle);
  if (!ok) file_.Discard();
  return ok;
}
