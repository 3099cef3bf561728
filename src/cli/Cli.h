// The runs of quenby-cli: the arguments become a conversion's options, and the engine's ticks
// run until the conversion ends; its events become lines on the terminal.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "cli/TerminalApplication.h"
#include "engine/ConversionEngine.h"
#include "tystream/DriveImage.h"

// How a run ended; the main turns it into an exit status.
enum class CliOutcome { Success, Failure, UsageError, Interrupted };

// The conversion the arguments ask for, as the window reads it from its controls: outputs not
// given are named after the recording, or from the template (`note` says why its name stands
// where a fact was missing).
ConversionOptions OptionsFrom(const CliArguments& args, std::string* note = nullptr);
// The warnings the window gives when these options are chosen, as boxes of the application.
void WarnOfOptions(const CliArguments& args);
// Runs one conversion to its end on this thread, asking `goOn` after every tick; false aborts
// it. The one loop of the command line's conversions, alone or in a batch.
ConversionOutcome RunToEnd(ConversionEngine& engine, const ConversionOptions& options,
                           const std::function<bool()>& goOn);

// Converts; status lines go to the console as they come.
CliOutcome RunConversion(const CliArguments& args, TerminalApplication& app, Console& console);
// Converts every recording given into the output folder, several at once.
CliOutcome RunBatchConversion(const CliArguments& args, TerminalApplication& app, Console& console,
                              std::istream& in, bool interactive);
// Checks a program stream; the checker's lines go to `report`.
CliOutcome RunCheck(const CliArguments& args, TerminalApplication& app, std::ostream& report);
// What a recording holds; lines (or, quiet, one line of JSON) go to `report`.
CliOutcome RunInfo(const CliArguments& args, TerminalApplication& app, std::ostream& report);
// The recordings of a recorder's drive: a line each (or, quiet, one line of JSON) to `report`,
// what of the drive could not be read to the console.
CliOutcome RunList(const CliArguments& args, TerminalApplication& app, Console& console,
                   std::ostream& report);
// A list's line of one recording, and its JSON.
std::string DriveRecordingLine(const DriveRecording& recording);
std::string DriveListJson(const DriveListing& listing);
CliOutcome RunExcerpt(const CliArguments& args, TerminalApplication& app, Console& console);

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
