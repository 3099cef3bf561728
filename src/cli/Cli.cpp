/*
 * Carries out one parsed command, from checking where the output may go to returning the exit
 * outcome. CliMain settles help, version and usage errors first, then sets up a console on the
 * error stream and the application object, and hands over to the function for the command. Those
 * functions drive a conversion engine or inspect a recording or drive, send reports to the output
 * stream and notes to the console, and turn problems into failures on the application object.
 * OptionsFrom and RunToEnd also serve the batch workers, which call them for each recording they
 * convert.
 */
#include "cli/Cli.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "cli/Batch.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "engine/ConversionEngine.h"
#include "engine/Info.h"
#include "engine/Jobs.h"
#include "engine/Programme.h"
#include "mpeg/Checker.h"
#include "mux/LibraryLog.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "tystream/DriveImage.h"
#include "tystream/Layout.h"

ConversionOptions OptionsFrom(const CliArguments& args, std::string* note) {
  ConversionOptions o;
  o.Recording = args.Recording;
  o.Separate = args.Separate;
  o.OutputContainer = args.OutputContainer;
  // Outputs not given are named after the recording, beside it, or from the template; an audio
  // file not given goes beside a video file that is.
  DerivedOutputs derived;
  // Names are derived only when no video output was given. Otherwise `derived` stays as
  // constructed, and the note and folder setting taken from it below say nothing about the given
  // path; callers that named the output from a plan set MakeFolders themselves.
  if (args.Output.empty())
    derived = DeriveOutputs(args.Recording, {}, args.Separate,
                            args.OutputContainer.value_or(DefaultContainer), args.NameTemplate);
  if (note) *note = derived.Note;
  o.MakeFolders = derived.Folders;
  o.Video = args.Output.empty() ? derived.Video : args.Output;
  if (args.Separate) {
    // A given audio name wins. Failing that, the audio takes the derived name when the video's
    // name is derived too, or else one made from the given video name.
    o.Audio = !args.AudioOutput.empty() ? args.AudioOutput
              : args.Output.empty()     ? derived.Audio
                                        : AudioNamedAfter(args.Output);
    // True when the audio's name was not the user's choice. Callers that fill in AudioOutput with
    // a derived name have to set this again afterwards.
    o.AudioFollows = args.AudioOutput.empty();
  }
  o.Unit = args.Unit.value_or(StartUnit::Chunks);
  // The amount counts only together with its unit. Without a unit the start is 0 chunks, whatever
  // SkipAmount holds.
  o.SkipAmount = args.Unit ? args.SkipAmount : "0";
  o.StopUnit = args.StopUnit.value_or(StartUnit::None);
  o.StopAmount = args.StopAmount;
  o.RepairTimeline = !args.DontSkip;
  o.AutoSync = args.AutoSync;
  o.AudioOffset = args.AudioOffset.value_or("0");
  o.FixedFirstPacket = args.Corrupt;
  o.Captions =
      args.NoCaptions ? CaptionsPlace::None : args.Captions.value_or(CaptionsPlace::Automatic);
  o.Sidecars = args.Sidecars;
  o.Language = args.Language;
  return o;
}

// Shows one box at most: with both options set, only the warning about separate files appears.
// RunBatchConversion calls this once before the workers start, as their own application objects
// show no boxes.
void WarnOfOptions(const CliArguments& args) {
  if (!Application) return;
  // As the window's handlers warn when the options are chosen in this order.
  if (args.Separate)
    Application->MessageBox(SeparateFilesWarning, SeparateFilesWarningCaption, TMsgButtons::OK);
  else if (args.AutoSync)
    Application->MessageBox(AutoSyncWarning, AutoSyncWarningCaption, TMsgButtons::OK);
}

// Starts the conversion and ticks it until it no longer runs. `goOn` is asked before each tick, so
// a stop takes effect between two of them and not within one. A conversion refused at the start is
// not running, so `goOn` is not called at all and the outcome carries the refusal.
ConversionOutcome RunToEnd(ConversionEngine& engine, const ConversionOptions& options,
                           const std::function<bool()>& goOn) {
  DispatchEvent([&] { engine.Convert(options); });
  while (engine.Running()) {
    if (!goOn()) {
      DispatchEvent([&] { engine.Abort(); });
      break;
    }
    DispatchEvent([&] { engine.Tick(); });
  }
  return engine.Outcome();
}

