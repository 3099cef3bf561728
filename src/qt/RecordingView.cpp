/*
 * Reads a recording's facts on a worker thread and shows them as one line of text, a timeline
 * strip and a picture. Inspect clears the old state and starts the read, and Finished, back on the
 * window's thread, fills the label, its tip and the strip. Positions pass between the parts as
 * fractions of the recording: FractionOf turns a typed amount into one for the markers, and
 * SkipTextAt turns a point on the strip back into an amount. The strip knows nothing of the view
 * and reports through its callbacks, which lead to ShowPicture or on to the form.
 */
#include "qt/RecordingView.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "engine/Programme.h"
#include "platform/Text.h"
#include "qt/RecordingQueue.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"

namespace {
constexpr double TicksPerSecond = 90000;
const QColor CutColour(200, 30, 30);
const QColor GlitchColour(230, 140, 0);

// Rounds to the nearest whole second before formatting: 135000 ticks are 1.5 seconds and show as
// 2. TimeText takes milliseconds, hence the factor.
QString Duration(uint64_t ticks) {
  const auto seconds = static_cast<int64_t>(std::llround(ticks / TicksPerSecond));
  return QString::fromStdString(TimeText(seconds * 1000, ClockStyle::Hours));
}

QString Counted(size_t n, const char* one, const char* many) {
  return QString("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// "M:SS" or a number of seconds; none when it is neither.
std::optional<double> Seconds(const QString& text) {
  // Each part shifts what came before it by 60: "1:05" gives 1, then 1 * 60 + 5 = 65. Parts are
  // not held below 60, so "1:90" is 150. An empty text splits into one empty part, which is no
  // number and gives none; hours ("1:02:03") are refused.
  const QStringList parts = text.trimmed().split(':');
  if (parts.size() > 2) return std::nullopt;
  double seconds = 0;
  for (const QString& part : parts) {
    bool ok = false;
    const uint value = part.toUInt(&ok);
    if (!ok) return std::nullopt;
    seconds = seconds * 60 + value;
  }
  return seconds;
}
// "“Title - Episode” (CHANNEL, DATE)"; the title the broadcast gives when the showing has none.
QString ProgrammeText(const RecordingInfo& info, const std::optional<ShowingFacts>& showing) {
  ProgrammeFacts facts = ProgrammeFrom(showing, nullptr);
  if (!facts.Title && info.Programme) facts.Title = PrintableText(*info.Programme);
  // With nothing known the text is empty, and FactsText then leaves the programme out of its line
  // altogether.
  if (!facts.Known()) return {};
  QString name = QString::fromStdString(facts.Title.value_or(""));
  if (facts.Episode) name += (name.isEmpty() ? "" : " - ") + QString::fromStdString(*facts.Episode);
  QStringList more;
  for (const auto& fact : {facts.Channel, facts.Date})
    if (fact) more << QString::fromStdString(*fact);
  // The quotes go only around a name that is there: a showing with just a channel and a date gives
  // the bracketed part alone, without a leading space.
  QString text = name.isEmpty() ? QString() : "\u201c" + name + "\u201d";
  if (!more.isEmpty()) text += (text.isEmpty() ? "" : " ") + ("(" + more.join(", ") + ")");
  return text;
}
}  // namespace

// Runs on the worker thread that Inspect starts, so it must not touch a widget; all it finds goes
// back in the returned value.
InspectedRecording InspectRecordingFacts(const std::string& path, const RecordingOpener& open) {
  InspectedRecording read;
  read.Info = InspectRecording(path, open);
  // A recording opened through `open` brings its showing along in the facts. One read by its path
  // is opened a second time for it, and only when the first read met no problem; if that second
  // opening fails, the showing just stays empty.
  if (open)
    read.Showing = read.Info.Showing;
  else if (read.Info.Problem.empty())
    if (const auto source = OpenChunkSource(path)) read.Showing = source->Facts().Showing;
  return read;
}

QString FactsText(const RecordingInfo& info, const std::optional<ShowingFacts>& showing) {
  // A problem stands in place of every other fact, since the rest could not be relied on.
  if (!info.Problem.empty()) return QString::fromStdString(PrintableText(info.Problem));
  QStringList facts;
  // The programme first: it tells a recording from the others, and a long line is cut at its end.
  if (const QString programme = ProgrammeText(info, showing); !programme.isEmpty())
    facts << programme;
  facts << (info.Layout ? QString::fromStdString(LayoutText(*info.Layout))
                        : QString("Layout not known"));
  if (info.Timed) facts << Duration(info.DurationTicks);
  QStringList found;
  if (!info.Cuts.empty()) found << Counted(info.Cuts.size(), "cut", "cuts");
  if (!info.Glitches.empty()) found << Counted(info.Glitches.size(), "glitch", "glitches");
  facts << (found.isEmpty() ? QString("no cuts or glitches") : found.join(", "));
  if (info.Bytes != UnknownRecordingSize) facts << SizeText(static_cast<qint64>(info.Bytes));
  return facts.join(" \u00b7 ");
}

TimelineStrip::TimelineStrip(QWidget* parent) : QWidget(parent) {
  setObjectName("TimelineStrip");
  setMinimumHeight(sizeHint().height());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Without tracking, Qt sends move events only while a button is held, and pointing at the strip
  // would show nothing.
  setMouseTracking(true);
}

// Copies what it needs out of `info` and keeps no pointer to it; null empties the strip. The skip
// and stop markers are left alone, as the view sets them separately.
void TimelineStrip::Show(const RecordingInfo* info) {
  cuts_.clear();
  glitches_.clear();
  // At least one chunk is required here because the positions below are divided by their number: a
  // cut in chunk 50 of 200 lies at 0.25.
  shown_ = info && info->Problem.empty() && info->Chunks > 0;
  // If the pointer was over the strip this calls OnHover at once, so a caller must have its own
  // state in order before it calls Show.
  SetHover(std::nullopt);
  setCursor(shown_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QStringList tip;
  if (shown_) {
    tip << "Point here for the picture at that point; click to start the conversion there "
           "(Skip first), Shift+click to end it there (Stop at)";
    const double chunks = static_cast<double>(info->Chunks);
    for (const RecordingInfo::Cut& cut : info->Cuts) {
      cuts_.push_back(cut.Chunk / chunks);
      tip << QString("Cut in chunk #%1: the timestamps jump by %2 seconds")
                 .arg(cut.Chunk)
                 .arg(cut.Jump / TicksPerSecond, 0, 'f', 2);
    }
    for (const RecordingInfo::Glitch& glitch : info->Glitches) {
      glitches_.push_back(glitch.Chunk / chunks);
      tip << QString("Glitch in chunk #%1").arg(glitch.Chunk);
    }
  }
  setToolTip(tip.join('\n'));
  update();
}

// Clamps before comparing, so that 1.3 followed by 2.0 both mean 1.0 and the second causes no
// repaint.
void TimelineStrip::Place(std::optional<double>& marker, std::optional<double> fraction) {
  if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
  if (fraction == marker) return;
  marker = fraction;
  update();
}

QRect TimelineStrip::Bar() const { return rect().adjusted(1, 3, -2, -4); }

// On a strip 200 wide the bar starts at 1 and is 197 wide, so 0 is drawn at x 1, 0.5 at 100 and 1
// at 198, where the bar's outline has its right edge. FractionAt reverses this, and both must keep
// using the same bar.
int TimelineStrip::XOf(double fraction) const {
  const QRect bar = Bar();
  return bar.left() + static_cast<int>(std::lround(fraction * bar.width()));
}

double TimelineStrip::FractionAt(int x) const {
  const QRect bar = Bar();
  // A strip squeezed to nothing has no width to divide by.
  if (bar.width() <= 0) return 0;
  return std::clamp(static_cast<double>(x - bar.left()) / bar.width(), 0.0, 1.0);
}

// Tells OnHover only of a change. The new value is stored first because the view's handler ignores
// the argument and reads Hover() instead.
void TimelineStrip::SetHover(std::optional<double> fraction) {
  if (fraction == hover_) return;
  hover_ = fraction;
  update();
  if (OnHover) OnHover(fraction);
}

void TimelineStrip::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  if (shown_) SetHover(FractionAt(static_cast<int>(event->position().x())));
}

void TimelineStrip::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  SetHover(std::nullopt);
}

void TimelineStrip::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (!shown_ || event->button() != Qt::LeftButton) return;
  const double fraction = FractionAt(static_cast<int>(event->position().x()));
  // Sets the hover as well, so that the picture is the one clicked on even when no move came
  // before the click.
  SetHover(fraction);
  // Kept before OnClick runs, so that its handler can ask ClickModifiers() whether Shift was held.
  clickModifiers_ = event->modifiers();
  if (OnClick) OnClick(fraction);
}

