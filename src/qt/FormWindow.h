// TForm1 as a Qt window: one widget per control, built from the form description,
// kept in step with the controls both ways; Timer1 runs on the window's event loop.
// The path fields get a "..." button for the file dialog, a file dropped on the window
// becomes the recording, and the options and the last folder used are remembered.
// Beside the output buttons, the container of the one MPEG file; above the log, where the
// captions go. Below the form: the facts and
// timeline of the recording, "Open folder" and "Play" after a conversion, and the queue when
// several recordings are given at once. The window grows; the form keeps its arrangement at its
// first size.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "qt/RecordingQueue.h"
#include "qt/RecordingView.h"
#include "qt/TimerPump.h"
#include "ui/Unit1.h"

class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm1& form, QWidget* parent = nullptr);
  ~FormWindow() override;

  // The widget that shows `control`; null for the timer, which has none.
  QWidget* WidgetOf(const TControl& control) const;
  template <class W>
  W* Widget(const TControl& control) const {
    return static_cast<W*>(WidgetOf(control));
  }
  const TimerPump& Pump() const { return pump_; }

  // The "..." button at the right end of a path field; null for other controls.
  QPushButton* BrowseButton(const TEdit& edit) const;
  static constexpr int BrowseWidth = 24;

  // What a "..." button asks the file dialog for.
  struct FileRequest {
    bool Save = false;      // a save dialog, which leaves the overwrite question to Convert
    bool Multiple = false;  // several files may be chosen (the recordings)
    bool Folder = false;    // a folder is chosen, not a file
    QString Title;
    QString Start;  // the folder to open in, or a file in it to preselect
    QString Filter;
  };
  // Shows the file dialog and gives the chosen paths, none on cancel.
  // The platform's dialog by default; tests answer in its place.
  std::function<QStringList(const FileRequest&)> ChooseFile;
  // Opens a file or folder with the desktop's program for it.
  std::function<bool(const QUrl&)> OpenUrl;
  // Tells the desktop that the queue has ended: its notification, where it has one.
  std::function<void(const QString& title, const QString& text)> Notify;
  // What Notify does unless told otherwise: the desktop's notification service where the
  // session has one, else the taskbar's attention.
  void NotifyDesktop(const QString& title, const QString& text);

  // Recordings given together (dropped, chosen, on the command line, by the desktop):
  // folders stand for their recordings. One becomes the recording as it always did; several
  // join the queue, which Convert then runs in turn.
  void AddRecordings(const QStringList& paths);
  const std::vector<QueueItem>& Queue() const { return queue_.Items(); }
  bool QueueRunning() const { return queue_.Running(); }
  QTreeWidget* QueueView() const { return queueView_; }
  // The queue's columns: the recording, when it was recorded, its length, its state.
  static constexpr int StateColumn = 3;
  // The picture each of a drive's rows shows.
  static constexpr QSize ShelfPictureSize{48, 27};
  // "2 of 5 converted, 42%, 12.3 MB/s, 1:05 left" while the queue runs.
  QLabel* QueueProgress() const { return queueProgress_; }
  // Up, Down, Remove and Clear finished, under the queue.
  const std::vector<QPushButton*>& QueueButtons() const { return queueButtons_; }
  // The container of the one MPEG file, which the form's OutputContainer holds: choosing one
  // renames the output's extension, and an output typed with a container's extension chooses
  // that container. Disabled for separate files.
  QComboBox* ContainerBox() const { return containerBox_; }
  // Where the captions go, which the form's CaptionsWanted holds; remembered, and held while a
  // conversion or the queue runs.
  QComboBox* CaptionsBox() const { return captionsBox_; }
  // The sidecars beside the output (a .nfo, a picture, a pyTivo text), which the form's
  // SidecarsWanted holds: remembered, held like the captions box.
  const std::vector<QCheckBox*>& SidecarChecks() const { return sidecarChecks_; }
  // The folder the queue's outputs go to; empty: beside each recording.
  QLineEdit* OutputFolder() const { return outputFolder_; }
  // How the window names the outputs (a template or a library's preset), remembered.
  QComboBox* NamesBox() const { return names_; }
  RecordingView* Recording() const { return recordingView_; }
  // "Stop at", beside the recording: where the conversion ends, in the unit of "Skip first".
  QLineEdit* StopEdit() const { return stopEdit_; }
  QPushButton* OpenFolderButton() const { return openFolder_; }
  QPushButton* PlayButton() const { return play_; }
  // The Help button at the window's top right: the usage (F1) and the About box.
  QPushButton* HelpButton() const { return help_; }
  // Opens the About box: the version, and the libraries with their licences.
  void ShowAbout();
  // Opens the README's usage section (F1).
  void ShowUsage();
  QWidget* AboutBox() const { return about_; }
  QWidget* UsageBox() const { return usage_; }
  // The usage section of the README the program carries; empty when it has none.
  static QString UsageText();
  // The frame drawn around the control that has the focus.
  QWidget* FocusFrame() const { return focusFrame_; }
  // The size the form's controls are laid out in (the window less what lies below them).
  QSize FormArea() const;

  // The folder of the last file chosen or dropped; remembered between runs.
  const QString& LastFolder() const { return lastFolder_; }

  // The font a control's description asks for, or its stand-in on this system.
  static QFont FontFor(const TFont& font);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* Build(TControl& control, QWidget* parent);
  void AddBrowseButton(TEdit& edit);
  void Browse(TEdit& edit);
  // The local files and folders a drag carries, when the window may take them now.
  QStringList DroppableRecordings(const QMimeData* data) const;
  // Accepts or refuses a drag or drop; true when accepted.
  bool TakeDrop(QDropEvent* event) const;
  static void FitLabelFont(const TLabel& label, QWidget* widget);
  void PlaceLabel(const TLabel& label);
  void BuildTabOrder();
  void BuildPane();
  // Places the form's controls for the window's size and the pane below them.
  void Arrange();
  int PaneHeight() const;
  // Shows or hides what lies below the form, and sizes the window to it.
  void UpdatePane();
  // Moves a window that reaches below the screen back onto it.
  void KeepOnScreen();
  void FollowFocus();
  // Sets the recording and the outputs it takes: beside it, or in the output folder.
  void SetRecording(const QString& path, uint32_t held = 0);
  // The output folder typed or chosen: the outputs the window named go into it.
  void FolderChosen();
  // The outputs of `recording` with the window's options: its folder, mode and container.
  OutputNames NamesFor(const QString& recording) const;
  // The outputs of recording `held` of the drive, as the queue names it.
  OutputNames HeldNamesFor(const QString& drive, uint32_t held) const;
  void BuildContainerBox();
  void ChooseContainer(Container container);
  void BuildHelpButton();
  void BuildCaptionsBox();
  void BuildSidecarChecks();
  // The container box shows the form's container and is enabled while one file may be chosen;
  // the captions box likewise shows the form's choice, enabled while the options may change.
  void ShowOutputChoices();
  // An output the user names with a container's extension chooses that container.
  void VideoNamed();
  void RecordingChanged();
  void ShowSkip();
  StartUnit SkipUnit() const;
  void StripClicked(double fraction);
  // A button pressed in the window: Convert and Abort act on the queue when there is one.
  void Press(TButton& button);
  void Convert();
  void Abort();
  // Asks once about the files it would replace, then starts the conversion the form holds.
  void StartConversion();
  // Makes the output folder when it is missing; false, with a line in the log, when it cannot.
  bool MakeOutputFolder();
  // The outputs the window has just named: they follow the next recording typed.
  void NamedByWindow();
  // After the recording's field changed: outputs the window named, or the form made follow,
  // are named for the new recording, in the output folder when one is chosen.
  void FollowNewRecording(const std::string& videoBefore, const std::string& audioBefore);
  void StartQueue();
  void RunNext();
  void CheckConversion();
  void FinishItem();
  void ShowItem(size_t index);
  void ShowQueue();
  int SelectedRow() const;
  // The selected row's recording above and its lines in the log.
  void ShowSelected();
  // The recording above the queue: a file, or recording `held` of a drive.
  void ShowRecording(const QString& path, uint32_t held, bool again = false);
  // A picture for each of a drive's rows, decoded in the background one after another.
  struct ShelfPicture {
    QString Key;
    QImage Image;
  };
  static QString ShelfKey(const QueueItem& item);
  void FetchShelfPictures();
  void ShelfPictureDecoded();
  // The log shows `row`'s lines; -1, or the item converting: the lines as they come.
  void ShowLog(int row);
  void AddLogLine(const QString& line);
  void MoveSelected(int by);
  void RemoveSelected();
  void ClearFinished();
  void FollowShrunkQueue();
  // "2 of 5 converted, 42%, 12.3 MB/s, 1:05 left" under the queue.
  void ShowRunProgress();
  void ShowTitle();
  void QueueEnded();

  void ConversionDone(const QString& video);
  void FocusConvert();
  // What Play and Open folder open: the selected row's output when it is done (none when it
  // is not), else the last conversion's.
  QString SelectedOutput() const;

  QTimer* inspectLater_ = nullptr;

  TForm1& form_;
  std::map<const TControl*, QWidget*> widgets_;
  std::map<const TEdit*, QPushButton*> browse_;
  QString lastFolder_;
  bool askingToClose_ = false;
  TButton* defaultButton_ = nullptr;
  std::unique_ptr<QStyle> barStyle_;
  TimerPump pump_;

  QWidget* pane_ = nullptr;
  RecordingView* recordingView_ = nullptr;
  QComboBox* containerBox_ = nullptr;
  QComboBox* captionsBox_ = nullptr;
  std::vector<QCheckBox*> sidecarChecks_;
  QPushButton* openFolder_ = nullptr;
  QPushButton* play_ = nullptr;
  QWidget* queueBox_ = nullptr;
  QWidget* folderBox_ = nullptr;
  QLabel* stopLabel_ = nullptr;
  QLineEdit* stopEdit_ = nullptr;
  QLabel* queueProgress_ = nullptr;
  std::vector<QPushButton*> queueButtons_;
  bool settingRows_ = false;
  int logRow_ = -1;
  QString fieldSeen_;
  uint32_t shownHeld_ = 0;
  QFutureWatcher<ShelfPicture> shelfWatcher_;
  std::map<QString, QIcon>
      shelfPictures_;  // by ShelfKey; a null one: none decodes  // the drive's recording the view
                       // shows; 0: a file  // the recording's field as last read  // the row whose
                       // lines the log shows; -1: the lines as they come
  QElapsedTimer runClock_;
  // How the engine opens a recording that is a file, for the items that are no drive's.
  std::function<std::unique_ptr<ChunkSource>(const std::string&, std::string*)> openFile_;
  QTreeWidget* queueView_ = nullptr;
  QLineEdit* outputFolder_ = nullptr;
  QComboBox* names_ = nullptr;
  QWidget* focusFrame_ = nullptr;
  QPointer<QWidget> focusWatched_;
  QMetaObject::Connection focusChanged_;
  QString output_;  // the output of the conversion last done, for Open folder and Play
  RecordingQueue queue_;
  bool settingQueueItem_ = false;
  bool askingAbort_ = false;
  bool watching_ = false;  // a conversion started from the window is under way
  bool arranging_ = false;
  bool queueShown_ = false;
  QPushButton* help_ = nullptr;
  QPointer<QWidget> about_, usage_;
  std::string namedVideo_, namedAudio_;  // what the window last put in the output fields  // the
                                         // queue was shown when the pane was last updated
};
