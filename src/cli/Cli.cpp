#include "cli/Cli.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "cli/Batch.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Sniff.h"
#include "engine/Info.h"
#include "mpeg/Checker.h"
#include "mux/LibraryLog.h"
#include "platform/Files.h"
#include "tystream/Layout.h"
#include "ui/Unit1.h"

void ApplyConversionOptions(TForm1& form, const CliArguments& args) {
  // The container first: the outputs the form derives from the recording take its extension.
  form.OutputContainer = args.OutputContainer;
  form.StreamFileEdit.SetText(args.Recording);
  // The output mode first: its handler relabels the path fields and warns.
  // Outputs not given keep the names the form derives from the recording.
  if (args.Separate) {
    form.SeperateFilesBtn.Click();
    if (!args.AudioOutput.empty()) form.AudioFileEdit.SetText(args.AudioOutput);
  }
  if (!args.Output.empty()) form.VideoFileEdit.SetText(args.Output);
  if (args.Separate && !args.Output.empty() && args.AudioOutput.empty()) form.NameAudioAfterVideo();
  if (args.Unit) {
    // The unit's handler rewrites the amount, so the amount is typed after it.
    switch (*args.Unit) {
      case SkipUnit::Chunks:
        form.ChunkCheck.Click();
        break;
      case SkipUnit::Percent:
        form.PercentCheck.Click();
        break;
      case SkipUnit::Time:
        form.TimeCheck.Click();
        break;
    }
    form.SkipEdit.SetText(args.SkipAmount);
  }
  // Typed before auto-sync disables the field.
  if (args.AudioOffset) form.AudioOffsetEdit.SetText(*args.AudioOffset);
  if (args.AutoSync) form.AudioSyncCheck.Click();
  if (args.DontSkip) form.DontSkipCheck.Click();
  if (args.Corrupt) form.CorruptCheck.Click();
  form.CaptionsWanted = !args.NoCaptions;
}

CliOutcome RunConversion(TForm1& form, const CliArguments& args, TerminalApplication& app,
                         Console& console) {
  form.StatusBox.OnAdded = [&](const std::string& line) {
    // A stop that a box has already reported as an error is not said twice.
    const bool saidAlready = app.Failed() && form.Engine.Outcome().End == ConversionEnd::Stopped &&
                             line.rfind("Conversion stopped: ", 0) == 0;
    if (!args.Quiet && !saidAlready) console.Line(line);
  };
  ApplyConversionOptions(form, args);
  // Outputs not given take the template's name, beside the recording.
  if (!args.NameTemplate.empty() && args.Output.empty()) {
    const DerivedOutputs outputs =
        DeriveOutputs(args.Recording, {}, args.Separate,
                      args.OutputContainer.value_or(Container::ProgramStream), args.NameTemplate);
    if (!outputs.Note.empty() && !args.Quiet) console.Line(args.Recording + ": " + outputs.Note);
    form.VideoFileEdit.SetText(outputs.Video);
    if (args.Separate && args.AudioOutput.empty()) form.AudioFileEdit.SetText(outputs.Audio);
  }

  InterruptGuard guard;
  form.ConvertBtn.Click();
  const bool progress = console.IsTerminal() && !args.Quiet;
  ProgressMeter meter(console);
  bool interrupted = false;
  while (form.Timer1.Enabled()) {
    if (InterruptRequested()) {
      form.AbortBtn.Click();
      interrupted = true;
      break;
    }
    if (!form.Timer1.Tick()) break;
    // An error box during the conversion (a bad audio offset) ends it, as a user would.
    if (app.Failed()) {
      form.AbortBtn.Click();
      break;
    }
    if (progress && form.Engine.RecordingBytes() > 0)
      meter.Update(form.Engine.BytesRead(), form.Engine.RecordingBytes());
  }
  meter.Finish();

  const ConversionOutcome& outcome = form.Engine.Outcome();
  // A signal can also land in Convert itself, at the overwrite question.
  if (interrupted || (InterruptRequested() && !outcome.Succeeded())) {
    app.Fail("interrupted; the conversion was aborted");
    return CliOutcome::Interrupted;
  }
  if (outcome.Succeeded() && !app.Failed()) return CliOutcome::Success;
  // The status lines and boxes have said why, unless they are not shown.
  if (args.Quiet && !app.Failed())
    app.Fail(outcome.Reason);
  else
    app.MarkFailed();
  const bool badValue =
      outcome.End == ConversionEnd::Refused && outcome.Refusal == ConvertRefusal::BadValue;
  return badValue ? CliOutcome::UsageError : CliOutcome::Failure;
}

