/*
 * Finds recordings, names their outputs and keeps the queue that is converted one item at a time.
 * Start plans the outputs of all items and marks the run. Next then picks an item and makes it
 * current, Progress and Log report on that one, and Finish settles it, until Next finds nothing
 * more and ends the run. current_ is an index into items_, so whatever moves or removes items must
 * adjust it. An item with Held other than 0 is one of a drive's recordings, and its Recording is
 * then the path of the drive.
 */
#include "qt/RecordingQueue.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>

#include "engine/Jobs.h"
#include "engine/Programme.h"
#include "platform/Text.h"
#include "tystream/Layout.h"

namespace {
bool HasRecordingExtension(const QString& name) {
  const QString lower = name.toLower();
  return lower.endsWith(".ty") || lower.endsWith(".ty+") || lower.endsWith(".tmf");
}
// What a finished conversion found, after its outputs: "0:16:02 of pictures; 2 cuts; 1 glitch;
// 1 note".
QString ResultText(const ConversionOutcome& outcome) {
  QStringList parts;
  // Only what follows the last ", " of the summary is taken; a summary without one adds nothing.
  const std::string& summary = outcome.Summary;
  if (const size_t comma = summary.rfind(", "); comma != std::string::npos)
    parts << QString::fromStdString(PrintableText(summary.substr(comma + 2)));
  const auto count = [&parts](size_t n, const char* one, const char* many) {
    if (n) parts << QString("%1 %2").arg(n).arg(n == 1 ? one : many);
  };
  count(outcome.Cuts, "cut", "cuts");
  // Chunks kept without their timestamps one after another are one glitch.
  size_t glitches = 0;
  std::optional<uint32_t> last;
  for (const uint32_t chunk : outcome.UntimedChunks) {
    // A chunk starts a new glitch unless it directly follows the one before: 4, 5, 6, 9 gives two,
    // one for 4 to 6 and one for 9. This counts on the chunks being in ascending order.
    if (!last || chunk != *last + 1) ++glitches;
    last = chunk;
  }
  count(glitches, "glitch", "glitches");
  count(outcome.Notes.size(), "note", "notes");
  return parts.join("; ");
}
}  // namespace

// Looks at the folder's own files, not its subfolders, sorted by name without regard to case. The
// extension is tested first, so DetectLayout is called only for files whose name does not tell.
QStringList RecordingsIn(const QString& folder) {
  QStringList found;
  const QDir dir(folder);
  const QFileInfoList files =
      dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& file : files)
    if (HasRecordingExtension(file.fileName()) ||
        DetectLayout(file.absoluteFilePath().toStdString()))
      found << QDir::toNativeSeparators(file.absoluteFilePath());
  return found;
}

// A path that is no folder passes through as given, even if nothing exists there. Duplicates are
// found by comparing text, and the first place in the order is kept.
QStringList ExpandRecordings(const QStringList& paths) {
  QStringList recordings;
  for (const QString& path : paths) {
    const QStringList these = QFileInfo(path).isDir() ? RecordingsIn(path) : QStringList{path};
    for (const QString& recording : these)
      if (!recordings.contains(recording)) recordings << recording;
  }
  return recordings;
}

namespace {
// An empty path stays empty, which is how a missing output, such as a separate audio file, is told
// from a named one.
QString NativePath(const std::string& path) {
  return path.empty() ? QString() : QDir::toNativeSeparators(QString::fromStdString(path));
}
}  // namespace

OutputNames NameOutputs(const QString& recording, const QString& folder, bool separate,
                        Container container, const QString& pattern) {
  const QFileInfo file(QDir::fromNativeSeparators(recording));
  const QString dir = folder.isEmpty() ? file.absolutePath() : QDir::fromNativeSeparators(folder);
  const DerivedOutputs outputs = DeriveOutputs(file.filePath().toStdString(), dir.toStdString(),
                                               separate, container, pattern.toStdString());
  return {NativePath(outputs.Video), NativePath(outputs.Audio)};
}

// With no folder chosen, the outputs go beside the drive: "/data/drive.img" gives "/data". The
// result has forward slashes, as the planner's paths do.
QString HeldFolder(const QString& drive, const QString& folder) {
  return folder.isEmpty() ? QFileInfo(QDir::fromNativeSeparators(drive)).absolutePath()
                          : QDir::fromNativeSeparators(folder);
}