// Later strokes cover earlier ones: the shading first, then glitches, cuts, the pointer's line and
// the two markers on top. A glitch takes only the lower half of the bar and a cut the strip's full
// height, which tells them apart without colour.
void TimelineStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect bar = Bar();
  painter.setPen(palette().color(QPalette::Mid));
  painter.setBrush(shown_ ? palette().color(QPalette::Base) : palette().color(QPalette::Window));
  painter.drawRect(bar);
  if (!shown_) return;
  // What "Skip first" and "Stop at" leave out, shaded, up to the start's marker and from the
  // stop's on.
  QColor left = palette().color(QPalette::Highlight);
  left.setAlpha(60);
  if (skip_ && *skip_ > 0)
    painter.fillRect(
        QRect(bar.left() + 1, bar.top() + 1, XOf(*skip_) - bar.left(), bar.height() - 1), left);
  if (stop_ && *stop_ < 1)
    painter.fillRect(QRect(XOf(*stop_), bar.top() + 1, bar.right() - XOf(*stop_), bar.height() - 1),
                     left);
  for (double glitch : glitches_) {
    painter.setPen(QPen(GlitchColour, 2));
    painter.drawLine(XOf(glitch), bar.center().y(), XOf(glitch), bar.bottom());
  }
  for (double cut : cuts_) {
    painter.setPen(QPen(CutColour, 2));
    painter.drawLine(XOf(cut), 0, XOf(cut), height());
  }
  if (hover_) {
    // Where the picture shown lies.
    painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
    painter.drawLine(XOf(*hover_), bar.top(), XOf(*hover_), bar.bottom());
  }
  // The start's marker points down from the top, the stop's, its twin, up from the foot.
  const auto mark = [&](double fraction, int edge, int tip) {
    const int x = XOf(fraction);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(x, 0, x, height());
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(QPolygon({QPoint(x - 4, edge), QPoint(x + 4, edge), QPoint(x, tip)}));
  };
  // A start at 0 still gets its marker, though nothing is shaded. In a strip 18 high the start's
  // triangle runs from y 0 to 5 and the stop's from 17 to 12.
  if (skip_) mark(*skip_, 0, 5);
  if (stop_) mark(*stop_, height() - 1, height() - 6);
}

