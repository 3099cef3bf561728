// The box beside a recording's facts that shows a picture of it: decoded on another thread,
// the latest one asked for first, a few kept per recording so that pointing back is instant.
#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/Info.h"
#include "engine/Preview.h"

// A decoded picture as the window draws it.
QImage ImageOf(const PreviewPicture& picture);

class PicturePreview : public QWidget {
 public:
  explicit PicturePreview(QWidget* parent = nullptr);
  ~PicturePreview() override;

  // The recording whose pictures are shown; an empty path shows none. `open`, when given, opens
  // it in place of its path (one of a drive's).
  void SetRecording(const QString& path, RecordingOpener open = {});
  // The recording's facts once read (null: none): they place fractions on chunks and time the
  // pictures. They must outlive the next call.
  void SetFacts(const RecordingInfo* info);
  // Shows the picture at `fraction` of the recording: at once when it is kept, else once a
  // pause after the last call has passed and the decoding before it has ended, so that a sweep
  // of calls decodes little. `passFlat`: a black picture there is passed over for the next.
  void Want(double fraction, bool passFlat = false);

  // What is shown: the fraction it was asked at (none: no picture), the picture, its time.
  std::optional<double> Fraction() const {
    return shown_ ? std::optional(shown_->Fraction) : std::nullopt;
  }
  const QImage& Image() const { return image_; }
  const QString& TimeText() const { return time_; }
  // A picture asked for is still on its way.
  bool Busy() const { return wanted_.has_value() || watcher_.isRunning(); }
  // The decodings started since the view was made.
  int Decodings() const { return decodings_; }

  // 16:9, a 4:3 picture narrowed in it; no taller than the window's pane affords.
  QSize sizeHint() const override { return {96, 54}; }

  // Pictures kept per recording, and the pause after a call before its picture is decoded.
  static constexpr int Kept = 8;
  static constexpr int PauseMs = 120;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Request {
    qint64 Key = 0;
    double Fraction = 0;
    bool PassFlat = false;
  };
  struct Picture {
    qint64 Key = 0;
    double Fraction = 0;
    QImage Image;  // null: none decodes there
    std::optional<uint32_t> Pts;
    uint64_t Chunk = 0;
  };
  struct Decoded {
    quint64 Serial = 0;
    Picture Result;
  };
  Request RequestAt(double fraction, bool passFlat) const;
  const Picture* KeptAt(qint64 key) const;
  void Start();
  void Finished();
  void Display(const Picture& picture);
  QString TimeOf(const Picture& picture) const;

  QString path_;
  RecordingOpener open_;
  const RecordingInfo* info_ = nullptr;
  int decodings_ = 0;
  quint64 serial_ = 0;  // counts the recordings shown: a picture of an earlier one is dropped
  std::optional<Request> wanted_;  // not shown yet
  std::deque<Picture> kept_;       // the latest first
  std::optional<Picture> shown_;
  QImage image_;
  QString time_;
  QTimer pause_;
  QFutureWatcher<Decoded> watcher_;
};
