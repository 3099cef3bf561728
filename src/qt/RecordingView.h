// The recording seen before converting: a picture of it, its facts in one line and a strip that
// draws its timeline (where the cuts and glitches lie, and where "Skip first" starts), read in
// the background so that the window never waits for it. Pointing at the strip shows the picture
// there; a click there is the form's to take as the start.
#pragma once

#include <QFutureWatcher>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "engine/Info.h"
#include "engine/Options.h"
#include "qt/PicturePreview.h"
#include "tystream/Showing.h"

// What the view reads of a recording: the facts of its chunks, and the showing's description
// that a .ty+ or .tmf file holds beside them.
struct InspectedRecording {
  RecordingInfo Info;
  std::optional<ShowingFacts> Showing;
};
// `open`, when given, opens the recording in place of its path (one of a drive's).
InspectedRecording InspectRecordingFacts(const std::string& path, const RecordingOpener& open = {});

// The recording's chunks from left to right: a cut as a red line, a glitch as an orange tick,
// the start that "Skip first" gives as a marker.
class TimelineStrip : public QWidget {
 public:
  explicit TimelineStrip(QWidget* parent = nullptr);

  void Show(const RecordingInfo* info);
  // Where the conversion starts, as a fraction of the recording; none: from its start.
  void SetSkip(std::optional<double> fraction) { Place(skip_, fraction); }

  // Fractions of the recording, for the drawing and for tests.
  const std::vector<double>& Cuts() const { return cuts_; }
  const std::vector<double>& Glitches() const { return glitches_; }
  std::optional<double> Skip() const { return skip_; }
  // Where "Stop at" ends the conversion; none: at the recording's end.
  void SetStop(std::optional<double> fraction) { Place(stop_, fraction); }
  std::optional<double> Stop() const { return stop_; }
  // The keys held at the last click (Shift sets the stop).
  Qt::KeyboardModifiers ClickModifiers() const { return clickModifiers_; }
  // The x at which a fraction is drawn, and the fraction drawn at an x (0 to 1).
  int XOf(double fraction) const;
  double FractionAt(int x) const;
  // Where the pointer is over the strip while it shows a recording; none elsewhere.
  std::optional<double> Hover() const { return hover_; }

  // The pointer moves over the strip or leaves it; a click with the left button at a fraction.
  std::function<void(std::optional<double>)> OnHover;
  std::function<void(double)> OnClick;

  QSize sizeHint() const override { return {200, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void SetHover(std::optional<double> fraction);
  // Moves a marker to a fraction (clamped to the recording), or takes it away.
  void Place(std::optional<double>& marker, std::optional<double> fraction);
  // The strip's bar, inside the room above and below it the markers take.
  QRect Bar() const;
  bool shown_ = false;
  std::vector<double> cuts_, glitches_;
  std::optional<double> skip_, stop_, hover_;
  Qt::KeyboardModifiers clickModifiers_;
};

class RecordingView : public QWidget {
 public:
  explicit RecordingView(QWidget* parent = nullptr);
  ~RecordingView() override;

  // Reads `path` in the background; an empty path clears the view. `open`, when given, opens
  // the recording in place of its path (one of a drive's).
  void Inspect(const QString& path, RecordingOpener open = {});
  const QString& Path() const { return path_; }
  bool Reading() const { return watcher_.isRunning(); }
  // The facts of the recording last read through; null while reading or when none.
  const RecordingInfo* Info() const { return read_ ? &read_->Info : nullptr; }

  QLabel* Facts() const { return facts_; }
  // The facts in full, of which the label shows what fits.
  const QString& FactsLine() const { return factsText_; }
  TimelineStrip* Strip() const { return strip_; }
  // The picture: at the strip's point under the pointer, else where "Skip first" starts, else
  // a tenth of the way in (a black picture there passed over).
  PicturePreview* Picture() const { return picture_; }

  // The unit and amount of "Skip first" as the form holds them.
  void SetSkip(StartUnit unit, const QString& amount);
  // The same of "Stop at"; an empty amount: to the end.
  void SetStop(StartUnit unit, const QString& amount);

  // Called when a read ends, with the view showing its result.
  std::function<void()> OnRead;
  // A click on the strip, at a fraction of the recording (0 to 1).
  std::function<void(double fraction)> OnStripClicked;
  // The "Skip first" amount that starts at `fraction` of the recording last read, in `unit`
  // (see SkipTextAt); empty while there are no facts.
  QString SkipText(double fraction, StartUnit unit) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Finished();
  void ShowFacts(const QString& text);
  QString factsText_;
  void ShowSkip();
  // Where `amount` in `unit` lies in the recording read, as a fraction of it.
  std::optional<double> FractionOf(StartUnit unit, const QString& amount) const;
  void ShowPicture();
  QString path_;
  RecordingOpener open_;
  std::optional<InspectedRecording> read_;
  StartUnit unit_ = StartUnit::Chunks, stopUnit_ = StartUnit::None;
  QString amount_, stopAmount_;
  std::optional<double> skip_;  // where "Skip first" starts, as the strip shows it
  PicturePreview* picture_;
  QLabel* facts_;
  TimelineStrip* strip_;
  QFutureWatcher<InspectedRecording> watcher_;
};

// "“Title - Episode” (KQED, 2005-03-14) · Series 2 recording, stand-alone, MPEG audio · 0:16:02
// · 2 cuts, 1 glitch · 12.3 MB": the programme from the showing's description when there is
// one, else the name the broadcast gives.
QString FactsText(const RecordingInfo& info,
                  const std::optional<ShowingFacts>& showing = std::nullopt);

// The "Skip first" amount that starts a conversion at `fraction` of a recording, in `unit`:
// Chunks, the chunk there; Percent, the nearest whole percent (0 to 99); Time, M:SS of that
// fraction of the facts' duration (as the strip places a time), under the duration's end, and
// empty when the facts have no times. Empty for None and for facts without chunks.
QString SkipTextAt(double fraction, StartUnit unit, const RecordingInfo& info);
