// A picture of a recording seen before it converts: the first key picture from a point on, read
// through the conversion's own pipeline and decoded by libavcodec at its display size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/Info.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"

struct PreviewPicture {
  std::vector<uint32_t> Rgb;  // 0xffRRGGBB, row after row
  int Width = 0, Height = 0;  // the display size scaled to the rows asked for
  uint64_t Chunk = 0;         // where the reading began
  // The picture's timestamp on the recording's own timeline (cuts after Chunk taken out);
  // none when it has none.
  std::optional<uint32_t> Pts;
  bool Uniform = false;  // one flat colour (a black picture): shows nothing
};

// The most chunks read for one picture: a key picture comes every half second or so.
inline constexpr uint32_t PreviewChunks = 24;

// The first key picture from chunk `chunk` on, `height` rows high (0: its own). `passFlat`
// passes a flat picture over for the next key picture (the flat one stands in when no other
// comes). None when none decodes within PreviewChunks chunks, the chunk lies past the end, or
// the source cannot seek.
std::optional<PreviewPicture> PictureAtChunk(ChunkSource& source, const TyLayout& layout,
                                             uint64_t chunk, int height, bool passFlat = false);
// The same at `fraction` (0 to 1) of the recording's chunks; `open`, when given, opens the
// recording in place of its path (one of a drive's).
std::optional<PreviewPicture> PictureAt(const std::string& path, double fraction, int height,
                                        const RecordingOpener& open = {}, bool passFlat = false);

// Ticks from the recording's first picture to `picture`, as the recording's facts tell: its
// timestamp from the first one on, less the jumps of the cuts before it. None when the facts
// have no times, the picture has no timestamp, or it lies outside the recording's times.
std::optional<int64_t> PreviewTime(const RecordingInfo& info, const PreviewPicture& picture);
