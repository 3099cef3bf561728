// Wraps a recording as the units' other files hold one: the showing's XML after the chunks
// (.ty+), or a tar archive of the showing and the recording's parts (.tmf).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tybuild {

// A TvBus document as a unit writes it, with a title, episode, channel, start time, length and a
// description that needs an escape.
std::string default_showing(double duration_seconds);

// Writes `out`: the recording's chunks (a short last one padded with zeros to a whole chunk),
// then 512 '#', the XML and 512 '#' again.
void wrap_typlus(const std::string& recording, const std::string& out, const std::string& xml);

// Writes `out` as a POSIX tar archive: showing.xml (when given), then part00.ty, part01.ty, ...,
// part i holding the chunks from part_starts[i] on (the first start is 0).
void wrap_tmf(const std::string& recording, const std::string& out,
              const std::optional<std::string>& xml, const std::vector<std::int64_t>& part_starts);

}  // namespace tybuild
