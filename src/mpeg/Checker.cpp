#include "mpeg/Checker.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mpeg/PsHeaders.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

// Where each piece lands in the caller's buffer.
constexpr uint32_t LengthAt = 1;
constexpr uint32_t HeaderRestAt = 3;
static_assert(HeaderRestAt + SystemHeaderSize - StartCodeSize <= CheckBufferSize);
static_assert(HeaderRestAt + PackHeaderSize - StartCodeSize <= CheckBufferSize);

// Delivers a file's bytes exactly as reads straight from the handle would (a read at or
// past the end delivers what is left, then nothing), but asks the platform for a block at a
// time. A skip only moves the offset, so the payloads it passes over are never read; the
// block after a skip is small, since all the walk wants there is the next header.
class BlockReader {
 public:
  explicit BlockReader(THandle handle) : handle_(handle) {}

  uint32_t Read(uint8_t* out, uint32_t count) {
    if (count == 1 && offset_ >= blockStart_ && offset_ < blockEnd_) {
      *out = block_[offset_++ - blockStart_];
      return 1;
    }
    uint32_t done = 0;
    while (done < count) {
      if ((offset_ < blockStart_ || offset_ >= blockEnd_) && !Fill()) break;
      const uint32_t n =
          static_cast<uint32_t>(std::min<uint64_t>(count - done, blockEnd_ - offset_));
      std::memcpy(out + done, block_ + (offset_ - blockStart_), n);
      done += n;
      offset_ += n;
    }
    return done;
  }

  void Skip(uint64_t count) { offset_ += count; }
  // A read that failed: what follows was never seen.
  bool Failed() const { return failed_; }

 private:
  static constexpr uint32_t SequentialFill = 64 * 1024;
  static constexpr uint32_t FillAfterSkip = 4 * 1024;

  bool Fill() {
    if (handleOffset_ != offset_) {
      FileSeek(handle_, offset_);
      handleOffset_ = offset_;
    }
    const uint32_t size = offset_ == blockEnd_ ? SequentialFill : FillAfterSkip;
    bool failed = false;
    const uint32_t got = FileRead(handle_, block_, size, &failed);
    failed_ = failed_ || failed;
    handleOffset_ += got;
    blockStart_ = offset_;
    blockEnd_ = offset_ + got;
    return got != 0;
  }

  THandle handle_;
  bool failed_ = false;
  uint64_t offset_ = 0;  // where the next read starts
  uint64_t handleOffset_ = 0;
  uint64_t blockStart_ = 0, blockEnd_ = 0;
  uint8_t block_[SequentialFill];
};

}  // namespace

CheckResult CheckProgramStream(const std::string& path, std::span<uint8_t, CheckBufferSize> buffer,
                               const StatusSink& status) {
  CheckResult result;
  const THandle handle = FileOpenRead(path);
  if (handle == INVALID_HANDLE_VALUE) {
    const std::string why = LastFileErrorText();
    status("Failed to open input file:");
    status(path);
    status(why);
    result.Problem = "Failed to open input file: " + path + " (" + why + ")";
    return result;
  }
  result.Opened = true;
  const auto reader = std::make_unique<BlockReader>(handle);

  // The end of the file shows only as a read that delivers nothing, and only a search looks
  // at it; a short read elsewhere leaves the buffer's old bytes in play. Every read counts
  // toward the position by the size it asks for, whatever it delivers.
  uint32_t delivered = 1;
  uint64_t position = 0;
  const auto read = [&](uint8_t* out, uint32_t count) {
    delivered = reader->Read(out, count);
    position += count;
  };
  uint8_t& byte = buffer[0];
  while (delivered != 0 && !reader->Failed()) {
    // A byte that breaks the prefix is dropped, so 00 00 00 01 misses its start code.
    read(&byte, 1);
    if (byte != 0x00) continue;
    read(&byte, 1);
    if (byte != 0x00) continue;
    read(&byte, 1);
    if (byte != 0x01) continue;
    read(&byte, 1);
    const uint8_t code = byte;
    if (code == VideoStreamId || code == AudioStreamId || code == PrivateStream1Id) {
      read(&buffer[LengthAt], 2);
      const uint32_t length = uint32_t{buffer[LengthAt]} << 8 | buffer[LengthAt + 1];
      reader->Skip(length);
      position += length;
      ++result.Packets;
    } else if (code == PackStartCode) {
      // Read at the MPEG-2 size whatever the header says, as our own output always is.
      read(&buffer[HeaderRestAt], PackHeaderSize - StartCodeSize);
    } else if (code == SystemHeaderStartCode) {
      read(&buffer[HeaderRestAt], SystemHeaderSize - StartCodeSize);
    } else if (code == ProgramEndStartCode) {
      // Headers and an end code with nothing between them are no stream to play.
      if (result.Packets == 0) {
        const char* line = "No video or audio packets before the end code.";
        status(line);
        result.Empty = true;
        if (result.Problem.empty()) result.Problem = line;
      } else {
        status("No errors found.");
        ++result.EndCodes;
      }
    } else {
      const std::string what = "I don't understand " + IntToHex(code, 2);
      const std::string where = "at byte " + IntToHex(position, 8);
      status(what);
      status(where);
      if (result.Problem.empty()) result.Problem = what + " " + where;
      result.Understood = false;
      result.Code = code;
      result.Position = position;
      break;
    }
  }
  FileClose(handle);
  if (reader->Failed()) {
    // The walk did not reach the end of the file: no "Done." for it.
    result.ReadFailed = true;
    const std::string why = LastFileErrorText();
    status("Error reading input file:");
    status(path);
    status(why);
    if (result.Problem.empty())
      result.Problem = "Error reading input file: " + path + " (" + why + ")";
    return result;
  }
  status("Done.");
  return result;
}
