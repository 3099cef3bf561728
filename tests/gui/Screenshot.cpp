// Renders the window to PNGs: idle, and given a recording: after it is dropped on the
// window, mid-conversion, after Abort, a refused Convert, the question at closing during
// a conversion, after "Done."; a queue converting and finished with a failure, a recording
// with two cuts and its strip, the log after a long run, the window maximised, a .tmf with the
// showing's description and Matroska chosen; in separate-files mode, and the captions box.
// usage: quenby_screenshot OUTDIR [RECORDING]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <cstdio>

#include "qt/FormWindow.h"
#include "qt/QtApplication.h"

namespace {
bool Save(QWidget& window, const QString& path) {
  const bool saved = window.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

// Drops `file` on the middle of the window, delivered to its surface as the platform
// delivers a drop from a file manager.
bool Drop(FormWindow& window, const QString& file) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  const QPoint at = window.rect().center();
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.windowHandle(), &enter);
  QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.windowHandle(), &move);
  QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window.windowHandle(), &drop);
  return drop.isAccepted();
}

bool BuildRecording(const QDir& out, const QString& name, QStringList options) {
  QProcess tybuild;
  tybuild.start(QUENBY_TYBUILD, options << out.filePath(name));
  const bool built = tybuild.waitForFinished(-1) && tybuild.exitCode() == 0;
  if (!built) std::printf("could not build %s\n", qPrintable(name));
  return built;
}

// Waits until `done` holds, letting the window's loop run meanwhile.
void WaitFor(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents();
}

