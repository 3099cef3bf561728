// The file interface the engine uses: plain handles over POSIX descriptors.
// Offsets and sizes are 64-bit, so recordings over 4 GiB work.
#pragma once

#include <cstdint>
#include <string>

using THandle = int;
inline constexpr THandle INVALID_HANDLE_VALUE = -1;

// Opens an existing regular file for reading.
THandle FileOpenRead(const std::string& path);
// Creates a file for writing, emptying one of that name.
THandle FileCreateWrite(const std::string& path);
// Creates a new file beside `path` under a name no file has ("NAME.XXXXXX.part", or a short
// hidden one where that name would be too long), for a file that takes its own name only when
// it is complete; `temporary` gets the name.
THandle FileCreateBeside(const std::string& path, std::string& temporary);
// Gives the file at `from` the name `to`. Without `replace` an existing `to` is never
// replaced: the call fails and LastFileErrorText() says "File exists".
bool FileRename(const std::string& from, const std::string& to, bool replace);
// Reads up to `count` bytes; gives the number delivered (0 at the end or on failure).
// `failed`, when given, tells a read that stopped on an error from one that met the end.
uint32_t FileRead(THandle handle, void* buffer, uint32_t count, bool* failed = nullptr);
// Writes all `count` bytes; false when that fails.
bool FileWrite(THandle handle, const void* buffer, uint32_t count);
// Sets the position to `offset` bytes from the start.
bool FileSeek(THandle handle, uint64_t offset);
// Moves the position forward by `count` bytes; a position past the end is allowed.
bool FileSkip(THandle handle, uint64_t count);
uint64_t FileSize(THandle handle);
// Tells the system whether reads will jump about (no read-ahead) or go in order.
void FileExpectRandomReads(THandle handle, bool random);
// Asks for `count` bytes at `offset` to be read in the background.
void FilePrefetch(THandle handle, uint64_t offset, uint32_t count);
void FileClose(THandle handle);
bool FileExists(const std::string& path);
// The path without its extension (a dot at the start of a name is no extension's).
std::string PathStem(const std::string& path);
// The size of the file at `path`; 0 when there is none.
uint64_t FileSizeAt(const std::string& path);
// Removes the regular file at `path`, if there is one; devices and the like stay.
void FileDelete(const std::string& path);
bool IsDirectory(const std::string& path);
// Makes the folders a file at `path` lies in, when missing. False when they cannot be made.
bool MakeFolderFor(const std::string& path);
// Whether `path` names a regular file (not a device, a pipe or a folder).
bool IsRegularFile(const std::string& path);
// The system's reason why the latest open, read or write of this thread failed
// ("No such file or directory", "Is a directory", "No space left on device").
std::string LastFileErrorText();
// Sets the reason LastFileErrorText() gives, for a failure found without a system call
// (an errno value: ESPIPE for a pipe asked to go back).
void SetLastFileError(int error);

// Whether two paths name one file, through any spelling or link. A path that does
// not exist yet names the same file as another only if both spell the same place.
bool SameFile(const std::string& a, const std::string& b);
