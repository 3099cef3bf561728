#include "cli/Cli.h"

#include <algorithm>
#include <memory>

#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "engine/ConversionSession.h"
#include "platform/Files.h"
#include "ui/Unit1.h"

namespace {
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// "Failed to open input file:" and the like come as a line and then the path.
std::string PairedLine(const std::vector<std::string>& lines, size_t i) {
  if (i + 1 < lines.size()) return lines[i] + " " + lines[i + 1];
  return lines[i];
}

// A file's line and its path, then the system's reason when a line gives it.
std::string FileLine(const std::vector<std::string>& lines, size_t i) {
  return PairedLine(lines, i) + (i + 2 < lines.size() ? " (" + lines[i + 2] + ")" : "");
}
}  // namespace

void ApplyConversionOptions(TForm1& form, const CliArguments& args) {
  form.StreamFileEdit.SetText(args.Recording);
  // The output mode first: its handler relabels the path fields and warns.
  // Outputs not given keep the names the form derives from the recording.
  if (args.Separate) {
    form.SeperateFilesBtn.Click();
    if (!args.AudioOutput.empty()) form.AudioFileEdit.SetText(args.AudioOutput);
  }
  if (!args.Output.empty()) form.VideoFileEdit.SetText(args.Output);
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
}

std::string ConversionFailureReason(const std::vector<std::string>& lines) {
  // A file the engine refuses comes as a line ending in "file:" and then the path.
  // The system's reason, when there is one, follows on the next line.
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].size() >= 5 && lines[i].compare(lines[i].size() - 5, 5, "file:") == 0)
      return FileLine(lines, i);
  const bool started = std::find(lines.begin(), lines.end(), "Converting file") != lines.end();
  std::string reason = started ? "the conversion did not finish" : "the conversion did not start";
  if (!lines.empty()) reason += ": " + lines.back();
  return reason;
}

CliOutcome RunConversion(TForm1& form, const CliArguments& args, TerminalApplication& app,
                         Console& console) {
  form.StatusBox.OnAdded = [&](const std::string& line) {
    // A stop that a box has already reported as an error is not said twice.
    if (!args.Quiet && !(app.Failed() && StartsWith(line, "Conversion stopped: ")))
      console.Line(line);
  };
  ApplyConversionOptions(form, args);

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
    if (progress) {
      const uint64_t read = (uint64_t{Session.ChunkNumber} + 1) * ChunkSize;
      const uint64_t size =
          Session.FileSizeBytes ? Session.FileSizeBytes : uint64_t{Session.FileSizeMiB} << 20;
      meter.Update(read, size);
    }
  }
  meter.Finish();

  const auto& lines = form.StatusBox.Items();
  const bool done = Session.Finished;
  // A signal can also land in Convert itself, at the overwrite question.
  if (interrupted || (InterruptRequested() && !done)) {
    app.Fail("interrupted; the conversion was aborted");
    return CliOutcome::Interrupted;
  }
  if (app.Failed()) return CliOutcome::Failure;
  if (done) return CliOutcome::Success;
  // The status lines have said why, unless they are not shown.
  if (args.Quiet)
    app.Fail(ConversionFailureReason(lines));
  else
    app.MarkFailed();
  return Session.Refusal == ConvertRefusal::BadValue ? CliOutcome::UsageError : CliOutcome::Failure;
}

CliOutcome RunCheck(TForm1& form, const CliArguments& args, TerminalApplication& app,
                    std::ostream& report) {
  form.StatusBox.OnAdded = [&](const std::string& line) {
    if (!args.Quiet) report << line << '\n';
  };
  form.StreamFileEdit.SetText(args.Recording);
  // Button2 stays hidden, so a click would do nothing: the handler is run directly.
  app.HandleEvent([&] { form.Button2Click(nullptr); });
  report.flush();
  if (app.Failed()) return CliOutcome::Failure;

  const auto& lines = form.StatusBox.Items();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (StartsWith(lines[i], "I don't understand ") || StartsWith(lines[i], "Failed to open ") ||
        StartsWith(lines[i], "Error reading ") ||
        StartsWith(lines[i], "No video or audio packets")) {
      const bool file =
          StartsWith(lines[i], "Failed to open ") || StartsWith(lines[i], "Error reading ");
      app.Fail(file ? FileLine(lines, i) : PairedLine(lines, i));
      return CliOutcome::Failure;
    }
  }
  for (const auto& line : lines)
    if (line == "No errors found.") return CliOutcome::Success;
  app.Fail("no program end code found");
  return CliOutcome::Failure;
}

CliOutcome RunExcerpt(TForm1& form, const CliArguments& args, TerminalApplication& app,
                      Console& console) {
  form.StatusBox.OnAdded = [&](const std::string& line) {
    if (!args.Quiet) console.Line(line);
  };
  // The window replaces the excerpt without asking; the command line asks as Convert does.
  if (FileExists(args.Output) && !app.ConfirmOverwrite(args.Output)) return CliOutcome::Failure;
  form.StreamFileEdit.SetText(args.Recording);
  form.VideoFileEdit.SetText(args.Output);
  app.HandleEvent([&] { form.Button1Click(nullptr); });
  if (app.Failed()) return CliOutcome::Failure;
  // Only an excerpt that ends with "Done." was made whole; any other ending says why not.
  const auto& lines = form.StatusBox.Items();
  if (!lines.empty() && lines.back() == "Done.") return CliOutcome::Success;
  app.Fail(lines.empty() ? std::string("the excerpt was not made") : FileLine(lines, 0));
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
      streams.Err << "quenby-cli: " << parsed.Error << "\n"
                  << "Try 'quenby-cli --help' for more information.\n";
      return CliOutcome::UsageError;
    case ParsedArguments::Action::Run:
      break;
  }
  const CliArguments& args = parsed.Args;
  Console console(streams.Err, streams.ErrIsTerminal);
  TerminalApplication app(console, streams.In, streams.InIsTerminal, args.Overwrite, args.Quiet);
  auto form = std::make_unique<TForm1>();
  switch (args.Command) {
    case CliCommand::Convert:
      return RunConversion(*form, args, app, console);
    case CliCommand::Check:
      return RunCheck(*form, args, app, streams.Out);
    case CliCommand::Excerpt:
      return RunExcerpt(*form, args, app, console);
  }
  return CliOutcome::Failure;
}
