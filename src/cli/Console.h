// The terminal side of the command line: whole lines on stderr, and one transient
// line (the progress bar) that whole lines push out of the way.
#pragma once

#include <ostream>
#include <string>

class Console {
 public:
  // `terminal`: the stream is a terminal, so a transient line can be drawn and erased.
  Console(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  bool IsTerminal() const { return terminal_; }
  // Prints one line, after erasing the transient line if one is drawn. Control characters and
  // bytes that are no UTF-8 are printed as '?'.
  void Line(const std::string& text);
  // Draws or redraws the transient line; does nothing unless on a terminal.
  void Transient(const std::string& text);
  // Erases the transient line.
  void ClearTransient();
  std::ostream& Stream() { return out_; }

 private:
  std::ostream& out_;
  bool terminal_;
  bool transient_shown_ = false;
};
