#include "qt/RecordingQueue.h"

#include <QDir>
#include <QFileInfo>

#include "engine/Jobs.h"
#include "engine/Programme.h"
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
                        Container container) {
  const QFileInfo file(QDir::fromNativeSeparators(recording));
  const QString dir = folder.isEmpty() ? file.absolutePath() : QDir::fromNativeSeparators(folder);
  const DerivedOutputs outputs =
      DeriveOutputs(file.filePath().toStdString(), dir.toStdString(), separate, container);
  const auto native = [](const std::string& path) {
    return path.empty() ? QString() : QDir::toNativeSeparators(QString::fromStdString(path));
  };
  return {native(outputs.Video), native(outputs.Audio)};
}

void PlanQueue(std::vector<QueueItem>& queue, const QString& folder, bool separate,
               Container container) {
  std::vector<std::string> recordings;
  for (const QueueItem& item : queue)
    recordings.push_back(QDir::fromNativeSeparators(item.Recording).toStdString());
  const std::vector<PlannedConversion> plan = PlanConversions(
      recordings, QDir::fromNativeSeparators(folder).toStdString(), separate, container);
  const auto native = [](const std::string& path) {
    return path.empty() ? QString() : QDir::toNativeSeparators(QString::fromStdString(path));
  };
  for (size_t i = 0; i < queue.size(); ++i) {
    queue[i].PlannedVideo = native(plan[i].Video);
    queue[i].PlannedAudio = native(plan[i].Audio);
    queue[i].Refused = QString::fromStdString(plan[i].Outcome.Reason);
  }
}

QString SizeText(qint64 bytes) {
  if (bytes < 10'000'000) return QString("%1 kB").arg(bytes / 1000);
  if (bytes < 10'000'000'000) return QString("%1 MB").arg(bytes / 1e6, 0, 'f', 1);
  return QString("%1 GB").arg(bytes / 1e9, 0, 'f', 2);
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
