// The recording seen before converting: its facts in one line and a strip that draws its
// timeline (where the cuts and glitches lie, and where "Skip first" starts), read in the
// background so that the window never waits for it.
#pragma once

#include <QFutureWatcher>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "engine/Info.h"
#include "engine/Options.h"
#include "tystream/Showing.h"

// What the view reads of a recording: the facts of its chunks, and the showing's description
// that a .ty+ or .tmf file holds beside them.
struct InspectedRecording {
  RecordingInfo Info;
  std::optional<ShowingFacts> Showing;
};
InspectedRecording InspectRecordingFacts(const std::string& path);

// The recording's chunks from left to right: a cut as a red line, a glitch as an orange tick,
// the start that "Skip first" gives as a marker.
class TimelineStrip : public QWidget {
 public:
  explicit TimelineStrip(QWidget* parent = nullptr);

  void Show(const RecordingInfo* info);
  // Where the conversion starts, as a fraction of the recording; none: from its start.
  void SetSkip(std::optional<double> fraction);

  // Fractions of the recording, for the drawing and for tests.
  const std::vector<double>& Cuts() const { return cuts_; }
  const std::vector<double>& Glitches() const { return glitches_; }
  std::optional<double> Skip() const { return skip_; }
  // The x at which a fraction is drawn.
  int XOf(double fraction) const;

  QSize sizeHint() const override { return {200, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool shown_ = false;
  std::vector<double> cuts_, glitches_;
  std::optional<double> skip_;
};

class RecordingView : public QWidget {
 public:
  explicit RecordingView(QWidget* parent = nullptr);
  ~RecordingView() override;

  // Reads `path` in the background; an empty path clears the view.
  void Inspect(const QString& path);
  const QString& Path() const { return path_; }
  bool Reading() const { return watcher_.isRunning(); }
  // The facts of the recording last read through; null while reading or when none.
  const RecordingInfo* Info() const { return read_ ? &read_->Info : nullptr; }

  QLabel* Facts() const { return facts_; }
  // The facts in full, of which the label shows what fits.
  const QString& FactsLine() const { return factsText_; }
  TimelineStrip* Strip() const { return strip_; }

  // The unit and amount of "Skip first" as the form holds them.
  void SetSkip(StartUnit unit, const QString& amount);

  // Called when a read ends, with the view showing its result.
  std::function<void()> OnRead;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Finished();
  void ShowFacts(const QString& text);
  QString factsText_;
  void ShowSkip();
  QString path_;
  std::optional<InspectedRecording> read_;
  StartUnit unit_ = StartUnit::Chunks;
  QString amount_;
  QLabel* facts_;
  TimelineStrip* strip_;
  QFutureWatcher<InspectedRecording> watcher_;
};

// "“Title - Episode” (KQED, 2005-03-14) · Series 2 recording, stand-alone, MPEG audio · 0:16:02
// · 2 cuts, 1 glitch · 12.3 MB": the programme from the showing's description when there is
// one, else the name the broadcast gives.
QString FactsText(const RecordingInfo& info,
                  const std::optional<ShowingFacts>& showing = std::nullopt);
