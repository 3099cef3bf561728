#include "cli/Console.h"

void Console::Line(const std::string& text) {
  ClearTransient();
  out_ << text << '\n';
  out_.flush();
}

void Console::Transient(const std::string& text) {
  if (!terminal_) return;
  out_ << '\r' << text << "\033[K";
  out_.flush();
  transient_shown_ = true;
}

void Console::ClearTransient() {
  if (!transient_shown_) return;
  out_ << "\r\033[K";
  out_.flush();
  transient_shown_ = false;
}