namespace {
// A conversion's events on the terminal: its status lines, one a line. A stop that a box has
// already reported as an error is not said twice.
class ConsoleEvents : public SilentEvents {
 public:
  ConsoleEvents(std::function<void(const std::string&)> line, const TerminalApplication* app)
      : line_(std::move(line)), app_(app) {}
  void Status(const std::string& line) override { line_(line); }
  void Stopped(const std::string& reason) override {
    if (!app_ || !app_->Failed()) line_(StoppedLine(reason));
  }

 private:
  std::function<void(const std::string&)> line_;
  // May be null, and then a stop is passed on whatever the application has already reported.
  const TerminalApplication* app_;
};
}  // namespace

namespace {
// The options of recording `number` of a drive: outputs not given are named from its facts, in
// the current folder. False, with the line said, when it cannot be opened (encrypted, not
// there, no drive).
bool HeldOptions(const CliArguments& args, TerminalApplication& app, ConversionOptions& options,
                 std::string& note) {
  // Only the first number is used, and the caller must have checked that there is one.
  const uint32_t number = args.Held.front();
  std::string why;
  // This source serves to learn the facts for the name and to fail early with a reason. The engine
  // opens the recording again through its own OpenSource.
  const auto source = OpenDriveRecording(args.Recording, args.SecondDrive, number, &why);
  if (!source) {
    app.Fail(args.Recording + ": " + why);
    return false;
  }
  CliArguments named = args;
  if (args.Output.empty()) {
    HeldFacts facts{source->Facts().Showing, false};
    bool failed = false;
    // When no layout is detected, Ac3 stays false and the name is derived all the same.
    if (const auto layout = DetectLayout(*source, &failed)) facts.Ac3 = layout->Ac3;
    const DerivedOutputs derived =
        DeriveOutputsOf(HeldRecordingName(number), &facts, ".", args.Separate,
                        args.OutputContainer.value_or(DefaultContainer),
                        args.NameTemplate.empty() ? HeldNameTemplate : args.NameTemplate);
    named.Output = derived.Video;
    if (args.Separate && args.AudioOutput.empty()) named.AudioOutput = derived.Audio;
    note = derived.Note;
    // The derived names now look to OptionsFrom like names the user gave, so the folder setting
    // and AudioFollows have to be put right after this call; set before it, they would be
    // overwritten.
    options = OptionsFrom(named);
    options.MakeFolders = derived.Folders;
    options.AudioFollows = args.AudioOutput.empty();
  } else {
    options = OptionsFrom(named);
  }
  return true;
}
}  // namespace

CliOutcome RunConversion(const CliArguments& args, TerminalApplication& app, Console& console) {
  ConsoleEvents events(
      [&](const std::string& line) {
        if (!args.Quiet) console.Line(line);
      },
      &app);
  ConversionEngine engine(events);
  WarnOfOptions(args);
  std::string note;
  ConversionOptions options;
  if (args.Held.empty()) {
    options = OptionsFrom(args, &note);
  } else {
    if (!HeldOptions(args, app, options, note)) return CliOutcome::Failure;
    const uint32_t number = args.Held.front();
    // The opener keeps a reference to `args`, which the caller owns and which therefore outlives
    // the engine declared in this function.
    engine.OpenSource = [&args, number](const std::string& path, std::string* why) {
      return OpenDriveRecording(path, args.SecondDrive, number, why);
    };
  }
  if (!note.empty() && !args.Quiet) console.Line(args.Recording + ": " + note);

  InterruptGuard guard;
  const bool progress = console.IsTerminal() && !args.Quiet;
  ProgressMeter meter(console);
  bool interrupted = false;
  // RunToEnd returns by value; binding the result to a const reference keeps it alive to the end
  // of the function.
  const ConversionOutcome& outcome = RunToEnd(engine, options, [&] {
    // Kept in a variable so that the code after the loop knows the poll itself ended the
    // conversion because of a signal.
    interrupted = InterruptRequested();
    // An error box during the conversion (a bad audio offset) ends it, as a user would.
    if (interrupted || app.Failed()) return false;
    // A size of 0 gives the bar no scale, so it is not drawn until the engine knows how large the
    // recording is.
    if (progress && engine.RecordingBytes() > 0)
      meter.Update(engine.BytesRead(), engine.RecordingBytes());
    return true;
  });
  meter.Finish();

  // A signal can also land in Convert itself, at the overwrite question.
  if (interrupted || (InterruptRequested() && !outcome.Succeeded())) {
    // A signal that the poll did not see counts only if the conversion did not succeed: one that
    // arrives after the last tick of a finished conversion does not turn it into a failure.
    app.Fail("interrupted; the conversion was aborted");
    return CliOutcome::Interrupted;
  }
  if (outcome.Succeeded() && !app.Failed()) return CliOutcome::Success;
  // The status lines and boxes have said why, unless they are not shown.
  if (args.Quiet && !app.Failed())
    app.Fail(outcome.Reason);
  else
    app.MarkFailed();
  // A value an option does not take is reported as a usage error, like a mistake on the command
  // line itself, though it came to light only in the engine.
  const bool badValue =
      outcome.End == ConversionEnd::Refused && outcome.Refusal == ConvertRefusal::BadValue;
  return badValue ? CliOutcome::UsageError : CliOutcome::Failure;
}

