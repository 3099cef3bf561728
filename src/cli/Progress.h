// The progress bar of a conversion on a terminal: share of the recording read, speed
// and time left, redrawn at most a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "cli/Console.h"

// One progress line: `fraction` of the recording read (0..1), the speed in bytes per
// second and the seconds left; a negative speed or time is not known yet.
std::string FormatProgress(double fraction, double bytes_per_second, double seconds_left);

class ProgressMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kRedrawPeriod{250};

  explicit ProgressMeter(Console& console, Clock clock = std::chrono::steady_clock::now);

  // `position` is how far into the recording of `size` bytes the conversion has read.
  // The first call sets the start from which the speed is measured.
  void Update(uint64_t position, uint64_t size);
  // Erases the bar, so that the final lines stand alone.
  void Finish() { console_.ClearTransient(); }

 private:
  Console& console_;
  Clock clock_;
  bool started_ = false;
  uint64_t start_position_ = 0;
  std::chrono::steady_clock::time_point start_time_, last_draw_;
};
