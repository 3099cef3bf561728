// The .tmf reader over any bytes: headers that lie about sizes, names, types and checksums never
// make a read leave the file or a chunk. With bit 0 of the first byte set, every block that
// looks like a ustar header gets its checksum made right first, so that the fuzzer reaches past
// the checksum into sizes, long names and extended headers. The same bytes are read from a pipe
// too, once and in order.
#include <cstdio>
#include <vector>

#include "SourceCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if (data[0] & 1) {
    for (size_t at = 0; at + 512 <= file.size(); at += 512) {
      uint8_t* h = file.data() + at;
      if (std::memcmp(h + 257, "ustar", 5) != 0) continue;
      std::memset(h + 148, ' ', 8);
      unsigned sum = 0;
      for (int i = 0; i < 512; ++i) sum += h[i];
      char field[8];
      std::snprintf(field, sizeof field, "%06o", sum & 0777777);
      std::memcpy(h + 148, field, 7);
    }
  }
  const int fd = sourcecheck::MemoryFile(file.data(), file.size(), 0);
  if (fd < 0) return 0;
  sourcecheck::OpenAndCheck(fd, file.size());
  ::close(fd);
  sourcecheck::PipeAndCheck(file.data(), file.size());
  return 0;
}