// Plans the item alone, as a list of one, so the other items of the queue have no say in the name.
// Start plans items together and may therefore settle on another.
OutputNames NameHeldOutputs(const QueueItem& item, const QString& folder, bool separate,
                            Container container, const QString& pattern) {
  const PlanEntry entry{
      QDir::fromNativeSeparators(item.Recording).toStdString(), item.Held, item.Showing, {}};
  const PlannedConversion planned =
      PlanConversions(std::vector<PlanEntry>{entry},
                      HeldFolder(item.Recording, folder).toStdString(), separate, container,
                      pattern.toStdString())
          .front();
  return {NativePath(planned.Video), NativePath(planned.Audio)};
}

size_t RecordingQueue::Waiting() const {
  return static_cast<size_t>(std::count_if(items_.begin(), items_.end(), [](const QueueItem& item) {
    return item.Is == QueueItem::State::Waiting;
  }));
}

bool RecordingQueue::AnyDone() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const QueueItem& item) { return item.Is == QueueItem::State::Done; });
}

// Only a waiting item blocks a second entry of the same file, so one that is done or failed can be
// queued again. Gives the first item's path.
QString RecordingQueue::Add(const QStringList& recordings) {
  if (Waiting() == 0) items_.clear();
  for (const QString& recording : recordings) {
    const QString native = QDir::toNativeSeparators(recording);
    const bool queued = std::any_of(items_.begin(), items_.end(), [&](const QueueItem& item) {
      return item.Recording == native && item.Held == 0 && item.Is == QueueItem::State::Waiting;
    });
    if (queued) continue;
    QueueItem item;
    item.Recording = native;
    const QFileInfo file(QDir::fromNativeSeparators(native));
    item.Title = file.fileName();
    item.Bytes = file.size();
    items_.push_back(item);
  }
  const QString first = items_.empty() ? QString() : items_.front().Recording;
  // A single file is not kept as a queue: the list is emptied and the caller has only the returned
  // path. A drive's recording stays queued even when alone, since its path names just the drive.
  if (items_.size() == 1 && !HasHeld()) items_.clear();
  return first;
}

// Recordings of one drive share its path, so a duplicate is one with the same path and the same
// Held.
void RecordingQueue::AddHeld(std::vector<QueueItem> held) {
  if (Waiting() == 0) items_.clear();
  for (QueueItem& item : held) {
    const bool queued = std::any_of(items_.begin(), items_.end(), [&](const QueueItem& other) {
      return other.Recording == item.Recording && other.Held == item.Held &&
             other.Is == QueueItem::State::Waiting;
    });
    if (queued) continue;
    // Choose refuses encrypted items and Next passes over unchosen ones, so clearing this here
    // keeps them out of every run.
    if (item.Encrypted) item.Chosen = false;
    items_.push_back(std::move(item));
  }
}

bool RecordingQueue::HasHeld() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const QueueItem& item) { return item.Held != 0; });
}

bool RecordingQueue::Remove(size_t index) {
  if (index >= items_.size() || items_[index].Is == QueueItem::State::Converting) return false;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  // Items after the removed one move down by one; current_ must follow to stay on the same item.
  if (index < current_) --current_;
  return true;
}

// Only the sign of `by` counts: the item trades places with its neighbour, one step per call.
// current_ follows its item, so a move during a conversion does not send progress or the result to
// the wrong row.
bool RecordingQueue::Move(size_t index, int by) {
  if (index >= items_.size() || (by < 0 && index == 0) || (by > 0 && index + 1 >= items_.size()))
    return false;
  const size_t other = by < 0 ? index - 1 : index + 1;
  std::swap(items_[index], items_[other]);
  if (current_ == index)
    current_ = other;
  else if (current_ == other)
    current_ = index;
  return true;
}

size_t RecordingQueue::ClearDone() {
  size_t removed = 0;
  // Runs from the end, since a removal shifts only the items after it, which have been looked at
  // already.
  for (size_t i = items_.size(); i-- > 0;)
    if (items_[i].Is == QueueItem::State::Done && Remove(i)) ++removed;
  return removed;
}

bool RecordingQueue::Choose(size_t index, bool chosen) {
  if (index >= items_.size() || items_[index].Encrypted ||
      items_[index].Is != QueueItem::State::Waiting || items_[index].Chosen == chosen)
    return false;
  items_[index].Chosen = chosen;
  return true;
}

