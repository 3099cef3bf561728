/*
 * Puts the program's questions and errors into modal Qt message boxes. The public calls each fill
 * in a Box and pass it to Show, which records it and then takes the answer from AutoAnswer or from
 * a QMessageBox. Answers come back as IDOK or IDCANCEL. Replace questions also share the Answered
 * map, so a path answered there raises no second box.
 */
#include "qt/QtApplication.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include "platform/Text.h"
#include "qt/quenby.xpm"

void PrepareQtApplication() {
  // The title the desktop shows for the program. The display name stays unset, as Qt
  // would append it to every window title and the caption is the form's own.
  QApplication::setApplicationName("Quenby");
  // Desktops match the window to its desktop entry by this name, without the .desktop suffix.
  QApplication::setDesktopFileName("quenby");
  QApplication::setWindowIcon(QIcon(QPixmap(quenby_xpm)));
}

// The object already in Application is kept in previous_ and put back on destruction, so nested
// instances must end in reverse order.
QtApplication::QtApplication() : previous_(Application) {
  Title = "Quenby";
  Application = this;
}

QtApplication::~QtApplication() { Application = previous_; }

// With no QtApplication installed the cast gives null and the guard does nothing. quiet_ is a
// count, so guards may nest: two alive make it 2, and boxes return only when both are gone.
QtApplication::QuietWarnings::QuietWarnings()
    : app_(dynamic_cast<QtApplication*>(Application.Get())) {
  if (app_) ++app_->quiet_;
}

QtApplication::QuietWarnings::~QuietWarnings() {
  if (app_) --app_->quiet_;
}

namespace {
QtApplication::Box MakeBox(const std::string& text, const std::string& caption, TMsgButtons buttons,
                           bool error) {
  QtApplication::Box box;
  box.Text = text;
  box.Caption = caption;
  box.Buttons = buttons;
  box.Error = error;
  return box;
}
}  // namespace

int QtApplication::MessageBox(const std::string& text, const std::string& caption,
                              TMsgButtons buttons) {
  // Returns before Show, so Boxes gets no entry. Questions with a Cancel still go through, since
  // IDOK cannot be assumed for them.
  if (quiet_ > 0 && buttons == TMsgButtons::OK) return IDOK;
  return Show(MakeBox(text, caption, buttons, false));
}

void QtApplication::ShowException(const Exception& e) {
  Show(MakeBox(ErrorBoxText(e.Message), Title, TMsgButtons::OK, true));
}

void QtApplication::ReportFileError(const std::string& text) {
  if (LogFileError)
    LogFileError(text);
  else
    TApplication::ReportFileError(text);
}

bool QtApplication::ConfirmReplace(const std::string& path) {
  if (const auto answered = Answered.find(path); answered != Answered.end())
    return answered->second;
  Box box =
      MakeBox(path + " already exists.  Overwrite?", "File exists", TMsgButtons::OKCancel, false);
  box.DefaultCancel = true;
  return Show(box) == IDOK;
}

bool QtApplication::ConfirmReplaceAll(const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  if (paths.size() == 1) {
    const bool yes = ConfirmReplace(paths.front());
    // ConfirmReplace does not store what it learns, so the answer is kept here, as the loop below
    // does for several paths.
    Answered[paths.front()] = yes;
    return yes;
  }
  std::string text = "These files already exist:\n";
  for (const std::string& path : paths) text += "\n" + path;
  text += "\n\nOverwrite them all?";
  Box box = MakeBox(text, "Files exist", TMsgButtons::OKCancel, false);
  box.DefaultCancel = true;
  const bool yes = Show(box) == IDOK;
  for (const std::string& path : paths) Answered[path] = yes;
  return yes;
}

int QtApplication::Ask(const std::string& text, const std::string& okText,
                       const std::string& cancelText, bool defaultCancel) {
  Box box = MakeBox(text, Title, TMsgButtons::OKCancel, false);
  box.OkText = okText;
  box.CancelText = cancelText;
  box.DefaultCancel = defaultCancel;
  return Show(box);
}

// The box is recorded before it is answered, with its text as given. With AutoAnswer set, any
// result but IDCANCEL counts as IDOK.
int QtApplication::Show(const Box& box) {
  Boxes.push_back(box);
  if (AutoAnswer) {
    const int answer = AutoAnswer(box);
    return box.Buttons == TMsgButtons::OK || answer != IDCANCEL ? IDOK : IDCANCEL;
  }
  const bool ok_only = box.Buttons == TMsgButtons::OK;
  QMessageBox dialog(
      box.Error ? QMessageBox::Critical : QMessageBox::NoIcon, QString::fromStdString(box.Caption),
      QString::fromStdString(PrintableText(box.Text)),
      ok_only ? QMessageBox::Ok : QMessageBox::Ok | QMessageBox::Cancel, owner_.data());
  if (!box.OkText.empty())
    dialog.button(QMessageBox::Ok)->setText(QString::fromStdString(box.OkText));
  if (!box.CancelText.empty() && !ok_only)
    dialog.button(QMessageBox::Cancel)->setText(QString::fromStdString(box.CancelText));
  dialog.setDefaultButton(box.DefaultCancel && !ok_only ? QMessageBox::Cancel : QMessageBox::Ok);
  // Escape or closing the window counts as Cancel, or as OK where that is the only button.
  dialog.setEscapeButton(ok_only ? QMessageBox::Ok : QMessageBox::Cancel);
  // exec() runs a nested event loop, so the conversion's ticks go on behind the box.
  return dialog.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}
