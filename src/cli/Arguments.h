// The command line of quenby-cli: what the user asked for, parsed with CLI11 into plain values
// that the runner turns into a conversion's options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/Options.h"
#include "mux/OutputNames.h"

// Batch: several recordings into one folder, each named after its recording.
enum class CliCommand { Convert, Batch, Check, Excerpt, Info, List };
enum class OverwritePolicy { Ask, Yes, No };

struct CliArguments {
  CliCommand Command = CliCommand::Convert;
  std::string Recording;  // the recording; for `check`, the program stream to check
  // The program stream, the video stream, or the excerpt; empty: named after the recording.
  std::string Output;
  std::string AudioOutput;  // separate-files mode only; empty: named after the recording
  bool Separate = false;
  // The amount goes into the skip field as typed; the engine judges it.
  std::optional<StartUnit> Unit;
  std::string SkipAmount;
  // Where the conversion stops, likewise; none: at the recording's end.
  std::optional<StartUnit> StopUnit;
  std::string StopAmount;
  bool AutoSync = false;
  std::optional<std::string> AudioOffset;
  bool DontSkip = false;
  bool Corrupt = false;
  bool NoCaptions = false;                // no captions beside the output, nor in it
  std::optional<CaptionsPlace> Captions;  // none: as the container suits
  SidecarChoice Sidecars;
  std::string Language;  // ISO 639-2 of the tracks; empty: the system locale's
  // The container of one file; none: the one the output's name asks for (.mpg without one).
  std::optional<Container> OutputContainer;
  // Derived outputs named from the programme's facts ("{title} - {episode}"); empty: the
  // recording's name.
  std::string NameTemplate;
  OverwritePolicy Overwrite = OverwritePolicy::Ask;
  bool Quiet = false;
  // Batch: the recordings, the folder of the outputs, and how many convert at once
  // (0: as many as the machine has cores).
  std::vector<std::string> Recordings;
  std::string OutputDir;
  unsigned Jobs = 0;
  // A recorder's drive: the recordings of it chosen by their numbers (--recording; none: every
  // one, with -o), and its second drive.
  std::vector<uint32_t> Held;
  std::string SecondDrive;
};

// "1,3-5" as recording numbers, in the order given, each once; none when the text is no such
// list.
std::optional<std::vector<uint32_t>> ParseRecordingNumbers(const std::string& text);

struct ParsedArguments {
  enum class Action { Run, Help, Version, UsageError };
  Action What = Action::Run;
  CliArguments Args;
  std::string Error;  // for UsageError: one line, without the program name
};

ParsedArguments ParseArguments(int argc, const char* const* argv);

// The text of --help and of --version, each ending in a newline.
std::string HelpText();
std::string VersionText();
