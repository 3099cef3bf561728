#include "cli/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Text.h"

namespace {
constexpr int kBarWidth = 30;

std::string Clock(double seconds) {
  return TimeText(std::llround(seconds) * 1000, ClockStyle::Short);
}
}  // namespace

std::string FormatProgress(double fraction, double bytes_per_second, double seconds_left) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
  char text[64];
  std::snprintf(text, sizeof text, " %3d%%", static_cast<int>(fraction * 100));
  line += text;
  if (bytes_per_second >= 0) {
    std::snprintf(text, sizeof text, "  %.1f MB/s", bytes_per_second / 1e6);
    line += text;
  }
  if (seconds_left >= 0) line += "  " + Clock(seconds_left) + " left";
  return line;
}

ProgressMeter::ProgressMeter(Console& console, Clock clock)
    : console_(console), clock_(std::move(clock)) {}

void ProgressMeter::Update(uint64_t position, uint64_t size) {
  const auto now = clock_();
  if (!started_) {
    started_ = true;
    start_position_ = position;
    start_time_ = last_draw_ = now;
    return;
  }
  if (now - last_draw_ < kRedrawPeriod) return;
  last_draw_ = now;

  position = std::min(position, size);
  const double elapsed = std::chrono::duration<double>(now - start_time_).count();
  const double done = static_cast<double>(position - std::min(position, start_position_));
  const double speed = elapsed > 0 && done > 0 ? done / elapsed : -1;
  const double left = speed > 0 ? static_cast<double>(size - position) / speed : -1;
  const double fraction = size ? static_cast<double>(position) / static_cast<double>(size) : 0;
  console_.Transient(FormatProgress(fraction, speed, left));
}
