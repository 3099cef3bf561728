// The checker over any file. The input is the file; it goes into an in-memory file that the
// checker opens by path. The lines must match a plain byte-at-a-time walk over the input
// held in memory, which shows that reading in blocks and skipping payloads change nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mpeg/Checker.h"
#include "platform/Text.h"

namespace {

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// The reference: reads straight from the bytes, a read at the end delivering nothing.
std::vector<std::string> ReferenceWalk(const uint8_t* data, uint64_t size, uint8_t* buffer) {
  std::vector<std::string> lines;
  uint64_t offset = 0, position = 0;
  uint32_t delivered = 1;
  uint64_t packets = 0;
  const auto read = [&](uint8_t* out, uint32_t count) {
    delivered = 0;
    while (delivered < count && offset < size) out[delivered++] = data[offset++];
    position += count;
  };
  while (delivered != 0) {
    read(buffer, 1);
    if (buffer[0] != 0x00) continue;
    read(buffer, 1);
    if (buffer[0] != 0x00) continue;
    read(buffer, 1);
    if (buffer[0] != 0x01) continue;
    read(buffer, 1);
    const uint8_t code = buffer[0];
    if (code == 0xE0 || code == 0xC0 || code == 0xBD) {
      read(buffer + 1, 2);
      const uint32_t length = buffer[1] << 8 | buffer[2];
      offset += length;
      position += length;
      ++packets;
    } else if (code == 0xBA) {
      read(buffer + 3, 10);
    } else if (code == 0xBB) {
      read(buffer + 3, 14);
    } else if (code == 0xB9) {
      lines.push_back(packets == 0 ? "No video or audio packets before the end code."
                                   : "No errors found.");
    } else {
      lines.push_back("I don't understand " + IntToHex(code, 2));
      lines.push_back("at byte " + IntToHex(position, 8));
      break;
    }
  }
  lines.push_back("Done.");
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("quenby-checker-fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Require(fd >= 0);
  Require(ftruncate(fd, 0) == 0);
  if (size > 0) Require(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

  // The buffer holds what an earlier user of the work chunk left there.
  uint8_t buffer[CheckBufferSize], reference[CheckBufferSize];
  for (uint32_t i = 0; i < CheckBufferSize; ++i) buffer[i] = reference[i] = 0xA5 ^ i;

  std::vector<std::string> lines;
  const CheckResult result =
      CheckProgramStream(path, buffer, [&](const std::string& line) { lines.push_back(line); });
  Require(result.Opened);
  Require(lines == ReferenceWalk(data, size, reference));
  Require(std::memcmp(buffer, reference, CheckBufferSize) == 0);
  // A start code is reported only once its prefix was read, at most one read past the end.
  if (!result.Understood) Require(result.Position >= 4 && result.Position <= size + 1);
  return 0;
}