void RecordingQueue::Log(const QString& line) {
  if (running_ && current_ < items_.size() && items_[current_].Is == QueueItem::State::Converting)
    items_[current_].Log << line;
}

// Weighs each item of the run by its bytes. With 1000 bytes done and 500 at 40 percent, Read is
// 1200 of 1500, so 80 percent. Failed and skipped items count as read in full, so the run can
// still reach 100. A total of 0 leaves Percent as RunProgress sets it.
RecordingQueue::RunProgress RecordingQueue::Overall() const {
  RunProgress progress;
  for (const QueueItem& item : items_) {
    if (!item.InRun) continue;
    progress.Total += item.Bytes;
    if (item.Is == QueueItem::State::Converting)
      progress.Read += item.Bytes * item.Percent / 100;
    else if (item.Is != QueueItem::State::Waiting)
      progress.Read += item.Bytes;
  }
  if (progress.Total > 0) progress.Percent = static_cast<int>(progress.Read * 100 / progress.Total);
  return progress;
}

bool RecordingQueue::Requeue() {
  for (QueueItem& item : items_)
    if (!item.Encrypted &&
        (item.Is == QueueItem::State::Failed || item.Is == QueueItem::State::Skipped)) {
      // Only what identifies the recording, and whether it is chosen, is carried over. The rest,
      // such as the log, the detail and the planned outputs, goes back to its defaults, and with
      // it the state to waiting.
      QueueItem again;
      again.Recording = item.Recording;
      again.Held = item.Held;
      again.Title = item.Title;
      again.Date = item.Date;
      again.Length = item.Length;
      again.Showing = item.Showing;
      again.Chosen = item.Chosen;
      again.Bytes = item.Bytes;
      item = again;
    }
  // True when there is something to run, which includes items that were waiting before the call.
  return std::any_of(items_.begin(), items_.end(), [](const QueueItem& item) {
    return item.Is == QueueItem::State::Waiting && item.Chosen;
  });
}

// Plans every item, whatever its state, but only those waiting and chosen now count as in the run.
// An item added later has no plan until the next Start.
void RecordingQueue::Start(const QString& folder, bool separate, Container container,
                           const QString& pattern) {
  running_ = true;
  const std::string dir = QDir::fromNativeSeparators(folder).toStdString();
  std::vector<PlanEntry> entries;
  for (const QueueItem& item : items_) {
    const std::string recording = QDir::fromNativeSeparators(item.Recording).toStdString();
    entries.push_back({recording, item.Held, item.Showing, {}});
  }
  // A drive's recordings go into the output folder, or beside the drive when none is chosen:
  // what goes into one folder is planned together, so that each name is given once there.
  std::vector<PlannedConversion> plan(entries.size());
  std::map<std::string, std::vector<size_t>> groups;
  // The group is keyed by output folder. When a folder is chosen, HeldFolder gives that same
  // folder, so files and a drive's recordings share one group. Indexes are stored rather than
  // entries, so that each result finds its way back to its item.
  for (size_t i = 0; i < entries.size(); ++i)
    groups[items_[i].Held ? HeldFolder(items_[i].Recording, folder).toStdString() : dir].push_back(
        i);
  for (const auto& [into, members] : groups) {
    std::vector<PlanEntry> these;
    for (const size_t i : members) these.push_back(entries[i]);
    std::vector<PlannedConversion> planned =
        PlanConversions(these, into, separate, container, pattern.toStdString());
    // Relies on PlanConversions giving one result per entry, in the order given.
    for (size_t k = 0; k < members.size(); ++k) plan[members[k]] = std::move(planned[k]);
  }
  // Paths are shown whole wherever they appear: in the rows, the log and the results.
  const auto native = [](const std::string& path) {
    return path.empty() ? QString()
                        : QDir::toNativeSeparators(
                              QFileInfo(QString::fromStdString(path)).absoluteFilePath());
  };
  for (size_t i = 0; i < items_.size(); ++i) {
    const PlannedConversion& planned = plan[i];
    items_[i].PlannedVideo = native(planned.Video);
    items_[i].PlannedAudio = native(planned.Audio);
    items_[i].Refused = QString::fromStdString(planned.Outcome.Reason);
    // Set once per run, so Overall keeps counting the item after its state has changed.
    items_[i].InRun = items_[i].Is == QueueItem::State::Waiting && items_[i].Chosen;
  }
}