RecordingView::RecordingView(QWidget* parent) : QWidget(parent) {
  setObjectName("RecordingView");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  picture_ = new PicturePreview(this);
  picture_->hide();  // until there is a recording: the view is a line and a strip tall
  row->addWidget(picture_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  row->addLayout(column, 1);
  facts_ = new QLabel(this);
  facts_->setObjectName("RecordingFacts");
  facts_->setTextFormat(Qt::PlainText);
  facts_->setMinimumWidth(1);  // a long line is cut, never widens the window
  facts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  strip_ = new TimelineStrip(this);
  column->addWidget(facts_);
  column->addWidget(strip_);
  column->addStretch(1);
  strip_->OnHover = [this](std::optional<double>) { ShowPicture(); };
  strip_->OnClick = [this](double fraction) {
    if (OnStripClicked) OnStripClicked(fraction);
  };
  // The watcher belongs to the window's thread and signals there, so Finished may change widgets
  // although the read ran elsewhere.
  QObject::connect(&watcher_, &QFutureWatcher<RecordingInfo>::finished, this,
                   [this] { Finished(); });
}

RecordingView::~RecordingView() {
  // The read goes on to its end on its own thread; nothing of it comes back here.
  watcher_.disconnect();
}

void RecordingView::Inspect(const QString& path, RecordingOpener open) {
  path_ = path;
  open_ = std::move(open);
  picture_->SetRecording(path, open_);
  picture_->setVisible(!path.isEmpty());
  // The pane reads the view's new height before the layouts settle on their own.
  updateGeometry();
  read_.reset();
  // Must be cleared before the strip: Show(nullptr) can drop a hover, which calls ShowPicture, and
  // that would ask for the old recording's start in the new one.
  skip_.reset();
  strip_->Show(nullptr);
  if (path.isEmpty()) {
    ShowFacts({});
    return;
  }
  ShowFacts("Reading " + QFileInfo(path).fileName() + "\u2026");
  facts_->setToolTip(path);
  const std::string file = path.toStdString();
  // The job holds copies of the path and the opener and no pointer to the view, so it can outlive
  // it. A new future takes the place of the one watched before; the earlier read is not stopped,
  // only no longer watched.
  watcher_.setFuture(
      QtConcurrent::run([file, open = open_] { return InspectRecordingFacts(file, open); }));
  // The picture needs no facts: it comes as soon as it decodes.
  ShowPicture();
}

void RecordingView::Finished() {
  // A read of a recording chosen before the current one has nothing to show.
  const QFuture<InspectedRecording> future = watcher_.future();
  // result() may be asked only of a future that has one; without it the view stays as it is.
  if (future.isCanceled() || future.resultCount() == 0) return;
  // Stored before anything is shown: `info` refers into it, and ShowSkip below finds no fractions
  // until it is there.
  read_ = future.result();
  const RecordingInfo& info = read_->Info;
  ShowFacts(FactsText(info, read_->Showing));
  QStringList lines;
  for (const std::string& line : InfoLines(path_.toStdString(), info))
    lines << QString::fromStdString(line);
  // The tip's programme is the showing's, with what the broadcast adds.
  if (read_->Showing) {
    ProgrammeFacts facts = ProgrammeFrom(read_->Showing, nullptr);
    if (!facts.Title && info.Programme) facts.Title = PrintableText(*info.Programme);
    facts.Minutes = info.ProgrammeMinutes;
    facts.Rating = info.Rating;
    if (const std::string line = ProgrammeLine(facts); !line.empty()) {
      // InfoLines' own programme line goes and the fuller one takes its place at the end. The
      // match rests on the prefix "Programme: ", so it must stay the same as the one InfoLines
      // writes.
      lines.erase(std::remove_if(lines.begin(), lines.end(),
                                 [](const QString& l) { return l.startsWith("Programme: "); }),
                  lines.end());
      lines << QString::fromStdString(line);
    }
  }
  facts_->setToolTip(lines.join('\n'));
  strip_->Show(&info);
  picture_->SetFacts(&info);
  ShowSkip();
  if (OnRead) OnRead();
}

void RecordingView::ShowFacts(const QString& text) {
  // The label only holds the shortened text, so the full one is kept for resizeEvent to shorten
  // afresh; a wider window then brings back what was cut.
  factsText_ = text;
  // A line longer than the room ends in an ellipsis; the tip holds every fact.
  facts_->setText(facts_->fontMetrics().elidedText(text, Qt::ElideRight, facts_->width()));
}

void RecordingView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ShowFacts(factsText_);
}

