#include <algorithm>
#include <cstdio>
#include <numeric>

#include "captions/Captions.h"
#include "platform/Text.h"

namespace {

void AppendTime(std::string& out, uint32_t ticks) {
  out += TimeText(ticks / 90, ClockStyle::SubRip);
}

// The text's lines that hold more than blanks, joined by '\n': a blank line would end the cue.
std::string Lines(const std::string& text) {
  std::string out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    std::string line = text.substr(from, to - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    from = to + 1;
  }
  return out;
}

}  // namespace

std::string SubRipText(const std::vector<CaptionCue>& cues, size_t* written) {
  std::vector<size_t> order(cues.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return cues[a].Start < cues[b].Start; });
  std::vector<std::pair<size_t, std::string>> kept;
  for (size_t i : order) {
    std::string text = Lines(cues[i].Text);
    if (!text.empty() && cues[i].End > cues[i].Start) kept.emplace_back(i, std::move(text));
  }
  std::string out;
  unsigned number = 0;
  for (size_t k = 0; k < kept.size(); ++k) {
    const CaptionCue& cue = cues[kept[k].first];
    uint32_t end = cue.End;
    // Captions take each other's place on screen, so a cue gives way to the next.
    if (k + 1 < kept.size()) end = std::min(end, cues[kept[k + 1].first].Start);
    if (end <= cue.Start) continue;
    out += std::to_string(++number);
    out += '\n';
    AppendTime(out, cue.Start);
    out += " --> ";
    AppendTime(out, end);
    out += '\n';
    out += kept[k].second;
    out += "\n\n";
  }
  if (written) *written = number;
  return out;
}