// Searches from the top each time, so items moved or added during a run are taken in their present
// order. A refused item is returned already failed, without a conversion to start; the caller has
// to check its state and call again. Nothing left to take ends the run.
std::optional<size_t> RecordingQueue::Next() {
  for (size_t i = 0; running_ && i < items_.size(); ++i) {
    QueueItem& item = items_[i];
    if (item.Is != QueueItem::State::Waiting || !item.Chosen) continue;
    current_ = i;
    // The plan refuses a file that is no recording before anything is done with it.
    if (!item.Refused.isEmpty()) {
      item.Is = QueueItem::State::Failed;
      item.Detail = item.Refused;
      return i;
    }
    item.Is = QueueItem::State::Converting;
    item.Percent = 0;
    return i;
  }
  running_ = false;
  return std::nullopt;
}

// Settles the item Next made current, so it must come before the following Next. The sizes are
// read from disk here, so the outputs must be complete by now.
void RecordingQueue::Finish(const ConversionOutcome& outcome, const QString& video,
                            const QString& audio) {
  if (current_ >= items_.size()) return;
  QueueItem& item = items_[current_];
  if (outcome.End == ConversionEnd::Done) {
    item.Is = QueueItem::State::Done;
    item.Video = video;
    item.Audio = audio;
    item.Detail = item.Video + ", " + SizeText(QFileInfo(item.Video).size());
    if (!item.Audio.isEmpty())
      item.Detail += "; " + item.Audio + ", " + SizeText(QFileInfo(item.Audio).size());
    item.Result = ResultText(outcome);
    return;
  }
  item.Is = QueueItem::State::Failed;
  // The outcome gives the reason, an abort what became of its output.
  QString reason = outcome.Reason.empty() ? QString("not converted")
                                          : QString::fromStdString(PrintableText(outcome.Reason));
  reason[0] = reason[0].toUpper();
  item.Detail = reason;
}

// True only when the percent really changed, so repeated reports of the same value need no redraw.
bool RecordingQueue::Progress(int percent) {
  if (!running_ || current_ >= items_.size()) return false;
  QueueItem& item = items_[current_];
  if (item.Is != QueueItem::State::Converting || item.Percent == percent) return false;
  item.Percent = percent;
  return true;
}

// The item being converted is left alone and can still finish. As nothing waits any more, the next
// call of Next ends the run.
void RecordingQueue::StopWaiting() {
  for (QueueItem& item : items_)
    if (item.Is == QueueItem::State::Waiting) {
      item.Is = QueueItem::State::Skipped;
      item.Detail = "the queue was stopped";
    }
}

QString SpeedText(qint64 read, qint64 total, double seconds) {
  // A second in, the speed says something; before that it only jumps.
  if (seconds < 1 || read <= 0) return {};
  const double speed = read / seconds;
  // Assumes the average speed so far holds. 50 MB of 200 MB read in 10 seconds is 5.0 MB/s,
  // leaving 150 MB or 30 seconds; the 0.5 rounds to the nearest second.
  const qint64 left = static_cast<qint64>((total - read) / speed + 0.5);
  return QString("%1 MB/s, %2 left")
      .arg(speed / 1e6, 0, 'f', 1)
      .arg(QString::fromStdString(TimeText(left * 1000, ClockStyle::Minutes)));
}

QString SizeText(qint64 bytes) {
  // A negative size is taken as 0, since it would become a huge number as unsigned.
  return QString::fromStdString(SizeText(static_cast<uint64_t>(std::max<qint64>(bytes, 0))));
}

QString StateText(const QueueItem& item) {
  switch (item.Is) {
    case QueueItem::State::Waiting:
      // Encrypted comes before the choice, as such an item is also unchosen and "Not chosen" would
      // hide the reason.
      if (item.Encrypted) return "Encrypted: cannot be converted";
      return item.Chosen ? "Waiting" : "Not chosen";
    case QueueItem::State::Converting:
      return QString("Converting %1%").arg(item.Percent);
    case QueueItem::State::Done:
      return "Done: " + item.Detail;
    case QueueItem::State::Failed:
      return "Failed: " + item.Detail;
    case QueueItem::State::Skipped:
      return item.Detail.isEmpty() ? QString("Skipped") : "Skipped: " + item.Detail;
  }
  // Reached only for a state that none of the cases names.
  return {};
}