CliOutcome RunCheck(const CliArguments& args, TerminalApplication& app, std::ostream& report) {
  // The lines are collected first, because which of them may be printed depends on the verdict,
  // known only after the check.
  std::vector<std::string> lines;
  ConsoleEvents events([&](const std::string& line) { lines.push_back(line); }, nullptr);
  ConversionEngine engine(events);
  app.HandleEvent([&] { engine.CheckProgramStream(args.Recording); });
  // This has to come before LastCheck is dereferenced, as a check that ended in an error may have
  // left no result.
  if (app.Failed()) return CliOutcome::Failure;

  const CheckResult& result = *engine.LastCheck();
  std::string problem = result.Problem;
  // A stream the checker found no problem in still fails when it has no end code, so both
  // conditions have to hold for success.
  if (problem.empty() && result.EndCodes == 0) problem = "no program end code found";
  // A failure is said once, in the error line; the report keeps what passed, and no "Done.".
  if (!args.Quiet)
    for (const std::string& line : lines)
      if (problem.empty() || line == CheckPassedLine) report << line << '\n';
  // Flushed ahead of app.Fail, so that the report's lines are out before the error is said.
  report.flush();
  if (problem.empty()) return CliOutcome::Success;
  app.Fail(problem);
  return CliOutcome::Failure;
}

CliOutcome RunExcerpt(const CliArguments& args, TerminalApplication& app, Console& console) {
  ConsoleEvents events(
      [&](const std::string& line) {
        if (!args.Quiet) console.Line(line);
      },
      nullptr);
  ConversionEngine engine(events);
  // A copy of a file that is no recording would be taken for one.
  if (const std::string refused = NotARecording(args.Recording); !refused.empty()) {
    app.Fail(refused);
    return CliOutcome::Failure;
  }
  // The window replaces the excerpt without asking; the command line asks as Convert does.
  if (FileExists(args.Output) && !app.ConfirmReplace(args.Output)) return CliOutcome::Failure;
  // The engine writes straight to the output path, so the checks on the recording and on an
  // existing output have to come before this. The failure test after it guards the dereference of
  // LastExcerpt.
  app.HandleEvent([&] { engine.CopyExcerpt(args.Recording, args.Output); });
  if (app.Failed()) return CliOutcome::Failure;
  const ExcerptResult& result = *engine.LastExcerpt();
  if (result.Complete) return CliOutcome::Success;
  app.Fail(result.Problem);
  return CliOutcome::Failure;
}

CliOutcome RunBatchConversion(const CliArguments& args, TerminalApplication& app, Console& console,
                              std::istream& in, bool interactive) {
  std::error_code error;
  std::filesystem::create_directories(args.OutputDir, error);
  // The folder's presence decides, not the error of the attempt to make it: one that was there
  // already is fine, while a file of the same name is refused here.
  if (!std::filesystem::is_directory(args.OutputDir, error)) {
    app.Fail("cannot make the folder " + args.OutputDir +
             (error ? " (" + error.message() + ")" : std::string(" (a file of that name exists)")));
    return CliOutcome::Failure;
  }
  // The options' warnings, once for the whole batch.
  WarnOfOptions(args);
  const BatchResult result = RunBatch(args, console, in, interactive);
  // An interrupt is tested ahead of the failures, because the recordings it cut short are counted
  // as failed too and would otherwise hide the cause.
  if (result.Interrupted) {
    app.Fail("interrupted; the conversions under way were aborted");
    return CliOutcome::Interrupted;
  }
  // Skipped and encrypted recordings are counted apart from Failed, so a batch with nothing but
  // those still ends in success.
  if (result.Failed == 0) return CliOutcome::Success;
  // RunBatch has already printed the failures one by one, so the run is only marked as failed
  // here, with no further line.
  app.MarkFailed();
  return result.AllBadValues ? CliOutcome::UsageError : CliOutcome::Failure;
}