// May be called before a read has ended: the unit and amount are kept, and Finished places the
// marker once the facts are there.
void RecordingView::SetSkip(StartUnit unit, const QString& amount) {
  unit_ = unit;
  amount_ = amount;
  ShowSkip();
}

void RecordingView::SetStop(StartUnit unit, const QString& amount) {
  stopUnit_ = unit;
  stopAmount_ = amount;
  ShowSkip();
}

// None for text that is no number and for a unit the facts cannot place. The result may pass 1, as
// 300 chunks of 200 give 1.5; the strip clamps its marker.
std::optional<double> RecordingView::FractionOf(StartUnit unit, const QString& amount) const {
  if (!read_ || read_->Info.Chunks == 0) return std::nullopt;
  bool ok = false;
  switch (unit) {
    case StartUnit::None:
      break;
    case StartUnit::Chunks: {
      const qulonglong chunks = amount.trimmed().toULongLong(&ok);
      if (ok) return static_cast<double>(chunks) / read_->Info.Chunks;
      break;
    }
    case StartUnit::Percent: {
      const uint percent = amount.trimmed().toUInt(&ok);
      if (ok) return percent / 100.0;
      break;
    }
    case StartUnit::Time:
      // "1:05" in a recording of 11700000 ticks (130 seconds) is 65 * 90000 / 11700000 = 0.5.
      // Without a duration there is nothing to divide by, and no marker.
      if (const auto seconds = Seconds(amount); seconds && read_->Info.DurationTicks > 0)
        return *seconds * TicksPerSecond / static_cast<double>(read_->Info.DurationTicks);
      break;
  }
  return std::nullopt;
}

