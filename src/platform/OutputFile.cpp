#include "platform/OutputFile.h"

#include <cerrno>

namespace {
// Devices, pipes and a process's open files (standard output) hold no file to replace, and a
// temporary name beside them means nothing.
bool WrittenInPlace(const std::string& name) {
  return name.rfind("/dev/", 0) == 0 || name.rfind("/proc/", 0) == 0 ||
         (FileExists(name) && !IsRegularFile(name));
}
}  // namespace

THandle OutputFile::Create() {
  temporary_.clear();
  committed_ = false;
  created_ = false;
  // A folder of that name could never take the file: that is known before anything is written.
  if (IsDirectory(name_)) {
    SetLastFileError(EISDIR);
    return INVALID_HANDLE_VALUE;
  }
  const THandle handle =
      WrittenInPlace(name_) ? FileCreateWrite(name_) : FileCreateBeside(name_, temporary_);
  created_ = handle != INVALID_HANDLE_VALUE;
  return handle;
}

bool OutputFile::Commit(bool replace) {
  if (!created_ || committed_) return true;
  if (!temporary_.empty() && !FileRename(temporary_, name_, replace)) return false;
  temporary_.clear();
  committed_ = true;
  return true;
}

void OutputFile::Discard() {
  if (!created_ || committed_) return;
  if (!temporary_.empty()) FileDelete(temporary_);
  temporary_.clear();
  created_ = false;
}
