// The .ty+ tail over any bytes: the first byte puts the rest 0 to 3 chunks into the file (zeros
// before it), so that delimiters meet chunk boundaries past the first; the source must find the
// chunks' end on a boundary, never past the file, and read the XML after it within its limits.
#include "SourceCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint64_t at = uint64_t{data[0] & 3u} * ChunkSize;
  const int fd = sourcecheck::MemoryFile(data + 1, size - 1, at);
  if (fd < 0) return 0;
  sourcecheck::OpenAndCheck(fd, at + size - 1);
  ::close(fd);
  return 0;
}