// Starts a conversion and ticks here, before the event loop gets a turn, so that the
// picture is taken at the same point of every run.
void ConvertTo(TForm1& form, int percent) {
  form.ConvertBtn.Click();
  while (form.Timer1.Enabled() && form.ProgressBar1.Position() < percent) form.Timer1.Tick();
}
}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: quenby_screenshot OUTDIR [RECORDING]\n");
    return 2;
  }
  PrepareQtApplication();
  // The start state, whatever the user's remembered options, which stay untouched.
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
  QtApplication application;
  application.AutoAnswer = [](const QtApplication::Box& box) {
    std::printf("box \"%s\": %s\n", box.Caption.c_str(), box.Text.c_str());
    return IDOK;
  };
  TForm1 form;
  FormWindow window(form);
  application.SetOwner(&window);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  std::printf("window font: %s; panel font: %s\n", qPrintable(QFontInfo(window.font()).family()),
              qPrintable(QFontInfo(window.WidgetOf(form.TimePanel)->font()).family()));
  bool ok = Save(window, out.filePath("quenby-idle.png"));
  ok = QApplication::windowIcon().pixmap(32, 32).scaled(128, 128).save(
           out.filePath("quenby-icon-x4.png")) &&
       ok;

  if (argc > 2) {
    // A copy beside the pictures, so the outputs that follow it are written there too.
    const QString recording = out.filePath("Recording.ty");
    QFile::remove(recording);
    if (!QFile::copy(QString::fromLocal8Bit(argv[2]), recording)) return 1;
    ok = Drop(window, recording) && ok;
    ok = Save(window, out.filePath("quenby-dropped.png")) && ok;

    ConvertTo(form, 40);
    ok = Save(window, out.filePath("quenby-converting.png")) && ok;
    form.AbortBtn.Click();
    ok = Save(window, out.filePath("quenby-aborted.png")) && ok;

    // The recording named as the output: Convert refuses and says why.
    const std::string output = form.VideoFileEdit.Text();
    form.VideoFileEdit.SetText(form.StreamFileEdit.Text());
    form.ConvertBtn.Click();
    ok = Save(window, out.filePath("quenby-refused.png")) && ok;
    form.VideoFileEdit.SetText(output);

    // The question at closing during a conversion, as Qt shows it; Cancel keeps both.
    ConvertTo(form, 60);
    application.AutoAnswer = nullptr;
    QTimer::singleShot(200, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      ok = Save(*box, out.filePath("quenby-close-question.png")) && ok;
      box->button(QMessageBox::Cancel)->click();
    });
    window.close();
    application.AutoAnswer = [](const QtApplication::Box&) { return IDOK; };
    while (!form.ConvertBtn.Enabled()) form.Timer1.Tick();
    ok = window.isVisible() && Save(window, out.filePath("quenby-done.png")) && ok;

    // A queue of four, one of them no recording, converting its third.
    QStringList queue;
    for (const char* name : {"Monday.ty", "Broken.ty", "Wednesday.ty", "Tuesday.ty"})
      queue << out.filePath(name);
    ok = BuildRecording(out, "Monday.ty", {"--duration", "6"}) && ok;
    ok = BuildRecording(out, "Tuesday.ty", {"--duration", "6"}) && ok;
    ok = BuildRecording(out, "Wednesday.ty",
                        {"--duration", "30", "--cut", "9:100", "--cut", "21:-40"}) &&
         ok;
    QFile broken(queue[1]);
    ok = broken.open(QIODevice::WriteOnly) && broken.write(QByteArray(400000, '\x5a')) > 0 && ok;
    broken.close();
    window.AddRecordings(queue);
    QTest::mouseClick(window.WidgetOf(form.ConvertBtn), Qt::LeftButton);
    // The long one third, so that one turn of the loop leaves it under way.
    WaitFor([&] { return window.Queue()[2].Is != QueueItem::State::Waiting; });
    while (form.Timer1.Enabled() && form.ProgressBar1.Position() < 55) form.Timer1.Tick();
    ok = Save(window, out.filePath("quenby-queue-converting.png")) && ok;
    WaitFor([&] { return !window.QueueRunning(); });
    QApplication::processEvents();
    ok = Save(window, out.filePath("quenby-queue-finished.png")) && ok;
    // The finished row of the recording with cuts selected: its facts, strip and own lines.
    window.QueueView()->topLevelItem(2)->setSelected(true);
    WaitFor([&] { return window.Recording()->Info() != nullptr; });
    QTest::qWait(300);
    ok = Save(window, out.filePath("quenby-queue-selected.png")) && ok;
    window.QueueView()->clearSelection();

    // A recording with two cuts before converting, "Skip first" at 15 percent, "Stop at" 80.
    window.AddRecordings({queue[2]});
    WaitFor([&] { return window.Recording()->Info() != nullptr; });
    form.PercentCheck.Click();
    form.SkipEdit.SetText("15");
    window.StopEdit()->setText("80");
    WaitFor([&] {
      return !window.Recording()->Picture()->Busy() &&
             !window.Recording()->Picture()->Image().isNull();
    });
    QApplication::processEvents();
    ok = Save(window, out.filePath("quenby-two-cuts.png")) && ok;

    // The log after a long run: a recording with cuts and glitches, converted whole.
    form.ChunkCheck.Click();
    form.SkipEdit.SetText("0");
    window.StopEdit()->clear();
    ok = BuildRecording(out, "Thursday.ty",
                        {"--duration", "40", "--cut", "8:100", "--cut", "20:-30", "--cut", "31:12",
                         "--glitch-chunks", "12,30,45,60,75,90,105,120"}) &&
         ok;
    window.AddRecordings({out.filePath("Thursday.ty")});
    QTest::mouseClick(window.WidgetOf(form.ConvertBtn), Qt::LeftButton);
    WaitFor([&] { return form.ConvertBtn.Enabled(); });
    QApplication::processEvents();
    ok = Save(window, out.filePath("quenby-long-log.png")) && ok;

    const QRect normal = window.geometry();
    window.showMaximized();
    WaitFor([&] { return window.isMaximized(); });
    QTest::qWait(200);
    // Without a window manager nothing resizes a maximised window; it takes the screen itself.
    if (window.size() != window.screen()->availableGeometry().size())
      window.setGeometry(window.screen()->availableGeometry());
    QTest::qWait(200);
    ok = Save(window, out.filePath("quenby-maximised.png")) && ok;
    window.showNormal();
    window.setGeometry(normal);
    QTest::qWait(200);

    // A unit's .tmf: the programme from its showing's description; Matroska chosen.
    ok = BuildRecording(out, "Friday.tmf", {"--duration", "6", "--wrap", "tmf"}) && ok;
    window.AddRecordings({out.filePath("Friday.tmf")});
    WaitFor([&] { return window.Recording()->Info() != nullptr; });
    QComboBox* container = window.ContainerBox();
    while (container->currentIndex() + 1 < container->count())
      QTest::keyClick(container, Qt::Key_Down);
    QApplication::processEvents();
    ok = Save(window, out.filePath("quenby-matroska-tmf.png")) && ok;
  }
  // The focus on Convert, framed. Without a window manager the window is made active here.
  QApplication::setActiveWindow(&window);
  window.WidgetOf(form.ConvertBtn)->setFocus();
  QTest::qWait(100);
  ok = Save(window, out.filePath("quenby-focus.png")) && ok;

  // Separate files: the audio path appears and the video label is renamed.
  form.SeperateFilesBtn.Click();
  ok = Save(window, out.filePath("quenby-separate.png")) && ok;

  // Where the captions go, its longest choice shown, with the focus on it.
  QComboBox* captions = window.CaptionsBox();
  captions->setFocus();
  while (captions->currentIndex() + 2 < captions->count()) QTest::keyClick(captions, Qt::Key_Down);
  QTest::qWait(100);
  ok = Save(window, out.filePath("quenby-captions.png")) && ok;

  if (argc > 2) {
    // Two recordings on the command line, as the program takes them: at the first size the
    // strip, the output folder and the queue all show.
    TForm1 given;
    FormWindow first(given);
    first.AddRecordings({out.filePath("Monday.ty"), out.filePath("Tuesday.ty")});
    first.show();
    if (!QTest::qWaitForWindowExposed(&first)) return 1;
    WaitFor([&] { return first.Recording()->Info() != nullptr; });
    QTest::qWait(200);
    ok = Save(first, out.filePath("quenby-first-size-queue.png")) && ok;
  }

  if (argc > 2) {
    // A recorder's drive: its shelf of recordings in the queue, one encrypted.
    QFile manifest(out.filePath("drive.manifest"));
    ok = manifest.open(QIODevice::WriteOnly) && ok;
    manifest.write(QString("recording ty=%1 title=\"Evening News\" episode=\"Monday\" "
                           "recorded=2005-03-14T20:00:00Z seconds=1800\n"
                           "recording ty=%2 title=\"Nature\" episode=\"The Deep\" "
                           "recorded=2005-03-15T19:00:00Z seconds=3600\n"
                           "recording ty=%1 title=\"Pay Film\" encrypted seconds=5400\n")
                       .arg(out.filePath("Monday.ty"), out.filePath("Wednesday.ty"))
                       .toUtf8());
    manifest.close();
    QProcess tydrive;
    tydrive.start(QUENBY_TYDRIVE, {manifest.fileName(), out.filePath("drive.img")});
    ok = tydrive.waitForFinished(-1) && tydrive.exitCode() == 0 && ok;
    TForm1 shelfForm;
    FormWindow shelf(shelfForm);
    shelf.show();
    if (!QTest::qWaitForWindowExposed(&shelf)) return 1;
    shelf.AddRecordings({out.filePath("drive.img")});
    WaitFor([&] { return !shelf.QueueView()->topLevelItem(1)->icon(0).isNull(); });
    shelf.QueueView()->topLevelItem(0)->setSelected(true);
    WaitFor([&] { return !shelf.Recording()->Picture()->Image().isNull(); });
    QTest::qWait(300);
    ok = Save(shelf, out.filePath("quenby-drive-shelf.png")) && ok;
  }

  // The About box, from the Help button's menu.
  window.ShowAbout();
  QTest::qWait(200);
  if (window.AboutBox()) ok = Save(*window.AboutBox(), out.filePath("quenby-about.png")) && ok;
  window.ShowUsage();
  QTest::qWait(200);
  if (window.UsageBox()) ok = Save(*window.UsageBox(), out.filePath("quenby-usage.png")) && ok;
  return ok ? 0 : 1;
}
