#include "cli/Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cli/Cli.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/TerminalApplication.h"
#include "engine/ConversionEngine.h"
#include "engine/Jobs.h"
#include "engine/Programme.h"
#include "mux/LibraryLog.h"
#include "mux/OutputNames.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "tystream/ChunkSource.h"
#include "tystream/DriveImage.h"
#include "tystream/Layout.h"

namespace fs = std::filesystem;

std::string BatchName(const PlannedConversion& item) {
  return item.Held ? item.Recording + " recording " + std::to_string(item.Held) : item.Recording;
}

std::vector<BatchItem> PlanBatch(const std::vector<std::string>& recordings, const std::string& dir,
                                 bool separate, Container container, const std::string& pattern,
                                 const std::vector<uint32_t>& held, const std::string& second,
                                 std::vector<std::string>* notes) {
  std::vector<PlanEntry> entries;
  std::vector<uint64_t> bytes;
  std::vector<bool> encrypted;
  for (const std::string& recording : recordings) {
    std::string why;
    // A pipe is opened by the conversion alone: opening it here would wait for its writer.
    std::error_code error;
    const bool seekable = IsRegularFile(recording) || fs::is_block_file(recording, error);
    const auto listing =
        seekable ? ListDrive(recording, second, &why) : std::optional<DriveListing>();
    if (!listing) {
      if (!held.empty() && notes) notes->push_back(recording + ": " + why);
      entries.push_back({recording, 0, {}, {}});
      bytes.push_back(0);
      encrypted.push_back(false);
      continue;
    }
    if (notes)
      for (const std::string& note : listing->Notes) notes->push_back(recording + ": " + note);
    std::vector<uint32_t> numbers = held;
    if (numbers.empty())
      for (const DriveRecording& r : listing->Recordings) numbers.push_back(r.Number);
    for (const uint32_t number : numbers) {
      const auto r = std::find_if(listing->Recordings.begin(), listing->Recordings.end(),
                                  [number](const DriveRecording& x) { return x.Number == number; });
      PlanEntry entry{recording, number, {}, {}};
      if (r == listing->Recordings.end()) {
        entry.Refusal = "the drive lists no recording " + std::to_string(number);
      } else {
        entry.Showing = r->Showing;
        if (r->Encrypted()) entry.Refusal = EncryptedRecordingText(number);
      }
      bytes.push_back(r == listing->Recordings.end() ? 0 : r->Bytes());
      encrypted.push_back(r != listing->Recordings.end() && r->Encrypted());
      entries.push_back(std::move(entry));
    }
  }
  std::vector<BatchItem> items;
  size_t i = 0;
  for (PlannedConversion& planned : PlanConversions(entries, dir, separate, container, pattern)) {
    BatchItem item;
    static_cast<PlannedConversion&>(item) = std::move(planned);
    item.Bytes = bytes[i];
    if (encrypted[i]) item.Skipped = BatchItem::Skip::Encrypted;
    ++i;
    items.push_back(std::move(item));
  }
  return items;
}

namespace {

// What the workers share: the console, the questions, and how far each recording is.
struct BatchShared {
  BatchShared(const CliArguments& args, Console& out, std::istream& in, bool interactive,
              size_t count)
      : Args(args),
        Out(out),
        In(in),
        Interactive(interactive),
        Read(std::make_unique<std::atomic<uint64_t>[]>(count)) {}

  const CliArguments& Args;
  Console& Out;
  std::istream& In;
  bool Interactive;
  std::mutex Lock;  // the console, the terminal's input and Finished
  std::condition_variable Changed;
  size_t Finished = 0;
  std::atomic<size_t> Next{0};
  std::unique_ptr<std::atomic<uint64_t>[]> Read;

  bool Confirm(const std::string& path) {
    switch (Args.Overwrite) {
      case OverwritePolicy::Yes:
        return true;
      case OverwritePolicy::No:
        return false;
      case OverwritePolicy::Ask:
        break;
    }
    if (!Interactive) return false;
    std::lock_guard<std::mutex> hold(Lock);
    return AskToReplace(Out, In, path);
  }
};

// The application object of one worker thread. Its boxes belong to the recording it
// converts: the outcome carries the errors, and the option handlers' warnings were shown
// once before the batch began.
class WorkerApplication : public TApplication {
 public:
  explicit WorkerApplication(BatchShared& shared) : shared_(shared), previous_(Application) {
    Application = this;
  }
  ~WorkerApplication() override { Application = previous_; }
  WorkerApplication(const WorkerApplication&) = delete;
  WorkerApplication& operator=(const WorkerApplication&) = delete;

  int MessageBox(const std::string&, const std::string&, TMsgButtons buttons) override {
    return buttons == TMsgButtons::OK ? IDOK : IDCANCEL;
  }
  void ShowException(const Exception& e) override { Error = ErrorBoxText(e.Message); }
  bool ConfirmReplace(const std::string& path) override { return shared_.Confirm(path); }
  void ReportFileError(const std::string&) override {}

  std::string Error;

