/*
 * Builds Matroska tags as bytes in memory and writes them into room kept free in a finished file's
 * header. Elements are built from the inside out, since each size field needs the length of its
 * finished body. PlaceMatroskaTags reads the header up to the room, takes over the targeted tags
 * of a Tags element that touches it, and overwrites that stretch. The new element and a Void fill
 * it exactly, so nothing behind it moves.
 */
#include "mux/MatroskaTags.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

constexpr uint32_t SegmentId = 0x18538067;
constexpr uint32_t TagsId = 0x1254C367;
constexpr uint32_t TagId = 0x7373;
constexpr uint32_t TargetsId = 0x63C0;
constexpr uint32_t TargetTypeValueId = 0x68CA;
constexpr uint32_t TargetTypeId = 0x63CA;
constexpr uint32_t SimpleTagId = 0x67C8;
constexpr uint32_t TagNameId = 0x45A3;
constexpr uint32_t TagStringId = 0x4487;
constexpr uint32_t VoidId = 0xEC;
constexpr uint32_t ClusterId = 0x1F43B675;
// What a Tag's targets may name besides the whole segment.
constexpr uint32_t TargetUidIds[] = {0x63C5, 0x63C9, 0x63C4, 0x63C6};

using Bytes = std::vector<uint8_t>;

void PutId(Bytes& out, uint32_t id) {
  // The id constants include their length marker bits, so the value alone gives the byte count:
  // 0xEC takes one byte, 0x7373 two.
  int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  while (n-- > 0) out.push_back(static_cast<uint8_t>(id >> (8 * n)));
}

// The shortest length of a size field for `size`; all ones of a length mean "unknown".
int SizeLength(uint64_t size) {
  // One byte holds sizes up to 126; 127 would be all ones, so it takes two bytes.
  int n = 1;
  while (n < 8 && size >= (uint64_t{1} << (7 * n)) - 1) ++n;
  return n;
}

void PutSize(Bytes& out, uint64_t size, int length) {
  for (int i = length - 1; i >= 0; --i) {
    uint8_t b = static_cast<uint8_t>(size >> (8 * i));
    // The position of the first set bit tells the reader the field's length: size 5 in two bytes
    // is 0x40 0x05. The size must fit in 7 bits for each byte of `length`.
    if (i == length - 1) b |= static_cast<uint8_t>(0x80 >> (length - 1));
    out.push_back(b);
  }
}