void RecordingView::ShowSkip() {
  if (!read_ || read_->Info.Chunks == 0) {
    skip_.reset();
    strip_->SetSkip(std::nullopt);
    strip_->SetStop(std::nullopt);
    return;
  }
  skip_ = FractionOf(unit_, amount_);
  strip_->SetSkip(skip_);
  strip_->SetStop(stopAmount_.trimmed().isEmpty() ? std::nullopt
                                                  : FractionOf(stopUnit_, stopAmount_));
  ShowPicture();
}

// Works before the facts have arrived: the strip then has no hover and the start is not set, so
// the picture a tenth of the way in is asked for. A start at 0 counts as none here.
void RecordingView::ShowPicture() {
  if (path_.isEmpty()) return;
  if (const auto hover = strip_->Hover())
    picture_->Want(*hover);
  else if (skip_ && *skip_ > 0)
    picture_->Want(*skip_);
  else
    picture_->Want(0.1, true);
}

QString RecordingView::SkipText(double fraction, StartUnit unit) const {
  return read_ ? SkipTextAt(fraction, unit, read_->Info) : QString();
}

QString SkipTextAt(double fraction, StartUnit unit, const RecordingInfo& info) {
  if (!info.Problem.empty() || info.Chunks == 0) return {};
  // Clamping does not catch a NaN, and turning one into a whole number below would be undefined;
  // it counts as 0, as infinity does.
  fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  switch (unit) {
    case StartUnit::None:
      return {};
    // Rounds down to the chunk the point lies in: 0.25 of 200 chunks is 50. The right end would
    // give 200, one past the last chunk, and is held at 199.
    case StartUnit::Chunks:
      return QString::number(std::min<uint64_t>(
          static_cast<uint64_t>(fraction * static_cast<double>(info.Chunks)), info.Chunks - 1));
    case StartUnit::Percent:
      // 0.996 rounds to 100, which would skip the whole recording, so 99 is the most.
      return QString::number(std::min(std::lround(fraction * 100), 99L));
    case StartUnit::Time: {
      if (!info.Timed || info.DurationTicks == 0) return {};
      // The search for a time finds none at the recording's very end.
      const auto last = std::max<int64_t>(
          0, static_cast<int64_t>(static_cast<double>(info.DurationTicks) / TicksPerSecond) - 1);
      const int64_t seconds =
          std::min(last, static_cast<int64_t>(fraction * static_cast<double>(info.DurationTicks) /
                                              TicksPerSecond));
      // Minutes and seconds without hours, as Seconds reads them back when the form passes the
      // amount to SetSkip.
      return QString::fromStdString(TimeText(seconds * 1000, ClockStyle::Minutes));
    }
  }
  return {};
}
