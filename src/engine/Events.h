// What a conversion tells whoever runs it, as it happens. The window shows each event in its
// controls as it always has; the command line prints the status lines; a batch keeps them.
#pragma once

#include <cstdint>
#include <string>

// "Conversion stopped: REASON".
inline std::string StoppedLine(const std::string& reason) {
  return "Conversion stopped: " + reason;
}

class ConversionEvents {
 public:
  virtual ~ConversionEvents() = default;
  // A conversion is asked for: nothing of an earlier one stays shown.
  virtual void Started() = 0;
  // A status line, worded as the window's log shows it.
  virtual void Status(const std::string& line) = 0;
  // The conversion stopped on the way (a read or write failed), for `reason`: the window's line
  // is "Conversion stopped: REASON".
  virtual void Stopped(const std::string& reason) = 0;
  // How much of the recording is converted, in percent.
  virtual void Progress(int64_t percent) = 0;
  // The latest audio time on the output, after every audio header.
  virtual void Clock(uint32_t pts) = 0;
  // The conversion runs from now on (true), or has ended (false). While it runs, the options
  // it has read stay as they were.
  virtual void Running(bool running) = 0;
  virtual void Paused(bool paused) = 0;
  // The audio file is named for what the recording holds (.ac3 for AC-3).
  virtual void AudioRenamed(const std::string& path) = 0;
};

// Takes every event and shows none: for conversions whose lines nobody reads.
class SilentEvents : public ConversionEvents {
 public:
  void Started() override {}
  void Status(const std::string&) override {}
  void Stopped(const std::string&) override {}
  void Progress(int64_t) override {}
  void Clock(uint32_t) override {}
  void Running(bool) override {}
  void Paused(bool) override {}
  void AudioRenamed(const std::string&) override {}
};
