#include "mux/SubRip.h"

#include "platform/Files.h"

bool SubRipWriter::Write(size_t& written) {
  const std::string text = SubRipText(cues_, &written);
  if (written == 0) {
    FileDelete(path_);
    return true;
  }
  const THandle handle = FileCreateWrite(path_);
  const bool ok = handle != INVALID_HANDLE_VALUE &&
                  FileWrite(handle, text.data(), static_cast<uint32_t>(text.size()));
  if (!ok && error_) error_("Error writing captions file", path_);
  if (handle != INVALID_HANDLE_VALUE) FileClose(handle);
  return ok;
}
