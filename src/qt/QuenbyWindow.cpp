#include "qt/QuenbyWindow.h"

#include <QApplication>

#include "qt/FormWindow.h"
#include "qt/QtApplication.h"

int RunQuenbyWindow(int argc, char** argv) {
  QApplication qt(argc, argv);
  PrepareQtApplication();
  QtApplication application;
  try {
    TForm1 form;
    FormWindow window(form);
    application.SetOwner(&window);
    window.show();
    QApplication::exec();
  } catch (const Exception& e) {
    application.ShowException(e);
  }
  return 0;
}
