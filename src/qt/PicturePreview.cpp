#include "qt/PicturePreview.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Text.h"

namespace {
constexpr double TicksPerSecond = 90000;
// Keys of requests made before the facts give the chunks: fractions in thousandths, apart
// from the chunks' keys.
constexpr qint64 kUnplaced = qint64{1} << 40;
// The key of the picture a tenth in, which stands for the recording.
constexpr qint64 kStandIn = -1;

QString Clock(int64_t ticks) {
  const auto seconds = static_cast<int64_t>(ticks / TicksPerSecond);
  return QString::fromStdString(TimeText(seconds * 1000, ClockStyle::Hours));
}
}  // namespace

QImage ImageOf(const PreviewPicture& picture) {
  QImage image(picture.Width, picture.Height, QImage::Format_RGB32);
  for (int y = 0; y < picture.Height; ++y)
    std::memcpy(image.scanLine(y), picture.Rgb.data() + static_cast<size_t>(y) * picture.Width,
                static_cast<size_t>(picture.Width) * sizeof(uint32_t));
  return image;
}

PicturePreview::PicturePreview(QWidget* parent) : QWidget(parent) {
  setObjectName("RecordingPicture");
  setFixedSize(sizeHint());
  pause_.setSingleShot(true);
  pause_.setInterval(PauseMs);
  QObject::connect(&pause_, &QTimer::timeout, this, [this] { Start(); });
  QObject::connect(&watcher_, &QFutureWatcher<Decoded>::finished, this, [this] { Finished(); });
}

PicturePreview::~PicturePreview() {
  // A decoding goes on to its end on its own thread, bounded; nothing of it comes back here.
  watcher_.disconnect();
}

void PicturePreview::SetRecording(const QString& path, RecordingOpener open) {
  ++serial_;
  path_ = path;
  open_ = std::move(open);
  info_ = nullptr;
  wanted_.reset();
  pause_.stop();
  kept_.clear();
  shown_.reset();
  image_ = QImage();
  time_.clear();
  update();
}

void PicturePreview::SetFacts(const RecordingInfo* info) {
  info_ = info && info->Problem.empty() && info->Chunks > 0 ? info : nullptr;
  // The facts time the picture shown.
  if (shown_) time_ = TimeOf(*shown_);
  update();
}

PicturePreview::Request PicturePreview::RequestAt(double fraction, bool passFlat) const {
  fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  Request request{0, fraction, passFlat};
  if (passFlat) {
    request.Key = kStandIn;
  } else if (info_) {
    // Every point of a chunk shows the same picture: the first key picture from the chunk on.
    const auto chunks = static_cast<double>(info_->Chunks);
    const auto chunk =
        std::min<uint64_t>(static_cast<uint64_t>(fraction * chunks), info_->Chunks - 1);
    request.Key = static_cast<qint64>(chunk);
    request.Fraction = (static_cast<double>(chunk) + 0.5) / chunks;
  } else {
    request.Key = kUnplaced + std::lround(fraction * 1000);
  }
  return request;
}

const PicturePreview::Picture* PicturePreview::KeptAt(qint64 key) const {
  const auto at = std::find_if(kept_.begin(), kept_.end(),
                               [key](const Picture& picture) { return picture.Key == key; });
  return at == kept_.end() ? nullptr : &*at;
}

void PicturePreview::Want(double fraction, bool passFlat) {
  if (path_.isEmpty()) return;
  const Request request = RequestAt(fraction, passFlat);
  if (const Picture* kept = KeptAt(request.Key)) {
    wanted_.reset();
    pause_.stop();
    if (!shown_ || shown_->Key != request.Key) Display(*kept);
    return;
  }
  if (wanted_ && wanted_->Key == request.Key) return;
  wanted_ = request;
  pause_.start();
}

void PicturePreview::Start() {
  if (!wanted_ || watcher_.isRunning()) return;  // the decoding under way starts it as it ends
  const Request request = *wanted_;
  const std::string path = path_.toStdString();
  const RecordingOpener open = open_;
  const int rows = static_cast<int>(std::lround(height() * devicePixelRatioF()));
  const quint64 serial = serial_;
  ++decodings_;
  watcher_.setFuture(QtConcurrent::run([=] {
    Decoded decoded;
    decoded.Serial = serial;
    decoded.Result.Key = request.Key;
    decoded.Result.Fraction = request.Fraction;
    const std::optional<PreviewPicture> picture =
        PictureAt(path, request.Fraction, rows, open, request.PassFlat);
    if (!picture) return decoded;
    decoded.Result.Image = ImageOf(*picture);
    decoded.Result.Pts = picture->Pts;
    decoded.Result.Chunk = picture->Chunk;
    return decoded;
  }));
}

void PicturePreview::Finished() {
  const QFuture<Decoded> future = watcher_.future();
  if (future.resultCount() > 0) {
    const Decoded decoded = future.result();
    // A picture of a recording no longer shown is dropped.
    if (decoded.Serial == serial_) {
      if (!KeptAt(decoded.Result.Key)) {
        kept_.push_front(decoded.Result);
        if (kept_.size() > Kept) kept_.pop_back();
      }
      if (wanted_ && wanted_->Key == decoded.Result.Key) {
        wanted_.reset();
        Display(decoded.Result);
      }
    }
  }
  // The latest picture asked for while this one decoded, unless its pause goes on.
  if (wanted_ && !pause_.isActive()) Start();
}

void PicturePreview::Display(const Picture& picture) {
  shown_ = picture;
  shown_->Image = QImage();  // held once, in image_
  image_ = picture.Image;
  time_ = TimeOf(picture);
  update();
}

QString PicturePreview::TimeOf(const Picture& picture) const {
  if (!info_ || picture.Image.isNull()) return {};
  PreviewPicture facts;
  facts.Pts = picture.Pts;
  facts.Chunk = picture.Chunk;
  const std::optional<int64_t> ticks = PreviewTime(*info_, facts);
  return ticks ? Clock(*ticks) : QString();
}

void PicturePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect box = rect();
  painter.fillRect(box, image_.isNull() ? palette().color(QPalette::Window) : QColor(Qt::black));
  if (!image_.isNull()) {
    // The whole picture, its shape kept, in the middle of the box.
    const QSize size = image_.size().scaled(box.size(), Qt::KeepAspectRatio);
    const QRect at(box.center() - QPoint(size.width() / 2, size.height() / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(at, image_);
  }
  if (!time_.isEmpty()) {
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
    painter.setFont(small);
    const QRect text = painter.fontMetrics().boundingRect(time_).adjusted(-3, -1, 3, 1);
    const QRect back(box.left(), box.bottom() - text.height() + 1, text.width(), text.height());
    painter.fillRect(back, QColor(0, 0, 0, 160));
    painter.setPen(Qt::white);
    painter.drawText(back, Qt::AlignCenter, time_);
  }
  painter.setPen(palette().color(QPalette::Mid));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(box.adjusted(0, 0, -1, -1));
}
