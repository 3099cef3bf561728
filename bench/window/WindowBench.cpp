// Converts one recording in the real window as a user would (type the paths, click
// Convert) and measures the time until the last status line is "Done." and how promptly
// the window answers meanwhile. Input comes from a second thread, as a window system
// delivers it: a key press every 10 ms, each timed until the window handles it; with
// --pause-at, a click on Pause once the progress bar reaches PERCENT, and on Resume once
// no tick has run for a second. A timer on the window's thread shows how late timers run.
// With --queue, the recordings are given together as a drop gives them and convert in turn
// into FOLDER; the time runs until the queue is through, and the handover is the time from one
// recording's "Done." to the next one's "Converting file".
// usage: window_bench RECORDING OUTPUT [--pause-at PERCENT]
//        window_bench --queue FOLDER RECORDING...
// Prints one line of name=value pairs on stdout; the seconds leave out the pause.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qt/FormWindow.h"
#include "qt/QtApplication.h"

namespace {
using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
constexpr auto ProbePeriod = std::chrono::milliseconds(10);
constexpr auto QuietHold = std::chrono::milliseconds(1000);  // no ticks this long: stopped
constexpr quint32 ProbeMark = 0x51B;                         // tells our key presses apart

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Delays {
  std::vector<double> Ms;
  void Print(const char* name) {
    std::sort(Ms.begin(), Ms.end());
    auto rank = [&](double q) {
      return Ms.empty() ? 0.0 : Ms[std::min(Ms.size() - 1, size_t(q * double(Ms.size())))];
    };
    std::printf(" %s_probes=%zu %s_median_ms=%.2f %s_p99_ms=%.2f %s_max_ms=%.2f", name, Ms.size(),
                name, rank(0.5), name, rank(0.99), name, Ms.empty() ? 0.0 : Ms.back());
  }
};

// Stands for the user's hand and the window system: every ProbePeriod it posts a key
// press to the window, and a click when one is asked for. Each waits in the window's
// queue until the event loop gets its turn, as real input does.
class Input {
 public:
  explicit Input(QWidget& target) : target_(target), keyboard_(QInputDevice::primaryKeyboard()) {}
  ~Input() { Stop(); }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Whether the probes posted from now on count.
  std::atomic<bool> Measuring{false};
  // Posts `click` with the next probe; it gets the time it was posted.
  void Click(std::function<void(Time)> click) {
    std::lock_guard lock(mutex_);
    click_ = std::move(click);
  }
  // Called when a probe key press reaches the window.
  void Handled(quint32 probe) {
    const Time now = Clock::now();
    std::lock_guard lock(mutex_);
    if (probe < posted_.size() && counts_[probe]) Key.Ms.push_back(Ms(now - posted_[probe]));
  }
  Delays Key;

 private:
  void Run() {
    Time next = Clock::now();
    while (!stop_) {
      next += ProbePeriod;
      std::this_thread::sleep_until(next);
      std::function<void(Time)> click;
      quint32 probe;
      {
        std::lock_guard lock(mutex_);
        probe = quint32(posted_.size());
        posted_.push_back(Clock::now());
        counts_.push_back(Measuring);
        click = std::exchange(click_, nullptr);
      }
      QCoreApplication::postEvent(
          &target_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, probe, ProbeMark,
                                  0, {}, false, 1, keyboard_));
      if (click) {
        const Time at = Clock::now();
        QMetaObject::invokeMethod(
            &target_, [click, at] { click(at); }, Qt::QueuedConnection);
      }
    }
  }

  QWidget& target_;
  const QInputDevice* keyboard_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Time> posted_;
  std::vector<bool> counts_;
  std::function<void(Time)> click_;
};

class ProbeFilter : public QObject {
 public:
  explicit ProbeFilter(Input& input) : input_(input) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->nativeVirtualKey() == ProbeMark) {
        input_.Handled(key->nativeScanCode());
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  Input& input_;
};

