// The application object: title, message boxes, and the error box for an exception
// that leaves a handler or a tick. Front ends (headless, Qt) implement the boxes.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Text.h"

enum class TMsgButtons { OK, OKCancel };
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class TApplication {
 public:
  virtual ~TApplication() = default;
  std::string Title;

  // A modal box; returns IDOK or IDCANCEL.
  virtual int MessageBox(const std::string& text, const std::string& caption,
                         TMsgButtons buttons) = 0;
  // The error box: titled with the application title, stop icon, OK button.
  virtual void ShowException(const Exception& e) = 0;
  // Whether an existing file may be replaced: the "File exists" box.
  virtual bool ConfirmReplace(const std::string& path);
  // A read or write that failed: the "File error" box.
  virtual void ReportFileError(const std::string& text);

  // Runs an event handler or a tick. An Exception that leaves it is shown in the
  // error box and the loop goes on; what the handler did before stays done.
  void HandleEvent(const std::function<void()>& handler);
};

// The application object of this thread; events run through it once it is set. The
// window's thread has one; each thread of a batch conversion has its own. It reads and is
// set like a pointer; the pointer itself stays inside Application.cpp.
class ThreadApplication {
 public:
  static TApplication* Get();
  static void Set(TApplication* application);
  TApplication* operator->() const { return Get(); }
  operator TApplication*() const { return Get(); }
  const ThreadApplication& operator=(TApplication* application) const {
    Set(application);
    return *this;
  }
};
inline constexpr ThreadApplication Application;

// The text of the error box: a full stop is appended when the message does not
// already end in a character at or below '.'.
std::string ErrorBoxText(const std::string& message);

// Runs `handler` through the application object when there is one.
void DispatchEvent(const std::function<void()>& handler);

// An application object without a display, for tests and the command line.
class HeadlessApplication : public TApplication {
 public:
  struct Box {
    std::string Text, Caption;
    TMsgButtons Buttons;
  };
  HeadlessApplication();
  ~HeadlessApplication() override;

  int MessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons) override;
  void ShowException(const Exception& e) override;

  // Answers for the next boxes, in order; IDOK once they run out.
  std::deque<int> Answers;
  // Called while a box is "open", before it is answered: a test can deliver ticks here.
  std::function<void(const Box&)> WhileBoxOpen;
  std::vector<Box> Boxes;
  std::vector<std::string> Errors;  // error box texts, full stop included

  // Runs ticks back to back while the timer is enabled, at most `limit` of them.
  // Returns the number of ticks run.
  static uint64_t RunTimer(TTimer& timer, uint64_t limit = UINT64_MAX);

 private:
  TApplication* previous_;
};
