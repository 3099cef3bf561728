// The application object of the command line: message boxes and the error box become
// lines on stderr, the "File exists" question is answered by -y/-n or on the terminal,
// and every failure is remembered so that the run can end with a non-zero status.
#pragma once

#include <istream>
#include <string>

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "platform/Application.h"

// Asks on the terminal whether an existing `path` may be replaced; yes only when told so.
bool AskToReplace(Console& console, std::istream& in, const std::string& path);

class TerminalApplication : public TApplication {
 public:
  // `interactive`: questions may be asked on `in` (stdin is a terminal).
  TerminalApplication(Console& console, std::istream& in, bool interactive, OverwritePolicy policy,
                      bool quiet);
  ~TerminalApplication() override;
  TerminalApplication(const TerminalApplication&) = delete;
  TerminalApplication& operator=(const TerminalApplication&) = delete;

  int MessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons) override;
  void ShowException(const Exception& e) override;

  // Prints "quenby-cli: error: <reason>" and marks the run failed.
  void Fail(const std::string& reason);
  // Marks the run failed when the reason has been shown already.
  void MarkFailed() { failed_ = true; }
  bool Failed() const { return failed_; }
  // A warning line, unless quiet.
  void Warn(const std::string& text);

  // Answers from -y/-n, or asks on the terminal.
  bool ConfirmReplace(const std::string& path) override;
  // Ends the run with the error.
  void ReportFileError(const std::string& text) override;

  Console& console_;
  std::istream& in_;
  bool interactive_;
  OverwritePolicy policy_;
  bool quiet_;
  bool failed_ = false;
  TApplication* previous_;
};