 private:
  BatchShared& shared_;
  TApplication* previous_;
};

// A recording declined under -n is already converted only when all its outputs are there: one
// missing means the earlier run did not finish, which the batch must not pass over in silence.
BatchItem::Skip SkipOf(const BatchItem& item, const CliArguments& args, bool interactive) {
  const ConversionOutcome& o = item.Outcome;
  if (o.End != ConversionEnd::Refused || o.Refusal != ConvertRefusal::Declined)
    return BatchItem::Skip::None;
  switch (args.Overwrite) {
    case OverwritePolicy::No:
      if (FileExists(item.Video) && (item.Audio.empty() || FileExists(item.Audio)))
        return BatchItem::Skip::AlreadyConverted;
      return BatchItem::Skip::None;
    case OverwritePolicy::Ask:
      return interactive ? BatchItem::Skip::Kept : BatchItem::Skip::None;
    case OverwritePolicy::Yes:
      break;
  }
  return BatchItem::Skip::None;
}

const char* SkipText(BatchItem::Skip skip) {
  return skip == BatchItem::Skip::AlreadyConverted ? "already converted" : "outputs kept";
}

void Convert(BatchItem& item, size_t index, BatchShared& shared) {
  WorkerApplication app(shared);
  // A batch keeps its recordings' lines as notes and outcomes, not as lines of their own.
  SilentEvents events;
  ConversionEngine engine(events);
  CliArguments one = shared.Args;
  one.Recording = item.Recording;
  one.Output = item.Video;
  one.AudioOutput = item.Audio;
  ConversionOptions options = OptionsFrom(one);
  if (item.Held) {
    const uint32_t number = item.Held;
    const std::string& second = shared.Args.SecondDrive;
    engine.OpenSource = [number, &second](const std::string& path, std::string* why) {
      return OpenDriveRecording(path, second, number, why);
    };
    // A recording of AC-3 audio takes the name of its audio from the recording.
    options.AudioFollows = true;
  }
  options.KeepUnfinished = false;
  options.MakeFolders = item.Folders;
  // The writers' own warnings are notes of this recording, as its other lines are.
  std::vector<std::string> library;
  if (!shared.Args.Quiet)
    SetLibraryLines([&library](const std::string& line) { library.push_back(line); });
  RunToEnd(engine, options, [&] {
    shared.Read[index] = engine.BytesRead();
    return !InterruptRequested() && app.Error.empty();
  });
  SetLibraryLines(nullptr);
  item.Outcome = engine.Outcome();
  item.Outcome.Notes.insert(item.Outcome.Notes.end(), library.begin(), library.end());
  if (!app.Error.empty() && !item.Outcome.Succeeded()) {
    item.Outcome.End = ConversionEnd::Stopped;
    item.Outcome.Reason = app.Error;
  }
  if (item.Outcome.Succeeded()) item.Wrote = item.Outcome.Summary;
  item.Skipped = SkipOf(item, shared.Args, shared.Interactive);
}

std::string Failure(const BatchItem& item, const CliArguments& args, bool interactive) {
  std::string reason = item.Outcome.Reason;
  if (item.Outcome.Refusal != ConvertRefusal::Declined) return reason;
  if (args.Overwrite == OverwritePolicy::Ask && !interactive) reason += " (use -y to overwrite)";
  // Under -n a recording with an output missing is no skip: say which one.
  if (args.Overwrite == OverwritePolicy::No)
    for (const std::string* output : {&item.Video, &item.Audio})
      if (!output->empty() && !FileExists(*output))
        return reason + " (-n), though " + *output + " is missing";
  return reason;
}

// What the single run's lines would have noted of the recording, in short: its notes, then
// how many cuts and chunks without their timestamps the timeline found.
std::string NotesText(const ConversionOutcome& outcome) {
  constexpr size_t kShown = 3;
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  const std::vector<std::string>& notes = outcome.Notes;
  for (size_t i = 0; i < notes.size() && i < kShown; ++i) add(notes[i]);
  if (notes.size() > kShown) add(std::to_string(notes.size() - kShown) + " more notes");
  const auto counted = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (outcome.Cuts) add(counted(outcome.Cuts, "cut", "cuts"));
  if (!outcome.UntimedChunks.empty())
    add(counted(outcome.UntimedChunks.size(), "chunk kept without its wrong timestamps",
                "chunks kept without their wrong timestamps"));
  return text;
}

bool HasNotes(const ConversionOutcome& outcome) { return !NotesText(outcome).empty(); }

void Report(const BatchItem& item, size_t done, size_t count, BatchShared& shared) {
  std::lock_guard<std::mutex> hold(shared.Lock);
  const std::string at =
      "[" + std::to_string(done) + "/" + std::to_string(count) + "] " + BatchName(item) + ": ";
  if (!item.Note.empty() && !shared.Args.Quiet) shared.Out.Line(at + item.Note);
  if (item.Skipped == BatchItem::Skip::Encrypted) {
    if (!shared.Args.Quiet) shared.Out.Line(at + item.Outcome.Reason);
  } else if (item.Outcome.Succeeded()) {
    const std::string notes = NotesText(item.Outcome);
    if (!shared.Args.Quiet)
      shared.Out.Line(at + item.Wrote + (notes.empty() ? "" : "; noted: " + notes));
  } else if (item.Skipped != BatchItem::Skip::None) {
    if (!shared.Args.Quiet) shared.Out.Line(at + "skipped (" + SkipText(item.Skipped) + ")");
  } else if (shared.Args.Quiet) {
    shared.Out.Line("quenby-cli: error: " + BatchName(item) + ": " +
                    Failure(item, shared.Args, shared.Interactive));
  } else {
    shared.Out.Line(at + "failed: " + Failure(item, shared.Args, shared.Interactive));
  }
}

}  // namespace

