#include "qt/TimerPump.h"

namespace {
// While a tick waits on a message box, slices find the timer busy; a short pause
// between them keeps the box's loop from spinning.
constexpr int BusyRetryMilliseconds = 10;
}  // namespace

TimerPump::TimerPump(TTimer& timer) : timer_(timer) {
  qtimer_.setInterval(0);
  QObject::connect(&qtimer_, &QTimer::timeout, [this] { RunSlice(); });
}

void TimerPump::Follow() {
  if (timer_.Enabled() && !qtimer_.isActive())
    qtimer_.start(0);
  else if (!timer_.Enabled())
    qtimer_.stop();
}

void TimerPump::RunSlice() {
  if (timer_.Busy()) {
    qtimer_.setInterval(BusyRetryMilliseconds);
    return;
  }
  QElapsedTimer clock;
  clock.start();
  // Tick() refuses while an earlier tick is unfinished, e.g. when this slice runs in
  // the loop of a box that a tick opened.
  while (timer_.Enabled() && timer_.Tick()) {
    if (clock.elapsed() >= SliceMilliseconds) break;
  }
  // Re-armed after the slice, not before it: Qt serves due timers in the order they fell
  // due, so the window's other timers that fell due meanwhile go first instead of
  // waiting out one more slice.
  if (qtimer_.isActive()) qtimer_.start(0);
}
