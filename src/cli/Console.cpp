#include "cli/Console.h"

#include "platform/Text.h"

// Lines carry text from recordings (titles, archive members' names): what reaches the terminal
// is made printable here, the one place lines are written.
void Console::Line(const std::string& text) {
  ClearTransient();
  out_ << PrintableText(text) << '\n';
  out_.flush();
}

void Console::Transient(const std::string& text) {
  if (!terminal_) return;
  out_ << '\r' << PrintableText(text) << "\033[K";
  out_.flush();
  transient_shown_ = true;
}

void Console::ClearTransient() {
  if (!transient_shown_) return;
  out_ << "\r\033[K";
  out_.flush();
  transient_shown_ = false;
}
