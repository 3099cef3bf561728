// A recorder's drive over any bytes, as an image file: listing it and reading every recording it
// holds never reads outside the image, loops or gives a chunk longer than a chunk. With bit 0 of
// the first byte set, every sector that holds an inode's signature and the volume header get
// their CRCs made right first, so that the fuzzer reaches past them into chains, runs and
// objects.
#include <unistd.h>

#include <string>
#include <vector>

#include "SourceCheck.h"
#include "tystream/DriveImage.h"

namespace {
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void Seal(uint8_t* p, size_t size, size_t field) {
  const uint32_t crc = MfsCrc(p, size, field);
  for (int i = 0; i < 4; ++i) p[field + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> image(data + 1, data + size);
  if (data[0] & 1) {
    if (image.size() >= MfsVolumeHeaderSize &&
        (Be32(image.data() + 4) & ~0x40000000u) == 0xABBAFEED)
      Seal(image.data(), MfsVolumeHeaderSize, 0x08);
    for (size_t at = 0; at + MfsInodeSize <= image.size(); at += MfsSectorSize)
      if (Be32(image.data() + at + 0x2C) == 0x91231EBC) Seal(image.data() + at, MfsInodeSize, 0x30);
  }
  const int fd = sourcecheck::MemoryFile(image.data(), image.size(), 0);
  if (fd < 0) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string why;
  if (const auto listing = ListDrive(path, {}, &why)) {
    for (const DriveRecording& r : listing->Recordings) {
      for (const DrivePart& p : r.Parts) sourcecheck::Require(p.Bytes <= uint64_t{1} << 40);
      const auto source = OpenDriveRecording(path, {}, r.Number, &why);
      if (!source) continue;
      std::vector<uint8_t> chunk(ChunkSize);
      for (uint64_t n = 0; n < source->Chunks() + 1 && n < 4096; ++n) {
        const uint32_t got = source->ReadPart(n, 0, chunk.data(), ChunkSize);
        sourcecheck::Require(got <= ChunkSize);
        sourcecheck::Require((n < source->Chunks()) == (got > 0));
      }
    }
  } else {
    sourcecheck::Require(!why.empty());
  }
  ::close(fd);
  return 0;
}
