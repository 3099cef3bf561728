// The recordings waiting to convert one after another in the window: which files of a drop
// or a folder are recordings, what each is named on output, and how far each has come.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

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

// Names the outputs of every recording of the queue as a batch names them (each name once, a
// later recording of an earlier one's name numbered), in `folder` or beside each, and refuses
// the files that are no recordings.
void PlanQueue(std::vector<QueueItem>& queue, const QString& folder, bool separate,
               Container container);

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
                        Container container = DefaultContainer);

// "Waiting", "Converting 42%", "Done: out.mpg, 12.3 MB", "Failed: why", "Skipped: why".
QString StateText(const QueueItem& item);

// "812 kB", "12.3 MB", "1.20 GB".
QString SizeText(qint64 bytes);
