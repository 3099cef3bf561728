// Renders the window to PNGs: idle, mid-conversion (given a recording) and in
// separate-files mode.
// usage: quenby_screenshot OUTDIR [RECORDING]
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QPixmap>
#include <QTest>
#include <cstdio>

#include "qt/FormWindow.h"
#include "qt/QtApplication.h"

namespace {
bool Save(QWidget& window, const QString& path) {
  const bool saved = window.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}
}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: quenby_screenshot OUTDIR [RECORDING]\n");
    return 2;
  }
  PrepareQtApplication();
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QtApplication application;
  application.AutoAnswer = [](const QtApplication::Box& box) {
    std::printf("box \"%s\": %s\n", box.Caption.c_str(), box.Text.c_str());
    return IDOK;
  };
  TForm1 form;
  FormWindow window(form);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  std::printf("window font: %s; panel font: %s\n", qPrintable(QFontInfo(window.font()).family()),
              qPrintable(QFontInfo(window.WidgetOf(form.TimePanel)->font()).family()));
  bool ok = Save(window, out.filePath("quenby-idle.png"));
  ok = QApplication::windowIcon().pixmap(32, 32).scaled(128, 128).save(
           out.filePath("quenby-icon-x4.png")) &&
       ok;

  if (argc > 2) {
    form.StreamFileEdit.SetText(argv[2]);
    form.VideoFileEdit.SetText(out.filePath("quenby-screenshot.mpg").toStdString());
    form.ConvertBtn.Click();
    // Tick here, before the event loop gets a turn, so that the picture is taken at
    // the same point of every run.
    while (form.Timer1.Enabled() && form.ProgressBar1.Position() < 40) form.Timer1.Tick();
    ok = Save(window, out.filePath("quenby-converting.png")) && ok;
    form.AbortBtn.Click();
  }
  // Separate files: the audio path appears and the video label is renamed.
  form.SeperateFilesBtn.Click();
  ok = Save(window, out.filePath("quenby-separate.png")) && ok;
  return ok ? 0 : 1;
}
