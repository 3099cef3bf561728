#include "qt/QuenbyWindow.h"

#include <QApplication>

#include "qt/FormWindow.h"
#include "qt/QtApplication.h"

int RunQuenbyWindow(int argc, char** argv) {
  QApplication qt(argc, argv);
  PrepareQtApplication();
  QtApplication application;
  // Handlers and ticks run through the application object, which shows what they throw.
  TForm1 form;
  FormWindow window(form);
  application.SetOwner(&window);
  // Recordings given on the command line, or by the desktop (%F), as if dropped together.
  const QStringList given = QApplication::arguments().mid(1);
  if (!given.isEmpty()) window.AddRecordings(given);
  window.show();
  QApplication::exec();
  return 0;
}
