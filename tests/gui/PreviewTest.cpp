// The picture beside a recording's facts: decoded in the background for recordings the builder
// writes, at the "Skip first" position or a tenth in, at the point under the pointer on the
// strip; a click on the strip, and the "Skip first" text a point gives in each unit.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "qt/RecordingView.h"

namespace {
// Seconds of an "H:MM:SS"; -1 for anything else.
double Seconds(const QString& text) {
  const QStringList parts = text.split(':');
  if (parts.size() != 3) return -1;
  return parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt();
}
}  // namespace

class PreviewTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<RecordingView> view_;

  QString Path(const char* name) { return dir_.filePath(name); }
  PicturePreview* Picture() { return view_->Picture(); }
  // Reads a recording into the view and waits for its facts and its first picture.
  void Show(const QString& path) {
    view_->Inspect(path);
    QTRY_VERIFY_WITH_TIMEOUT(view_->Info() && !Picture()->Busy(), 20000);
  }
  QPoint At(double fraction) {
    return {view_->Strip()->XOf(fraction), view_->Strip()->height() / 2};
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // 4:3 and 16:9 on display: pictures 72 and 96 wide in the 54 rows of the box.
    for (const auto& [name, aspect] : {std::pair{"four.ty", "4:3"}, std::pair{"wide.ty", "16:9"}}) {
      QProcess tybuild;
      tybuild.start(QUENBY_TYBUILD, {"--duration", "8", "--aspect", aspect, Path(name)});
      QVERIFY(tybuild.waitForFinished(120000));
      QVERIFY2(tybuild.exitCode() == 0, tybuild.readAllStandardError().constData());
    }
    QFile noise(Path("noise.ty"));
    QVERIFY(noise.open(QIODevice::WriteOnly));
    for (int i = 0; i < 40000; ++i) noise.write(QByteArray::number(i * 2654435761u, 16));
  }

  void init() {
    view_ = std::make_unique<RecordingView>();
    view_->resize(600, 80);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
  }
  void cleanup() { view_.reset(); }

  // A recording shows a picture a tenth in, at the box's height and its own shape, timed once
  // the facts are read; the strip offers its click.
  void pictureOfARecording() {
    QVERIFY(!Picture()->isVisible());
    Show(Path("four.ty"));
    QVERIFY(Picture()->isVisible());
    const QImage image = Picture()->Image();
    QCOMPARE(image.size(), QSize(72, Picture()->height()));
    QVERIFY(std::abs(*Picture()->Fraction() - 0.1) < 0.01);
    // A tenth of 8 seconds, to the second below.
    QTRY_VERIFY(!Picture()->TimeText().isEmpty());
    QVERIFY2(std::abs(Seconds(Picture()->TimeText()) - 0.8) <= 1.5,
             qPrintable(Picture()->TimeText()));
    QCOMPARE(view_->Strip()->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(view_->Strip()->toolTip().contains("click"));
    // No recording: no picture.
    view_->Inspect({});
    QVERIFY(Picture()->Image().isNull() && !Picture()->isVisible());
  }

  // The picture is where "Skip first" starts; the pointer over the strip shows the picture
  // there with its time, and leaving it brings back the start's at once.
  void skipAndHover() {
    Show(Path("four.ty"));
    const double chunk = 1.0 / static_cast<double>(view_->Info()->Chunks);
    view_->SetSkip(StartUnit::Percent, "50");
    QTRY_VERIFY(!Picture()->Busy());
    QVERIFY(std::abs(*Picture()->Fraction() - 0.5) <= chunk);
    const QImage start = Picture()->Image();
    const QString startTime = Picture()->TimeText();
    QVERIFY2(std::abs(Seconds(startTime) - 4) <= 1.5, qPrintable(startTime));

    // A sweep across the strip decodes its last point alone.
    const int before = Picture()->Decodings();
    for (int i = 0; i <= 30; ++i) QTest::mouseMove(view_->Strip(), At(0.1 + 0.8 * i / 30));
    QTRY_VERIFY(!Picture()->Busy());
    QCOMPARE(Picture()->Decodings(), before + 1);
    QVERIFY(std::abs(*Picture()->Fraction() - 0.9) <= chunk);
    QVERIFY(Picture()->Image() != start);
    QVERIFY2(std::abs(Seconds(Picture()->TimeText()) - 7.2) <= 1.5,
             qPrintable(Picture()->TimeText()));

    QTest::mouseMove(view_.get(), QPoint(view_->width() / 2, view_->height() - 2));
    QVERIFY(!view_->Strip()->Hover());
    QCOMPARE(Picture()->Image(), start);  // kept: no decoding
    QCOMPARE(Picture()->TimeText(), startTime);
    QVERIFY(!Picture()->Busy());
  }

  // A click on the strip gives its fraction, whose text in the unit chosen puts the start
  // back under the pointer.
  void clickSetsTheStart() {
    Show(Path("four.ty"));
    std::vector<double> clicked;
    view_->OnStripClicked = [&clicked](double fraction) { clicked.push_back(fraction); };
    const QPoint at = At(0.62);
    QTest::mouseClick(view_->Strip(), Qt::LeftButton, {}, at);
    QTest::mouseClick(view_->Strip(), Qt::RightButton, {}, At(0.3));
    QCOMPARE(clicked.size(), size_t{1});
    QCOMPARE(clicked[0], view_->Strip()->FractionAt(at.x()));
    const double step = 1.0 / static_cast<double>(view_->Info()->Chunks);
    for (const auto& [unit, within] :
         {std::pair{StartUnit::Chunks, step}, std::pair{StartUnit::Percent, 0.005},
          std::pair{StartUnit::Time, 1.0 / 8}}) {
      const QString text = view_->SkipText(clicked[0], unit);
      view_->SetSkip(unit, text);
      QVERIFY2(view_->Strip()->Skip() && std::abs(*view_->Strip()->Skip() - clicked[0]) <= within,
               qPrintable(text));
    }
  }

  void skipTexts() {
    RecordingInfo info;
    info.Chunks = 200;
    info.Timed = true;
    info.DurationTicks = uint64_t{600} * 90000;  // 10 minutes
    RecordingInfo untimed = info;
    untimed.Timed = false;
    untimed.DurationTicks = 0;
    const struct {
      double fraction;
      StartUnit unit;
      const RecordingInfo& facts;
      const char* text;
    } rows[] = {
        {0.0, StartUnit::Chunks, info, "0"},      {0.5, StartUnit::Chunks, info, "100"},
        {0.9999, StartUnit::Chunks, info, "199"}, {1.0, StartUnit::Chunks, info, "199"},
        {0.374, StartUnit::Percent, info, "37"},  {0.376, StartUnit::Percent, info, "38"},
        {1.0, StartUnit::Percent, info, "99"},    {0.0, StartUnit::Time, info, "0:00"},
        {0.0101, StartUnit::Time, info, "0:06"},  {0.5, StartUnit::Time, info, "5:00"},
        {1.0, StartUnit::Time, info, "9:59"},     {0.5, StartUnit::Time, untimed, ""},
        {0.5, StartUnit::Chunks, untimed, "100"}, {0.5, StartUnit::None, info, ""},
        {-1.0, StartUnit::Percent, info, "0"},
    };
    for (const auto& row : rows)
      QCOMPARE(SkipTextAt(row.fraction, row.unit, row.facts), QString(row.text));
    RecordingInfo bad = info;
    bad.Problem = "Not a TiVo recording";
    QCOMPARE(SkipTextAt(0.5, StartUnit::Chunks, bad), QString());
  }

  // A recording chosen after another shows its own pictures only, whatever was decoding; files
  // that hold no pictures show none.
  void newerRecordingsAndDamage() {
    // The first recording's picture is on its way when the second is chosen.
    view_->Inspect(Path("four.ty"));
    QDeadlineTimer deadline(10000);
    while (Picture()->Decodings() == 0 && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QCOMPARE(Picture()->Decodings(), 1);
    view_->Inspect(Path("wide.ty"));
    QTRY_VERIFY_WITH_TIMEOUT(view_->Info() && !Picture()->Busy(), 20000);
    QCOMPARE(Picture()->Image().width(), 96);
    for (const char* name : {"noise.ty", "missing.ty"}) {
      view_->Inspect(Path(name));
      QTRY_VERIFY_WITH_TIMEOUT(view_->Info() && !Picture()->Busy(), 20000);
      QVERIFY2(Picture()->Image().isNull() && Picture()->TimeText().isEmpty(), name);
      QTest::mouseMove(view_->Strip(), At(0.5));
      QVERIFY(!view_->Strip()->Hover());
    }
    // A view closed while it decodes leaves the decoding behind.
    view_->Inspect(Path("wide.ty"));
    QTest::qWait(PicturePreview::PauseMs + 20);
    view_.reset();
  }
};

QTEST_MAIN(PreviewTest)
#include "PreviewTest.moc"
