// What the window adds around the form: the queue of recordings (drops, folders, the output
// folder, failures, Abort of the rest), a window that grows, a log that wraps, follows and
// copies, outputs that follow a new recording, the recording's facts and timeline strip,
// Open folder and Play, the container of the one file, where the captions go, the programme a
// showing's description names, and the keyboard.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <memory>

#include "qt/FormWindow.h"
#include "qt/LogView.h"
#include "qt/QtApplication.h"

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
using State = QueueItem::State;
}  // namespace

// The desktop's notification service, as a session bus offers it: it keeps what it is told.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList Told;

 public slots:
  Q_SCRIPTABLE uint Notify(const QString& app, uint, const QString&, const QString& summary,
                           const QString& body, const QStringList&, const QVariantMap&, int) {
    Told << app << summary << body;
    return 1;
  }
};

class WindowGrowthTest : public QObject {
  Q_OBJECT

  QTemporaryDir recordings_;  // built once: good ones, one with two cuts, and one that is not
  std::unique_ptr<QtApplication> app_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<FormWindow> window_;
  std::unique_ptr<QTemporaryDir> dir_, settings_;
  std::vector<QUrl> opened_;

  TForm1& F() { return *form_; }
  template <class T = QWidget>
  T* W(const TControl& c) {
    return qobject_cast<T*>(window_->WidgetOf(c));
  }
  QString Rec(const char* name) { return recordings_.filePath(name); }
  QString Path(const QString& name) { return dir_->filePath(name); }
  // A copy of a built recording in the test's folder, under `name`.
  QString Copy(const char* built, const QString& name) {
    const QString path = Path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFile::copy(Rec(built), path)) qFatal("cannot copy %s", built);
    return path;
  }
  void Build(const char* name, QStringList options) {
    QProcess tybuild;
    tybuild.start(QUENBY_TYBUILD, options << Rec(name));
    QVERIFY(tybuild.waitForFinished(120000));
    QVERIFY2(tybuild.exitCode() == 0, tybuild.readAllStandardError().constData());
  }
  void OpenWindow() {
    window_.reset();  // before the form it shows
    form_ = std::make_unique<TForm1>();
    window_ = std::make_unique<FormWindow>(*form_);
    window_->ChooseFile = [](const FormWindow::FileRequest&) { return QStringList(); };
    window_->OpenUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    };
    window_->Notify = [](const QString&, const QString&) {};
    app_->SetOwner(window_.get());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  bool Drop(const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at = window_->rect().center();
    QWindow* surface = window_->windowHandle();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &drop);
    return drop.isAccepted();
  }
  void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  // Chooses the container as a user does, with the arrow keys on the box.
  void ChooseContainer(Container wanted) {
    QComboBox* box = window_->ContainerBox();
    box->setFocus();
    const int at = box->findData(static_cast<int>(wanted));
    while (box->currentIndex() != at)
      QTest::keyClick(box, box->currentIndex() < at ? Qt::Key_Down : Qt::Key_Up);
  }
  // Chooses where the captions go as a user does, with the arrow keys on the box.
  void ChooseCaptions(CaptionsPlace wanted) {
    QComboBox* box = window_->CaptionsBox();
    box->setFocus();
    const int at = box->findData(static_cast<int>(wanted));
    while (box->currentIndex() != at)
      QTest::keyClick(box, box->currentIndex() < at ? Qt::Key_Down : Qt::Key_Up);
  }
  static bool IsMatroska(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x1A\x45\xDF\xA3", 4) &&
           file.size() > 100000;
  }
  QStringList States() {
    QStringList states;
    for (const QueueItem& item : window_->Queue()) states << StateText(item);
    return states;
  }
  void RunQueue() {
    Click(W(F().ConvertBtn));
    QVERIFY(window_->QueueRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->QueueRunning(), 120000);
    QVERIFY(F().ConvertBtn.Enabled() && !F().Timer1.Enabled());
  }
  // The geometry of every form control's widget, by name.
  QMap<QString, QRect> Places() {
    QMap<QString, QRect> places;
    for (TControl* c : F().AllControls())
      if (QWidget* w = W(*c)) places[Q(c->Name)] = w->geometry();
    return places;
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(recordings_.isValid());
    Build("short.ty", {"--duration", "2"});
    Build("cuts.ty", {"--duration", "6", "--cut", "2:100", "--cut", "4:50"});
    // A unit's other files: the showing's description beside the chunks, captions that name
    // the programme too, or those alone.
    Build("show.tmf", {"--duration", "2", "--wrap", "tmf"});
    const auto writeRec = [this](const char* name, const QByteArray& bytes) {
      QFile file(Rec(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    };
    writeRec("titled.xml",
             "<?xml version=\"1.0\"?><TvBusEnvelope><vActualShowing><element><program><title>"
             "Evening &amp; News</title></program><station><callsign>KXYZ</callsign></station>"
             "</element></vActualShowing></TvBusEnvelope>");
    Build("titled.ty+",
          {"--duration", "10", "--captions", "--wrap", "typlus", "--showing", Rec("titled.xml")});
    Build("xds.tmf", {"--duration", "10", "--captions", "--wrap", "tmf", "--no-showing"});
    // A description whose title would retitle, clear and overwrite a terminal.
    writeRec("evil.xml",
             "<?xml version=\"1.0\"?><showing><program><title>Evil\x1B]0;owned\x07\x1B[2J\rDone."
             "</title><episodeTitle>Caf\xC3\xA9 \xC2\x9B"
             "1m</episodeTitle></program></showing>");
    Build("evil.tmf", {"--duration", "2", "--wrap", "tmf", "--showing", Rec("evil.xml")});
    writeRec("junk.ty", QByteArray(300000, 'x'));
  }

  void init() {
    PrepareQtApplication();
    settings_ = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    app_ = std::make_unique<QtApplication>();
    app_->AutoAnswer = [](const QtApplication::Box&) { return IDOK; };
    dir_ = std::make_unique<QTemporaryDir>();
    opened_.clear();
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

  // Several recordings dropped together, a bad one among them: each converts in turn with
  // the window's options, and each row says how it ended; Play and Open folder follow.
  void queueOfDrops() {
    const QString a = Copy("short.ty", "a.ty"), bad = Copy("junk.ty", "bad.ty"),
                  b = Copy("short.ty", "b.ty");
    QVERIFY(!window_->QueueView()->isVisible());
    QVERIFY(Drop({a, bad, b}));
    QCOMPARE(States(), QStringList({"Waiting", "Waiting", "Waiting"}));
    QVERIFY(window_->QueueView()->isVisible());
    QCOMPARE(window_->QueueView()->topLevelItemCount(), 3);
    QCOMPARE(Q(F().StreamFileEdit.Text()), a);  // the first, with its output beside it
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("a.mpg"));
    QVERIFY(!window_->PlayButton()->isVisible());

    RunQueue();
    const auto& queue = window_->Queue();
    QCOMPARE(queue[0].Is, State::Done);
    QCOMPARE(queue[1].Is, State::Failed);
    QCOMPARE(queue[2].Is, State::Done);
    QVERIFY(StateText(queue[0]).startsWith("Done: " + Path("a.mpg") + ", "));
    // Sizes in decimal megabytes with one decimal, as everywhere in the window.
    QVERIFY2(QRegularExpression(" \\d+\\.\\d MB$").match(StateText(queue[0])).hasMatch(),
             qPrintable(StateText(queue[0])));
    QVERIFY2(queue[1].Detail.contains("known layout"), qPrintable(queue[1].Detail));
    QCOMPARE(window_->QueueView()->topLevelItem(1)->text(FormWindow::StateColumn),
             StateText(queue[1]));
    QVERIFY(QFileInfo(Path("a.mpg")).size() > 100000);
    QCOMPARE(QFileInfo(Path("b.mpg")).size(), QFileInfo(Path("a.mpg")).size());
    QVERIFY(!QFile::exists(Path("bad.mpg")));

    // Play the last output, or the selected item's.
    QVERIFY(window_->PlayButton()->isVisible() && window_->OpenFolderButton()->isVisible());
    Click(window_->PlayButton());
    window_->QueueView()->topLevelItem(0)->setSelected(true);
    Click(window_->PlayButton());
    Click(window_->OpenFolderButton());
    QCOMPARE(opened_, std::vector<QUrl>({QUrl::fromLocalFile(Path("b.mpg")),
                                         QUrl::fromLocalFile(Path("a.mpg")),
                                         QUrl::fromLocalFile(dir_->path())}));

    // Convert again gives the failed one another turn; the others stay done.
    RunQueue();
    QCOMPARE(window_->Queue()[1].Is, State::Failed);
    QCOMPARE(window_->Queue()[0].Is, State::Done);
  }

  // A folder stands for its recordings (by extension, or by what its first chunks hold);
  // the outputs go into the output folder, named as the command line's batch names them.
  void folderIntoOutputFolder_data() {
    QTest::addColumn<bool>("separate");
    QTest::newRow("one file") << false;
    QTest::newRow("separate files") << true;
  }

  void folderIntoOutputFolder() {
    QFETCH(bool, separate);
    if (separate) Click(W(F().SeperateFilesBtn));
    Copy("short.ty", "in/x.ty");
    Copy("short.ty", "in/y.TY");
    Copy("short.ty", "in/no extension");
    Copy("junk.ty", "in/notes.txt");
    QDir().mkpath(Path("in/sub"));
    Copy("short.ty", "in/sub/deeper.ty");
    QDir().mkpath(Path("out"));
    window_->OutputFolder()->setText(Path("out"));
    window_->AddRecordings({Path("in")});  // as from the command line or the desktop
    QStringList names;
    for (const QueueItem& item : window_->Queue()) names << QFileInfo(item.Recording).fileName();
    QCOMPARE(names, QStringList({"no extension", "x.ty", "y.TY"}));
    RunQueue();
    QCOMPARE(States().filter("Done: ").size(), 3);
    for (const char* stem : {"x", "y", "no extension"}) {
      const QString base = Path("out/") + stem;
      QVERIFY2(QFile::exists(base + (separate ? ".m2v" : ".mpg")), stem);
      QCOMPARE(QFile::exists(base + ".mp2"), separate);
    }
    QVERIFY(!QFile::exists(Path("in/x.mpg")) && !QFile::exists(Path("in/x.m2v")));

    // A folder without recordings says so in the log.
    window_->AddRecordings({Path("out")});
    QVERIFY(Q(F().StatusBox.Items().back()).startsWith("No recordings in "));
  }

  // Two recordings of one name into one folder: the later one is numbered, as a batch numbers
  // it, and both convert.
  void sameNamesIntoOneFolder() {
    const QString first = Copy("short.ty", "a/show.ty"), second = Copy("short.ty", "b/show.ty");
    QDir().mkpath(Path("out"));
    window_->OutputFolder()->setText(Path("out"));
    window_->AddRecordings({first, second});
    RunQueue();
    QCOMPARE(States().filter("Done: ").size(), 2);
    QVERIFY(StateText(window_->Queue()[1]).startsWith("Done: " + Path("out/show (2).mpg")));
    QCOMPARE(QFileInfo(Path("out/show (2).mpg")).size(), QFileInfo(Path("out/show.mpg")).size());
  }

  // The names box names a queue's outputs as --name does: a library's preset makes the show's
  // folder; the choice is remembered.
  void libraryNames() {
    const QString first = Copy("show.tmf", "a/show.tmf"), second = Copy("show.tmf", "b/show.tmf");
    QDir().mkpath(Path("out"));
    window_->OutputFolder()->setText(Path("out"));
    window_->NamesBox()->setEditText("plex");
    window_->AddRecordings({first, second});
    RunQueue();
    QCOMPARE(States().filter("Done: ").size(), 2);
    const QString show = Path("out/Test Card/Test Card - 2004-11-02 - The Pattern Returns");
    QVERIFY2(QFile::exists(show + ".mpg"), qPrintable(States().join("; ")));
    QVERIFY(QFile::exists(show + " (2).mpg"));
    window_->close();
    OpenWindow();
    QCOMPARE(window_->NamesBox()->currentText(), QString("plex"));
    window_->NamesBox()->setEditText("");
  }

  // Abort stops the conversion under way and asks about the rest of the queue.
  void abortTheRest_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("states");
    QTest::newRow("stop the queue") << IDOK << QStringList{"Skipped: the queue was stopped"};
    QTest::newRow("go on with the rest") << IDCANCEL << QStringList{"Done: "};
  }

  void abortTheRest() {
    QFETCH(int, answer);
    QFETCH(QStringList, states);
    app_->AutoAnswer = [answer](const QtApplication::Box& box) {
      return box.Text.find("still waiting") != std::string::npos ? answer : IDOK;
    };
    window_->AddRecordings(
        {Copy("cuts.ty", "1.ty"), Copy("cuts.ty", "2.ty"), Copy("cuts.ty", "3.ty")});
    Click(W(F().ConvertBtn));
    QVERIFY(F().Timer1.Enabled());
    while (F().Timer1.Enabled() && F().ProgressBar1.Position() < 20) QVERIFY(F().Timer1.Tick());
    QVERIFY(F().Timer1.Enabled());
    QCOMPARE(States(), QStringList({QString("Converting %1%").arg(F().ProgressBar1.Position()),
                                    "Waiting", "Waiting"}));
    QCOMPARE(window_->QueueView()->topLevelItem(0)->text(FormWindow::StateColumn), States()[0]);
    // Nothing joins a queue under way.
    QVERIFY(!Drop({Copy("short.ty", "late.ty")}));
    Click(W(F().AbortBtn));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->QueueRunning(), 120000);
    QCOMPARE(app_->Boxes.size(), size_t{1});
    QCOMPARE(app_->Boxes[0].Text,
             std::string("Stop the rest of the queue as well? 2 recordings are still waiting."));
    QCOMPARE(app_->Boxes[0].OkText, std::string("&Stop the queue"));
    const QStringList shown = States();
    // An aborted item of a queue is unfinished: nothing stands under its output's name.
    QVERIFY2(shown[0].startsWith("Failed: Aborted; removed the unfinished output " + Path("1.mpg")),
             qPrintable(shown[0]));
    QVERIFY(!QFile::exists(Path("1.mpg")));
    QCOMPARE(QDir(dir_->path()).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
    for (int i : {1, 2}) QVERIFY2(shown[i].startsWith(states[0]), qPrintable(shown[i]));
    QCOMPARE(QFile::exists(Path("3.mpg")), answer == IDCANCEL);
  }

  // The window grows and maximises; the path fields, the log and the queue take the room,
  // and at its first size the form is exactly as it was. Its size is remembered.
  void resizing() {
    const QMap<QString, QRect> first = Places();
    const int height = window_->height();
    window_->resize(900, 700);
    QTRY_COMPARE(window_->size(), QSize(900, 700));
    const QMap<QString, QRect> grown = Places();
    const int dw = 900 - 523, dh = 700 - height;
    QCOMPARE(grown["StatusBox"], first["StatusBox"].adjusted(0, 0, dw, dh));
    QCOMPARE(grown["StreamFileEdit"], first["StreamFileEdit"].adjusted(0, 0, dw, 0));
    QCOMPARE(window_->BrowseButton(F().StreamFileEdit)->geometry().right() + 1, 900 - 258);
    QCOMPARE(grown["ConvertBtn"], first["ConvertBtn"].translated(dw, dh));
    QCOMPARE(grown["AbortBtn"], first["AbortBtn"].translated(dw, dh));
    QCOMPARE(grown["TimePanel"], first["TimePanel"].translated(dw, 0));
    QCOMPARE(grown["Label4"], first["Label4"].translated(dw, 0));
    QCOMPARE(grown["GroupBox1"], first["GroupBox1"].translated(dw, 0));
    QCOMPARE(grown["ProgressBar1"], first["ProgressBar1"].translated(0, dh).adjusted(0, 0, dw, 0));
    QCOMPARE(grown["ProgressLabel"], first["ProgressLabel"].translated(0, dh));
    QCOMPARE(grown["Label1"], first["Label1"]);

    // A queue below the form shares the new height with the log; the form's first size
    // is the least the form ever gets.
    window_->AddRecordings({Copy("short.ty", "a.ty"), Copy("short.ty", "b.ty")});
    QTRY_VERIFY(window_->QueueView()->isVisible());
    QCOMPARE(window_->height(), 700);
    QVERIFY(window_->QueueView()->height() >= 100);
    QVERIFY(Places()["StatusBox"].height() > first["StatusBox"].height());
    QVERIFY(window_->minimumHeight() > 435);
    window_->resize(window_->minimumSize());
    QTRY_COMPARE(window_->size(), window_->minimumSize());
    QCOMPARE(Places(), first);

    window_->showMaximized();
    QTRY_VERIFY(window_->isMaximized());
    QTRY_VERIFY(Places()["StatusBox"].width() > first["StatusBox"].width());
    window_->showNormal();
    window_->resize(800, 700);
    QTRY_COMPARE(window_->size(), QSize(800, 700));
    const QSize area = window_->FormArea();
    QVERIFY(window_->close());
    OpenWindow();
    QCOMPARE(window_->FormArea(), area);  // no queue now: the form's part is as it was
  }

  // The log wraps long lines, follows the newest unless scrolled up, and copies whole; a
  // failed write is logged, not boxed, and once when the engine logs it as its reason.
  void log() {
    auto* list = W<QListWidget>(F().StatusBox);
    QScrollBar* bar = list->verticalScrollBar();
    for (int i = 0; i < 60; ++i) F().StatusBox.Add("line " + std::to_string(i));
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    bar->setValue(0);  // the user reads back
    F().StatusBox.Add("line 60");
    QTest::qWait(50);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!LogFollows(list));
    bar->setValue(bar->maximum());
    F().StatusBox.Add("line 61");
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(LogFollows(list));

    const std::string path = "/very/long/folder/name/that/goes/on/and/on/recording-output.mpg";
    F().StatusBox.Add("Wrote " + path + " (12.3 MB, 0:16:02)");
    QListWidgetItem* last = list->item(list->count() - 1);
    QTRY_VERIFY(list->visualItemRect(last).height() >=
                2 * list->visualItemRect(list->item(0)).height() - 2);
    QVERIFY(list->visualItemRect(last).right() <= list->viewport()->width());

    QApplication::clipboard()->clear();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(copied.size(), 63);
    QCOMPARE(copied.front(), QString("line 0"));
    QCOMPARE(copied.back(), Q("Wrote " + path + " (12.3 MB, 0:16:02)"));
    QCOMPARE(list->actions().size(), 1);
    QCOMPARE(list->actions()[0]->text(), QString("Copy &all"));

    const std::string full = "Error writing video file: /out.mpg (No space left on device)";
    F().StatusBox.Clear();
    Application->ReportFileError(full);
    F().StatusBox.Add("Conversion stopped: " + full);
    Application->ReportFileError("Error reading input file: /in.ty (Input/output error)");
    QTRY_COMPARE(F().StatusBox.Items().size(), size_t{2});
    QCOMPARE(F().StatusBox.Items()[1],
             std::string("Error reading input file: /in.ty (Input/output error)"));
    QVERIFY(app_->Boxes.empty());
  }

  // A recording chosen or dropped takes its outputs along, whatever was typed for the one
  // before; an empty output means beside the recording.
  void outputFollows_data() {
    QTest::addColumn<bool>("separate");
    QTest::newRow("one file") << false;
    QTest::newRow("separate files") << true;
  }

  void outputFollows() {
    QFETCH(bool, separate);
    if (separate) Click(W(F().SeperateFilesBtn));
    const QString video = separate ? ".m2v" : ".mpg";
    window_->ChooseFile = [this](const FormWindow::FileRequest& request) {
      return request.Multiple ? QStringList{Copy("short.ty", "a.ty")} : QStringList();
    };
    Click(window_->BrowseButton(F().StreamFileEdit));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("a" + video));
    F().VideoFileEdit.SetText(Path("mine" + video).toStdString());
    QVERIFY(Drop({Copy("short.ty", "b.ty")}));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("b" + video));
    if (separate) QCOMPARE(Q(F().AudioFileEdit.Text()), Path("b.mp2"));
    // Typing a recording's name afterwards: the outputs follow it too.
    W<QLineEdit>(F().StreamFileEdit)->selectAll();
    QTest::keyClicks(W(F().StreamFileEdit), Path("c.ty"));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("c" + video));
    F().StreamFileEdit.SetText(Path("b.ty").toStdString());

    F().VideoFileEdit.SetText("");
    F().AudioFileEdit.SetText("");
    Click(W(F().ConvertBtn));
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
    QVERIFY(QFile::exists(Path("b" + video)));
    QCOMPARE(QFile::exists(Path("b.mp2")), separate);
    QCOMPARE(Q(F().StatusBox.Items()[F().StatusBox.Items().size() - 2]), QString("Done."));
    QTRY_VERIFY(window_->PlayButton()->isVisible());
    Click(window_->PlayButton());
    QCOMPARE(opened_, std::vector<QUrl>{QUrl::fromLocalFile(Path("b" + video))});
  }

  // The facts and the strip of a recording with two cuts, read in the background; the
  // "Skip first" marker moves with the field and its unit.
  void factsAndStrip() {
    QVERIFY(!window_->Recording()->isVisible());
    const int height = window_->height();
    const QMap<QString, QRect> first = Places();
    QVERIFY(Drop({Copy("cuts.ty", "cuts.ty")}));
    QVERIFY(window_->Recording()->FactsLine().startsWith("Reading cuts.ty"));
    QTRY_VERIFY_WITH_TIMEOUT(window_->Recording()->Info(), 30000);
    const QString facts = window_->Recording()->FactsLine();
    QVERIFY2(facts.contains("Series 1 recording") && facts.contains("0:00:06") &&
                 facts.contains(" 2 cuts ") && !facts.contains("glitch"),
             qPrintable(facts));
    QVERIFY(window_->Recording()->isVisible());
    QVERIFY(window_->height() > height);  // the window grows below the form
    QCOMPARE(Places(), first);

    TimelineStrip* strip = window_->Recording()->Strip();
    const RecordingInfo& info = *window_->Recording()->Info();
    QCOMPARE(strip->Cuts().size(), size_t{2});
    QCOMPARE(strip->Cuts()[0], double(info.Cuts[0].Chunk) / info.Chunks);
    QVERIFY(strip->Cuts()[0] > 0.2 && strip->Cuts()[0] < strip->Cuts()[1] &&
            strip->Cuts()[1] < 0.8);
    QVERIFY(strip->toolTip().contains("Cut in chunk"));
    QCOMPARE(strip->Skip(), std::optional<double>(0));

    const double chunks = static_cast<double>(info.Chunks);
    struct Row {
      const char* unit;
      const char* amount;
      std::optional<double> at;
    };
    for (const Row& row :
         {Row{"", "13", 13 / chunks}, Row{"PercentCheck", "25", 0.25},
          Row{"TimeCheck", "0:03", 0.5}, Row{"", "0:xx", std::nullopt}, Row{"", "1:00", 1.0}}) {
      if (*row.unit)
        for (TControl* c : F().AllControls())
          if (c->Name == row.unit) Click(W(*c));
      QLineEdit* skip = W<QLineEdit>(F().SkipEdit);
      skip->selectAll();
      QTest::keyClicks(skip, row.amount);
      QVERIFY2(strip->Skip().has_value() == row.at.has_value(), row.amount);
      if (row.at) QVERIFY2(std::abs(*strip->Skip() - *row.at) < 0.02, row.amount);
    }

    // A file that is no recording says why in the facts.
    QVERIFY(Drop({Copy("junk.ty", "junk.ty")}));
    QTRY_VERIFY_WITH_TIMEOUT(window_->Recording()->Info(), 30000);
    QVERIFY(strip->Cuts().empty());
    QVERIFY2(window_->Recording()->FactsLine().contains("known layout"),
             qPrintable(window_->Recording()->FactsLine()));
  }

  // The container box lies in room of its own beside the output buttons; choosing renames the
  // output's extension, whether it follows the recording, lies in the output folder or was
  // typed; a name typed with a container's extension chooses it; separate files have none; the
  // choice outlives the window.
  void containerChoice() {
    QComboBox* box = window_->ContainerBox();
    QVERIFY(box->isVisible() && box->isEnabled());
    QCOMPARE(box->currentData().toInt(), static_cast<int>(Container::ProgramStream));
    QCOMPARE(F().OutputContainer, std::optional(Container::ProgramStream));
    QVERIFY(window_->rect().contains(box->geometry()));
    for (TControl* c : F().AllControls())
      if (QWidget* w = W(*c); w && w->isVisible() && c != &F().RadioGroup1)
        QVERIFY2(!w->geometry().intersects(box->geometry()), c->Name.c_str());
    QVERIFY(!W(F().RadioGroup1)->geometry().intersects(box->geometry()));

    QVERIFY(Drop({Copy("short.ty", "a.ty")}));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("a.mpg"));
    struct Row {
      Container chosen;
      const char* typed;  // typed into the output first; empty: the name that follows
      const char* after;
    };
    for (const Row& row :
         {Row{Container::Matroska, "", "a.mkv"}, Row{Container::TransportStream, "", "a.ts"},
          Row{Container::Matroska, "mine.ts", "mine.mkv"},
          Row{Container::ProgramStream, "mine.vob", "mine.vob"}}) {
      if (*row.typed) {
        W<QLineEdit>(F().VideoFileEdit)->selectAll();
        QTest::keyClicks(W(F().VideoFileEdit), Path(row.typed));
      }
      ChooseContainer(row.chosen);
      QCOMPARE(F().OutputContainer, std::optional(row.chosen));
      QCOMPARE(Q(F().VideoFileEdit.Text()), Path(row.after));
    }
    // Typed names choose the container their extension names; others leave it.
    for (const auto& [typed, chosen] :
         {std::pair{"x.MKV", Container::Matroska}, std::pair{"x.mpeg", Container::ProgramStream},
          std::pair{"x.ts", Container::TransportStream},
          std::pair{"x.out", Container::TransportStream}}) {
      W<QLineEdit>(F().VideoFileEdit)->selectAll();
      QTest::keyClicks(W(F().VideoFileEdit), Path(typed));
      QCOMPARE(F().OutputContainer, std::optional(chosen));
      QCOMPARE(box->currentData().toInt(), static_cast<int>(chosen));
    }

    // A recording chosen next, and the output folder of a queue, take the container's extension.
    ChooseContainer(Container::Matroska);
    QVERIFY(Drop({Copy("short.ty", "b.ty")}));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("b.mkv"));
    window_->OutputFolder()->setText(Path("out"));
    QVERIFY(Drop({Copy("short.ty", "c.ty")}));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("out/c.mkv"));
    ChooseContainer(Container::TransportStream);
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("out/c.ts"));
    window_->OutputFolder()->clear();

    // Separate files have no container; back to one file, the output takes its extension again.
    QVERIFY(Drop({Copy("short.ty", "d.ty")}));
    Click(W(F().SeperateFilesBtn));
    QVERIFY(!box->isEnabled());
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("d.m2v"));
    Click(W(F().SingleFileBtn));
    QVERIFY(box->isEnabled());
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("d.ts"));

    QVERIFY(window_->close());
    OpenWindow();
    QCOMPARE(F().OutputContainer, std::optional(Container::TransportStream));
    QCOMPARE(window_->ContainerBox()->currentData().toInt(),
             static_cast<int>(Container::TransportStream));
    QVERIFY(Drop({Copy("short.ty", "e.ty")}));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("e.ts"));
  }

  // Matroska chosen in the window converts into Matroska, the captions inside; the queue
  // names its outputs .mkv and holds the box while it runs.
  void matroskaConverts() {
    ChooseContainer(Container::Matroska);
    QVERIFY(Drop({Copy("xds.tmf", "show.tmf")}));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("show.mkv"));
    Click(W(F().ConvertBtn));
    QVERIFY(!window_->ContainerBox()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
    QVERIFY(window_->ContainerBox()->isEnabled());
    QCOMPARE(Q(F().StatusBox.Items()[F().StatusBox.Items().size() - 2]), QString("Done."));
    QVERIFY(IsMatroska(Path("show.mkv")));
    QVERIFY(!QFile::exists(Path("show.srt")));
    // Matroska says where its captions went, as the other containers do.
    QStringList lines;
    for (const std::string& line : F().StatusBox.Items()) lines << Q(line);
    QVERIFY2(!lines.filter(QRegularExpression("^Captions: \\d+ cues in track CC1$")).isEmpty(),
             qPrintable(lines.join('\n')));

    QVERIFY(QDir().mkpath(Path("out")));
    window_->OutputFolder()->setText(Path("out"));
    window_->AddRecordings({Copy("short.ty", "x.ty"), Copy("show.tmf", "y.tmf")});
    Click(W(F().ConvertBtn));
    QVERIFY(window_->QueueRunning());
    QVERIFY(!window_->ContainerBox()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->QueueRunning(), 120000);
    QVERIFY(window_->ContainerBox()->isEnabled());
    for (const char* stem : {"x", "y"}) {
      QVERIFY2(IsMatroska(Path("out/") + stem + ".mkv"), stem);
      QVERIFY(!QFile::exists(Path("out/") + stem + ".mpg"));
    }
    QVERIFY2(StateText(window_->Queue()[1]).startsWith("Done: " + Path("out/y.mkv")),
             qPrintable(StateText(window_->Queue()[1])));
  }

  // The captions box offers the engine's places in room of its own above the log; the choice
  // reaches every conversion, a single one and each of a queue (held while they run), and
  // outlives the window; a word the settings do not know means automatic.
  void captionsChoice() {
    QComboBox* box = window_->CaptionsBox();
    QStringList labels, shown;
    for (const CaptionsPlaceName& place : CaptionsPlaces) labels << place.Label;
    for (int i = 0; i < box->count(); ++i) {
      shown << box->itemText(i);
      QVERIFY(!box->itemData(i, Qt::ToolTipRole).toString().isEmpty());
    }
    QCOMPARE(shown, labels);
    QVERIFY(box->toolTip().contains("CC switch"));
    QCOMPARE(box->currentData().toInt(), static_cast<int>(CaptionsPlace::Automatic));
    QCOMPARE(F().CaptionsWanted, CaptionsPlace::Automatic);
    for (bool separate : {false, true}) {
      Click(W(separate ? F().SeperateFilesBtn : F().SingleFileBtn));
      QVERIFY(box->isVisible() && box->isEnabled());
      QVERIFY(window_->rect().contains(box->geometry()));
      QVERIFY(box->width() >= box->sizeHint().width());  // no label cut short
      for (TControl* c : F().AllControls())
        if (QWidget* w = W(*c); w && w->isVisible())
          QVERIFY2(!w->geometry().intersects(box->geometry()), c->Name.c_str());
      for (const TEdit* edit : {&F().StreamFileEdit, &F().VideoFileEdit, &F().AudioFileEdit})
        QVERIFY(!window_->BrowseButton(*edit)->geometry().intersects(box->geometry()));
      QVERIFY(!window_->ContainerBox()->geometry().intersects(box->geometry()));
    }
    Click(W(F().SingleFileBtn));

    // What each Convert asks of the engine, and whether the box could change meanwhile.
    std::vector<CaptionsPlace> asked;
    std::vector<bool> heldAtClick;
    F().ConvertBtn.OnClick = [&](TObject* sender) {
      asked.push_back(F().Options().Captions);
      heldAtClick.push_back(!box->isEnabled());
      F().ConvertBtnClick(sender);
    };
    const auto convert = [&](const QString& recording) {
      QVERIFY(Drop({recording}));
      Click(W(F().ConvertBtn));
      QVERIFY(!box->isEnabled());
      QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
      QVERIFY(box->isEnabled());
      QCOMPARE(Q(F().StatusBox.Items()[F().StatusBox.Items().size() - 2]), QString("Done."));
    };
    convert(Copy("xds.tmf", "auto.tmf"));
    QVERIFY(QFileInfo(Path("auto.srt")).size() > 0);
    ChooseCaptions(CaptionsPlace::None);
    QCOMPARE(F().CaptionsWanted, CaptionsPlace::None);
    convert(Copy("xds.tmf", "none.tmf"));
    QVERIFY(QFileInfo(Path("none.mpg")).size() > 100000);
    QVERIFY(!QFile::exists(Path("none.srt")));
    QCOMPARE(asked, std::vector({CaptionsPlace::Automatic, CaptionsPlace::None}));

    // A queue: each conversion asks the same, and the box stays held between them.
    ChooseCaptions(CaptionsPlace::Video);
    QVERIFY(QDir().mkpath(Path("out")));
    window_->OutputFolder()->setText(Path("out"));
    window_->AddRecordings({Copy("xds.tmf", "x.tmf"), Copy("titled.ty+", "y.ty+")});
    asked.clear();
    heldAtClick.clear();
    RunQueue();
    QCOMPARE(States().filter("Done: ").size(), 2);
    QCOMPARE(asked, std::vector(2, CaptionsPlace::Video));
    QCOMPARE(heldAtClick, std::vector(2, true));
    QVERIFY(box->isEnabled());
    QVERIFY(QFile::exists(Path("out/x.mpg")) && QFile::exists(Path("out/y.mpg")));
    QVERIFY(!QFile::exists(Path("out/x.srt")) && !QFile::exists(Path("out/y.srt")));
    F().ConvertBtn.OnClick = [this](TObject* sender) { F().ConvertBtnClick(sender); };
    window_->OutputFolder()->clear();

    QVERIFY(window_->close());
    QCOMPARE(QSettings("Quenby", "Quenby").value("options/captions").toString(), QString("video"));
    OpenWindow();
    QCOMPARE(F().CaptionsWanted, CaptionsPlace::Video);
    QCOMPARE(window_->CaptionsBox()->currentData().toInt(), static_cast<int>(CaptionsPlace::Video));
    QCOMPARE(F().Options().Captions, CaptionsPlace::Video);
    QVERIFY(window_->close());
    QSettings("Quenby", "Quenby").setValue("options/captions", "sideways");
    OpenWindow();
    QCOMPARE(F().CaptionsWanted, CaptionsPlace::Automatic);
    QCOMPARE(window_->CaptionsBox()->currentData().toInt(),
             static_cast<int>(CaptionsPlace::Automatic));
  }

  // The sidecars' checks: a row under the captions box, clear of every other control at the
  // first size; what they choose reaches the conversion and is remembered.
  void sidecarChecks() {
    const std::vector<QCheckBox*>& checks = window_->SidecarChecks();
    QCOMPARE(checks.size(), size_t{3});
    for (QCheckBox* check : checks) {
      QVERIFY(check->isVisible() && check->isEnabled() && !check->isChecked());
      QVERIFY(check->width() >= check->sizeHint().width());
      QVERIFY(window_->rect().contains(check->geometry()));
      for (TControl* c : F().AllControls())
        if (QWidget* w = W(*c); w && w->isVisible())
          QVERIFY2(!w->geometry().intersects(check->geometry()), c->Name.c_str());
      QVERIFY(!window_->CaptionsBox()->geometry().intersects(check->geometry()));
    }
    Click(checks[0]);
    Click(checks[1]);
    QVERIFY(F().Options().Sidecars.Nfo && F().Options().Sidecars.Thumbnail &&
            !F().Options().Sidecars.PytivoMeta);
    QVERIFY(Drop({Copy("xds.tmf", "side.tmf")}));
    Click(W(F().ConvertBtn));
    QVERIFY(!checks[0]->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
    QVERIFY(QFileInfo(Path("side.nfo")).size() > 0 && QFileInfo(Path("side-thumb.jpg")).size() > 0);
    QVERIFY(!QFile::exists(Path("side.mpg.txt")));
    QVERIFY(window_->close());
    OpenWindow();
    QVERIFY(window_->SidecarChecks()[0]->isChecked() && window_->SidecarChecks()[1]->isChecked() &&
            !window_->SidecarChecks()[2]->isChecked());
    QVERIFY(F().SidecarsWanted.Nfo && F().SidecarsWanted.Thumbnail);
  }

  // The facts line names the programme from the showing's description (title, episode,
  // channel, date), before the name the broadcast gives; that name when there is no description.
  void showingFacts_data() {
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QString>("programme");
    QTest::addColumn<QString>("tip");  // its line in the facts' tip, with what the broadcast adds
    QTest::newRow("tmf") << "show.tmf"
                         << "\u201cTest Card - The Pattern Returns\u201d (TEST, 2005-03-14)"
                         << "Programme: Test Card - The Pattern Returns (TEST, 2005-03-14)";
    QTest::newRow("ty+ with captions") << "titled.ty+"
                                       << "\u201cEvening & News\u201d (KXYZ)"
                                       << "Programme: Evening & News (KXYZ, 30 min, TV-PG)";
    QTest::newRow("tmf without description") << "xds.tmf"
                                             << "\u201cQUENBY CAPTIONS\u201d"
                                             << "Programme: QUENBY CAPTIONS (30 min, TV-PG)";
    QTest::newRow("control characters") << "evil.tmf"
                                        << "\u201cEvil?]0;owned??[2J?Done. - Caf\u00e9 ?1m\u201d"
                                        << "Programme: Evil?]0;owned??[2J?Done. - Caf\u00e9 ?1m";
  }

  void showingFacts() {
    QFETCH(QString, recording);
    QFETCH(QString, programme);
    QFETCH(QString, tip);
    QVERIFY(Drop({Copy(recording.toUtf8().constData(), recording)}));
    QTRY_VERIFY_WITH_TIMEOUT(window_->Recording()->Info(), 30000);
    const QString facts = window_->Recording()->FactsLine();
    QVERIFY2(facts.startsWith(programme + " \u00b7 Series 1 recording"), qPrintable(facts));
    const QStringList lines = window_->Recording()->Facts()->toolTip().split('\n');
    QCOMPARE(lines.filter("Programme: "), QStringList{tip});
  }

  // The log shows a line that carries a file's control characters without them.
  void logWithoutControlCharacters() {
    F().StatusBox.Add("part\x1B[2J01.ty\r\x07 Caf\xC3\xA9 \xFF");
    auto* log = W<QListWidget>(F().StatusBox);
    QCOMPARE(log->item(log->count() - 1)->text(), QString("part?[2J01.ty?? Caf\u00e9 ?"));
  }

  // Two recordings given at once before the window shows, as on its command line: at the size it
  // opens with, and at its least, the strip, the output folder and both rows of the queue show
  // whole, and the window lies on the screen.
  void firstSizeShowsAll() {
    window_.reset();
    form_ = std::make_unique<TForm1>();
    window_ = std::make_unique<FormWindow>(*form_);
    window_->AddRecordings({Copy("short.ty", "a.ty"), Copy("short.ty", "b.ty")});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY_WITH_TIMEOUT(window_->Recording()->Info(), 30000);
    const auto shownWhole = [this](QWidget* w) {
      return w->isVisible() && w->height() > 0 &&
             window_->rect().contains(QRect(w->mapTo(window_.get(), QPoint()), w->size()));
    };
    for (bool least : {false, true}) {
      if (least) {
        window_->resize(window_->minimumSize());
        QTRY_COMPARE(window_->size(), window_->minimumSize());
      }
      QVERIFY(shownWhole(window_->Recording()->Strip()));
      QVERIFY(window_->Recording()->Strip()->height() >=
              window_->Recording()->Strip()->sizeHint().height());
      QVERIFY(shownWhole(window_->OutputFolder()));
      QTreeWidget* queue = window_->QueueView();
      QVERIFY(shownWhole(queue));
      for (int row : {0, 1})
        QVERIFY2(
            queue->viewport()->rect().contains(queue->visualItemRect(queue->topLevelItem(row))),
            least ? "least" : "first");
      QVERIFY(window_->height() > 435);
    }
    QVERIFY(window_->screen()->availableGeometry().contains(window_->frameGeometry()));
  }

  // Outputs are safe: they follow a recording typed after a queue into the folder chosen, which
  // is made when missing or refused before anything runs; one question, which keeps the files
  // by default, names every file a conversion would replace.
  void outputsSafe() {
    window_->OutputFolder()->setText(Path("out"));
    window_->AddRecordings({Copy("short.ty", "x.ty"), Copy("short.ty", "y.ty")});
    RunQueue();
    QCOMPARE(States().filter("Done: ").size(), 2);
    QVERIFY(QFileInfo(Path("out")).isDir());
    QCOMPARE(window_->Queue().size(), size_t{2});
    QVERIFY(std::find(F().StatusBox.Items().begin(), F().StatusBox.Items().end(),
                      "Made the output folder " + Path("out").toStdString()) !=
                F().StatusBox.Items().end() ||
            QFile::exists(Path("out/y.mpg")));
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("out/y.mpg"));
    const QString typed = Copy("xds.tmf", "typed.tmf");
    W<QLineEdit>(F().StreamFileEdit)->selectAll();
    QTest::keyClicks(W(F().StreamFileEdit), typed);
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("out/typed.mpg"));

    // The video, its captions and a sidecar exist: one question names them all.
    Click(window_->SidecarChecks()[0]);
    const QStringList existing = {Path("out/typed.mpg"), Path("out/typed.srt"),
                                  Path("out/typed.nfo")};
    for (const QString& path : existing) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("finished");
    }
    for (int answer : {IDCANCEL, IDOK}) {
      app_->Boxes.clear();
      app_->AutoAnswer = [answer](const QtApplication::Box&) { return answer; };
      Click(W(F().ConvertBtn));
      QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
      QCOMPARE(app_->Boxes.size(), size_t{1});
      const QtApplication::Box& box = app_->Boxes[0];
      QVERIFY(box.DefaultCancel);
      for (const QString& path : existing) QVERIFY2(Q(box.Text).contains(path), qPrintable(path));
      for (const QString& path : existing)
        QCOMPARE(QFileInfo(path).size() == 8, answer == IDCANCEL);
    }
    // The question's default, as Qt shows it, keeps the files.
    app_->AutoAnswer = nullptr;
    bool cancelIsDefault = false;
    QTimer::singleShot(50, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
      QTest::keyClick(box, Qt::Key_Return);
    });
    const qint64 before = QFileInfo(Path("out/typed.mpg")).size();
    Click(W(F().ConvertBtn));
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
    QVERIFY(cancelIsDefault);
    QCOMPARE(QFileInfo(Path("out/typed.mpg")).size(), before);
    app_->AutoAnswer = [](const QtApplication::Box&) { return IDOK; };

    // A folder that cannot be made: refused before the run, nothing converted.
    QFile blocker(Path("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window_->OutputFolder()->setText(Path("file/sub"));
    window_->AddRecordings({Copy("short.ty", "p.ty"), Copy("short.ty", "q.ty")});
    Click(W(F().ConvertBtn));
    QVERIFY(!window_->QueueRunning());
    QCOMPARE(States(), QStringList({"Waiting", "Waiting"}));
    QVERIFY2(Q(F().StatusBox.Items().back())
                 .startsWith("Cannot make the output folder " + Path("file/sub")),
             F().StatusBox.Items().back().c_str());
  }

  // Words and keys: the output's words follow the container; labels grey with their fields
  // during a run; the focus goes back to Convert after it; Play says when nothing opens the
  // file, and follows the selected row.
  void wordsAndKeys() {
    struct Row {
      Container container;
      const char* label;
      const char* button;
    };
    for (const Row& row : {Row{Container::Matroska, "Output file", "One file"},
                           Row{Container::TransportStream, "Output file", "One file"},
                           Row{Container::ProgramStream, "MPEG filename", "One MPEG file"}}) {
      ChooseContainer(row.container);
      QCOMPARE(W<QLabel>(F().VideoFileLabel)->text(), QString(row.label));
      QCOMPARE(W<QRadioButton>(F().SingleFileBtn)->text(), QString(row.button));
    }
    ChooseContainer(Container::Matroska);
    Click(W(F().SeperateFilesBtn));
    QCOMPARE(W<QLabel>(F().VideoFileLabel)->text(), QString("Video MPEG filename"));
    Click(W(F().SingleFileBtn));
    QCOMPARE(W<QLabel>(F().VideoFileLabel)->text(), QString("Output file"));
    ChooseContainer(Container::ProgramStream);

    QVERIFY(Drop({Copy("cuts.ty", "run.ty")}));
    Click(W(F().ConvertBtn));
    QVERIFY(F().Timer1.Enabled());
    F().PauseBtn.Click();
    for (const TControl* label :
         {&F().Label1, &F().VideoFileLabel, &F().Label6, &F().ManualAudioLabel})
      QVERIFY2(!W(*label)->isEnabled(), label->Name.c_str());
    F().PauseBtn.Click();
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
    for (const TControl* label :
         {&F().Label1, &F().VideoFileLabel, &F().Label6, &F().ManualAudioLabel})
      QVERIFY2(W(*label)->isEnabled(), label->Name.c_str());
    // Converted from the keyboard with the focus on a check box: back on Convert after the run,
    // so that Space does not toggle an option.
    int converts = 0;
    F().ConvertBtn.OnClick = [&](TObject* sender) {
      ++converts;
      F().ConvertBtnClick(sender);
    };
    W(F().DontSkipCheck)->setFocus();
    QTest::keyClick(W(F().DontSkipCheck), Qt::Key_C, Qt::AltModifier);
    QTRY_COMPARE(converts, 1);
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
    QTRY_COMPARE(QApplication::focusWidget(), W(F().ConvertBtn));
    F().ConvertBtn.OnClick = [this](TObject* sender) { F().ConvertBtnClick(sender); };

    window_->OpenUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return false;
    };
    QTRY_VERIFY(window_->PlayButton()->isVisible());
    Click(window_->PlayButton());
    QCOMPARE(F().StatusBox.Items().back(),
             "Nothing on this desktop opens " + Path("run.mpg").toStdString());
    // A new recording: the last output no longer stands for it.
    QVERIFY(Drop({Copy("short.ty", "next.ty")}));
    QVERIFY(!window_->PlayButton()->isVisible() || !window_->PlayButton()->isEnabled());

    // A selected row that is not done has nothing to play.
    window_->AddRecordings({Copy("short.ty", "r.ty"), Copy("junk.ty", "s.ty")});
    RunQueue();
    window_->QueueView()->topLevelItem(1)->setSelected(true);
    QVERIFY(!window_->PlayButton()->isEnabled() && !window_->OpenFolderButton()->isEnabled());
    window_->QueueView()->topLevelItem(1)->setSelected(false);
    window_->QueueView()->topLevelItem(0)->setSelected(true);
    QVERIFY(window_->PlayButton()->isEnabled());
  }

  // Help: the About box names the version and the libraries with their licences; F1 opens the
  // usage.
  // The queue edited as in the tools users know: rows move up and down, go with Remove or
  // Delete, and those converted are cleared; the run's progress shows under the queue and in
  // the title, and the desktop is told when it ends.
  void queueEditing() {
    const QString a = Copy("short.ty", "a.ty"), b = Copy("short.ty", "b.ty"),
                  c = Copy("short.ty", "c.ty"), d = Copy("short.ty", "d.ty");
    QVERIFY(Drop({a, b, c, d}));
    QTreeWidget* view = window_->QueueView();
    const auto names = [view] {
      QStringList shown;
      for (int i = 0; i < view->topLevelItemCount(); ++i) shown << view->topLevelItem(i)->text(0);
      return shown;
    };
    const auto button = [this](const char* name) { return window_->findChild<QPushButton*>(name); };
    QCOMPARE(names(), QStringList({"a.ty", "b.ty", "c.ty", "d.ty"}));
    QCOMPARE(window_->QueueProgress()->text(), QString("4 to convert"));
    view->topLevelItem(2)->setSelected(true);
    Click(button("QueueUpBtn"));
    QCOMPARE(names(), QStringList({"a.ty", "c.ty", "b.ty", "d.ty"}));
    Click(button("QueueUpBtn"));
    Click(button("QueueUpBtn"));  // at the top already: nothing moves
    QCOMPARE(names(), QStringList({"c.ty", "a.ty", "b.ty", "d.ty"}));
    Click(button("QueueDownBtn"));
    QCOMPARE(names(), QStringList({"a.ty", "c.ty", "b.ty", "d.ty"}));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);  // c.ty, still selected
    QCOMPARE(names(), QStringList({"a.ty", "b.ty", "d.ty"}));
    QCOMPARE(view->selectedItems().size(), 1);  // the next row is selected
    QCOMPARE(view->selectedItems().front()->text(0), QString("b.ty"));

    QStringList titles, notified;
    QObject::connect(window_.get(), &QWidget::windowTitleChanged,
                     [&titles](const QString& title) { titles << title; });
    window_->Notify = [&notified](const QString& title, const QString& text) {
      notified << title << text;
    };
    QStringList progress;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { progress << window_->QueueProgress()->text(); });
    watch.start(5);
    RunQueue();
    watch.stop();
    QCOMPARE(States().filter("Done: ").size(), 3);
    QVERIFY(!QFile::exists(Path("c.mpg")));
    QCOMPARE(notified, QStringList({"Quenby: the queue has ended", "3 converted"}));
    QVERIFY2(!titles.filter(QRegularExpression("^\\d+% - Quenby V0.32$")).isEmpty(),
             qPrintable(titles.join('|')));
    QCOMPARE(window_->windowTitle(), QString("Quenby V0.32"));
    QVERIFY2(!progress.filter(QRegularExpression("^[0-2] of 3 converted, \\d+%")).isEmpty(),
             qPrintable(progress.join('|')));
    QCOMPARE(window_->QueueProgress()->text(), QString("3 of 3 converted"));

    // Clear finished takes the converted ones, and the queue goes with them; what did not
    // convert stays.
    QVERIFY(Drop({a, b}));
    Click(button("QueueClearBtn"));  // nothing converted yet: nothing goes
    QCOMPARE(names(), QStringList({"a.ty", "b.ty"}));
    RunQueue();
    Click(button("QueueClearBtn"));
    QCOMPARE(names(), QStringList());
    QVERIFY(!view->isVisible());
  }

  // A selected row shows its own recording's facts and its own lines: a cut found in an earlier
  // item stays with it; a finished one ends with its result.
  void itemLogs() {
    const QString cuts = Copy("cuts.ty", "cuts.ty"), plain = Copy("short.ty", "plain.ty");
    QVERIFY(Drop({cuts, plain}));
    RunQueue();
    auto* log = W<QListWidget>(F().StatusBox);
    const auto lines = [log] {
      QStringList shown;
      for (int i = 0; i < log->count(); ++i) shown << log->item(i)->text();
      return shown;
    };
    QVERIFY(lines().filter("Cut in chunk").isEmpty());  // the last item's lines
    window_->QueueView()->topLevelItem(0)->setSelected(true);
    QTRY_COMPARE(window_->Recording()->Path(), cuts);
    const QStringList first = lines();
    QCOMPARE(first.filter("Cut in chunk").size(), 2);
    QVERIFY2(first.last().startsWith("Done: " + Path("cuts.mpg")) &&
                 first.last().contains("of pictures; 2 cuts"),
             qPrintable(first.last()));
    QTRY_VERIFY_WITH_TIMEOUT(window_->Recording()->Info(), 30000);
    QTest::qWait(400);  // nothing reads the field's recording over it meanwhile
    QCOMPARE(window_->Recording()->Path(), cuts);
    QVERIFY(window_->Recording()->FactsLine().contains(" 2 cuts "));
    window_->QueueView()->clearSelection();
    window_->QueueView()->topLevelItem(1)->setSelected(true);
    QTRY_COMPARE(window_->Recording()->Path(), plain);
    QVERIFY(lines().filter("Cut in chunk").isEmpty());
    QVERIFY(lines().last().startsWith("Done: " + Path("plain.mpg")));
    QCOMPARE(window_->Queue()[1].Log.filter("Cut in chunk").size(), 0);
    QCOMPARE(window_->Queue()[0].Log.filter("Cut in chunk").size(), 2);
  }

  // Clicking the strip sets "Skip first" in the unit chosen, Shift+click "Stop at"; the
  // conversion then runs between the two.
  void stripSetsStartAndStop() {
    QVERIFY(Drop({Copy("cuts.ty", "cuts.ty")}));
    QTRY_VERIFY_WITH_TIMEOUT(window_->Recording()->Info(), 30000);
    TimelineStrip* strip = window_->Recording()->Strip();
    const int chunks = static_cast<int>(window_->Recording()->Info()->Chunks);
    const QPoint half(strip->XOf(0.5), strip->height() / 2);
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, half);
    QCOMPARE(Q(F().SkipEdit.Text()), QString::number(chunks / 2));
    Click(W(F().TimeCheck));
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(strip->XOf(0.25), 5));
    QCOMPARE(Q(F().SkipEdit.Text()), QString("0:01"));
    QTest::mouseClick(strip, Qt::LeftButton, Qt::ShiftModifier, QPoint(strip->XOf(0.75), 5));
    QCOMPARE(window_->StopEdit()->text(), QString("0:04"));
    QCOMPARE(Q(F().StopAmount), QString("0:04"));
    QCOMPARE(F().StopUnit, StartUnit::Time);
    QVERIFY(strip->Stop() && std::abs(*strip->Stop() - 4.0 / 6) < 0.05);
    QVERIFY(strip->Skip() && *strip->Skip() < *strip->Stop());

    Click(W(F().ConvertBtn));
    QTRY_VERIFY_WITH_TIMEOUT(F().ConvertBtn.Enabled(), 60000);
    QVERIFY(window_->StopEdit()->isEnabled());
    QStringList lines;
    for (const std::string& line : F().StatusBox.Items()) lines << Q(line);
    QVERIFY2(!lines.filter("Stopping at 0:04").isEmpty(), qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains("Done."), qPrintable(lines.join('\n')));
    QVERIFY2(!lines.filter(QRegularExpression("0:00:0[23] of pictures")).isEmpty(),
             qPrintable(lines.join('\n')));

    // Emptied, it converts to the end again.
    window_->StopEdit()->clear();
    QCOMPARE(F().StopUnit, StartUnit::None);
    QVERIFY(!strip->Stop());
  }

  // A recorder's drive opened in the window: its recordings fill the queue with their titles,
  // dates and lengths; boxes choose which convert, an encrypted one cannot be chosen.
  void driveShelf() {
    const QString manifest = Path("drive.manifest"), image = Path("drive.img");
    {
      QFile file(manifest);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QString("recording ty=%1 title=\"Evening News\" episode=\"Monday\" "
                         "recorded=2005-03-14T20:00:00Z seconds=1800\n"
                         "recording ty=%1 title=\"Evening News\" episode=\"Tuesday\" "
                         "recorded=2005-03-15T20:00:00Z seconds=1800\n"
                         "recording ty=%1 title=\"Pay Film\" encrypted seconds=5400\n")
                     .arg(Rec("short.ty"))
                     .toUtf8());
    }
    QProcess tydrive;
    tydrive.start(QUENBY_TYDRIVE, {manifest, image});
    QVERIFY(tydrive.waitForFinished(60000));
    QVERIFY2(tydrive.exitCode() == 0, tydrive.readAllStandardError().constData());

    QVERIFY(Drop({image}));
    QTreeWidget* view = window_->QueueView();
    QVERIFY(view->isVisible());
    QCOMPARE(view->topLevelItemCount(), 3);
    QTreeWidgetItem* monday = view->topLevelItem(0);
    QCOMPARE(monday->text(0), QString("Evening News - Monday"));
    QCOMPARE(monday->text(1), QString("2005-03-14"));
    QCOMPARE(monday->text(2), QString("0:30:00"));
    QCOMPARE(monday->checkState(0), Qt::Checked);
    QTreeWidgetItem* film = view->topLevelItem(2);
    QCOMPARE(Q(F().VideoFileEdit.Text()), Path("Evening News - Monday.mpg"));
    QCOMPARE(film->text(FormWindow::StateColumn), QString("Encrypted: cannot be converted"));
    QCOMPARE(film->checkState(0), Qt::Unchecked);
    QVERIFY(!(film->flags() & Qt::ItemIsUserCheckable));
    // A picture each, decoded in the background; none for the encrypted one.
    QTRY_VERIFY_WITH_TIMEOUT(!monday->icon(0).isNull() && !view->topLevelItem(1)->icon(0).isNull(),
                             30000);
    QVERIFY(film->icon(0).isNull());
    // The row selected shows the drive's recording above, its facts read off the drive.
    monday->setSelected(true);
    QTRY_VERIFY_WITH_TIMEOUT(window_->Recording()->Info(), 30000);
    QVERIFY2(window_->Recording()->FactsLine().contains("Evening News"),
             qPrintable(window_->Recording()->FactsLine()));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->Recording()->Picture()->Image().isNull(), 30000);
    view->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(window_->Queue()[1].Chosen, false);
    QCOMPARE(StateText(window_->Queue()[1]), QString("Not chosen"));

    window_->OutputFolder()->setText(Path("shelf"));
    RunQueue();
    QCOMPARE(window_->Queue()[0].Is, State::Done);
    QCOMPARE(window_->Queue()[1].Is, State::Waiting);
    QCOMPARE(window_->Queue()[2].Is, State::Waiting);
    // The drive's copy of the recording converts as the recording itself does.
    QCOMPARE(QDir(Path("shelf")).entryList(QDir::Files),
             QStringList({"Evening News - Monday.mpg"}));
    QVERIFY(QFileInfo(Path("shelf/Evening News - Monday.mpg")).size() > 100000);
    // Nothing left chosen: Convert says so and converts nothing, the drive least of all.
    Click(W(F().ConvertBtn));
    QVERIFY(!window_->QueueRunning() && F().ConvertBtn.Enabled());
    QCOMPARE(Q(F().StatusBox.Items().back()),
             QString("Nothing to convert: check the recordings of the drive to convert"));
  }

  // The end of a queue told through the session's notification service, when it has one.
  void desktopNotification() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) QSKIP("no session bus here");
    NotificationService service;
    QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &service,
                               QDBusConnection::ExportScriptableSlots));
    QVERIFY(bus.registerService("org.freedesktop.Notifications"));
    window_->NotifyDesktop("Quenby: the queue has ended", "2 converted, 1 failed");
    QTRY_COMPARE(service.Told,
                 QStringList({"Quenby", "Quenby: the queue has ended", "2 converted, 1 failed"}));
    bus.unregisterService("org.freedesktop.Notifications");
    bus.unregisterObject("/org/freedesktop/Notifications");
  }

  void aboutAndUsage() {
    QPushButton* help = window_->HelpButton();
    QVERIFY(help->isVisible() && window_->rect().contains(help->geometry()));
    for (TControl* c : F().AllControls())
      if (QWidget* w = W(*c); w && w->isVisible())
        QVERIFY2(!w->geometry().intersects(help->geometry()), c->Name.c_str());
    QList<QAction*> actions = help->menu()->actions();
    QCOMPARE(actions.size(), 2);
    actions[1]->trigger();
    auto* about = qobject_cast<QMessageBox*>(window_->AboutBox());
    QVERIFY(about && about->isVisible());
    const QString text = about->text();
    for (const char* word :
         {"Quenby 0.32", "Qt ", "LGPL", "FFmpeg", "pugixml", "MIT", "CLI11", "BSD"})
      QVERIFY2(text.contains(word), word);
    about->close();

    QTest::keyClick(window_.get(), Qt::Key_F1);
    QTRY_VERIFY(window_->UsageBox() && window_->UsageBox()->isVisible());
    auto* usage = window_->UsageBox()->findChild<QTextBrowser*>();
    QVERIFY(usage->toPlainText().contains("quenby-cli RECORDING.ty OUTPUT.mpg"));
    QVERIFY(!usage->toPlainText().contains("## Layout"));
  }

  // A frame shows where the focus is; Alt and a letter press the buttons; the question at
  // closing keeps the conversion unless told otherwise.
  void keyboard() {
    int converts = 0;
    F().ConvertBtn.OnClick = [&](TObject*) { ++converts; };
    QWidget* convert = W(F().ConvertBtn);
    convert->setFocus();
    QTRY_VERIFY(window_->FocusFrame()->isVisible());
    QVERIFY(window_->FocusFrame()->geometry().contains(convert->geometry()));
    QVERIFY(window_->FocusFrame()->geometry().width() <= convert->width() + 4);
    QWidget* skip = W(F().SkipEdit);
    QTest::keyClick(convert, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(QApplication::focusWidget() != convert);
    QTRY_VERIFY(window_->FocusFrame()->geometry().contains(
        QApplication::focusWidget()->geometry().translated(
            QApplication::focusWidget()->parentWidget()->mapTo(window_.get(), QPoint()))));
    skip->setFocus();
    QTest::keyClick(skip, Qt::Key_C, Qt::AltModifier);
    QTRY_COMPARE(converts, 1);
    QCOMPARE(qobject_cast<QPushButton*>(convert)->text(), QString("&Convert"));
    QCOMPARE(W<QPushButton>(F().AbortBtn)->text(), QString("&Abort"));
    F().ConvertBtn.OnClick = [this](TObject* sender) { F().ConvertBtnClick(sender); };

    // The close question: Enter keeps converting.
    F().StreamFileEdit.SetText(Copy("cuts.ty", "cuts.ty").toStdString());
    F().VideoFileEdit.SetText(Path("cuts.mpg").toStdString());
    Click(convert);
    QVERIFY(F().Timer1.Enabled());
    F().PauseBtn.Click();
    app_->AutoAnswer = nullptr;
    QString ok, cancel;
    bool cancelIsDefault = false;
    QTimer::singleShot(50, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      ok = box->button(QMessageBox::Ok)->text();
      cancel = box->button(QMessageBox::Cancel)->text();
      cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
      QTest::keyClick(box, Qt::Key_Return);
    });
    QVERIFY(!window_->close());
    QCOMPARE(ok, QString("&Stop and close"));
    QCOMPARE(cancel, QString("&Keep converting"));
    QVERIFY(cancelIsDefault);
    QVERIFY(F().AbortBtn.Enabled());
    app_->AutoAnswer = [](const QtApplication::Box&) { return IDOK; };
  }
};

QTEST_MAIN(WindowGrowthTest)
#include "WindowGrowthTest.moc"
