// The pieces of a recorder's drive over any bytes: the first byte picks the volume header, a zone
// map, an inode, a directory or an object; whatever the lengths inside claim, what is read stays
// inside the bytes and within its bounds.
#include <cstdint>
#include <string_view>

#include "platform/Text.h"
#include "tystream/DriveImage.h"

namespace {
void Require(bool holds) {
  if (!holds) __builtin_trap();
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t n = Utf8CharAt(text, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 5) {
    case 0:
      if (const auto header = ParseMfsVolumeHeader(bytes, n)) {
        Require(header->Partitions.size() <= 128);
        for (const MfsPartitionName& p : ParseMfsPartitionList(header->Partitions))
          Require(p.Drive <= 1 && p.Entry < 1000);
      }
      break;
    case 1:
      if (const auto map = ParseMfsZoneMap(bytes, n)) Require(map->Levels <= 32 && map->Type <= 2);
      break;
    case 2:
      if (const auto inode = ParseMfsInode(bytes, n)) {
        Require(inode->Runs.size() <= (MfsInodeSize - 0x3C) / 8);
        Require(inode->Inline.size() <= MfsInodeSize - 0x3C);
      }
      break;
    case 3: {
      const MfsDirectory dir = ParseMfsDirectory(bytes, n);
      size_t names = 0;
      for (const MfsEntry& e : dir.Entries) names += e.Name.size() + 7;
      Require(names <= n + 3 * dir.Entries.size());
      break;
    }
    case 4: {
      const MfsObject object = ParseMfsObject(bytes, n);
      size_t values = 0;
      for (const MfsSubobject& s : object.Subobjects)
        for (const MfsAttribute& a : s.Attributes) {
          values += a.Integers.size() * 4 + a.References.size() * 8;
          for (const std::string& text : a.Strings) values += text.size();
          for (const std::string& text : a.Strings) Require(IsUtf8(MfsText(text)));
        }
      Require(values <= n);
      break;
    }
  }
  Require(IsUtf8(MfsText(std::string_view(reinterpret_cast<const char*>(bytes), n))));
  return 0;
}