// A `sizeLength` of 0 picks the shortest size field; a longer one stretches the element without
// changing its body.
void PutElement(Bytes& out, uint32_t id, std::span<const uint8_t> body, int sizeLength = 0) {
  PutId(out, id);
  PutSize(out, body.size(), sizeLength ? sizeLength : SizeLength(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

void PutString(Bytes& out, uint32_t id, const std::string& text) {
  PutElement(out, id, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void PutUint(Bytes& out, uint32_t id, uint64_t value) {
  Bytes body;
  // Big-endian without leading zero bytes, but at least one byte: 0 is written as 00, 300 as 01
  // 2C.
  int n = 1;
  while (n < 8 && value >> (8 * n)) ++n;
  while (n-- > 0) body.push_back(static_cast<uint8_t>(value >> (8 * n)));
  PutElement(out, id, body);
}

struct Simple {
  const char* Name;
  std::string Value;
};

// Facts with an empty value are skipped, and a tag left without any is not written at all, not
// even its targets.
void PutTag(Bytes& out, uint64_t level, const char* type, const std::vector<Simple>& simples) {
  Bytes targets, tag;
  PutUint(targets, TargetTypeValueId, level);
  PutString(targets, TargetTypeId, type);
  PutElement(tag, TargetsId, targets);
  size_t known = 0;
  for (const Simple& s : simples) {
    if (s.Value.empty()) continue;
    Bytes simple;
    PutString(simple, TagNameId, s.Name);
    PutString(simple, TagStringId, s.Value);
    PutElement(tag, SimpleTagId, simple);
    ++known;
  }
  if (known > 0) PutElement(out, TagId, tag);
}

// An element's header read at `at` of `bytes`: its id, where its body lies, and its size.
struct Element {
  uint32_t Id = 0;
  size_t Body = 0, Size = 0;
  size_t End() const { return Body + Size; }
};

// Only the header must lie within `bytes`; the body may reach past them, as a segment's does when
// just the file's start was read. Callers that go into a body check End() themselves.
std::optional<Element> ReadElement(std::span<const uint8_t> bytes, size_t at) {
  // A zero byte has no marker bit, and the loop below would not end on it.
  if (at >= bytes.size() || bytes[at] == 0) return std::nullopt;
  int idLength = 1;
  while (!(bytes[at] & (0x80 >> (idLength - 1)))) ++idLength;
  if (idLength > 4 || at + idLength >= bytes.size()) return std::nullopt;
  Element e;
  for (int i = 0; i < idLength; ++i) e.Id = e.Id << 8 | bytes[at + i];
  size_t p = at + idLength;
  const uint8_t first = bytes[p];
  if (first == 0) return std::nullopt;
  int sizeLength = 1;
  while (!(first & (0x80 >> (sizeLength - 1)))) ++sizeLength;
  if (p + sizeLength > bytes.size()) return std::nullopt;
  // The marker bit is masked off: 0x40 0x05 starts as 0 and becomes 5 with the second byte.
  uint64_t size = first & (0xFF >> sizeLength);
  bool unknown = size == (0xFFu >> sizeLength);
  for (int i = 1; i < sizeLength; ++i) {
    size = size << 8 | bytes[p + i];
    unknown = unknown && bytes[p + i] == 0xFF;
  }
  // A size of all ones means "unknown", so there is no end from which to go on reading.
  if (unknown) return std::nullopt;
  e.Body = p + sizeLength;
  e.Size = static_cast<size_t>(size);
  return e;
}

// The Tag children of a Tags element that name a track, a chapter or an edition.
Bytes TargetedTags(std::span<const uint8_t> bytes, const Element& tags) {
  Bytes kept;
  for (size_t at = tags.Body; at < tags.End();) {
    const auto tag = ReadElement(bytes, at);
    if (!tag || tag->End() > tags.End()) break;
    bool targeted = false;
    for (size_t in = tag->Body; tag->Id == TagId && in < tag->End();) {
      const auto child = ReadElement(bytes, in);
      if (!child || child->End() > tag->End()) break;
      for (size_t t = child->Body; child->Id == TargetsId && t < child->End();) {
        const auto target = ReadElement(bytes, t);
        if (!target) break;
        for (uint32_t id : TargetUidIds) targeted = targeted || target->Id == id;
        t = target->End();
      }
      in = child->End();
    }
    if (targeted) kept.insert(kept.end(), bytes.begin() + at, bytes.begin() + tag->End());
    at = tag->End();
  }
  return kept;
}

// Reads exactly `n` bytes, going on after short reads and interruptions. The end of the file sets
// no errno, so EIO is set to give the caller a reason.
bool ReadAll(int fd, uint8_t* to, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, to, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    to += r, n -= static_cast<size_t>(r), at += static_cast<uint64_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* from, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, from, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    from += w, n -= static_cast<size_t>(w), at += static_cast<uint64_t>(w);
  }
  return true;
}

}  // namespace

std::string SegmentTitle(const MuxTags& tags) {
  // With one of the two empty, joining them gives the other without a stray separator.
  if (tags.Collection.empty() || tags.Title.empty()) return tags.Collection + tags.Title;
  return tags.Collection + " - " + tags.Title;
}

// Returns the Tag elements without their Tags parent, so that PlaceMatroskaTags can add kept ones
// before wrapping them. The levels go from the widest to the narrowest: 70, 60, then 50 for the
// item itself. Genres, actors and directors get one entry per name.
std::vector<uint8_t> MatroskaTagElements(const MuxTags& tags) {
  Bytes out;
  // A film stands alone: it is the item, and nothing collects it.
  if (!tags.Movie) {
    PutTag(out, 70, "COLLECTION", {{"TITLE", tags.Collection}});
    PutTag(out, 60, "SEASON", {{"PART_NUMBER", tags.Season}});
  }
  std::vector<Simple> item = {
      {"TITLE", tags.Title},
      {"PART_NUMBER", tags.PartNumber},
      {"DATE_RELEASED", tags.Released},
      {"DATE_RECORDED", tags.Recorded},
      {"SYNOPSIS", tags.Description},
      {"DESCRIPTION", tags.Description},
  };
  for (const std::string& genre : tags.Genres) item.push_back({"GENRE", genre});
  item.push_back({"LAW_RATING", tags.Rating});
  for (const std::string& actor : tags.Actors) item.push_back({"ACTOR", actor});
  for (const std::string& director : tags.Directors) item.push_back({"DIRECTOR", director});
  // The tag list's word for who brought the programme: a TV channel.
  item.push_back({"DISTRIBUTED_BY", tags.Channel});
  PutTag(out, 50, tags.Movie ? "MOVIE" : "EPISODE", item);
  return out;
}

std::vector<uint8_t> MatroskaTagsElement(std::span<const uint8_t> children, int sizeLength) {
  Bytes out;
  PutElement(out, TagsId, children, sizeLength);
  return out;
}

// `size` counts the whole element, id and size field included, so 2 is the smallest possible.
std::vector<uint8_t> MatroskaVoid(size_t size) {
  Bytes out;
  if (size < 2) return out;
  // A longer size field shortens the body, so the two are settled together: 128 bytes are 1 + 1 +
  // 126, but 129 are 1 + 2 + 126, because 127 does not fit a one-byte field.
  int length = 1;
  while (length < 8 && SizeLength(size - 1 - length) > length) ++length;
  PutId(out, VoidId);
  PutSize(out, size - 1 - length, length);
  out.resize(size, 0);
  return out;
}

TagPlacement PlaceMatroskaTags(int in, int out, uint64_t roomAt, uint64_t roomSize,
                               std::span<const uint8_t> tags) {
  // The header up to the room: the EBML header, the segment's start and its first elements.
  Bytes head(static_cast<size_t>(roomAt));
  if (!ReadAll(in, head.data(), head.size(), 0)) return TagPlacement::Failed;
  uint64_t at = roomAt, size = roomSize;
  Bytes children(tags.begin(), tags.end());
  const auto ebml = ReadElement(head, 0);
  const auto segment = ebml ? ReadElement(head, ebml->End()) : std::nullopt;
  if (segment && segment->Id == SegmentId) {
    for (size_t p = segment->Body; p < roomAt;) {
      const auto e = ReadElement(head, p);
      // Past a cluster, an unreadable header or an element that overruns the room there is nothing
      // to merge, and the tags go into the room alone.
      if (!e || e->Id == ClusterId || e->End() > roomAt) break;
      // Only a Tags element that ends where the room begins can be joined with it. With one at
      // 4000 and 1024 bytes of room at 4300, writing starts at 4000 with 1324 bytes to fill.
      if (e->Id == TagsId && e->End() == roomAt) {
        const Bytes kept = TargetedTags(head, *e);
        children.insert(children.end(), kept.begin(), kept.end());
        at = p;
        size += roomAt - p;
      }
      p = e->End();
    }
  }
  Bytes element = MatroskaTagsElement(children);
  // This is decided before the first write, so the file is unchanged when the tags do not fit.
  if (element.size() > size) return TagPlacement::NoRoom;
  // A single byte left is too little for a Void: the size field takes it.
  if (size - element.size() == 1) {
    // A size field one byte longer than needed is still valid and makes the element fill the space
    // exactly; the Void below is then empty.
    const int length = SizeLength(children.size()) + 1;
    if (length > 8) return TagPlacement::NoRoom;
    element = MatroskaTagsElement(children, length);
  }
  const Bytes rest = MatroskaVoid(static_cast<size_t>(size - element.size()));
  element.insert(element.end(), rest.begin(), rest.end());
  return WriteAll(out, element.data(), element.size(), at) ? TagPlacement::Placed
                                                           : TagPlacement::Failed;
}
