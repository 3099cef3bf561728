#include "qt/RecordingQueue.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "engine/Jobs.h"
#include "engine/Programme.h"
#include "platform/Text.h"
#include "tystream/Layout.h"

namespace {
bool HasRecordingExtension(const QString& name) {
  const QString lower = name.toLower();
  return lower.endsWith(".ty") || lower.endsWith(".ty+") || lower.endsWith(".tmf");
}
}  // namespace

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

QStringList ExpandRecordings(const QStringList& paths) {
  QStringList recordings;
  for (const QString& path : paths) {
    const QStringList these = QFileInfo(path).isDir() ? RecordingsIn(path) : QStringList{path};
    for (const QString& recording : these)
      if (!recordings.contains(recording)) recordings << recording;
  }
  return recordings;
}

OutputNames NameOutputs(const QString& recording, const QString& folder, bool separate,
                        Container container, const QString& pattern) {
  const QFileInfo file(QDir::fromNativeSeparators(recording));
  const QString dir = folder.isEmpty() ? file.absolutePath() : QDir::fromNativeSeparators(folder);
  const DerivedOutputs outputs = DeriveOutputs(file.filePath().toStdString(), dir.toStdString(),
                                               separate, container, pattern.toStdString());
  const auto native = [](const std::string& path) {
    return path.empty() ? QString() : QDir::toNativeSeparators(QString::fromStdString(path));
  };
  return {native(outputs.Video), native(outputs.Audio)};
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

QString RecordingQueue::Add(const QStringList& recordings) {
  if (Waiting() == 0) items_.clear();
  for (const QString& recording : recordings) {
    const QString native = QDir::toNativeSeparators(recording);
    const bool queued = std::any_of(items_.begin(), items_.end(), [&](const QueueItem& item) {
      return item.Recording == native && item.Is == QueueItem::State::Waiting;
    });
    if (queued) continue;
    QueueItem item;
    item.Recording = native;
    items_.push_back(item);
  }
  const QString first = items_.empty() ? QString() : items_.front().Recording;
  if (items_.size() == 1) items_.clear();
  return first;
}

bool RecordingQueue::Requeue() {
  for (QueueItem& item : items_)
    if (item.Is == QueueItem::State::Failed || item.Is == QueueItem::State::Skipped) {
      QueueItem again;
      again.Recording = item.Recording;
      item = again;
    }
  return Waiting() > 0;
}

void RecordingQueue::Start(const QString& folder, bool separate, Container container,
                           const QString& pattern) {
  running_ = true;
  std::vector<std::string> recordings;
  for (const QueueItem& item : items_)
    recordings.push_back(QDir::fromNativeSeparators(item.Recording).toStdString());
  const std::vector<PlannedConversion> plan =
      PlanConversions(recordings, QDir::fromNativeSeparators(folder).toStdString(), separate,
                      container, pattern.toStdString());
  const auto native = [](const std::string& path) {
    return path.empty() ? QString() : QDir::toNativeSeparators(QString::fromStdString(path));
  };
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i].PlannedVideo = native(plan[i].Video);
    items_[i].PlannedAudio = native(plan[i].Audio);
    items_[i].Refused = QString::fromStdString(plan[i].Outcome.Reason);
  }
}

std::optional<size_t> RecordingQueue::Next() {
  for (size_t i = 0; running_ && i < items_.size(); ++i) {
    QueueItem& item = items_[i];
    if (item.Is != QueueItem::State::Waiting) continue;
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
    return;
  }
  item.Is = QueueItem::State::Failed;
  // The outcome gives the reason, an abort what became of its output.
  QString reason = outcome.Reason.empty() ? QString("not converted")
                                          : QString::fromStdString(PrintableText(outcome.Reason));
  reason[0] = reason[0].toUpper();
  item.Detail = reason;
}

bool RecordingQueue::Progress(int percent) {
  if (!running_ || current_ >= items_.size()) return false;
  QueueItem& item = items_[current_];
  if (item.Is != QueueItem::State::Converting || item.Percent == percent) return false;
  item.Percent = percent;
  return true;
}

void RecordingQueue::StopWaiting() {
  for (QueueItem& item : items_)
    if (item.Is == QueueItem::State::Waiting) {
      item.Is = QueueItem::State::Skipped;
      item.Detail = "the queue was stopped";
    }
}

QString SizeText(qint64 bytes) {
  return QString::fromStdString(SizeText(static_cast<uint64_t>(std::max<qint64>(bytes, 0))));
}

QString StateText(const QueueItem& item) {
  switch (item.Is) {
    case QueueItem::State::Waiting:
      return "Waiting";
    case QueueItem::State::Converting:
      return QString("Converting %1%").arg(item.Percent);
    case QueueItem::State::Done:
      return "Done: " + item.Detail;
    case QueueItem::State::Failed:
      return "Failed: " + item.Detail;
    case QueueItem::State::Skipped:
      return item.Detail.isEmpty() ? QString("Skipped") : "Skipped: " + item.Detail;
  }
  return {};
}
