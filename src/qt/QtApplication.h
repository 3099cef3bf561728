// The application object over Qt: modal message boxes and the error box, with a hook
// that lets tests answer boxes instead of a user.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Application.h"

// Names the process for the desktop and gives it its icon; call once a QApplication exists.
void PrepareQtApplication();

class QtApplication : public TApplication {
 public:
  struct Box {
    std::string Text, Caption;
    TMsgButtons Buttons;
    bool Error;  // the error box, with its stop icon
    // A question's own words for its buttons (empty: OK and Cancel), and whether Enter
    // gives Cancel.
    std::string OkText, CancelText;
    bool DefaultCancel = false;
  };

  QtApplication();
  ~QtApplication() override;

  int MessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons) override;
  void ShowException(const Exception& e) override;
  // A read or write that failed goes to `LogFileError` when it is set, in place of a box.
  void ReportFileError(const std::string& text) override;
  // The "File exists" box, with Cancel as its default: Enter alone replaces no file.
  bool ConfirmReplace(const std::string& path) override;
  std::function<void(const std::string&)> LogFileError;
  // One question for every file a conversion would replace, with Cancel as its default; the
  // answer stands for each of them while `Answered` holds it, so that the engine does not ask
  // again file by file. True when they may be replaced (or none exists).
  bool ConfirmReplaceAll(const std::vector<std::string>& paths);
  // The answers the question gave, by path; the window clears them once the conversion starts.
  std::map<std::string, bool> Answered;

  // A question with OK and Cancel named for what they do; gives IDOK or IDCANCEL.
  int Ask(const std::string& text, const std::string& okText, const std::string& cancelText,
          bool defaultCancel);

  // Boxes open over this window, which takes no input meanwhile.
  void SetOwner(QWidget* owner) { owner_ = owner; }

  // When set, no box is shown: this is called in its place and its result (IDOK or
  // IDCANCEL) is the answer. The error box and OK-only boxes always answer IDOK.
  std::function<int(const Box&)> AutoAnswer;
  // Every box asked for, in order.
  std::vector<Box> Boxes;

  // While one lives, OK-only boxes are neither shown nor recorded: options set through
  // their handlers at start-up would otherwise warn as at a user's click.
  class QuietWarnings {
   public:
    QuietWarnings();
    ~QuietWarnings();
    QuietWarnings(const QuietWarnings&) = delete;
    QuietWarnings& operator=(const QuietWarnings&) = delete;

   private:
    QtApplication* app_;
  };

 private:
  int Show(const Box& box);
  int quiet_ = 0;
  QPointer<QWidget> owner_;
  TApplication* previous_;
};