void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "window_bench: %s\n", why.c_str());
  std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  const QStringList args = QApplication::arguments();
  const bool queue = args.size() >= 4 && args[1] == "--queue";
  if (!queue && args.size() != 3 && !(args.size() == 5 && args[3] == "--pause-at"))
    Fail(
        "usage: window_bench RECORDING OUTPUT [--pause-at PERCENT]\n"
        "       window_bench --queue FOLDER RECORDING...");
  const int pauseAt = args.size() == 5 && !queue ? args[4].toInt() : 0;

  PrepareQtApplication();
  // The window's start options, whatever the user's remembered ones, which stay untouched.
  QStandardPaths::setTestModeEnabled(true);
  const QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QtApplication application;
  application.AutoAnswer = [](const QtApplication::Box& box) {
    std::fprintf(stderr, "box \"%s\": %s\n", box.Caption.c_str(), box.Text.c_str());
    return IDOK;
  };
  TForm1 form;
  FormWindow window(form);
  application.SetOwner(&window);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) Fail("the window was not shown");
  window.activateWindow();

  auto* list = window.Widget<QListWidget>(form.StatusBox);
  auto* pause = window.Widget<QPushButton>(form.PauseBtn);
  if (queue) {
    window.OutputFolder()->setText(args[2]);
    window.AddRecordings(args.mid(3));
    if (window.Queue().size() != size_t(args.size() - 3)) Fail("the recordings did not all queue");
  } else {
    Type(window.Widget<QLineEdit>(form.StreamFileEdit), args[1]);
    Type(window.Widget<QLineEdit>(form.VideoFileEdit), args[2]);
  }

  Input input(window);
  ProbeFilter filter(input);
  window.installEventFilter(&filter);

  // Ticks are counted and timed: a pause must stop them and a resume restart them, and
  // their total tells the engine's share of the time from the event loop's.
  long ticks = 0;
  Time lastTick{}, resumePosted{}, resumeTick{};
  Clock::duration inTicks{}, longestTick{};
  auto engineTick = form.Timer1.OnTimer;
  form.Timer1.OnTimer = [&](TObject* sender) {
    const Time start = Clock::now();
    engineTick(sender);
    ++ticks;
    lastTick = Clock::now();
    inTicks += lastTick - start;
    longestTick = std::max(longestTick, lastTick - start);
    if (resumeTick < resumePosted) resumeTick = lastTick;
  };

  // Timers on the window's thread: each one due ProbePeriod after the last fired.
  Delays timer;
  Time timerDue{};
  QTimer timerProbe;
  timerProbe.setSingleShot(true);
  timerProbe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timerProbe, &QTimer::timeout, [&] {
    const Time now = Clock::now();
    if (input.Measuring) timer.Ms.push_back(Ms(now - timerDue));
    timerDue = now + ProbePeriod;
    timerProbe.start(ProbePeriod);
  });

  // Pause: from the click until the caption says "Resume" and until the last tick;
  // then Resume, until the next tick.
  double pauseCaptionMs = -1, pauseStopMs = -1;
  long ticksAfterPause = 0;
  Time pausedAt{}, resumedAt{};
  bool pauseAsked = false;
  QTimer quietCheck;
  quietCheck.setInterval(50);

  auto clickResume = [&](Time posted) {
    resumePosted = posted;
    QTest::mouseClick(pause, Qt::LeftButton);
    if (pause->text().remove('&') != "Pause") Fail("Resume did not bring back the Pause caption");
    resumedAt = Clock::now();
    input.Measuring = true;
  };
  auto clickPause = [&](Time posted) {
    if (!form.Timer1.Enabled()) return;  // finished before the click arrived
    input.Measuring = false;
    const Time handled = Clock::now();
    QTest::mouseClick(pause, Qt::LeftButton);
    if (pause->text().remove('&') != "Resume") Fail("the Pause caption did not turn to Resume");
    pausedAt = Clock::now();
    pauseCaptionMs = Ms(pausedAt - posted);
    const long ticksAtPause = ticks;
    quietCheck.callOnTimeout([&, posted, handled, ticksAtPause] {
      if (Clock::now() - std::max(lastTick, pausedAt) < QuietHold) return;
      quietCheck.stop();
      ticksAfterPause = ticks - ticksAtPause;
      pauseStopMs = Ms(std::max(lastTick, handled) - posted);
      input.Click(clickResume);
    });
    quietCheck.start();
  };

  // Watching the window as a user does: the progress bar for the pause, the last
  // status line for the end.
  if (pauseAt > 0)
    QObject::connect(window.Widget<QProgressBar>(form.ProgressBar1), &QProgressBar::valueChanged,
                     [&](int value) {
                       if (pauseAsked || value < pauseAt || !form.Timer1.Enabled()) return;
                       pauseAsked = true;
                       input.Click(clickPause);
                     });
  Time clicked{}, done{}, itemDone{};
  Delays handover;
  auto finish = [&] {
    done = Clock::now();
    input.Measuring = false;
    QTimer::singleShot(0, &qt, &QApplication::quit);
  };
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, [&] {
    const QString line = list->item(list->count() - 1)->text();
    if (queue && line == "Converting file" && itemDone != Time{})
      handover.Ms.push_back(Ms(Clock::now() - itemDone));
    if (line != "Done.") return;
    itemDone = Clock::now();
    if (!queue) finish();
  });
  // The queue is through when the window says so; looked at as often as the probes come.
  QTimer queueCheck;
  queueCheck.setInterval(ProbePeriod);
  queueCheck.callOnTimeout([&] {
    if (window.QueueRunning()) return;
    queueCheck.stop();
    finish();
  });

  input.Start();
  timerDue = Clock::now() + ProbePeriod;
  timerProbe.start(ProbePeriod);
  input.Measuring = true;
  clicked = Clock::now();
  QTest::mouseClick(window.Widget<QPushButton>(form.ConvertBtn), Qt::LeftButton);
  if (queue) queueCheck.start();
  if (done == Time{}) {
    if (!form.Timer1.Enabled() && !window.QueueRunning()) {
      for (const auto& line : form.StatusBox.Items()) std::fprintf(stderr, "%s\n", line.c_str());
      Fail("the conversion did not start");
    }
    QApplication::exec();
  }
  input.Stop();
  if (done == Time{}) Fail("the conversion stopped without \"Done.\"");
  for (const QueueItem& item : window.Queue())
    if (item.Is != QueueItem::State::Done)
      Fail(QString("%1: %2").arg(item.Recording, StateText(item)).toStdString());

  const double paused = resumedAt > pausedAt ? Ms(resumedAt - pausedAt) : 0;
  std::printf("seconds=%.3f paused_seconds=%.3f ticks=%ld tick_seconds=%.3f tick_max_ms=%.2f",
              (Ms(done - clicked) - paused) / 1000, paused / 1000, ticks, Ms(inTicks) / 1000,
              Ms(longestTick));
  input.Key.Print("key");
  timer.Print("timer");
  if (queue) handover.Print("handover");
  if (resumedAt != Time{})
    std::printf(" pause_caption_ms=%.2f pause_stop_ms=%.2f ticks_after_pause=%ld resume_ms=%.2f",
                pauseCaptionMs, pauseStopMs, ticksAfterPause,
                resumeTick > resumePosted ? Ms(resumeTick - resumePosted) : -1.0);
  std::printf("\n");
  return 0;
}
