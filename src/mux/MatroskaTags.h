// The programme's facts as Matroska's standard tags, at the levels its tagging rules give them:
// the collection (a series) at 70, its season at 60, the item (an episode, a film) at 50. The
// library writes only one flat level, so the file's Tags element is ours, written over room
// kept for it behind the header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mux/Output.h"

// "Collection - Title", or the one of them known.
std::string SegmentTitle(const MuxTags& tags);

// The Tag elements of the facts, each whole, in the order of their levels; empty when no fact
// is known.
std::vector<uint8_t> MatroskaTagElements(const MuxTags& tags);

// A Tags element holding `children`, its size field `sizeLength` bytes long (0: as short as
// it can be).
std::vector<uint8_t> MatroskaTagsElement(std::span<const uint8_t> children, int sizeLength = 0);

// A Void element of exactly `size` bytes (2 at least).
std::vector<uint8_t> MatroskaVoid(size_t size);

// Puts `tags` (Tag elements) into the file's tags once it is complete: the Tags element that
// ends where the room kept at `roomAt` (`roomSize` bytes, a Void) begins takes them in place of
// its segment-wide Tag, keeping those of tracks, chapters and editions, and a Void fills what
// is left. Without such a Tags element the room takes them alone. Failed: a read or write
// failed (errno tells); NoRoom: they do not fit, and the file stays as it was.
enum class TagPlacement { Placed, NoRoom, Failed };
// The file is read through `in` and written through `out`.
TagPlacement PlaceMatroskaTags(int in, int out, uint64_t roomAt, uint64_t roomSize,
                               std::span<const uint8_t> tags);
