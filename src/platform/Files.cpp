#include "platform/Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {
thread_local int lastError = 0;

THandle Failed(int error) {
  lastError = error;
  return INVALID_HANDLE_VALUE;
}
}  // namespace

void SetLastFileError(int error) { lastError = error; }

std::string LastFileErrorText() { return lastError ? std::strerror(lastError) : "unknown error"; }

THandle FileOpenRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return Failed(error);
  }
  return fd;
}

THandle FileCreateWrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? Failed(errno) : fd;
}

THandle FileCreateBeside(const std::string& path, std::string& temporary) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  bool shortName = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tag(6, 'x');
    for (char& c : tag) c = kLetters[arc4random_uniform(sizeof kLetters - 1)];
    const std::string name =
        shortName ? folder + ".quenby-" + tag + ".part" : path + "." + tag + ".part";
    // Exclusive: a name that exists (another run's, a leftover) is never opened.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temporary = name;
      return fd;
    }
    if (errno == ENAMETOOLONG && !shortName) {
      shortName = true;
      continue;
    }
    if (errno != EEXIST) return Failed(errno);
  }
  return Failed(EEXIST);
}

bool FileRename(const std::string& from, const std::string& to, bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    lastError = errno;
    return false;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    lastError = errno;
    return false;
  }
  // A file system without the exclusive rename: a hard link is made only where no file is.
  if (::link(from.c_str(), to.c_str()) != 0) {
    lastError = errno;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

uint32_t FileRead(THandle handle, void* buffer, uint32_t count, bool* failed) {
  if (failed) *failed = handle < 0;
  if (handle < 0) return 0;
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(handle, out + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) lastError = errno;
    if (got < 0 && failed) *failed = true;
    if (got <= 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

bool FileWrite(THandle handle, const void* buffer, uint32_t count) {
  if (handle < 0) return false;
  const auto* in = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(handle, in + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      lastError = put < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<uint32_t>(put);
  }
  return true;
}

bool FileSeek(THandle handle, uint64_t offset) {
  if (handle < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool FileSkip(THandle handle, uint64_t count) {
  if (handle < 0 || count > static_cast<uint64_t>(INT64_MAX)) return false;
  return ::lseek(handle, static_cast<off_t>(count), SEEK_CUR) >= 0;
}

uint64_t FileSize(THandle handle) {
  struct stat st {};
  if (handle < 0 || ::fstat(handle, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void FileExpectRandomReads(THandle handle, bool random) {
  if (handle >= 0) ::posix_fadvise(handle, 0, 0, random ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
}

void FilePrefetch(THandle handle, uint64_t offset, uint32_t count) {
  if (handle >= 0 && offset <= static_cast<uint64_t>(INT64_MAX))
    ::posix_fadvise(handle, static_cast<off_t>(offset), count, POSIX_FADV_WILLNEED);
}

void FileClose(THandle handle) {
  if (handle >= 0) ::close(handle);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  const bool hasA = ::stat(a.c_str(), &sa) == 0;
  const bool hasB = ::stat(b.c_str(), &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA != hasB) return false;
  std::error_code ec;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return !ec && ca == cb;
}

uint64_t FileSizeAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string PathStem(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  const bool extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return extension ? path.substr(0, dot) : path;
}

bool MakeFolderFor(const std::string& path) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) return true;
  std::filesystem::create_directories(folder, error);
  return !error;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void FileDelete(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}
