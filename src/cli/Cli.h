// The runs of quenby-cli over the window TForm1: the arguments become the controls'
// states, Convert is pressed and ticks run until the window is idle again.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/TerminalApplication.h"

class TForm1;

// How a run ended; the main turns it into an exit status.
enum class CliOutcome { Success, Failure, UsageError, Interrupted };

// Sets the controls of `form` from the arguments, in the order a user would.
void ApplyConversionOptions(TForm1& form, const CliArguments& args);

// Converts; status lines go to the console as they are appended.
CliOutcome RunConversion(TForm1& form, const CliArguments& args, TerminalApplication& app,
                         Console& console);
// Converts every recording given into the output folder, several at once.
CliOutcome RunBatchConversion(TForm1& form, const CliArguments& args, TerminalApplication& app,
                              Console& console, std::istream& in, bool interactive);
// Checks a program stream; the checker's lines go to `report`.
CliOutcome RunCheck(TForm1& form, const CliArguments& args, TerminalApplication& app,
                    std::ostream& report);
// What a recording holds; lines (or, quiet, one line of JSON) go to `report`.
CliOutcome RunInfo(const CliArguments& args, TerminalApplication& app, std::ostream& report);
CliOutcome RunExcerpt(TForm1& form, const CliArguments& args, TerminalApplication& app,
                      Console& console);

struct CliStreams {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  bool InIsTerminal;
  bool ErrIsTerminal;
  bool OutIsTerminal = false;
};

// The whole command: parse, run, report.
CliOutcome CliMain(int argc, const char* const* argv, const CliStreams& streams);
