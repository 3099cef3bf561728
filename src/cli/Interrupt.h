// Ctrl-C (and SIGTERM) during a conversion: the handler only raises a flag, and the tick
// loop aborts the conversion between ticks, so the output ends cleanly.
#pragma once

// Installs the handlers while it lives. A second signal is not caught, so it ends a
// run that is stuck inside one long handler.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

bool InterruptRequested();