CliOutcome RunInfo(const CliArguments& args, TerminalApplication& app, std::ostream& report) {
  // Left empty for an ordinary recording; only a drive's recording brings an opener of its own.
  RecordingOpener open;
  if (!args.Held.empty())
    open = [&args](std::string* why) {
      return OpenDriveRecording(args.Recording, args.SecondDrive, args.Held.front(), why);
    };
  const RecordingInfo info = InspectRecording(args.Recording, open);
  const std::string name = args.Held.empty()
                               ? args.Recording
                               : args.Recording + " recording " + std::to_string(args.Held.front());
  if (args.Quiet) {
    report << InfoJson(name, info) << '\n';
  } else {
    for (const std::string& line : InfoLines(name, info)) report << line << '\n';
  }
  report.flush();
  // The report has been written by now, so whatever could be learned is shown even when a problem
  // makes the command fail.
  if (info.Problem.empty()) return CliOutcome::Success;
  app.Fail(info.Problem);
  return CliOutcome::Failure;
}

namespace {
// "2004-11-02 20:00 UTC" of "2004-11-02T20:00:00Z".
std::string WhenText(const std::optional<std::string>& time) {
  // The cuts need 16 characters, up to the minutes: of "2004-11-02T20:00:00Z" they take the 10
  // from position 0 and the 5 from position 11, passing over the "T". A shorter text gives an
  // empty result, which the caller leaves out.
  if (!time || time->size() < 16) return "";
  return time->substr(0, 10) + " " + time->substr(11, 5) + " UTC";
}
}  // namespace

// Recording 7 with title "News", episode "Storm" and two parts, without channel, time or length,
// reads "7: News - Storm (", then its size, then ", 2 parts)". Facts the drive does not give are
// left out, but the size or its substitute is present in each line, so the brackets are not empty.
std::string DriveRecordingLine(const DriveRecording& r) {
  const ShowingFacts& f = r.Showing;
  std::string name = PrintableText(f.Title.value_or("(no title)"));
  if (f.EpisodeTitle) name += " - " + PrintableText(*f.EpisodeTitle);
  std::vector<std::string> parts;
  if (f.Callsign) parts.push_back(PrintableText(*f.Callsign));
  if (const std::string when = WhenText(f.Time); !when.empty()) parts.push_back(when);
  // The length is held in seconds, while TimeText is given milliseconds here: 90 becomes 90000.
  if (r.Seconds) parts.push_back(TimeText(*r.Seconds * 1000, ClockStyle::Hours));
  parts.push_back(r.Parts.empty() ? std::string("no stream that can be read")
                                  : SizeText(r.Bytes()));
  if (r.Parts.size() > 1) parts.push_back(std::to_string(r.Parts.size()) + " parts");
  if (r.Encrypted()) parts.push_back("encrypted");
  std::string line = std::to_string(r.Number) + ": " + name + " (";
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
  return line + ")";
}

// Unknown facts are written as null, so each recording has the same keys. The "notes" key appears
// only when the listing has notes, and a recording's own notes are not written.
std::string DriveListJson(const DriveListing& listing) {
  const auto text = [](const std::optional<std::string>& s) {
    return s ? JsonText(*s) : std::string("null");
  };
  std::string out = "{\"recordings\":[";
  for (size_t i = 0; i < listing.Recordings.size(); ++i) {
    const DriveRecording& r = listing.Recordings[i];
    const ShowingFacts& f = r.Showing;
    out += std::string(i ? "," : "") + "{\"number\":" + std::to_string(r.Number) +
           ",\"title\":" + text(f.Title) + ",\"episode\":" + text(f.EpisodeTitle) +
           ",\"description\":" + text(f.Description) + ",\"channel\":" + text(f.Callsign) +
           ",\"recorded\":" + text(f.Time) + ",\"aired\":" + text(f.OriginalAirDate) +
           ",\"seconds\":" + (r.Seconds ? std::to_string(*r.Seconds) : "null") +
           ",\"bytes\":" + std::to_string(r.Bytes()) +
           ",\"parts\":" + std::to_string(r.Parts.size()) +
           ",\"encrypted\":" + (r.Encrypted() ? "true" : "false") + "}";
  }
  out += "]";
  if (!listing.Notes.empty()) {
    out += ",\"notes\":[";
    for (size_t i = 0; i < listing.Notes.size(); ++i)
      out += (i ? "," : "") + JsonText(listing.Notes[i]);
    out += "]";
  }
  return out + "}";
}

