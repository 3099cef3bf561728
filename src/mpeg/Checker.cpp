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

// What a file that is no program stream is instead, told by its first bytes (the containers
// people take for one, and the recordings they come from), in a sentence. Empty: none of them.
std::string OtherKind(THandle handle) {
  constexpr uint32_t kTsPacket = 188, kM2tsPacket = 192;
  uint8_t head[3 * kM2tsPacket] = {};
  uint32_t got = 0;
  bool failed = false;
  for (uint32_t n = 1; n != 0 && got < sizeof head && !failed;) {
    n = FileRead(handle, head + got, sizeof head - got, &failed);
    got += n;
  }
  FileSeek(handle, 0);
  const auto starts = [&](std::initializer_list<uint8_t> bytes) {
    return got >= bytes.size() && std::equal(bytes.begin(), bytes.end(), head);
  };
  // Sync bytes at every packet's start, two packets at least.
  const auto packets = [&](uint32_t first, uint32_t size) {
    if (got < first + size + 1) return false;
    for (uint32_t at = first; at < got; at += size)
      if (head[at] != 0x47) return false;
    return true;
  };
  const std::string others = "; the check walks program streams only.";
  if (starts({0x1A, 0x45, 0xDF, 0xA3})) return "It is a Matroska file" + others;
  if (packets(0, kTsPacket) || packets(4, kM2tsPacket))
    return "It is an MPEG transport stream" + others;
  if (starts({0xF5, 0x46, 0x7A, 0xBD}))
    return "It is a TiVo recording: convert it, then check the program stream.";
  return "";
}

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
  if (const std::string why = OtherKind(handle); !why.empty()) {
    FileClose(handle);
    status("Not a program stream:");
    status(path);
    status(why);
    result.Problem = "Not a program stream: " + path + ". " + why;
    return result;
  }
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
        status(CheckPassedLine);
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
