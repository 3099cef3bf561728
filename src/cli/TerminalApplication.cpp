#include "cli/TerminalApplication.h"

#include <algorithm>
#include <cctype>

namespace {
const std::string kPrefix = "quenby-cli: ";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

TerminalApplication::TerminalApplication(Console& console, std::istream& in, bool interactive,
                                         OverwritePolicy policy, bool quiet)
    : console_(console),
      in_(in),
      interactive_(interactive),
      policy_(policy),
      quiet_(quiet),
      previous_(Application) {
  Title = "Quenby";
  Application = this;
}

TerminalApplication::~TerminalApplication() { Application = previous_; }

void TerminalApplication::Fail(const std::string& reason) {
  failed_ = true;
  console_.Line(kPrefix + "error: " + reason);
}

void TerminalApplication::Warn(const std::string& text) {
  if (!quiet_) console_.Line(kPrefix + "warning: " + text);
}

int TerminalApplication::MessageBox(const std::string& text, const std::string& caption,
                                    TMsgButtons buttons) {
  if (buttons == TMsgButtons::OKCancel) {
    // No other question is known; the cautious answer is the safe one.
    Warn(caption + ": " + text + " (answered Cancel)");
    return IDCANCEL;
  }
  // The remaining boxes are the option handlers' warnings.
  Warn(caption == "Warning" ? text : caption + ": " + text);
  return IDOK;
}

void TerminalApplication::ShowException(const Exception& e) { Fail(ErrorBoxText(e.Message)); }

bool AskToReplace(Console& console, std::istream& in, const std::string& path) {
  console.ClearTransient();
  console.Stream() << kPrefix << path << " already exists.  Overwrite? [y/N] ";
  console.Stream().flush();
  std::string answer;
  if (!std::getline(in, answer)) console.Stream() << '\n';
  answer = Lower(answer);
  return answer == "y" || answer == "yes";
}

void TerminalApplication::ReportFileError(const std::string& text) { Fail(text); }

bool TerminalApplication::ConfirmReplace(const std::string& path) {
  switch (policy_) {
    case OverwritePolicy::Yes:
      return true;
    case OverwritePolicy::No:
      Fail(path + " already exists; not overwritten (-n)");
      return false;
    case OverwritePolicy::Ask:
      break;
  }
  if (!interactive_) {
    Fail(path + " already exists; not overwritten (use -y to overwrite)");
    return false;
  }
  if (AskToReplace(console_, in_, path)) return true;
  Fail(path + " already exists; not overwritten");
  return false;
}
