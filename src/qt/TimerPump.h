// Drives a TTimer from the Qt event loop: back-to-back ticks for a short time budget,
// then back to the loop, so work runs at full speed while input is answered at once.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "platform/Controls.h"

class TimerPump {
 public:
  static constexpr int SliceMilliseconds = 30;

  explicit TimerPump(TTimer& timer);
  // Follows the timer's enabled state; call whenever it may have changed.
  void Follow();
  bool Active() const { return qtimer_.isActive(); }

 private:
  void RunSlice();

  TTimer& timer_;
  QTimer qtimer_;
};