CliOutcome RunList(const CliArguments& args, TerminalApplication& app, Console& console,
                   std::ostream& report) {
  std::string why;
  const auto listing = ListDrive(args.Recording, args.SecondDrive, &why);
  if (!listing) {
    app.Fail(args.Recording + ": " + why);
    return CliOutcome::Failure;
  }
  if (args.Quiet) {
    report << DriveListJson(*listing) << '\n';
  } else {
    // Notes go to the console and recordings to the report, so a redirected report holds only the
    // recordings' lines. A drive without recordings is said on the console and still counts as
    // success.
    for (const std::string& note : listing->Notes) console.Line(PrintableText(note));
    for (const DriveRecording& r : listing->Recordings) {
      for (const std::string& note : r.Notes) console.Line(PrintableText(note));
      report << DriveRecordingLine(r) << '\n';
    }
    if (listing->Recordings.empty()) console.Line("The drive lists no recording.");
  }
  report.flush();
  return CliOutcome::Success;
}

CliOutcome CliMain(int argc, const char* const* argv, const CliStreams& streams) {
  const ParsedArguments parsed = ParseArguments(argc, argv);
  // These actions return before the console, the library's line handler and the application object
  // exist, so they write to the streams directly.
  switch (parsed.What) {
    case ParsedArguments::Action::Help:
      streams.Out << HelpText();
      return CliOutcome::Success;
    case ParsedArguments::Action::Version:
      streams.Out << VersionText();
      return CliOutcome::Success;
    case ParsedArguments::Action::UsageError:
      streams.Err << "quenby-cli: error: " << parsed.Error << "\n"
                  << "Try 'quenby-cli --help' for more information.\n";
      return CliOutcome::UsageError;
    case ParsedArguments::Action::Run:
      break;
  }
  const CliArguments& args = parsed.Args;
  // A conversion is binary: on a terminal it shows as noise and can set the terminal's modes.
  if (args.Command == CliCommand::Convert && args.Output == StandardStream &&
      streams.OutIsTerminal) {
    streams.Err << "quenby-cli: error: the conversion is not written to a terminal: redirect "
                   "standard output to a file or a pipe, or name the output file\n"
                << "Try 'quenby-cli --help' for more information.\n";
    return CliOutcome::UsageError;
  }
  // The console writes to the error stream, which leaves the output stream free for a conversion
  // or a report.
  Console console(streams.Err, streams.ErrIsTerminal);
  // libavformat's own lines come as ours, or not at all when quiet; a batch's workers, which
  // set none, drop them as they do their conversions' other status lines.
  if (args.Quiet)
    SetLibraryLines(nullptr);
  else
    SetLibraryLines([&console](const std::string& line) { console.Line(line); });
  // The handler set above refers to the local console. This object is declared after the console
  // and so destroyed before it, which removes the handler on each return below while the console
  // still exists.
  struct Unset {
    ~Unset() { SetLibraryLines(nullptr); }
  } unset;
  TerminalApplication app(console, streams.In, streams.InIsTerminal, args.Overwrite, args.Quiet);
  switch (args.Command) {
    case CliCommand::Convert:
      return RunConversion(args, app, console);
    case CliCommand::Batch:
      return RunBatchConversion(args, app, console, streams.In, streams.InIsTerminal);
    case CliCommand::Check:
      return RunCheck(args, app, streams.Out);
    case CliCommand::Excerpt:
      return RunExcerpt(args, app, console);
    case CliCommand::Info:
      return RunInfo(args, app, streams.Out);
    case CliCommand::List:
      return RunList(args, app, console, streams.Out);
  }
  // Reached only when the command matches none of the cases above.
  return CliOutcome::Failure;
}