BatchResult RunBatch(const CliArguments& args, Console& console, std::istream& in,
                     bool interactive) {
  BatchResult result;
  std::vector<std::string> notes;
  result.Items = PlanBatch(args.Recordings, args.OutputDir, args.Separate,
                           args.OutputContainer.value_or(DefaultContainer), args.NameTemplate,
                           args.Held, args.SecondDrive, &notes);
  if (!args.Quiet)
    for (const std::string& note : notes) console.Line(PrintableText(note));
  std::vector<BatchItem>& items = result.Items;
  const size_t count = items.size();
  BatchShared shared(args, console, in, interactive, count);
  uint64_t total = 0;
  std::vector<uint64_t> sizes(count);
  for (size_t i = 0; i < count; ++i)
    total += sizes[i] = items[i].Held ? items[i].Bytes : FileSizeAt(items[i].Recording);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t jobs = std::min<size_t>(args.Jobs ? args.Jobs : cores, count);
  InterruptGuard guard;
  auto work = [&] {
    for (size_t i; (i = shared.Next++) < count;) {
      BatchItem& item = items[i];
      if (item.Outcome.End == ConversionEnd::None) {
        if (InterruptRequested()) {
          item.Outcome.End = ConversionEnd::Aborted;
          item.Outcome.Reason = "not converted: interrupted";
        } else {
          Convert(item, i, shared);
        }
      }
      shared.Read[i] = sizes[i];
      size_t done;
      {
        std::lock_guard<std::mutex> hold(shared.Lock);
        done = ++shared.Finished;
      }
      Report(item, done, count, shared);
      shared.Changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (size_t k = 0; k < jobs; ++k) workers.emplace_back(work);

  const bool progress = console.IsTerminal() && !args.Quiet;
  ProgressMeter meter(console);
  {
    std::unique_lock<std::mutex> hold(shared.Lock);
    while (shared.Finished < count) {
      shared.Changed.wait_for(hold, std::chrono::milliseconds(100));
      if (!progress) continue;
      uint64_t read = 0;
      for (size_t i = 0; i < count; ++i) read += std::min(shared.Read[i].load(), sizes[i]);
      meter.Update(read, total);
    }
    meter.Finish();
  }
  for (std::thread& t : workers) t.join();

  size_t badValues = 0, noted = 0;
  bool allAlreadyConverted = true;
  for (const BatchItem& item : items) {
    if (item.Outcome.Succeeded()) {
      noted += HasNotes(item.Outcome);
      continue;
    }
    if (item.Skipped == BatchItem::Skip::Encrypted) {
      ++result.Encrypted;
      continue;
    }
    if (item.Skipped != BatchItem::Skip::None) {
      ++result.Skipped;
      allAlreadyConverted =
          allAlreadyConverted && item.Skipped == BatchItem::Skip::AlreadyConverted;
      continue;
    }
    ++result.Failed;
    if (item.Outcome.Refusal == ConvertRefusal::BadValue) ++badValues;
  }
  result.Interrupted = InterruptRequested();
  result.AllBadValues = badValues == count;
  if (args.Quiet) return result;
  const size_t converted = count - result.Failed - result.Skipped - result.Encrypted;
  std::string summary = "Converted " + std::to_string(converted) + " of " + std::to_string(count) +
                        (count == 1 ? " recording" : " recordings") + " into " + args.OutputDir;
  if (noted > 0) summary += ", " + std::to_string(noted) + " of them with notes";
  if (result.Skipped > 0)
    summary +=
        "; " + std::to_string(result.Skipped) + " skipped (" +
        SkipText(allAlreadyConverted ? BatchItem::Skip::AlreadyConverted : BatchItem::Skip::Kept) +
        ")";
  if (result.Encrypted > 0)
    summary += "; " + std::to_string(result.Encrypted) + (result.Encrypted == 1 ? " is" : " are") +
               " encrypted on the unit and cannot be converted";
  if (result.Failed == 0) {
    console.Line(summary);
    return result;
  }
  console.Line(summary + "; " + std::to_string(result.Failed) + " failed:");
  for (const BatchItem& item : items)
    if (!item.Outcome.Succeeded() && item.Skipped == BatchItem::Skip::None)
      console.Line("  " + BatchName(item) + ": " + Failure(item, args, interactive));
  return result;
}
