// The recordings waiting to convert one after another in the window: which files of a drop
// or a folder are recordings, what each is named on output, and how far each has come.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "engine/ConversionSession.h"
#include "mux/OutputNames.h"

struct QueueItem {
  enum class State { Waiting, Converting, Done, Failed, Skipped };
  QString Recording;
  State Is = State::Waiting;
  int Percent = 0;       // while converting
  QString Video, Audio;  // the outputs it was converted into (Audio empty for one file)
  QString Detail;        // done: the outputs and their sizes; failed or skipped: why
  // What the queue's plan gives it when it starts: its outputs' names, or why it is refused.
  QString PlannedVideo, PlannedAudio, Refused;
};

// The window's queue: which recordings wait, which converts, and what became of each. It
// holds the queue's rules; the window shows it and runs each conversion it hands out.
class RecordingQueue {
 public:
  const std::vector<QueueItem>& Items() const { return items_; }
  // Two recordings or more make a queue; one is the recording, as it always was.
  bool IsQueue() const { return items_.size() >= 2; }
  bool Running() const { return running_; }
  // The item converting while the queue runs.
  size_t Current() const { return current_; }
  size_t Waiting() const;
  bool AnyDone() const;

  // New recordings: a queue that has run gives way to them; one still waiting takes them on,
  // each recording once. Gives the first recording of the queue; a single one is no queue.
  QString Add(const QStringList& recordings);
  // Convert pressed again after a run: what failed or was skipped gets another turn. Whether
  // anything waits.
  bool Requeue();
  // Starts a run: every item's outputs are named as a batch names them (each name once, a later
  // recording of an earlier one's name numbered), in `folder` or beside each recording, and the
  // files that are no recordings are refused.
  void Start(const QString& folder, bool separate, Container container,
             const QString& pattern = {});
  // The next item that waits, converting from now on, or failed when the plan refused it; none
  // when the run is over.
  std::optional<size_t> Next();
  // The item converting has ended so.
  void Finish(const ConversionOutcome& outcome, const QString& video, const QString& audio);
  // The item converting has come so far; false when that changes nothing shown.
  bool Progress(int percent);
  // What still waits is skipped: the queue was stopped.
  void StopWaiting();
  // The window closes: the run ends where it stands.
  void Stop() { running_ = false; }

 private:
  std::vector<QueueItem> items_;
  size_t current_ = 0;
  bool running_ = false;
};

// The recordings in `folder`, by name: files ending in .ty, .ty+ or .tmf, and any other file
// whose first chunks tell a recording's layout. Sub-folders are not entered.
QStringList RecordingsIn(const QString& folder);

// Files as they are and folders as their recordings, in the order given.
QStringList ExpandRecordings(const QStringList& paths);

// The outputs of `recording` as the command line's batch names them: its name with the
// container's extension (.mpg, .ts, .mkv) for one file, or .m2v and .mp2 / .ac3 for separate
// files, beside it or in `folder` when one is given.
struct OutputNames {
  QString Video, Audio;
};
OutputNames NameOutputs(const QString& recording, const QString& folder, bool separate,
                        Container container = DefaultContainer, const QString& pattern = {});

// "Waiting", "Converting 42%", "Done: out.mpg, 12.3 MB", "Failed: why", "Skipped: why".
QString StateText(const QueueItem& item);

// "0.8 MB", "12.3 MB", "1.2 GB".
QString SizeText(qint64 bytes);
