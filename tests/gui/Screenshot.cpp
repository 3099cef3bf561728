// Renders the window to PNGs: idle, and given a recording: after it is dropped on the
// window, mid-conversion, after Abort, a refused Convert, the question at closing during
// a conversion, after "Done.", and in separate-files mode.
// usage: quenby_screenshot OUTDIR [RECORDING]
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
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
  }
  // Separate files: the audio path appears and the video label is renamed.
  form.SeperateFilesBtn.Click();
  ok = Save(window, out.filePath("quenby-separate.png")) && ok;
  return ok ? 0 : 1;
}