CliOutcome RunCheck(TForm1& form, const CliArguments& args, TerminalApplication& app,
                    std::ostream& report) {
  std::vector<std::string> lines;
  form.StatusBox.OnAdded = [&](const std::string& line) { lines.push_back(line); };
  form.StreamFileEdit.SetText(args.Recording);
  // Button2 stays hidden, so a click would do nothing: the handler is run directly.
  app.HandleEvent([&] { form.Button2Click(nullptr); });
  if (app.Failed()) return CliOutcome::Failure;

  const CheckResult& result = *form.Engine.LastCheck();
  std::string problem = result.Problem;
  if (problem.empty() && result.EndCodes == 0) problem = "no program end code found";
  // A failure is said once, in the error line; the report keeps what passed, and no "Done.".
  if (!args.Quiet)
    for (const std::string& line : lines)
      if (problem.empty() || line == CheckPassedLine) report << line << '\n';
  report.flush();
  if (problem.empty()) return CliOutcome::Success;
  app.Fail(problem);
  return CliOutcome::Failure;
}

CliOutcome RunExcerpt(TForm1& form, const CliArguments& args, TerminalApplication& app,
                      Console& console) {
  form.StatusBox.OnAdded = [&](const std::string& line) {
    if (!args.Quiet) console.Line(line);
  };
  // A copy of a file that is no recording would be taken for one.
  if (const std::string refused = NotARecording(args.Recording); !refused.empty()) {
    app.Fail(refused);
    return CliOutcome::Failure;
  }
  // The window replaces the excerpt without asking; the command line asks as Convert does.
  if (FileExists(args.Output) && !app.ConfirmReplace(args.Output)) return CliOutcome::Failure;
  form.StreamFileEdit.SetText(args.Recording);
  form.VideoFileEdit.SetText(args.Output);
  app.HandleEvent([&] { form.Button1Click(nullptr); });
  if (app.Failed()) return CliOutcome::Failure;
  const ExcerptResult& result = *form.Engine.LastExcerpt();
  if (result.Complete) return CliOutcome::Success;
  app.Fail(result.Problem);
  return CliOutcome::Failure;
}

CliOutcome RunBatchConversion(TForm1& form, const CliArguments& args, TerminalApplication& app,
                              Console& console, std::istream& in, bool interactive) {
  std::error_code error;
  std::filesystem::create_directories(args.OutputDir, error);
  if (!std::filesystem::is_directory(args.OutputDir, error)) {
    app.Fail("cannot make the folder " + args.OutputDir +
             (error ? " (" + error.message() + ")" : std::string(" (a file of that name exists)")));
    return CliOutcome::Failure;
  }
  // The option handlers' warnings, once for the whole batch.
  ApplyConversionOptions(form, args);
  const BatchResult result = RunBatch(args, console, in, interactive);
  if (result.Interrupted) {
    app.Fail("interrupted; the conversions under way were aborted");
    return CliOutcome::Interrupted;
  }
  if (result.Failed == 0) return CliOutcome::Success;
  app.MarkFailed();
  return result.AllBadValues ? CliOutcome::UsageError : CliOutcome::Failure;
}

CliOutcome RunInfo(const CliArguments& args, TerminalApplication& app, std::ostream& report) {
  const RecordingInfo info = InspectRecording(args.Recording);
  if (args.Quiet) {
    report << InfoJson(args.Recording, info) << '\n';
  } else {
    for (const std::string& line : InfoLines(args.Recording, info)) report << line << '\n';
  }
  report.flush();
  if (info.Problem.empty()) return CliOutcome::Success;
  app.Fail(info.Problem);
  return CliOutcome::Failure;
}

CliOutcome CliMain(int argc, const char* const* argv, const CliStreams& streams) {
  const ParsedArguments parsed = ParseArguments(argc, argv);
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
  Console console(streams.Err, streams.ErrIsTerminal);
  // libavformat's own lines come as ours, or not at all when quiet; a batch's workers, which
  // set none, drop them as they do their conversions' other status lines.
  if (args.Quiet)
    SetLibraryLines(nullptr);
  else
    SetLibraryLines([&console](const std::string& line) { console.Line(line); });
  struct Unset {
    ~Unset() { SetLibraryLines(nullptr); }
  } unset;
  TerminalApplication app(console, streams.In, streams.InIsTerminal, args.Overwrite, args.Quiet);
  auto form = std::make_unique<TForm1>();
  switch (args.Command) {
    case CliCommand::Convert:
      return RunConversion(*form, args, app, console);
    case CliCommand::Batch:
      return RunBatchConversion(*form, args, app, console, streams.In, streams.InIsTerminal);
    case CliCommand::Check:
      return RunCheck(*form, args, app, streams.Out);
    case CliCommand::Excerpt:
      return RunExcerpt(*form, args, app, console);
    case CliCommand::Info:
      return RunInfo(args, app, streams.Out);
  }
  return CliOutcome::Failure;
}
