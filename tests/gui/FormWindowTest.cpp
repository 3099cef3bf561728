// The Qt window over TForm1: its picture of the form, input reaching the controls,
// handlers' changes reaching the widgets, boxes, the timer, whole conversions, the file
// dialog, drops, remembered options and closing during a conversion.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <deque>
#include <memory>
#include <utility>

#include "qt/FormWindow.h"
#include "qt/QtApplication.h"

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray EndCode("\x00\x00\x01\xB9", 4);

// What a real message box showed before it was answered.
struct SeenBox {
  QString Title, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  QMessageBox::StandardButton Default = QMessageBox::NoButton;
};

// Hands the next file dialog that opens to `answer`, which accepts or rejects it.
void AnswerNextDialog(std::function<void(QFileDialog*)> answer) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    answer(dialog);
  });
  poll->start();
}

// Answers the next message box that opens, once `ready` holds, with `answer`.
void AnswerNextBox(SeenBox& seen, QMessageBox::StandardButton answer,
                   std::function<bool()> ready = {}) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, &seen, answer, ready] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || (ready && !ready())) return;
    poll->stop();
    poll->deleteLater();
    seen = {
        box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
        box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton};
    box->button(answer)->click();
  });
  poll->start();
}
}  // namespace

class FormWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QtApplication> app_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<FormWindow> window_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<QTemporaryDir> settings_;
  // The file dialog's answers, in order (an empty one cancels; '|' parts several files), and
  // what it was asked.
  std::deque<QString> chosen_;
  std::vector<FormWindow::FileRequest> requests_;
  std::function<QStringList(const FormWindow::FileRequest&)> platformDialog_;

  TForm1& F() { return *form_; }
  QWidget* W(const TControl& c) { return window_->WidgetOf(c); }
  template <class T>
  T* W(const TControl& c) {
    return qobject_cast<T*>(window_->WidgetOf(c));
  }
  TControl* ByName(const QString& name) {
    for (TControl* c : F().AllControls())
      if (Q(c->Name) == name) return c;
    return nullptr;
  }
  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    for (const auto& box : app_->Boxes) captions.push_back(box.Caption);
    return captions;
  }

  void Click(const TControl& c) { QTest::mouseClick(W(c), Qt::LeftButton); }
  // Replaces the text of an edit as a user would: select all, erase, type.
  void Type(const TEdit& edit, const QString& text) {
    QWidget* w = W(edit);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClicks(w, text);
  }
  QString Path(const char* name) { return dir_->filePath(name); }
  // Presses Convert; returns once the conversion is idle again.
  void ConvertAndWait() {
    Click(F().ConvertBtn);
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
  }
  void TypePaths(const QString& video, const QString& audio = {}) {
    Type(F().StreamFileEdit, QUENBY_SAMPLE);
    Type(F().VideoFileEdit, video);
    if (!audio.isEmpty()) Type(F().AudioFileEdit, audio);
  }
  // Presses Convert and runs `ticks` ticks here, before the event loop gets a turn,
  // so the conversion stands at the same point in every run.
  void StartAndTick(int ticks) {
    Click(F().ConvertBtn);
    QVERIFY(F().Timer1.Enabled());
    for (int i = 0; i < ticks; ++i) QVERIFY(F().Timer1.Tick());
    QVERIFY(F().Timer1.Enabled());
  }
  // A new form and window, as at start-up; the dialog answers from chosen_.
  void OpenWindow() {
    form_ = std::make_unique<TForm1>();
    window_ = std::make_unique<FormWindow>(*form_);
    platformDialog_ = window_->ChooseFile;
    window_->ChooseFile = [this](const FormWindow::FileRequest& request) {
      requests_.push_back(request);
      if (chosen_.empty()) return QStringList();
      const QString answer = chosen_.front();
      chosen_.pop_front();
      return answer.split('|', Qt::SkipEmptyParts);
    };
    app_->SetOwner(window_.get());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  void CloseWindow() {
    QVERIFY(window_->close());
    window_.reset();
    form_.reset();
  }
  // Drags `data` to `at` (window coordinates) and drops it there, delivered to the window's
  // surface as the platform delivers it, so Qt picks the widget that takes it. Gives whether
  // the drag showed that it could drop, and whether the drop was taken.
  std::pair<bool, bool> DragAndDrop(QPoint at, const QMimeData& data,
                                    Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    QWindow* surface = window_->windowHandle();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &move);
    const bool can = move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &drop);
    return {can, drop.isAccepted()};
  }
  QPoint CentreOf(const TControl& c) { return W(c)->geometry().center(); }
  std::vector<std::string> EditTexts() {
    std::vector<std::string> texts;
    for (TControl* c : F().AllControls())
      if (auto* edit = dynamic_cast<TEdit*>(c)) texts.push_back(edit->Text());
    return texts;
  }
  // What the window shows of every control: shown, enabled, checked, and the texts of
  // labels and the option fields.
  QStringList Shown() {
    QStringList state;
    for (TControl* c : F().AllControls()) {
      QWidget* w = W(*c);
      if (!w) continue;
      QString line = Q(c->Name) + (w->isVisibleTo(window_.get()) ? " shown" : " hidden");
      if (!w->isEnabled()) line += " disabled";
      if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isChecked()) line += " checked";
      if (auto* label = qobject_cast<QLabel*>(w)) line += " " + label->text();
      if (c == &F().SkipEdit || c == &F().AudioOffsetEdit) line += " " + W<QLineEdit>(*c)->text();
      state << line;
    }
    for (const TEdit* edit : {&F().StreamFileEdit, &F().VideoFileEdit, &F().AudioFileEdit})
      state << window_->BrowseButton(*edit)->objectName() +
                   (window_->BrowseButton(*edit)->isVisibleTo(window_.get()) ? " shown"
                                                                             : " hidden");
    return state;
  }
  void VerifyIdle() {
    QVERIFY(F().ConvertBtn.Enabled() && W(F().ConvertBtn)->isEnabled());
    QVERIFY(!W(F().PauseBtn)->isEnabled());
    QCOMPARE(W<QPushButton>(F().PauseBtn)->text(), QString("&Pause"));
    QVERIFY(!W(F().AbortBtn)->isEnabled());
    QVERIFY(!F().Timer1.Enabled());
    QVERIFY(!window_->Pump().Active());
  }

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // The queue's rules, apart from the window: one recording is no queue; new recordings join
  // one that waits and replace one that has run; a run hands out each item in turn, failing
  // what the plan refuses; what failed or was skipped gets another turn.
  void queueRules() {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.ty"), b = dir.filePath("b.ty"), bad = dir.filePath("x.ty");
    QVERIFY(QFile::copy(QUENBY_SAMPLE, a) && QFile::copy(QUENBY_SAMPLE, b));
    QFile junk(bad);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(200000, 'x'));
    junk.close();
    RecordingQueue queue;
    QCOMPARE(queue.Add({a}), a);
    QVERIFY(!queue.IsQueue());
    QCOMPARE(queue.Add({a, bad, a, b}), a);
    QCOMPARE(queue.Items().size(), size_t{3});
    queue.Start(dir.filePath("out"), false, DefaultContainer);
    QCOMPARE(queue.Next(), std::optional<size_t>(0));
    QCOMPARE(queue.Items()[0].PlannedVideo, QDir::toNativeSeparators(dir.filePath("out/a.mpg")));
    ConversionOutcome done;
    done.End = ConversionEnd::Done;
    queue.Finish(done, queue.Items()[0].PlannedVideo, {});
    QCOMPARE(queue.Next(), std::optional<size_t>(1));
    QCOMPARE(queue.Items()[1].Is, QueueItem::State::Failed);  // no recording: refused
    QVERIFY(queue.Items()[1].Detail.startsWith("Not a TiVo recording: "));
    QCOMPARE(queue.Next(), std::optional<size_t>(2));
    QVERIFY(queue.Progress(40));
    QVERIFY(!queue.Progress(40));
    ConversionOutcome aborted;
    aborted.End = ConversionEnd::Aborted;
    aborted.Reason = "aborted; removed the unfinished output out/b.mpg";
    queue.Finish(aborted, {}, {});
    QCOMPARE(StateText(queue.Items()[2]),
             QString("Failed: Aborted; removed the unfinished output out/b.mpg"));
    QCOMPARE(queue.Next(), std::nullopt);
    QVERIFY(!queue.Running());
    QVERIFY(queue.Requeue());
    QCOMPARE(queue.Waiting(), size_t{2});
    QCOMPARE(queue.Items()[0].Is, QueueItem::State::Done);
    queue.StopWaiting();
    QCOMPARE(StateText(queue.Items()[1]), QString("Skipped: the queue was stopped"));
    // A queue that has run gives way to new recordings.
    QCOMPARE(queue.Add({b, a}), b);
    QCOMPARE(queue.Items().size(), size_t{2});
  }

  void init() {
    PrepareQtApplication();
    // Each test starts from no remembered settings, and never from the user's.
    settings_ = std::make_unique<QTemporaryDir>();
    QVERIFY(settings_->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    app_ = std::make_unique<QtApplication>();
    app_->AutoAnswer = [](const QtApplication::Box&) { return IDOK; };
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    chosen_.clear();
    requests_.clear();
    OpenWindow();
  }

  void cleanup() {
    if (form_) form_->AbortBtn.Click();
    window_.reset();
    form_.reset();
    app_.reset();
    dir_.reset();
    settings_.reset();
  }

  void startState() {
    QCOMPARE(QApplication::applicationName(), QString("Quenby"));
    QCOMPARE(app_->Title, std::string("Quenby"));
    QVERIFY(!QApplication::windowIcon().isNull());
    QCOMPARE(window_->windowTitle(), QString("Quenby V0.32"));
    // The form at its first size, the output folder's row below it.
    QCOMPARE(window_->FormArea(), QSize(523, 435));
    QVERIFY(window_->height() > 435 && window_->height() < 435 + 60);
    QCOMPARE(window_->minimumSize(), window_->size());
    QVERIFY(window_->OutputFolder()->isVisible() && !window_->QueueView()->isVisible());
    QVERIFY(window_->maximumWidth() > 523 && window_->maximumHeight() > 435);
    QCOMPARE(window_->pos(), QPoint(192, 108));
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QCOMPARE(QFontInfo(window_->font()).pixelSize(), 11);
    QCOMPARE(QApplication::focusWidget(), W(F().StreamFileEdit));

    int hints = 0;
    for (TControl* c : F().AllControls()) {
      QWidget* w = W(*c);
      if (c == &F().Timer1) {
        QVERIFY(!w);
        continue;
      }
      QVERIFY2(w, c->Name.c_str());
      const QByteArray name = QByteArray::fromStdString(c->Name);
      QVERIFY2(w->isVisibleTo(window_.get()) == c->Visible(), name);
      QVERIFY2(w->isEnabled() == c->Enabled(), name);
      QCOMPARE(w->parentWidget(), c->Parent == &F() ? window_.get() : W(*c->Parent));
      if (auto* label = dynamic_cast<TLabel*>(c)) {
        // Labels size themselves to their text; a right-aligned one keeps its right edge.
        QCOMPARE(w->y(), c->Top);
        QCOMPARE(w->height(), c->Height);
        if (label->Alignment == TAlignment::RightJustify)
          QCOMPARE(w->geometry().right() + 1, c->Left + c->Width);
        else
          QCOMPARE(w->x(), c->Left);
        QVERIFY2(w->width() <= c->Width, name);
        QCOMPARE(static_cast<QLabel*>(w)->text(), Q(label->Caption()));
      } else if (auto* edit = dynamic_cast<TEdit*>(c); edit && window_->BrowseButton(*edit)) {
        QPushButton* browse = window_->BrowseButton(*edit);
        // A path field gives up its right end to its "..." button.
        constexpr int bw = FormWindow::BrowseWidth;
        QCOMPARE(w->geometry(), QRect(c->Left, c->Top, c->Width - bw, c->Height));
        QCOMPARE(browse->geometry(), QRect(c->Left + c->Width - bw, c->Top, bw, c->Height));
        QCOMPARE(browse->text(), QString("..."));
        QCOMPARE(browse->isVisibleTo(window_.get()), c->Visible());
        QVERIFY(browse->isEnabled());
        QVERIFY(!browse->toolTip().isEmpty());
      } else if (c == &F().StatusBox) {
        // The log gives up its top to the captions box, which lies in the column above it.
        QWidget* captions = window_->CaptionsBox();
        QCOMPARE(w->geometry().bottomRight(),
                 QPoint(c->Left + c->Width, c->Top + c->Height) - QPoint(1, 1));
        QCOMPARE(w->x(), captions->x());
        QVERIFY(w->y() > c->Top && captions->geometry().bottom() < w->y());
        QVERIFY(captions->geometry().right() < w->geometry().right());
      } else {
        QCOMPARE(w->geometry(), QRect(c->Left, c->Top, c->Width, c->Height));
      }
      if (!w->toolTip().isEmpty()) {
        QCOMPARE(w->toolTip(), Q(c->Hint));
        ++hints;
      }
    }
    QCOMPARE(hints, 3);
    QCOMPARE(W(F().ManualAudioLabel)->toolTip(),
             QString("Number of audio packets to remove from beginning"));

    // The paths start empty, their placeholders saying what goes there.
    for (const TEdit* edit : {&F().StreamFileEdit, &F().VideoFileEdit, &F().AudioFileEdit}) {
      QVERIFY2(W<QLineEdit>(*edit)->text().isEmpty(), edit->Name.c_str());
      QVERIFY2(!W<QLineEdit>(*edit)->placeholderText().isEmpty(), edit->Name.c_str());
    }
    QVERIFY(W<QLineEdit>(F().StreamFileEdit)->placeholderText().contains("TiVo recording"));
    QCOMPARE(W<QLineEdit>(F().SkipEdit)->text(), QString("0"));
    QCOMPARE(W<QLineEdit>(F().AudioOffsetEdit)->text(), QString("0"));
    QVERIFY(W<QRadioButton>(F().SingleFileBtn)->isChecked());
    QVERIFY(W<QRadioButton>(F().ChunkCheck)->isChecked());
    for (const TControl* c : {&F().SeperateFilesBtn, &F().PercentCheck, &F().TimeCheck})
      QVERIFY(!W<QRadioButton>(*c)->isChecked());
    for (const TControl* c :
         {&F().AudioSyncCheck, &F().DontSkipCheck, &F().MSProgCheck, &F().CorruptCheck})
      QVERIFY(!W<QCheckBox>(*c)->isChecked());
    QVERIFY(!W(F().Button1)->isVisible());
    QVERIFY(!W(F().Button2)->isVisible());
    QVERIFY(W<QPushButton>(F().ConvertBtn)->isDefault());
    QCOMPARE(W<QListWidget>(F().StatusBox)->count(), 0);
    QCOMPARE(W<QListWidget>(F().StatusBox)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    for (const TPanel* panel : {&F().TimePanel, &F().TimebasePanel}) {
      auto* w = W<QLabel>(*panel);
      QVERIFY(w->text().isEmpty());
      QVERIFY(QFontInfo(w->font()).fixedPitch());
      QCOMPARE(QFontInfo(w->font()).pixelSize(), 11);
      QCOMPARE(w->frameShadow(), QFrame::Sunken);
      QCOMPARE(w->alignment(), Qt::AlignCenter);
    }
    auto* progress = W<QLabel>(F().ProgressLabel);
    QCOMPARE(progress->text(), QString("0%"));
    QVERIFY(QFontInfo(progress->font()).bold());
    QVERIFY(progress->alignment() & Qt::AlignRight);
    auto* bar = W<QProgressBar>(F().ProgressBar1);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());

    // The output pair belongs to the window and lies over the "Output" frame.
    auto* frame = W<QGroupBox>(F().RadioGroup1);
    QCOMPARE(frame->title(), QString("Output"));
    QVERIFY(!frame->findChild<QRadioButton*>());
    const QObjectList stack = window_->children();
    QVERIFY(stack.indexOf(frame) < stack.indexOf(W(F().SingleFileBtn)));
    QVERIFY(stack.indexOf(frame) < stack.indexOf(W(F().SeperateFilesBtn)));
    QVERIFY(W<QGroupBox>(F().GroupBox1)->title().isEmpty());
  }

  void tabOrder_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("stops");
    // The form's reading order: the recording, the outputs and where the captions go, the
    // output's mode and its container, the options, Convert; the log last.
    QTest::newRow("start") << "" << QStringList{"StreamFileEdit",   "StreamFileEditBrowse",
                                                "VideoFileEdit",    "VideoFileEditBrowse",
                                                "CaptionsBox",      "NfoCheck",
                                                "ThumbnailCheck",   "PytivoCheck",
                                                "SingleFileBtn",    "ContainerBox",
                                                "CorruptCheck",     "DontSkipCheck",
                                                "MSProgCheck",      "AudioSyncCheck",
                                                "AudioOffsetEdit",  "SkipEdit",
                                                "ChunkCheck",       "ConvertBtn",
                                                "OutputFolderEdit", "OutputFolderEditBrowse",
                                                "NamesBox",         "StatusBox"};
    // The stop moves with the check; the audio path joins in separate-files mode; a
    // disabled edit or container box is passed over.
    QTest::newRow("separate, Min : Sec, auto-sync")
        << "SeperateFilesBtn TimeCheck AudioSyncCheck"
        << QStringList{"StreamFileEdit",   "StreamFileEditBrowse",
                       "VideoFileEdit",    "VideoFileEditBrowse",
                       "AudioFileEdit",    "AudioFileEditBrowse",
                       "CaptionsBox",      "NfoCheck",
                       "ThumbnailCheck",   "PytivoCheck",
                       "SeperateFilesBtn", "CorruptCheck",
                       "DontSkipCheck",    "MSProgCheck",
                       "AudioSyncCheck",   "SkipEdit",
                       "TimeCheck",        "ConvertBtn",
                       "OutputFolderEdit", "OutputFolderEditBrowse",
                       "NamesBox",         "StatusBox"};
  }

  void tabOrder() {
    QFETCH(QString, setup);
    QFETCH(QStringList, stops);
    for (const QString& name : setup.split(' ', Qt::SkipEmptyParts)) Click(*ByName(name));
    W(F().StreamFileEdit)->setFocus();
    QStringList forward{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < stops.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      forward << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(forward, stops + QStringList{stops.front()});
    QStringList backward{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < stops.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      backward.prepend(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(backward, forward);
  }

  // Each row: clicks by control name, "=text" typed into SkipEdit; then the boxes
  // shown, SkipEdit, whether the window is in separate-files form, AudioOffsetEdit.
  void optionHandlers_data() {
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<bool>("offsetEnabled");
    const QStringList none;
    const QStringList warn{"Warning"};
    const QStringList misuse{"Incorrect use of feature"};
    QTest::newRow("separate files") << "SeperateFilesBtn" << warn << "0" << true << true;
    QTest::newRow("and back") << "SeperateFilesBtn SingleFileBtn" << warn << "0" << false << true;
    QTest::newRow("checked output button") << "SingleFileBtn" << none << "0" << false << true;
    QTest::newRow("auto-sync, one file") << "AudioSyncCheck" << misuse << "0" << false << false;
    QTest::newRow("auto-sync off again")
        << "AudioSyncCheck AudioSyncCheck" << misuse << "0" << false << true;
    QTest::newRow("auto-sync, separate")
        << "SeperateFilesBtn AudioSyncCheck" << warn << "0" << true << false;
    QTest::newRow("auto-sync off, separate")
        << "SeperateFilesBtn AudioSyncCheck AudioSyncCheck" << warn << "0" << true << true;
    QTest::newRow("mode change under auto-sync") << "AudioSyncCheck SeperateFilesBtn SingleFileBtn"
                                                 << (misuse + warn) << "0" << false << false;
    QTest::newRow("150 as percent") << "=150 PercentCheck" << none << "150" << false << true;
    QTest::newRow("then Min : Sec")
        << "=150 PercentCheck TimeCheck" << none << "0:00" << false << true;
    QTest::newRow("then chunks") << "=150 PercentCheck TimeCheck ChunkCheck" << none << "0" << false
                                 << true;
    QTest::newRow("1:30 as percent")
        << "TimeCheck =1:30 PercentCheck" << none << "0" << false << true;
    QTest::newRow("empty, Min : Sec") << "= TimeCheck" << none << "0:00" << false << true;
    QTest::newRow("empty, percent") << "= PercentCheck" << none << "" << false << true;
    QTest::newRow("abc, Min : Sec") << "=abc TimeCheck" << none << "0:00" << false << true;
    QTest::newRow("7:, Min : Sec") << "=7: TimeCheck" << none << "7:" << false << true;
    QTest::newRow("checked unit button") << "=1:30 ChunkCheck" << none << "1:30" << false << true;
    QTest::newRow("unit leaves the mode")
        << "SeperateFilesBtn TimeCheck" << warn << "0:00" << true << true;
  }

  void optionHandlers() {
    QFETCH(QString, actions);
    QFETCH(QStringList, boxes);
    QFETCH(QString, skip);
    QFETCH(bool, separate);
    QFETCH(bool, offsetEnabled);
    for (const QString& action : actions.split(' ', Qt::SkipEmptyParts)) {
      if (action.startsWith('='))
        Type(F().SkipEdit, action.mid(1));
      else
        Click(*ByName(action));
    }

    QStringList shown;
    for (const auto& box : app_->Boxes) {
      shown << Q(box.Caption);
      QCOMPARE(box.Buttons, TMsgButtons::OK);
      QVERIFY(!box.Error);
      if (box.Caption == "Warning")
        QCOMPARE(box.Text, std::string("By choosing to split the streams, you will be discarding "
                                       "the timecodes that keep audio and video synchronized.  "
                                       "Good luck!"));
      else
        QCOMPARE(box.Text, std::string("This feature was intended to be used with 'seperate "
                                       "files' mode, but I'll try to do it anyway."));
    }
    QCOMPARE(shown, boxes);

    QCOMPARE(Q(F().SkipEdit.Text()), skip);
    QCOMPARE(W<QLineEdit>(F().SkipEdit)->text(), skip);
    QCOMPARE(W(F().AudioFileLabel)->isVisible(), separate);
    QCOMPARE(W(F().AudioFileEdit)->isVisible(), separate);
    QCOMPARE(W<QLabel>(F().VideoFileLabel)->text(),
             QString(separate ? "Video MPEG filename" : "MPEG filename"));
    QCOMPARE(W(F().AudioOffsetEdit)->isEnabled(), offsetEnabled);
    QCOMPARE(W<QLineEdit>(F().AudioOffsetEdit)->text(), QString("0"));
    // Each set of radio buttons has one check, shown as the control holds it.
    for (const TRadioButton* r : {&F().SingleFileBtn, &F().SeperateFilesBtn, &F().ChunkCheck,
                                  &F().PercentCheck, &F().TimeCheck})
      QVERIFY2(W<QRadioButton>(*r)->isChecked() == r->Checked(), r->Name.c_str());
    QCOMPARE(F().SeperateFilesBtn.Checked(), separate);
    QCOMPARE(F().SingleFileBtn.Checked(), !separate);
    QCOMPARE(W<QCheckBox>(F().AudioSyncCheck)->isChecked(), F().AudioSyncCheck.Checked());
  }

  void widgetsFollowControls() {
    // Typing and clicking reach the controls.
    Type(F().StreamFileEdit, "/tmp/x.ty");
    QCOMPARE(F().StreamFileEdit.Text(), std::string("/tmp/x.ty"));
    Click(F().CorruptCheck);
    QVERIFY(F().CorruptCheck.Checked());
    Click(F().CorruptCheck);
    QVERIFY(!F().CorruptCheck.Checked());

    // What handlers set shows at once.
    auto* list = W<QListWidget>(F().StatusBox);
    for (int i = 0; i < 40; ++i) F().StatusBox.Add("line " + std::to_string(i));
    QCOMPARE(list->count(), 40);
    QCOMPARE(list->item(39)->text(), QString("line 39"));
    QCOMPARE(list->item(39)->toolTip(), QString("line 39"));
    // The log follows its newest line.
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
    QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    F().StatusBox.Clear();
    QCOMPARE(list->count(), 0);
    F().TimePanel.SetCaption("0:01:02");
    F().TimebasePanel.SetCaption("0001A2B3");
    QCOMPARE(W<QLabel>(F().TimePanel)->text(), QString("0:01:02"));
    QCOMPARE(W<QLabel>(F().TimebasePanel)->text(), QString("0001A2B3"));
    F().ProgressBar1.SetPosition(57);
    QCOMPARE(W<QProgressBar>(F().ProgressBar1)->value(), 57);
    F().PauseBtn.SetCaption("Resume");
    F().PauseBtn.SetEnabled(true);
    F().ConvertBtn.SetEnabled(false);
    QCOMPARE(W<QPushButton>(F().PauseBtn)->text(), QString("&Resume"));
    QVERIFY(W(F().PauseBtn)->isEnabled());
    QVERIFY(!W(F().ConvertBtn)->isEnabled());
    F().SkipEdit.SetText("12");
    QCOMPARE(W<QLineEdit>(F().SkipEdit)->text(), QString("12"));

    // The progress label grows to the left and keeps its right edge at x = 49.
    QWidget* label = W(F().ProgressLabel);
    const int narrow = label->width();
    F().ProgressLabel.SetCaption("100%");
    QCOMPARE(W<QLabel>(F().ProgressLabel)->text(), QString("100%"));
    QCOMPARE(label->geometry().right() + 1, 49);
    QVERIFY(label->width() > narrow);
  }

  void enterClicksTheDefaultButton() {
    int converts = 0, pauses = 0;
    F().ConvertBtn.OnClick = [&](TObject*) { ++converts; };
    F().PauseBtn.OnClick = [&](TObject*) { ++pauses; };
    for (const TControl* c : {(TControl*)&F().StreamFileEdit, (TControl*)&F().SkipEdit,
                              (TControl*)&F().DontSkipCheck, (TControl*)&F().StatusBox}) {
      W(*c)->setFocus();
      QTest::keyClick(W(*c), Qt::Key_Return);
    }
    QCOMPARE(converts, 4);
    QVERIFY(!F().DontSkipCheck.Checked());

    // While a conversion runs Convert is disabled and Enter does nothing; Enter on
    // another push button clicks that one.
    F().ConvertBtn.SetEnabled(false);
    F().PauseBtn.SetEnabled(true);
    QTest::keyClick(W(F().StreamFileEdit), Qt::Key_Enter);
    QCOMPARE(converts, 4);
    W(F().PauseBtn)->setFocus();
    QTest::keyClick(W(F().PauseBtn), Qt::Key_Return);
    QCOMPARE(pauses, 1);
    QCOMPARE(converts, 4);
  }

  // The boxes as Qt shows them: a warning without icon, a question, the error box.
  void messageBoxes() {
    app_->AutoAnswer = nullptr;
    SeenBox seen;
    AnswerNextBox(seen, QMessageBox::Ok);
    Click(F().SeperateFilesBtn);
    QCOMPARE(seen.Title, QString("Warning"));
    QVERIFY(seen.Text.endsWith("synchronized.  Good luck!"));
    QCOMPARE(seen.Icon, QMessageBox::NoIcon);
    QCOMPARE(seen.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    for (const auto& [answer, expected] :
         {std::pair{QMessageBox::Cancel, IDCANCEL}, std::pair{QMessageBox::Ok, IDOK}}) {
      AnswerNextBox(seen, answer);
      QCOMPARE(Application->MessageBox("x already exists.  Overwrite?", "File exists",
                                       TMsgButtons::OKCancel),
               expected);
      QCOMPARE(seen.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
      QCOMPARE(seen.Icon, QMessageBox::NoIcon);
    }
    // The question before a file is replaced: Enter alone keeps the file.
    for (const auto& [answer, expected] :
         {std::pair{QMessageBox::Cancel, false}, std::pair{QMessageBox::Ok, true}}) {
      AnswerNextBox(seen, answer);
      QCOMPARE(Application->ConfirmReplace("x.mpg"), expected);
      QCOMPARE(seen.Title, QString("File exists"));
      QCOMPARE(seen.Text, QString("x.mpg already exists.  Overwrite?"));
      QCOMPARE(seen.Default, QMessageBox::Cancel);
    }

    // An exception that leaves a handler: the error box, and what the handler did
    // before it stays done.
    F().PauseBtn.SetEnabled(true);
    F().PauseBtn.OnClick = [&](TObject*) {
      F().CorruptCheck.SetEnabled(false);
      throw EConvertError("'12x' is not a valid integer value");
    };
    AnswerNextBox(seen, QMessageBox::Ok);
    Click(F().PauseBtn);
    QCOMPARE(seen.Title, QString("Quenby"));
    QCOMPARE(seen.Text, QString("'12x' is not a valid integer value."));
    QCOMPARE(seen.Icon, QMessageBox::Critical);
    QCOMPARE(seen.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!W(F().CorruptCheck)->isEnabled());
  }

  // Ticks run in slices that give the loop its turn, go on behind a box a handler
  // opened, never start inside an unfinished tick, and survive an exception.
  void timerSlices() {
    app_->AutoAnswer = nullptr;
    long ticks = 0;
    bool inTick = false, nested = false;
    std::function<void()> during;
    F().Timer1.OnTimer = [&](TObject*) {
      nested = nested || inTick;
      inTick = true;
      struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
      } leave{inTick};
      ++ticks;
      if (during) std::exchange(during, nullptr)();
    };
    F().Timer1.SetEnabled(true);
    QVERIFY(window_->Pump().Active());

    bool posted = false;
    QTimer::singleShot(0, [&] { posted = true; });
    QTRY_VERIFY_WITH_TIMEOUT(posted && ticks > 0, 1000);

    // A box opened by a handler: the conversion goes on behind it.
    SeenBox seen;
    long atOpen = -1;
    AnswerNextBox(seen, QMessageBox::Ok, [&] {
      if (atOpen < 0) atOpen = ticks;
      return ticks > atOpen + 100;
    });
    Click(F().SeperateFilesBtn);
    QCOMPARE(seen.Title, QString("Warning"));

    // A box opened inside a tick: no tick starts until it closes.
    long atBox = -1, atClose = -1;
    QElapsedTimer open;
    during = [&] {
      atBox = ticks;
      AnswerNextBox(seen, QMessageBox::Ok, [&] { return open.elapsed() > 100; });
      open.start();
      Application->MessageBox("Error writing video file", "File error", TMsgButtons::OK);
      atClose = ticks;
    };
    QTRY_VERIFY(atBox > 0 && ticks > atBox + 100);
    QCOMPARE(seen.Title, QString("File error"));
    QCOMPARE(atClose, atBox);

    // An exception that leaves a tick: the error box, and the timer runs on.
    during = [] { throw EConvertError("'x' is not a valid integer value"); };
    AnswerNextBox(seen, QMessageBox::Ok);
    QTRY_COMPARE(seen.Title, QString("Quenby"));
    const long after = ticks;
    QTRY_VERIFY(ticks > after + 100);
    QVERIFY(F().Timer1.Enabled());
    QVERIFY(!nested);

    F().Timer1.SetEnabled(false);
    QVERIFY(!window_->Pump().Active());
  }

  void convertMissingRecording() {
    const QString missing = Path("missing.ty");
    Type(F().StreamFileEdit, missing);
    Type(F().VideoFileEdit, Path("out.mpg"));
    Click(F().ConvertBtn);
    auto* list = W<QListWidget>(F().StatusBox);
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QString("Failed to open input file:"));
    QCOMPARE(list->item(1)->text(), missing);
    QCOMPARE(list->item(2)->text(), QString("No such file or directory"));
    QVERIFY(!QFile::exists(Path("out.mpg")));
    QVERIFY(app_->Boxes.empty());
    VerifyIdle();
  }

  // The window and quenby-cli give the same bytes for the same options.
  void wholeConversion_data() {
    QTest::addColumn<QString>("actions");  // as in optionHandlers
    QTest::addColumn<QStringList>("cliOptions");
    QTest::newRow("one file") << "" << QStringList{};
    QTest::newRow("separate files") << "SeperateFilesBtn" << QStringList{"--separate"};
    QTest::newRow("skip 20 percent, auto-sync")
        << "PercentCheck =20 AudioSyncCheck" << QStringList{"--skip-percent", "20", "--auto-sync"};
  }

  void wholeConversion() {
    QFETCH(QString, actions);
    QFETCH(QStringList, cliOptions);
    for (const QString& action : actions.split(' ', Qt::SkipEmptyParts)) {
      if (action.startsWith('='))
        Type(F().SkipEdit, action.mid(1));
      else
        Click(*ByName(action));
    }
    const bool separate = F().SeperateFilesBtn.Checked();
    TypePaths(Path("window.mpg"), separate ? Path("window.mp2") : QString());
    ConvertAndWait();
    VerifyIdle();
    auto* list = W<QListWidget>(F().StatusBox);
    QCOMPARE(list->item(list->count() - 2)->text(), QString("Done."));
    QVERIFY(list->item(list->count() - 1)->text().startsWith("Wrote "));
    QCOMPARE(W<QLabel>(F().ProgressLabel)->text(), QString("100%"));
    QCOMPARE(W<QProgressBar>(F().ProgressBar1)->value(), 100);
    const QByteArray video = ReadAll(Path("window.mpg"));
    QVERIFY(!video.isEmpty());
    if (!separate) QVERIFY(video.startsWith(QByteArray("\x00\x00\x01\xBA", 4)));
    if (!separate) QVERIFY(video.endsWith(EndCode));

    QStringList args = cliOptions;
    args << "--yes"
         << "--quiet" << QUENBY_SAMPLE << Path("cli.mpg");
    if (separate) args << Path("cli.mp2");
    QProcess cli;
    cli.start(QUENBY_CLI, args);
    QVERIFY(cli.waitForFinished(60000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    QCOMPARE(ReadAll(Path("cli.mpg")), video);
    if (separate) QCOMPARE(ReadAll(Path("cli.mp2")), ReadAll(Path("window.mp2")));
  }

  void pauseAndResume() {
    TypePaths(Path("straight.mpg"));
    ConvertAndWait();
    const QByteArray straight = ReadAll(Path("straight.mpg"));

    Type(F().VideoFileEdit, Path("paused.mpg"));
    StartAndTick(10);
    Click(F().PauseBtn);
    QCOMPARE(W<QPushButton>(F().PauseBtn)->text(), QString("&Resume"));
    QVERIFY(!F().Timer1.Enabled() && !window_->Pump().Active());
    QVERIFY(W(F().AbortBtn)->isEnabled() && !W(F().ConvertBtn)->isEnabled());
    const QStringList lines = [&] {
      QStringList l;
      for (const auto& s : F().StatusBox.Items()) l << Q(s);
      return l;
    }();
    const QString time = W<QLabel>(F().TimePanel)->text();
    QTest::qWait(100);
    QCOMPARE(W<QLabel>(F().TimePanel)->text(), time);
    QCOMPARE(W<QListWidget>(F().StatusBox)->count(), lines.size());

    Click(F().PauseBtn);
    QCOMPARE(W<QPushButton>(F().PauseBtn)->text(), QString("&Pause"));
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
    VerifyIdle();
    QCOMPARE(ReadAll(Path("paused.mpg")), straight);
  }

  void abort_data() {
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("separate");
    QTest::newRow("running") << false << false;
    QTest::newRow("paused") << true << false;
    QTest::newRow("separate files") << false << true;
  }

  void abort() {
    QFETCH(bool, paused);
    QFETCH(bool, separate);
    if (separate) Click(F().SeperateFilesBtn);
    TypePaths(Path("out.mpg"), separate ? Path("out.mp2") : QString());
    StartAndTick(10);
    if (paused) Click(F().PauseBtn);
    F().Engine.FlushOutput();  // everything converted so far, in the files
    const QByteArray before = ReadAll(Path("out.mpg"));
    const QByteArray audio = ReadAll(Path("out.mp2"));
    const int lines = W<QListWidget>(F().StatusBox)->count();
    Click(F().AbortBtn);
    VerifyIdle();
    // The group the remuxer still held follows what was written, then the end code.
    const QByteArray after = ReadAll(Path("out.mpg"));
    QVERIFY(after.startsWith(before) && after.size() > before.size() + EndCode.size());
    QCOMPARE(after.endsWith(EndCode), !separate);
    QVERIFY(ReadAll(Path("out.mp2")).startsWith(audio));
    // One line names what was kept.
    QCOMPARE(W<QListWidget>(F().StatusBox)->count(), lines + 1);
    QVERIFY(Q(F().StatusBox.Items().back())
                .startsWith("Aborted: kept what was converted in " + Path("out.mpg")));
  }

  // Closing during a conversion asks first: Cancel keeps both, OK aborts and closes.
  void closeWhileConverting_data() {
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("answer");
    QTest::newRow("running, OK") << false << IDOK;
    QTest::newRow("running, Cancel") << false << IDCANCEL;
    QTest::newRow("paused, OK") << true << IDOK;
    QTest::newRow("paused, Cancel") << true << IDCANCEL;
  }

  void closeWhileConverting() {
    QFETCH(bool, paused);
    QFETCH(int, answer);
    app_->AutoAnswer = [answer](const QtApplication::Box&) { return answer; };
    TypePaths(Path("out.mpg"));
    StartAndTick(10);
    if (paused) Click(F().PauseBtn);
    F().Engine.FlushOutput();
    const QByteArray before = ReadAll(Path("out.mpg"));
    const bool closed = window_->close();
    QCOMPARE(app_->Boxes.size(), size_t{1});
    QCOMPARE(app_->Boxes[0].Text,
             std::string("A conversion is running. Stop it and close the window?"));
    QCOMPARE(app_->Boxes[0].Caption, std::string("Quenby"));
    QCOMPARE(app_->Boxes[0].Buttons, TMsgButtons::OKCancel);
    QVERIFY(!app_->Boxes[0].Error);

    if (answer == IDCANCEL) {
      QVERIFY(!closed);
      QVERIFY(window_->isVisible());
      QVERIFY(F().AbortBtn.Enabled());
      QCOMPARE(F().Timer1.Enabled(), !paused);
      QCOMPARE(ReadAll(Path("out.mpg")), before);
      // The conversion goes on to its end.
      if (paused) Click(F().PauseBtn);
      QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
      QVERIFY(F().StatusBox.Items().size() >= 2);
      QCOMPARE(Q(F().StatusBox.Items()[F().StatusBox.Items().size() - 2]), QString("Done."));
      return;
    }
    QVERIFY(closed);
    QVERIFY(!window_->isVisible());
    QVERIFY(!F().Timer1.Enabled() && !window_->Pump().Active());
    const QByteArray after = ReadAll(Path("out.mpg"));
    QVERIFY(after.startsWith(before) && after.endsWith(EndCode) &&
            after.size() > before.size() + EndCode.size());
    // Closing an idle window asks nothing and writes nothing.
    window_->show();
    QVERIFY(window_->close());
    QCOMPARE(app_->Boxes.size(), size_t{1});
    QCOMPARE(ReadAll(Path("out.mpg")), after);
  }

  // Each row: where the drag ends (a control's name, or the window's bare surface), what
  // it carries and whether it may move only; then whether it is taken.
  void drops_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("carries");
    QTest::addColumn<bool>("moveOnly");
    QTest::addColumn<bool>("taken");
    QTest::newRow("file on the window") << ""
                                        << "file" << false << true;
    QTest::newRow("file on the recording field") << "StreamFileEdit"
                                                 << "file" << false << true;
    QTest::newRow("file on the output field") << "VideoFileEdit"
                                              << "file" << false << true;
    QTest::newRow("file on the status box") << "StatusBox"
                                            << "file" << false << true;
    QTest::newRow("file on the skip field") << "SkipEdit"
                                            << "file" << false << true;
    QTest::newRow("web address") << "StreamFileEdit"
                                 << "web" << false << false;
    QTest::newRow("path as plain text") << "StreamFileEdit"
                                        << "text" << false << false;
    QTest::newRow("text on the skip field") << "SkipEdit"
                                            << "text" << false << false;
    // Several files join the queue, a folder gives its recordings; the first is the recording.
    QTest::newRow("two files") << ""
                               << "two files" << false << true;
    QTest::newRow("folder") << "StreamFileEdit"
                            << "folder" << false << true;
    QTest::newRow("move only") << "StreamFileEdit"
                               << "file" << true << false;
  }

  void drops() {
    QFETCH(QString, target);
    QFETCH(QString, carries);
    QFETCH(bool, moveOnly);
    QFETCH(bool, taken);
    const QString file = Path("my show.ty");
    QFile(file).open(QIODevice::WriteOnly);
    QMimeData data;
    if (carries == "file") {
      // As file managers offer it: the address as text too, which a field would insert.
      data.setUrls({QUrl::fromLocalFile(file)});
      data.setText(QUrl::fromLocalFile(file).toString());
    }
    if (carries == "web") data.setUrls({QUrl("https://example.com/show.ty")});
    if (carries == "text") data.setText("12");
    if (carries == "two files")
      data.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(Path("other.ty"))});
    if (carries == "folder") data.setUrls({QUrl::fromLocalFile(dir_->path())});
    const QPoint at = target.isEmpty() ? QPoint(4, 4) : CentreOf(*ByName(target));
    QVERIFY(!window_->childAt(at) || !target.isEmpty());

    const std::vector<std::string> before = EditTexts();
    const auto [can, took] =
        DragAndDrop(at, data, moveOnly ? Qt::MoveAction : Qt::CopyAction | Qt::MoveAction);
    QCOMPARE(can, taken);
    QCOMPARE(took, taken);
    if (!taken) {
      QCOMPARE(EditTexts(), before);
      QVERIFY(window_->LastFolder().isEmpty());
      return;
    }
    QCOMPARE(Q(F().StreamFileEdit.Text()), file);
    QCOMPARE(W<QLineEdit>(F().StreamFileEdit)->text(), file);
    QCOMPARE(window_->LastFolder(), dir_->path());
    // Set through the control, so the output follows the recording.
    QCOMPARE(W<QLineEdit>(F().VideoFileEdit)->text(), Path("my show.mpg"));
    QVERIFY(!Q(F().SkipEdit.Text()).contains("file:"));
  }

  // While a conversion runs or is paused, the recording is the one it reads.
  void dropWhileConverting() {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Path("other.ty"))});
    TypePaths(Path("out.mpg"));
    StartAndTick(5);
    const QPoint at = CentreOf(F().StreamFileEdit);
    QCOMPARE(DragAndDrop(at, data), std::pair(false, false));
    Click(F().PauseBtn);
    QCOMPARE(DragAndDrop(at, data), std::pair(false, false));
    QCOMPARE(Q(F().StreamFileEdit.Text()), QString(QUENBY_SAMPLE));
    Click(F().AbortBtn);
    QCOMPARE(DragAndDrop(at, data), std::pair(true, true));
    QCOMPARE(Q(F().StreamFileEdit.Text()), Path("other.ty"));
  }

  // The options and the last folder outlive the window; restoring them shows no box and
  // leaves the window as the handlers make it. Start values are stored too.
  void rememberedSettings() {
    const QStringList start = Shown();
    Type(F().AudioOffsetEdit, "7");
    for (const char* name : {"SeperateFilesBtn", "DontSkipCheck", "MSProgCheck", "AudioSyncCheck",
                             "CorruptCheck", "TimeCheck"})
      Click(*ByName(name));
    chosen_.push_back(Path("show.ty"));
    QTest::mouseClick(window_->BrowseButton(F().StreamFileEdit), Qt::LeftButton);
    const QStringList changed = Shown();
    for (const char* line :
         {"AudioFileEdit shown", "AudioFileEditBrowse shown", "AudioOffsetEdit shown disabled 7",
          "SkipEdit shown 0:00", "CorruptCheck shown checked", "MSProgCheck shown checked"})
      QVERIFY2(changed.contains(line), line);
    CloseWindow();
    QVERIFY(QSettings("Quenby", "Quenby").fileName().startsWith(settings_->path()));

    app_->Boxes.clear();
    OpenWindow();
    QVERIFY(app_->Boxes.empty());
    QCOMPARE(Shown(), changed);
    QVERIFY(F().SeperateFilesBtn.Checked() && F().AudioSyncCheck.Checked());
    QCOMPARE(window_->LastFolder(), dir_->path());
    QTest::mouseClick(window_->BrowseButton(F().VideoFileEdit), Qt::LeftButton);
    QCOMPARE(requests_.back().Start, dir_->path());  // the start text names no folder here

    // Back to the start values, which then come back as they are.
    for (const char* name : {"SingleFileBtn", "DontSkipCheck", "MSProgCheck", "AudioSyncCheck",
                             "CorruptCheck", "ChunkCheck"})
      Click(*ByName(name));
    Type(F().AudioOffsetEdit, "0");
    QCOMPARE(Shown(), start);
    CloseWindow();
    app_->Boxes.clear();
    OpenWindow();
    QVERIFY(app_->Boxes.empty());
    QCOMPARE(Shown(), start);
  }

  void browseButtonsFollowFields() {
    QPushButton* audio = window_->BrowseButton(F().AudioFileEdit);
    QVERIFY(!audio->isVisible());
    Click(F().SeperateFilesBtn);
    QVERIFY(audio->isVisible());
    Click(F().SingleFileBtn);
    QVERIFY(!audio->isVisible());
    QVERIFY(!window_->BrowseButton(F().SkipEdit));

    // A disabled field's button neither takes clicks nor opens the dialog.
    for (TEdit* edit : {&F().StreamFileEdit, &F().VideoFileEdit, &F().AudioFileEdit}) {
      QPushButton* button = window_->BrowseButton(*edit);
      edit->SetEnabled(false);
      QVERIFY(!button->isEnabled());
      QTest::mouseClick(button, Qt::LeftButton);
      edit->SetEnabled(true);
      QVERIFY(button->isEnabled());
    }
    QVERIFY(requests_.empty());
  }

  // The engine holds the path fields while a conversion runs or is paused; their buttons
  // go with them.
  void browseButtonsDuringConversion() {
    Click(F().SeperateFilesBtn);
    TypePaths(Path("out.m2v"), Path("out.mp2"));
    auto buttons = [this](bool enabled) {
      for (const TEdit* edit : {&F().StreamFileEdit, &F().VideoFileEdit, &F().AudioFileEdit}) {
        QCOMPARE(window_->BrowseButton(*edit)->isEnabled(), enabled);
        QCOMPARE(edit->Enabled(), enabled);
      }
    };
    StartAndTick(5);
    buttons(false);
    Click(F().PauseBtn);
    buttons(false);
    Click(F().AbortBtn);
    buttons(true);
  }

  // Each row: the field, its text first ("%1" the test folder), a file chosen first for
  // the recording, the answer ("" cancels); then what the dialog was asked, the text
  // after and the last folder used ("~" the home folder).
  void chooseFile_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("last");
    const QString ty = "TiVo recordings (*.ty *.ty+ *.tmf *.TY *.TY+ *.TMF);;All files (*)";
    const QString mpg = "MPEG program streams (*.mpg *.mpeg);;All files (*)";
    const QString m2v = "MPEG-2 video (*.m2v);;All files (*)";
    const QString mp2 = "MPEG audio (*.mp2);;All files (*)";
    QTest::newRow("recording, accepted") << "StreamFileEdit" << false << "%1/old.ty"
                                         << ""
                                         << "%1/rec/new.ty" << false << ty << "%1/old.ty"
                                         << "%1/rec";
    QTest::newRow("recording, cancelled") << "StreamFileEdit" << false << "%1/old.ty"
                                          << ""
                                          << "" << false << ty << "%1/old.ty"
                                          << "";
    QTest::newRow("start text, nothing used yet") << "StreamFileEdit" << false << ""
                                                  << ""
                                                  << "" << false << ty << "~"
                                                  << "";
    QTest::newRow("bare file name") << "VideoFileEdit" << false << "out.mpg"
                                    << ""
                                    << "" << true << mpg << "~"
                                    << "";
    QTest::newRow("folder gone, last one used") << "VideoFileEdit" << false << "%1/gone/out.mpg"
                                                << "%1/rec/a.ty"
                                                << "%1/out.mpg" << true << mpg << "%1/rec"
                                                << "%1";
    QTest::newRow("video of separate files") << "VideoFileEdit" << true << "%1/v.m2v"
                                             << ""
                                             << "%1/rec/v.m2v" << true << m2v << "%1/v.m2v"
                                             << "%1/rec";
    QTest::newRow("audio, cancelled after a choice") << "AudioFileEdit" << true << "%1/a.mp2"
                                                     << "%1/rec/a.ty"
                                                     << "" << true << mp2 << "%1/a.mp2"
                                                     << "%1/rec";
  }

  // The platform's dialog as the buttons open it: mode, folder, filter, and a save dialog
  // that leaves the overwrite question to Convert.
  void platformFileDialog() {
    window_->ChooseFile = platformDialog_;
    const QString existing = Path("show.mpg");
    QFile(existing).open(QIODevice::WriteOnly);
    F().VideoFileEdit.SetText(Path("old.mpg").toStdString());
    QFileDialog::AcceptMode mode{};
    QString folder, filter;
    bool asksToOverwrite = true;
    AnswerNextDialog([&](QFileDialog* dialog) {
      mode = dialog->acceptMode();
      folder = dialog->directory().absolutePath();
      filter = dialog->selectedNameFilter();
      asksToOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      dialog->selectFile(existing);
      // Accepted as by the dialog's own button; its own question would block the test.
      if (asksToOverwrite)
        dialog->reject();
      else
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(window_->BrowseButton(F().VideoFileEdit), Qt::LeftButton);
    QCOMPARE(mode, QFileDialog::AcceptSave);
    QCOMPARE(folder, dir_->path());
    QVERIFY(filter.contains("*.mpg"));
    QVERIFY(!asksToOverwrite);
    QCOMPARE(Q(F().VideoFileEdit.Text()), existing);
    QVERIFY(app_->Boxes.empty());

    AnswerNextDialog([&](QFileDialog* dialog) {
      mode = dialog->acceptMode();
      filter = dialog->selectedNameFilter();
      dialog->reject();
    });
    QTest::mouseClick(window_->BrowseButton(F().StreamFileEdit), Qt::LeftButton);
    QCOMPARE(mode, QFileDialog::AcceptOpen);
    QCOMPARE(filter, QString("TiVo recordings (*.ty *.ty+ *.tmf *.TY *.TY+ *.TMF)"));
    QCOMPARE(F().StreamFileEdit.Text(), std::string());
  }

  void chooseFile() {
    QFETCH(QString, field);
    QFETCH(bool, separate);
    QFETCH(QString, text);
    QFETCH(QString, earlier);
    QFETCH(QString, answer);
    QFETCH(bool, save);
    QFETCH(QString, filter);
    QFETCH(QString, start);
    QFETCH(QString, last);
    QVERIFY(QDir(dir_->path()).mkdir("rec"));
    auto expand = [this](QString s) {
      return s == "~" ? QDir::homePath() : s.replace("%1", dir_->path());
    };
    if (separate) Click(F().SeperateFilesBtn);
    if (!earlier.isEmpty()) {
      chosen_.push_back(expand(earlier));
      QTest::mouseClick(window_->BrowseButton(F().StreamFileEdit), Qt::LeftButton);
      requests_.clear();
    }
    auto& edit = *static_cast<TEdit*>(ByName(field));
    if (!text.isEmpty()) edit.SetText(expand(text).toStdString());
    const QString before = Q(edit.Text());

    chosen_.push_back(expand(answer));
    QTest::mouseClick(window_->BrowseButton(edit), Qt::LeftButton);
    QCOMPARE(requests_.size(), size_t{1});
    QCOMPARE(requests_[0].Save, save);
    QCOMPARE(requests_[0].Filter, filter);
    QCOMPARE(requests_[0].Start, expand(start));
    QVERIFY(!requests_[0].Title.isEmpty());
    const QString after = answer.isEmpty() ? before : expand(answer);
    QCOMPARE(Q(edit.Text()), after);
    QCOMPARE(W<QLineEdit>(edit)->text(), after);
    QCOMPARE(window_->LastFolder(), last.isEmpty() ? QString() : expand(last));
    // A recording chosen through the control takes the outputs along.
    if (&edit == &F().StreamFileEdit && !answer.isEmpty())
      QCOMPARE(Q(F().VideoFileEdit.Text()), expand("%1/rec/new.mpg"));
  }
  void nonIntegerSkip() {
    TypePaths(Path("out.mpg"));
    Type(F().SkipEdit, "12x");
    Click(F().ConvertBtn);
    // One line names the field and what it takes; nothing is created.
    QVERIFY(app_->Boxes.empty());
    QCOMPARE(
        F().StatusBox.Items(),
        std::vector<std::string>{
            "Invalid skip amount: 12x (Skip first takes a whole number of chunks, 0 or more)"});
    QVERIFY(!QFile::exists(Path("out.mpg")));
    VerifyIdle();
    // The window is still usable: correct the amount and convert.
    Type(F().SkipEdit, "0");
    ConvertAndWait();
    auto* list = W<QListWidget>(F().StatusBox);
    QCOMPARE(list->item(list->count() - 2)->text(), QString("Done."));
    QVERIFY(list->item(list->count() - 1)->text().startsWith("Wrote "));
  }
};

QTEST_MAIN(FormWindowTest)
#include "FormWindowTest.moc"
