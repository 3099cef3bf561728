// The recordings waiting to convert one after another in the window: which files of a drop
// or a folder are recordings, what each is named on output, and how far each has come.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/ConversionSession.h"
#include "mux/OutputNames.h"
#include "tystream/Showing.h"

struct QueueItem {
  enum class State { Waiting, Converting, Done, Failed, Skipped };
  QString Recording;
  // One of the recordings a drive holds (its number in the drive's list), with what the drive
  // tells of it; 0: the recording is the file.
  uint32_t Held = 0;
  QString Title;         // how the row names it: the file's name, or the drive's title and episode
  QString Date, Length;  // what the drive tells: when it was recorded, how long it is
  std::optional<ShowingFacts> Showing;  // a drive's facts of it, which name its outputs
  bool Encrypted = false;               // scrambled on the unit: shown, never converted
  bool Chosen = true;  // a drive's recording converts only while its box is checked
  qint64 Bytes = 0;    // what converting it reads, for the queue's progress
  State Is = State::Waiting;
  int Percent = 0;       // while converting
  QString Video, Audio;  // the outputs it was converted into (Audio empty for one file)
  QString Detail;        // done: the outputs and their sizes; failed or skipped: why
  // Done: how long its pictures last, the cuts and glitches found, the notes of the recording.
  QString Result;
  // The lines the conversion logged, kept with the item so that each shows its own.
  QStringList Log;
  bool InRun = false;  // part of the run under way, for its progress
  // What the queue's plan gives it when it starts: its outputs' names, or why it is refused.
  QString PlannedVideo, PlannedAudio, Refused;
};

// The window's queue: which recordings wait, which converts, and what became of each. It
// holds the queue's rules; the window shows it and runs each conversion it hands out.
class RecordingQueue {
 public:
  const std::vector<QueueItem>& Items() const { return items_; }
  // Two recordings or more make a queue, and so does a drive's; one file is the recording, as
  // it always was.
  bool IsQueue() const { return items_.size() >= 2 || HasHeld(); }
  bool Running() const { return running_; }
  // The item converting while the queue runs.
  size_t Current() const { return current_; }
  size_t Waiting() const;
  bool AnyDone() const;

  // New recordings: a queue that has run gives way to them; one still waiting takes them on,
  // each recording once. Gives the first recording of the queue; a single one is no queue.
  QString Add(const QStringList& recordings);
  // The recordings a drive holds, each a row of the queue even when it is the only one; an
  // encrypted one is shown and not chosen.
  void AddHeld(std::vector<QueueItem> held);
  bool HasHeld() const;

  // The queue's own editing: an item converting stays where it is; the rest may go or move.
  bool Remove(size_t index);
  // Moves the item one place up (-1) or down (+1); false where it cannot go.
  bool Move(size_t index, int by);
  // Removes what converted; how many went.
  size_t ClearDone();
  bool Choose(size_t index, bool chosen);
  // A line the conversion under way logged.
  void Log(const QString& line);

  // How far the run has come over every recording it converts: what it has read, of how much.
  struct RunProgress {
    qint64 Read = 0, Total = 0;
    int Percent = 0;
  };
  RunProgress Overall() const;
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

// The folder a drive's recordings go into: the output folder, or the drive's own when none is
// chosen.
QString HeldFolder(const QString& drive, const QString& folder);
// The outputs of a drive's recording, named from its facts as the queue names them.
OutputNames NameHeldOutputs(const QueueItem& item, const QString& folder, bool separate,
                            Container container, const QString& pattern = {});

// "Waiting", "Converting 42%", "Done: out.mpg, 12.3 MB", "Failed: why", "Skipped: why",
// "Encrypted", "Not chosen".
QString StateText(const QueueItem& item);

// "0.8 MB", "12.3 MB", "1.2 GB".
QString SizeText(qint64 bytes);

// "12.3 MB/s, 1:05 left": the run's speed and what is left at it; empty before it can tell.
QString SpeedText(qint64 read, qint64 total, double seconds);
