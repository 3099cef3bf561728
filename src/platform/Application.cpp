#include "platform/Application.h"

namespace {
thread_local TApplication* current = nullptr;
}  // namespace

TApplication* ThreadApplication::Get() { return current; }
void ThreadApplication::Set(TApplication* application) { current = application; }

bool TApplication::ConfirmReplace(const std::string& path) {
  return MessageBox(path + " already exists.  Overwrite?", "File exists", TMsgButtons::OKCancel) ==
         IDOK;
}

void TApplication::ReportFileError(const std::string& text) {
  MessageBox(text, "File error", TMsgButtons::OK);
}

void TApplication::HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Exception& e) {
    ShowException(e);
  }
}

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void DispatchEvent(const std::function<void()>& handler) {
  if (Application)
    Application->HandleEvent(handler);
  else
    handler();
}

HeadlessApplication::HeadlessApplication() : previous_(Application) { Application = this; }

HeadlessApplication::~HeadlessApplication() { Application = previous_; }

int HeadlessApplication::MessageBox(const std::string& text, const std::string& caption,
                                    TMsgButtons buttons) {
  const Box box{text, caption, buttons};
  Boxes.push_back(box);
  if (WhileBoxOpen) WhileBoxOpen(box);
  int answer = IDOK;
  if (!Answers.empty()) {
    answer = Answers.front();
    Answers.pop_front();
  }
  return buttons == TMsgButtons::OK ? IDOK : answer;
}

void HeadlessApplication::ShowException(const Exception& e) {
  Errors.push_back(ErrorBoxText(e.Message));
}

uint64_t HeadlessApplication::RunTimer(TTimer& timer, uint64_t limit) {
  uint64_t ticks = 0;
  while (ticks < limit && timer.Enabled() && timer.Tick()) ++ticks;
  return ticks;
}
