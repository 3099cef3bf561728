#include "qt/FormWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStyleOptionProgressBar>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>
extern "C" {
#include <libavutil/avutil.h>
}
#include <filesystem>
#include <functional>

#include "ReadmeText.h"
#include "engine/Jobs.h"
#include "engine/Preview.h"
#include "engine/Sidecars.h"
#include "mux/OutputNames.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "qt/FormSettings.h"
#include "qt/LogView.h"
#include "qt/QtApplication.h"
#include "tystream/DriveImage.h"

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
// A line that may carry text from a recording (its programme, its archive's members' names),
// without the control characters a widget would show as boxes or act on.
QString Shown(const std::string& text) { return QString::fromStdString(PrintableText(text)); }

// The control decides what a click does; the widget only reports the click and then
// shows the control's state. So a disabled box stays as it is, a radio button that
// is checked cannot be unchecked, and exclusivity is the control's, per parent.
class FormCheckBox : public QCheckBox {
 public:
  FormCheckBox(TCheckBox& control, QWidget* parent) : QCheckBox(parent), control_(control) {}

 protected:
  void nextCheckState() override {
    control_.Click();
    setChecked(control_.Checked());
  }

 private:
  TCheckBox& control_;
};

class FormRadioButton : public QRadioButton {
 public:
  FormRadioButton(TRadioButton& control, QWidget* parent)
      : QRadioButton(parent), control_(control) {
    setAutoExclusive(false);
  }

 protected:
  void nextCheckState() override {
    control_.Click();
    setChecked(control_.Checked());
  }

 private:
  TRadioButton& control_;
};

// A progress bar drawn in blocks with gaps between them, whatever the window's style.
class SegmentedBarStyle : public QProxyStyle {
 public:
  static constexpr int Gap = 2;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    if (element != CE_ProgressBarContents || !bar || bar->maximum <= bar->minimum) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    const QRect area = bar->rect.adjusted(Gap, Gap, -Gap, -Gap);
    const qint64 done =
        qint64(bar->progress - bar->minimum) * area.width() / (bar->maximum - bar->minimum);
    const int block = std::max(4, area.height() * 2 / 3);
    painter->save();
    painter->setClipRect(area);
    for (int x = area.left(); x < area.left() + done; x += block + Gap)
      painter->fillRect(QRect(x, area.top(), block, area.height()),
                        bar->palette.brush(QPalette::Highlight));
    painter->restore();
  }
};

constexpr double MinimumSpacing = 85;  // percent; tighter than that is hard to read

bool HasFamily(const QString& family) {
  return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

// Tab stops only at the checked button of a set, and the stop moves with the check;
// the others still take the focus when clicked.
void FollowCheck(QRadioButton* radio, bool checked) {
  radio->setChecked(checked);
  radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
}

QStringList ShowFileDialog(QWidget* parent, const FormWindow::FileRequest& request) {
  if (request.Folder)
    return {QFileDialog::getExistingDirectory(parent, request.Title, request.Start)};
  if (request.Multiple)
    return QFileDialog::getOpenFileNames(parent, request.Title, request.Start, request.Filter);
  // Convert asks before it replaces a file, so the save dialog does not ask as well.
  return {request.Save
              ? QFileDialog::getSaveFileName(parent, request.Title, request.Start, request.Filter,
                                             nullptr, QFileDialog::DontConfirmOverwrite)
              : QFileDialog::getOpenFileName(parent, request.Title, request.Start, request.Filter)};
}

// The files a conversion with `o` writes that exist already, in the order the engine asks about
// them: the audio, the video, the captions beside it, the sidecars.
std::vector<std::string> ExistingOutputs(const ConversionOptions& o) {
  std::vector<std::string> files;
  if (o.Video.empty() || o.Video == StandardStream) return files;
  const bool cuesInside =
      !o.Separate && KindOf(o.OutputContainer.value_or(ContainerFor(o.Video))).CuesInside;
  if (o.Separate) files.push_back(o.Audio);
  files.push_back(o.Video);
  if (WhereCaptionsGo(o.Captions, cuesInside).Beside && !cuesInside)
    files.push_back(CaptionsPathFor(o.Recording, o.Video, o.Separate ? o.Audio : std::string()));
  if (o.Sidecars.Nfo) files.push_back(NfoPathFor(o.Video));
  if (o.Sidecars.Thumbnail) files.push_back(ThumbnailPathFor(o.Video));
  if (o.Sidecars.PytivoMeta) files.push_back(PytivoPathFor(o.Video));
  std::vector<std::string> existing;
  for (const std::string& file : files)
    if (!file.empty() && IsRegularFile(file) &&
        std::find(existing.begin(), existing.end(), file) == existing.end())
      existing.push_back(file);
  return existing;
}

// The buttons' captions with the letter that presses them with Alt.
QString WithMnemonic(const std::string& caption) {
  static const char* const Pressed[] = {"Convert", "Pause", "Resume", "Abort"};
  for (const char* name : Pressed)
    if (caption == name) return "&" + Q(caption);
  return Q(caption);
}

// The form's first size; the window never gets smaller than that.
constexpr int FormWidth = 523, FormHeight = 435;
// Where the form's right column starts, and the row of Convert, Pause and Abort: they move
// with the window's right and bottom edges, the path fields and the log grow between.
constexpr int RightColumn = 272, ButtonRow = 352, ProgressRow = 400;
constexpr int PaneLeft = 32, PaneRight = 10, PaneBottom = 8;
constexpr int QueueMinimumHeight = 120;
// The rows a queue shows when it appears at the window's first size.
constexpr int QueueOpenRows = 6;
// The container box sits in the room right of the "Output" frame, under "Corrupt file", its
// foot level with the frame's.
// The Help button sits in the empty band above the right column, its right edge the panels'.
constexpr int HelpWidth = 56, HelpHeight = 21, HelpLeft = 489 - HelpWidth, HelpTop = 4;
constexpr int ContainerLeft = 424, ContainerTop = 132, ContainerWidth = 89, ContainerHeight = 21;
// The captions box sits in the outputs' column under their fields, in room the log gives up from
// its top; its width is that of its longest label, at most the column's.
constexpr int CaptionsLeft = 40, CaptionsTop = 187, CaptionsHeight = 21, CaptionsMostWidth = 225;
// The sidecars' checks make a row under it, as wide as the column at most.
constexpr int SidecarsTop = CaptionsTop + CaptionsHeight + 4, SidecarsHeight = 19;
constexpr int LogTop = SidecarsTop + SidecarsHeight + 5;

// What each place of the captions means, as the box's list tells it.
const char* CaptionsTip(CaptionsPlace place) {
  switch (place) {
    case CaptionsPlace::Automatic:
      return "Beside the video, as a SubRip file or Matroska's own track, and inside the video "
             "too where the container has no track";
    case CaptionsPlace::Beside:
      return "Beside the video: a SubRip file, or Matroska's own track";
    case CaptionsPlace::Video:
      return "Inside the video: in the pictures, where a TV's or player's CC switch finds them";
    case CaptionsPlace::Both:
      return "Beside the video and inside it";
    case CaptionsPlace::None:
      break;
  }
  return "No captions are written";
}

// A box too narrow for an item's full text shows its short form; the list shows them in full.
class ContainerComboBox : public QComboBox {
 public:
  static constexpr int ShortRole = Qt::UserRole + 1;
  using QComboBox::QComboBox;

 protected:
  void initStyleOption(QStyleOptionComboBox* option) const override {
    QComboBox::initStyleOption(option);
    const QRect room =
        style()->subControlRect(QStyle::CC_ComboBox, option, QStyle::SC_ComboBoxEditField, this);
    if (fontMetrics().horizontalAdvance(option->currentText) > room.width())
      option->currentText = currentData(ShortRole).toString();
  }
};

// The container an output's name asks for, when its extension names one.
std::optional<Container> ContainerNamedBy(const QString& path) {
  const std::string name = path.toStdString();
  if (const auto chosen = ContainerChosenBy(name)) return chosen;
  const std::string ext = LowerExtension(name);
  if (ext == ".mpg" || ext == ".mpeg") return Container::ProgramStream;
  return std::nullopt;
}

// A frame in the highlight colour around the control that has the focus, drawn over the window
// so that every control shows it alike, whatever the style draws of its own.
class FocusOutline : public QWidget {
 public:
  explicit FocusOutline(QWidget* parent) : QWidget(parent) {
    setObjectName("FocusFrame");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
  }
};
}  // namespace

QFont FormWindow::FontFor(const TFont& font) {
  QFont result;
  if (HasFamily(Q(font.Name))) {
    result.setFamily(Q(font.Name));
  } else if (font.FixedPitch) {
    result.setFamilies({"DejaVu Sans Mono", "Liberation Mono", "Courier New", "Monospace"});
    result.setStyleHint(QFont::TypeWriter);
    result.setFixedPitch(true);
  } else {
    // Narrow faces first: the form's sizes are those of a narrow bitmap font.
    result.setFamilies({"Microsoft Sans Serif", "Liberation Sans", "Arial", "Helvetica",
                        "DejaVu Sans Condensed", "DejaVu Sans", "Sans Serif"});
    result.setStyleHint(QFont::SansSerif);
  }
  result.setPixelSize(font.Height);
  result.setBold(font.Bold);
  return result;
}

FormWindow::FormWindow(TForm1& form, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      form_(form),
      barStyle_(std::make_unique<SegmentedBarStyle>()),
      pump_(form.Timer1) {
  setObjectName(Q(form.Name));
  setWindowTitle(Q(form.Caption));
  setFont(FontFor(form.Font));
  // Places and sizes are device-independent pixels, so Qt scales them, and the
  // pixel-sized fonts with them, on denser screens.
  setMinimumSize(form.ClientWidth, form.ClientHeight);
  resize(form.ClientWidth, form.ClientHeight);
  move(form.Left, form.Top);

  for (TControl* control : form.Controls()) Build(*control, this);
  for (TControl* control : form.GroupBox1.Controls()) Build(*control, widgets_.at(&form.GroupBox1));
  // The output buttons are the window's own children drawn over the "Output" frame.
  widgets_.at(&form.RadioGroup1)->lower();
  for (TEdit* edit : {&form.StreamFileEdit, &form.VideoFileEdit, &form.AudioFileEdit})
    AddBrowseButton(*edit);
  BuildContainerBox();
  BuildHelpButton();
  BuildCaptionsBox();
  BuildSidecarChecks();
  ChooseFile = [this](const FileRequest& request) { return ShowFileDialog(this, request); };
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  BuildPane();
  // The fields start empty, saying what goes in them, rather than with paths that do not exist.
  for (TEdit* edit : {&form.StreamFileEdit, &form.VideoFileEdit, &form.AudioFileEdit})
    edit->SetText("");
  Widget<QLineEdit>(form.StreamFileEdit)
      ->setPlaceholderText("a TiVo recording (.ty, .ty+, .tmf): type, choose or drop");
  for (TEdit* edit : {&form.VideoFileEdit, &form.AudioFileEdit})
    Widget<QLineEdit>(*edit)->setPlaceholderText("beside the recording");
  focusFrame_ = new FocusOutline(this);
  // Drops anywhere, on the fields too, reach the window, which takes a file as the
  // recording; no field inserts a dropped text or address of its own.
  for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
  setAcceptDrops(true);
  BuildTabOrder();
  lastFolder_ = RestoreSettings(form);
  names_->setEditText(Q(form.NameTemplate));
  // The window always names the container, so that the box says what Convert writes.
  if (!form.OutputContainer) form.OutputContainer = Container::ProgramStream;
  for (TControl* c : std::initializer_list<TControl*>{&form.SingleFileBtn, &form.SeperateFilesBtn})
    c->OnChange = [this, sync = c->OnChange] {
      sync();
      ShowOutputChoices();
    };
  ShowOutputChoices();
  UpdatePane();
  bool maximised = false;
  const QSize remembered = RestoreFormSize(&maximised);
  // The size remembered is the form's: what lies below it comes on top.
  if (remembered.isValid()) resize((remembered + QSize(0, PaneHeight())).expandedTo(minimumSize()));
  if (maximised) setWindowState(Qt::WindowMaximized);

  form.Timer1.OnChange = [this] {
    pump_.Follow();
    // The engine sets the outcome after it stops the timer, so it is read once the handler
    // or tick is over.
    if (watching_) QTimer::singleShot(0, this, [this] { CheckConversion(); });
  };
  pump_.Follow();
  form.StreamFileEdit.OnChange = [this, sync = form.StreamFileEdit.OnChange] {
    sync();
    RecordingChanged();
  };
  form.StreamFileEdit.OnTextChange = [this,
                                      follow = form.StreamFileEdit.OnTextChange](TObject* sender) {
    const std::string video = form_.VideoFileEdit.Text(), audio = form_.AudioFileEdit.Text();
    if (follow) follow(sender);
    FollowNewRecording(video, audio);
  };
  for (TControl* c : std::initializer_list<TControl*>{&form.SkipEdit, &form.ChunkCheck,
                                                      &form.PercentCheck, &form.TimeCheck})
    c->OnChange = [this, sync = c->OnChange] {
      sync();
      ShowSkip();
    };
  form.ProgressBar1.OnChange = [this, sync = form.ProgressBar1.OnChange] {
    sync();
    if (queue_.Progress(form_.ProgressBar1.Position())) {
      ShowItem(queue_.Current());
      ShowRunProgress();
    }
    ShowTitle();
  };
  // Each item of the queue keeps the lines its conversion logged; the log shows the selected
  // row's, or the lines as they come.
  form.StatusBox.OnAdded = [this](const std::string& line) {
    queue_.Log(Shown(line));
    if (logRow_ < 0) AddLogLine(Shown(line));
  };
  form.StatusBox.OnCleared = [this] {
    if (logRow_ < 0) Widget<QListWidget>(form_.StatusBox)->clear();
  };
  Notify = [this](const QString& title, const QString& text) { NotifyDesktop(title, text); };
  openFile_ = form.Engine.OpenSource;
  // A failed read or write is logged like every other error; the box is kept for questions.
  if (auto* app = dynamic_cast<QtApplication*>(Application.Get()))
    app->LogFileError = [this](const std::string& text) {
      // The engine usually logs the same words as the reason it stops; then once is enough.
      const size_t from = form_.StatusBox.Items().size();
      QTimer::singleShot(0, this, [this, text, from] {
        const auto& lines = form_.StatusBox.Items();
        for (size_t i = std::min(from, lines.size()); i < lines.size(); ++i)
          if (lines[i].find(text) != std::string::npos) return;
        form_.StatusBox.Add(text);
      });
    };
  focusChanged_ =
      QObject::connect(qApp, &QApplication::focusChanged, this, [this] { FollowFocus(); });
  UpdatePane();
  Arrange();
}

FormWindow::~FormWindow() {
  // The children go after this, and the focus moves as they do.
  QObject::disconnect(focusChanged_);
  // A picture still decoding ends on its own thread; nothing of it comes back here.
  shelfWatcher_.disconnect();
  if (focusWatched_) focusWatched_->removeEventFilter(this);
  if (auto* app = dynamic_cast<QtApplication*>(Application.Get())) app->LogFileError = nullptr;
  for (TControl* control : form_.AllControls()) control->OnChange = nullptr;
  form_.StatusBox.OnAdded = nullptr;
  form_.StatusBox.OnCleared = nullptr;
}

QWidget* FormWindow::WidgetOf(const TControl& control) const {
  const auto it = widgets_.find(&control);
  return it == widgets_.end() ? nullptr : it->second;
}

QPushButton* FormWindow::BrowseButton(const TEdit& edit) const {
  const auto it = browse_.find(&edit);
  return it == browse_.end() ? nullptr : it->second;
}

void FormWindow::AddBrowseButton(TEdit& edit) {
  // The field gives up its right end to the button; nothing else moves.
  QWidget* field = widgets_.at(&edit);
  field->setGeometry(edit.Left, edit.Top, edit.Width - BrowseWidth, edit.Height);
  auto* button = new QPushButton("...", this);
  button->setObjectName(Q(edit.Name) + "Browse");
  button->setGeometry(edit.Left + edit.Width - BrowseWidth, edit.Top, BrowseWidth, edit.Height);
  button->setFont(FontFor(edit.Font));
  button->setAutoDefault(false);
  const QString what = &edit == &form_.StreamFileEdit  ? "Choose the recording"
                       : &edit == &form_.VideoFileEdit ? "Choose the output file"
                                                       : "Choose the audio file";
  button->setToolTip(what);
  button->setAccessibleName(what);
  QObject::connect(button, &QPushButton::clicked, [this, &edit] { Browse(edit); });
  browse_[&edit] = button;

  auto follow = [button, &edit] {
    button->setEnabled(edit.Enabled());
    button->setVisible(edit.Visible());
  };
  follow();
  edit.OnChange = [sync = edit.OnChange, follow] {
    sync();
    follow();
  };
}

void FormWindow::Browse(TEdit& edit) {
  FileRequest request;
  const bool separate = form_.SeperateFilesBtn.Checked();
  if (&edit == &form_.StreamFileEdit) {
    request.Multiple = true;
    request.Title = "Open recordings";
    request.Filter = "TiVo recordings (*.ty *.ty+ *.tmf *.TY *.TY+ *.TMF);;All files (*)";
  } else if (&edit == &form_.VideoFileEdit) {
    request.Save = true;
    request.Title = separate ? "Save video as" : "Save output as";
    request.Filter = QString(KindOf(form_.OutputContainer.value_or(DefaultContainer)).FileFilter) +
                     ";;All files (*)";
    if (separate) request.Filter = "MPEG-2 video (*.m2v);;All files (*)";
  } else {
    request.Save = true;
    request.Title = "Save audio as";
    request.Filter = "MPEG audio (*.mp2);;All files (*)";
  }
  // In the folder of the field's path, with its file preselected, when the path names
  // a folder that exists; else in the last folder used.
  const QString text = QDir::fromNativeSeparators(Q(edit.Text()));
  const QFileInfo current(text);
  if (text.contains('/') && current.absoluteDir().exists())
    request.Start = current.absoluteFilePath();
  else
    request.Start = lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;

  QStringList chosen = ChooseFile(request);
  chosen.removeAll(QString());
  // A conversion that started meanwhile holds the field: the choice no longer applies.
  if (chosen.isEmpty() || !edit.Enabled()) return;
  lastFolder_ = QFileInfo(chosen.front()).absolutePath();
  if (&edit == &form_.StreamFileEdit) {
    AddRecordings(chosen);
    return;
  }
  edit.SetText(QDir::toNativeSeparators(chosen.front()).toStdString());
  if (&edit == &form_.VideoFileEdit) VideoNamed();
}

void FormWindow::BuildContainerBox() {
  auto* box = new ContainerComboBox(this);
  containerBox_ = box;
  box->setObjectName("ContainerBox");
  box->setFont(FontFor(form_.SingleFileBtn.Font));
  for (const ContainerKind& kind : Containers()) {
    box->addItem(kind.Label, static_cast<int>(kind.Is));
    box->setItemData(box->count() - 1, QString(kind.ShortLabel), ContainerComboBox::ShortRole);
  }
  box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 8);
  box->setToolTip("The container of the one output file");
  box->setAccessibleName("Container of the output file");
  box->setGeometry(ContainerLeft, ContainerTop, ContainerWidth, ContainerHeight);
  QObject::connect(box, &QComboBox::activated, this, [this](int index) {
    ChooseContainer(static_cast<Container>(containerBox_->itemData(index).toInt()));
  });
  QObject::connect(Widget<QLineEdit>(form_.VideoFileEdit), &QLineEdit::textEdited, this,
                   [this] { VideoNamed(); });
}

void FormWindow::BuildHelpButton() {
  help_ = new QPushButton("&Help", this);
  help_->setObjectName("HelpBtn");
  help_->setFont(FontFor(form_.ConvertBtn.Font));
  help_->setAutoDefault(false);
  help_->setFocusPolicy(Qt::NoFocus);  // Alt+H and F1 reach it; the form's tab chain stays
  help_->setToolTip("How to use Quenby (F1), and about it");
  auto* menu = new QMenu(help_);
  menu->addAction("&Usage\tF1", this, [this] { ShowUsage(); });
  menu->addAction("&About Quenby", this, [this] { ShowAbout(); });
  help_->setMenu(menu);
  help_->setGeometry(HelpLeft, HelpTop, HelpWidth, HelpHeight);
}

QString FormWindow::UsageText() {
  const QString text = QString::fromUtf8(ReadmeText);
  const qsizetype from = text.indexOf("\n## Using it");
  if (from < 0) return text;
  const qsizetype to = text.indexOf("\n## ", from + 1);
  return text.mid(from + 1, to < 0 ? -1 : to - from - 1);
}

void FormWindow::ShowUsage() {
  if (!usage_) {
    auto* dialog = new QWidget(this, Qt::Dialog);
    dialog->setObjectName("UsageBox");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Using Quenby");
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QTextBrowser(dialog);
    text->setObjectName("UsageText");
    text->setOpenExternalLinks(true);
    const QString usage = UsageText();
    text->setMarkdown(usage.isEmpty() ? QString("The README is not part of this build.") : usage);
    layout->addWidget(text);
    auto* close = new QPushButton("&Close", dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog->resize(640, 520);
    usage_ = dialog;
  }
  usage_->show();
  usage_->raise();
  usage_->activateWindow();
}

void FormWindow::ShowAbout() {
  if (!about_) {
    const QString text =
        QString(
            "<h3>Quenby %1</h3>"
            "<p>Converts TiVo recordings (.ty, .ty+, .tmf) into MPEG-2 program streams, "
            "transport streams, Matroska and elementary streams.</p>"
            "<p>Built with:</p><ul>"
            "<li>Qt %2 (running %3): GNU LGPL version 3</li>"
            "<li>FFmpeg libraries (libavformat, libavcodec, libavutil, libswscale) %4: "
            "GNU LGPL version 2.1 or later</li>"
            "<li>pugixml: MIT licence</li>"
            "<li>CLI11, in the command line quenby-cli: BSD 3-Clause licence</li></ul>")
            .arg(QUENBY_VERSION, QT_VERSION_STR, qVersion(),
                 QString::fromUtf8(av_version_info()).toHtmlEscaped());
    auto* box =
        new QMessageBox(QMessageBox::Information, "About Quenby", text, QMessageBox::Ok, this);
    box->setObjectName("AboutBox");
    box->setTextFormat(Qt::RichText);
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    about_ = box;
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
}

void FormWindow::BuildCaptionsBox() {
  auto* box = new QComboBox(this);
  captionsBox_ = box;
  box->setObjectName("CaptionsBox");
  box->setFont(FontFor(form_.SingleFileBtn.Font));
  for (const CaptionsPlaceName& place : CaptionsPlaces) {
    box->addItem(place.Label, static_cast<int>(place.Is));
    box->setItemData(box->count() - 1, QString(CaptionsTip(place.Is)), Qt::ToolTipRole);
  }
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  box->setToolTip(
      "Where the captions go. Automatic: beside the video, as a SubRip file or Matroska's own "
      "track, and inside the video too where the container has no track. Inside the video: in "
      "the pictures, where a TV's or player's CC switch finds them.");
  box->setAccessibleName("Where the captions go");
  box->setGeometry(CaptionsLeft, CaptionsTop, std::min(box->sizeHint().width(), CaptionsMostWidth),
                   CaptionsHeight);
  QObject::connect(box, &QComboBox::activated, this, [this](int index) {
    form_.CaptionsWanted = static_cast<CaptionsPlace>(captionsBox_->itemData(index).toInt());
  });
}

void FormWindow::BuildSidecarChecks() {
  struct Sidecar {
    const char* Name;
    const char* Label;
    const char* Tip;
    bool SidecarChoice::*Wanted;
  };
  static const Sidecar Sidecars[] = {
      {"NfoCheck", ".nfo",
       "NAME.nfo beside the output: the programme's facts as Kodi and "
       "Jellyfin read them",
       &SidecarChoice::Nfo},
      {"ThumbnailCheck", "Thumbnail",
       "NAME-thumb.jpg beside the output: a picture from a few "
       "minutes in",
       &SidecarChoice::Thumbnail},
      {"PytivoCheck", "pyTivo",
       "OUTPUT.txt beside the output: the facts as pyTivo reads them to "
       "send the output back to a recorder",
       &SidecarChoice::PytivoMeta},
  };
  int left = CaptionsLeft;
  for (const Sidecar& sidecar : Sidecars) {
    auto* check = new QCheckBox(sidecar.Label, this);
    check->setObjectName(sidecar.Name);
    check->setFont(FontFor(form_.SingleFileBtn.Font));
    check->setToolTip(sidecar.Tip);
    check->setAccessibleName(QString("Write ") + sidecar.Label + " beside the output");
    const int width = std::min(check->sizeHint().width(), CaptionsLeft + CaptionsMostWidth - left);
    check->setGeometry(left, SidecarsTop, width, SidecarsHeight);
    left += width + 8;
    const auto wanted = sidecar.Wanted;
    QObject::connect(check, &QCheckBox::toggled, this,
                     [this, wanted](bool on) { form_.SidecarsWanted.*wanted = on; });
    sidecarChecks_.push_back(check);
  }
}

void FormWindow::ChooseContainer(Container chosen) {
  const Container before = form_.OutputContainer.value_or(DefaultContainer);
  form_.OutputContainer = chosen;
  form_.ShowOutputWords();
  if (chosen == before || form_.SeperateFilesBtn.Checked() || !form_.VideoFileEdit.Enabled())
    return;
  // An output that follows the recording takes the new extension by the form's rule; one in
  // the output folder, or named by hand, keeps its name and changes its extension. The start
  // text stays, so that the output goes on following the recording chosen next.
  const bool named = form_.VideoFileEdit.Text() == namedVideo_;
  form_.StreamFileEditChange(nullptr);
  const QString old = Q(VideoExtension(false, before));
  const QString video = Q(form_.VideoFileEdit.Text());
  if (video != StartVideoFileText && video.endsWith(old, Qt::CaseInsensitive))
    form_.VideoFileEdit.SetText(
        (video.chopped(old.size()) + Q(VideoExtension(false, chosen))).toStdString());
  if (named) NamedByWindow();
}

void FormWindow::VideoNamed() {
  if (form_.SeperateFilesBtn.Checked()) return;
  if (const auto named = ContainerNamedBy(Q(form_.VideoFileEdit.Text()))) {
    form_.OutputContainer = *named;
    ShowOutputChoices();
  }
}

void FormWindow::ShowOutputChoices() {
  form_.ShowOutputWords();
  if (!containerBox_) return;
  const int index =
      containerBox_->findData(static_cast<int>(form_.OutputContainer.value_or(DefaultContainer)));
  if (index != containerBox_->currentIndex()) containerBox_->setCurrentIndex(index);
  containerBox_->setEnabled(form_.SingleFileBtn.Checked() && form_.SingleFileBtn.Enabled() &&
                            !queue_.Running());
  if (!captionsBox_) return;
  const int captions = captionsBox_->findData(static_cast<int>(form_.CaptionsWanted));
  if (captions != captionsBox_->currentIndex()) captionsBox_->setCurrentIndex(captions);
  captionsBox_->setEnabled(form_.SingleFileBtn.Enabled() && !queue_.Running());
  const bool wanted[] = {form_.SidecarsWanted.Nfo, form_.SidecarsWanted.Thumbnail,
                         form_.SidecarsWanted.PytivoMeta};
  for (size_t i = 0; i < sidecarChecks_.size(); ++i) {
    if (sidecarChecks_[i]->isChecked() != wanted[i]) sidecarChecks_[i]->setChecked(wanted[i]);
    sidecarChecks_[i]->setEnabled(captionsBox_->isEnabled());
  }
}

QWidget* FormWindow::Build(TControl& control, QWidget* parent) {
  QWidget* widget = nullptr;
  std::function<void()> show_state;  // the kind's own state, after enabled and visible

  if (auto* label = dynamic_cast<TLabel*>(&control)) {
    auto* w = new QLabel(parent);
    w->setTextFormat(Qt::PlainText);
    w->setAlignment(Qt::AlignVCenter |
                    (label->Alignment == TAlignment::RightJustify ? Qt::AlignRight
                     : label->Alignment == TAlignment::Center     ? Qt::AlignHCenter
                                                                  : Qt::AlignLeft));
    widget = w;
    show_state = [this, w, label] {
      w->setText(Q(label->Caption()));
      PlaceLabel(*label);
    };
  } else if (auto* edit = dynamic_cast<TEdit*>(&control)) {
    auto* w = new QLineEdit(parent);
    QObject::connect(w, &QLineEdit::textEdited,
                     [edit](const QString& text) { edit->SetText(text.toStdString()); });
    widget = w;
    show_state = [w, edit] {
      const QString text = Q(edit->Text());
      if (w->text() != text) w->setText(text);
    };
  } else if (auto* button = dynamic_cast<TButton*>(&control)) {
    auto* w = new QPushButton(parent);
    w->setAutoDefault(false);
    w->setDefault(button->Default);
    if (button->Default) defaultButton_ = button;
    QObject::connect(w, &QPushButton::clicked, [this, button] { Press(*button); });
    widget = w;
    show_state = [w, button] { w->setText(WithMnemonic(button->Caption())); };
  } else if (auto* check = dynamic_cast<TCheckBox*>(&control)) {
    auto* w = new FormCheckBox(*check, parent);
    widget = w;
    show_state = [w, check] {
      w->setText(Q(check->Caption()));
      w->setChecked(check->Checked());
    };
  } else if (auto* radio = dynamic_cast<TRadioButton*>(&control)) {
    auto* w = new FormRadioButton(*radio, parent);
    widget = w;
    show_state = [w, radio] {
      w->setText(Q(radio->Caption()));
      FollowCheck(w, radio->Checked());
    };
  } else if (auto* panel = dynamic_cast<TPanel*>(&control)) {
    auto* w = new QLabel(parent);
    w->setTextFormat(Qt::PlainText);
    w->setFrameStyle(QFrame::Panel | (panel->Sunken ? QFrame::Sunken : QFrame::Raised));
    w->setLineWidth(2);
    w->setAlignment(Qt::AlignCenter);
    widget = w;
    show_state = [w, panel] { w->setText(Q(panel->Caption())); };
  } else if (auto* list = dynamic_cast<TListBox*>(&control)) {
    auto* w = new QListWidget(parent);
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w->setTextElideMode(Qt::ElideNone);
    MakeReadableLog(w);
    // A long line wraps; it also shows whole as its tip.
    auto add = [w](const std::string& line) {
      auto* item = new QListWidgetItem(Shown(line), w);
      item->setToolTip(item->text());
    };
    for (const std::string& line : list->Items()) add(line);
    list->OnAdded = add;
    list->OnCleared = [w] { w->clear(); };
    widget = w;
  } else if (auto* bar = dynamic_cast<TProgressBar*>(&control)) {
    auto* w = new QProgressBar(parent);
    w->setRange(bar->Min, bar->Max);
    w->setTextVisible(false);
    if (!bar->Smooth) w->setStyle(barStyle_.get());
    widget = w;
    show_state = [w, bar] { w->setValue(bar->Position()); };
  } else if (auto* group = dynamic_cast<TGroupBox*>(&control)) {
    widget = new QGroupBox(Q(group->Caption), parent);
  } else if (auto* radio_group = dynamic_cast<TRadioGroup*>(&control)) {
    widget = new QGroupBox(Q(radio_group->Caption), parent);
  } else {
    return nullptr;  // Timer1: no picture
  }

  widgets_[&control] = widget;
  widget->setObjectName(Q(control.Name));
  widget->setGeometry(control.Left, control.Top, control.Width, control.Height);
  widget->setFont(FontFor(control.Font));
  if (auto* label = dynamic_cast<TLabel*>(&control)) FitLabelFont(*label, widget);
  if (!control.Hint.empty()) widget->setToolTip(Q(control.Hint));
  if (control.TabOrder < 0 || dynamic_cast<TPanel*>(&control) ||
      dynamic_cast<TGroupBox*>(&control) || dynamic_cast<TRadioGroup*>(&control) ||
      dynamic_cast<TProgressBar*>(&control))
    widget->setFocusPolicy(Qt::NoFocus);

  auto sync = [widget, &control, show_state] {
    widget->setEnabled(control.Enabled());
    if (show_state) show_state();
    widget->setVisible(control.Visible());
  };
  sync();
  control.OnChange = sync;
  return widget;
}

void FormWindow::FitLabelFont(const TLabel& label, QWidget* widget) {
  // A stand-in font may run wider than the one the form was laid out with; a label
  // whose start text would then overrun its described width has its letters set closer.
  const int width = QFontMetrics(widget->font()).horizontalAdvance(Q(label.Caption()));
  if (width <= label.Width) return;
  QFont narrowed = widget->font();
  narrowed.setLetterSpacing(QFont::PercentageSpacing,
                            std::max(MinimumSpacing, label.Width * 100.0 / width));
  widget->setFont(narrowed);
}

void FormWindow::PlaceLabel(const TLabel& label) {
  // A label sizes itself to its text; a right-aligned one keeps its right edge.
  QWidget* w = widgets_.at(&label);
  const int width = QFontMetrics(w->font()).horizontalAdvance(Q(label.Caption()));
  const int left =
      label.Alignment == TAlignment::RightJustify ? label.Left + label.Width - width : label.Left;
  const QSize area = FormArea();
  const int dw = label.Parent == &form_ && label.Left >= RightColumn ? area.width() - FormWidth : 0;
  const int dh =
      label.Parent == &form_ && label.Top >= ProgressRow ? area.height() - FormHeight : 0;
  w->setGeometry(left + dw, label.Top + dh, width, label.Height);
}

void FormWindow::BuildTabOrder() {
  // The form's reading order: the recording, the outputs, the options from the top of the
  // right column down, Convert and its neighbours; then what lies below the form, and the log.
  // Widgets that never take the focus stay out of the chain: Qt would move a frame's children
  // along with it.
  const std::vector<TControl*> order = {
      &form_.StreamFileEdit,   &form_.VideoFileEdit,   &form_.AudioFileEdit, &form_.SingleFileBtn,
      &form_.SeperateFilesBtn, &form_.CorruptCheck,    &form_.DontSkipCheck, &form_.MSProgCheck,
      &form_.AudioSyncCheck,   &form_.AudioOffsetEdit, &form_.SkipEdit,      &form_.ChunkCheck,
      &form_.PercentCheck,     &form_.TimeCheck,       &form_.ConvertBtn,    &form_.PauseBtn,
      &form_.AbortBtn};
  std::vector<QWidget*> chain;
  for (TControl* c : order) {
    QWidget* w = WidgetOf(*c);
    if (!w || w->focusPolicy() == Qt::NoFocus) continue;
    chain.push_back(w);
    // The container follows the output's mode.
    if (c == &form_.SeperateFilesBtn) chain.push_back(containerBox_);
    // A path field's "..." button follows it; the captions box, the outputs' fields.
    if (auto* edit = dynamic_cast<TEdit*>(c); edit && BrowseButton(*edit))
      chain.push_back(BrowseButton(*edit));
    if (c == &form_.AudioFileEdit) {
      chain.push_back(captionsBox_);
      chain.insert(chain.end(), sidecarChecks_.begin(), sidecarChecks_.end());
    }
  }
  for (QWidget* w : std::initializer_list<QWidget*>{
           stopEdit_, openFolder_, play_, outputFolder_,
           folderBox_->findChild<QPushButton*>("OutputFolderEditBrowse"), names_, queueView_})
    chain.push_back(w);
  chain.insert(chain.end(), queueButtons_.begin(), queueButtons_.end());
  chain.push_back(WidgetOf(form_.StatusBox));
  for (size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
  // The window opens with the focus on its first stop.
  for (QWidget* w : chain)
    if (w->isEnabled() && !w->isHidden()) {
      w->setFocus();
      break;
    }
}

void FormWindow::closeEvent(QCloseEvent* event) {
  // A running or paused conversion is only stopped when the user agrees; the box's loop
  // lets it go on meanwhile, and a second close while the box is open is ignored.
  if (askingToClose_) {
    event->ignore();
    return;
  }
  if (form_.AbortBtn.Enabled() && Application) {
    askingToClose_ = true;
    // Enter and Escape both keep the conversion: only a deliberate choice stops it.
    const char* question = "A conversion is running. Stop it and close the window?";
    auto* app = dynamic_cast<QtApplication*>(Application.Get());
    const int answer = app ? app->Ask(question, "&Stop and close", "&Keep converting", true)
                           : Application->MessageBox(question, "Quenby", TMsgButtons::OKCancel);
    askingToClose_ = false;
    if (answer != IDOK) {
      event->ignore();
      return;
    }
  }
  // FormClose aborts the conversion, if it is still running; the rest of the queue stays.
  queue_.Stop();
  watching_ = false;
  form_.Close();
  SaveSettings(form_, lastFolder_);
  const QSize normal = isMaximized() || isFullScreen() ? normalGeometry().size() : size();
  SaveFormSize(QSize(normal.width(), normal.height() - PaneHeight())
                   .expandedTo(QSize(FormWidth, FormHeight)),
               isMaximized());
  event->accept();
}

QStringList FormWindow::DroppableRecordings(const QMimeData* data) const {
  // While a conversion or the queue runs, the recording is the one it reads.
  if (!form_.ConvertBtn.Enabled() || !form_.StreamFileEdit.Enabled() || queue_.Running() || !data)
    return {};
  QStringList paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    paths << url.toLocalFile();
  }
  return paths;
}

bool FormWindow::TakeDrop(QDropEvent* event) const {
  // A copy or a link, never a move: the source must not delete the recording.
  const Qt::DropActions possible = event->possibleActions();
  const Qt::DropAction action = possible & Qt::CopyAction   ? Qt::CopyAction
                                : possible & Qt::LinkAction ? Qt::LinkAction
                                                            : Qt::IgnoreAction;
  if (action == Qt::IgnoreAction || DroppableRecordings(event->mimeData()).isEmpty()) {
    event->ignore();
    return false;
  }
  event->setDropAction(action);
  event->accept();
  return true;
}

void FormWindow::dragEnterEvent(QDragEnterEvent* event) { TakeDrop(event); }

// Asked again at every move, as a conversion may have started since the drag came in.
void FormWindow::dragMoveEvent(QDragMoveEvent* event) { TakeDrop(event); }

void FormWindow::dropEvent(QDropEvent* event) {
  if (!TakeDrop(event)) return;
  AddRecordings(DroppableRecordings(event->mimeData()));
}

void FormWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ShowUsage();
    return;
  }
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Enter on another push button clicks that button; anywhere else it clicks the
  // default button, which does nothing while it is disabled. (A plain window, unlike a
  // dialog, has no default button of its own in Qt.)
  if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && !focused->isDefault()) {
    focused->click();
    return;
  }
  if (defaultButton_) Press(*defaultButton_);
}

void FormWindow::BuildPane() {
  pane_ = new QWidget(this);
  pane_->setObjectName("Pane");
  pane_->setFont(font());
  auto* column = new QVBoxLayout(pane_);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(6);

  auto* recording = new QHBoxLayout;
  recordingView_ = new RecordingView(pane_);
  recording->addWidget(recordingView_, 1);
  // Where the conversion ends, the twin of "Skip first" and in its unit.
  stopLabel_ = new QLabel("S&top at:", pane_);
  stopEdit_ = new QLineEdit(pane_);
  stopEdit_->setObjectName("StopEdit");
  stopEdit_->setPlaceholderText("the end");
  stopEdit_->setFixedWidth(64);
  stopEdit_->setToolTip(
      "Where the conversion ends, in the unit of Skip first (chunks, percent or M:SS); empty: "
      "at the recording's end. Shift+click the strip to set it.");
  stopEdit_->setAccessibleName("Stop at");
  stopLabel_->setBuddy(stopEdit_);
  QObject::connect(stopEdit_, &QLineEdit::textChanged, this, [this] { ShowSkip(); });
  recording->addWidget(stopLabel_, 0, Qt::AlignTop);
  recording->addWidget(stopEdit_, 0, Qt::AlignTop);
  openFolder_ = new QPushButton("&Open folder", pane_);
  openFolder_->setObjectName("OpenFolderBtn");
  play_ = new QPushButton("P&lay", pane_);
  play_->setObjectName("PlayBtn");
  // One above the other, beside the picture's height, so that the facts and the strip keep
  // the row's width.
  auto* outputButtons = new QVBoxLayout;
  outputButtons->setSpacing(4);
  for (QPushButton* button : {openFolder_, play_}) {
    button->setAutoDefault(false);
    button->setFixedHeight(25);
    outputButtons->addWidget(button);
  }
  outputButtons->addStretch(1);
  recording->addLayout(outputButtons);
  openFolder_->setToolTip("Open the folder of the output");
  play_->setToolTip("Play the output");
  // The output of the queue's selected item when it is done, else of the last conversion.
  auto output = [this] { return SelectedOutput(); };
  // Where the desktop has no program for it, the log says so.
  const auto open = [this](const QString& path) {
    if (path.isEmpty() || OpenUrl(QUrl::fromLocalFile(path))) return;
    form_.StatusBox.Add("Nothing on this desktop opens " +
                        QDir::toNativeSeparators(path).toStdString());
  };
  QObject::connect(openFolder_, &QPushButton::clicked, this, [output, open] {
    const QString shown = output();
    open(shown.isEmpty() ? shown : QFileInfo(QDir::fromNativeSeparators(shown)).absolutePath());
  });
  QObject::connect(play_, &QPushButton::clicked, this,
                   [output, open] { open(QDir::fromNativeSeparators(output())); });
  column->addLayout(recording);

  // Where the outputs go and how they are named: for one recording as for a queue.
  folderBox_ = new QWidget(pane_);
  folderBox_->setObjectName("OutputFolderRow");
  auto* folderRow = new QHBoxLayout(folderBox_);
  folderRow->setContentsMargins(0, 0, 0, 0);
  auto* folderLabel = new QLabel("O&utput folder:", folderBox_);
  outputFolder_ = new QLineEdit(folderBox_);
  outputFolder_->setObjectName("OutputFolderEdit");
  outputFolder_->setPlaceholderText("beside each recording");
  outputFolder_->setClearButtonEnabled(true);
  folderLabel->setBuddy(outputFolder_);
  auto* folderBrowse = new QPushButton("...", folderBox_);
  folderBrowse->setObjectName("OutputFolderEditBrowse");
  folderBrowse->setAutoDefault(false);
  folderBrowse->setFixedWidth(BrowseWidth);
  folderBrowse->setToolTip("Choose the output folder");
  folderBrowse->setAccessibleName(folderBrowse->toolTip());
  QObject::connect(folderBrowse, &QPushButton::clicked, this, [this] {
    FileRequest request;
    request.Folder = true;
    request.Title = "Output folder";
    request.Start = outputFolder_->text().isEmpty()
                        ? (lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_)
                        : outputFolder_->text();
    QStringList chosen = ChooseFile(request);
    chosen.removeAll(QString());
    if (!chosen.isEmpty() && !queue_.Running()) {
      outputFolder_->setText(QDir::toNativeSeparators(chosen.front()));
      FolderChosen();
    }
  });
  QObject::connect(outputFolder_, &QLineEdit::textEdited, this, [this] { FolderChosen(); });
  folderRow->addWidget(folderLabel);
  folderRow->addWidget(outputFolder_, 1);
  folderRow->addWidget(folderBrowse);
  // How the outputs are named: after the recording, a library's preset, or a template of its
  // facts, as --name takes them.
  auto* namesLabel = new QLabel("&Names:", folderBox_);
  names_ = new QComboBox(folderBox_);
  names_->setObjectName("NamesBox");
  names_->setEditable(true);
  names_->setInsertPolicy(QComboBox::NoInsert);
  names_->addItems(
      {"", "plex", "kodi", "jellyfin", "{show} - {air_date} - {episode}", "{title} - {episode}"});
  names_->lineEdit()->setPlaceholderText("the recording's name");
  names_->setToolTip(
      "Names from the showing's facts: {title}, {episode}, {channel}, {date}, {show}, {season}, "
      "{episode_number}, {air_date}, {year}, {recording}; a / makes a folder; or a library's "
      "preset");
  namesLabel->setBuddy(names_);
  QObject::connect(names_, &QComboBox::editTextChanged, this, [this](const QString& text) {
    form_.NameTemplate = text.trimmed().toStdString();
  });
  folderRow->addWidget(namesLabel);
  folderRow->addWidget(names_, 1);
  column->addWidget(folderBox_);

  queueBox_ = new QWidget(pane_);
  auto* queue = new QVBoxLayout(queueBox_);
  queue->setContentsMargins(0, 0, 0, 0);
  queue->setSpacing(4);
  queueView_ = new QTreeWidget(queueBox_);
  queueView_->setObjectName("QueueView");
  queueView_->setHeaderLabels({"Recording", "Recorded", "Length", "State"});
  queueView_->setRootIsDecorated(false);
  queueView_->setUniformRowHeights(true);
  queueView_->setTextElideMode(Qt::ElideMiddle);
  queueView_->setMinimumHeight(QueueMinimumHeight - 25);
  queueView_->header()->setStretchLastSection(true);
  queueView_->setColumnWidth(0, 180);
  queueView_->setColumnWidth(1, 74);
  queueView_->setColumnWidth(2, 50);
  queue->addWidget(queueView_, 1);
  // Under the queue: how far the run has come, and the queue's own editing.
  auto* queueRow = new QHBoxLayout;
  queueProgress_ = new QLabel(queueBox_);
  queueProgress_->setObjectName("QueueProgress");
  queueRow->addWidget(queueProgress_, 1);
  struct Edit {
    const char* Name;
    const char* Caption;
    const char* Tip;
    std::function<void()> Act;
  };
  const Edit edits[] = {
      {"QueueUpBtn", "Up", "Move the selected recording up the queue",
       [this] { MoveSelected(-1); }},
      {"QueueDownBtn", "Down", "Move the selected recording down the queue",
       [this] { MoveSelected(1); }},
      {"QueueRemoveBtn", "Remove", "Take the selected recording out of the queue (Delete)",
       [this] { RemoveSelected(); }},
      {"QueueClearBtn", "Clear finished", "Take the recordings converted out of the queue",
       [this] { ClearFinished(); }},
  };
  for (const Edit& edit : edits) {
    auto* button = new QPushButton(edit.Caption, queueBox_);
    button->setObjectName(edit.Name);
    button->setToolTip(edit.Tip);
    button->setAutoDefault(false);
    button->setFixedHeight(23);
    QObject::connect(button, &QPushButton::clicked, this, edit.Act);
    queueRow->addWidget(button);
    queueButtons_.push_back(button);
  }
  queue->addLayout(queueRow);
  column->addWidget(queueBox_, 1);
  QObject::connect(queueView_, &QTreeWidget::itemSelectionChanged, this, [this] {
    ShowSelected();
    UpdatePane();
  });
  QObject::connect(queueView_, &QTreeWidget::itemChanged, this,
                   [this](QTreeWidgetItem* row, int column) {
                     if (column != 0 || settingRows_) return;
                     const int at = queueView_->indexOfTopLevelItem(row);
                     if (at >= 0)
                       queue_.Choose(static_cast<size_t>(at), row->checkState(0) == Qt::Checked);
                     ShowItem(static_cast<size_t>(std::max(at, 0)));
                     ShowRunProgress();
                   });
  queueView_->installEventFilter(this);
  QObject::connect(&shelfWatcher_, &QFutureWatcher<ShelfPicture>::finished, this,
                   [this] { ShelfPictureDecoded(); });

  inspectLater_ = new QTimer(this);
  inspectLater_->setSingleShot(true);
  inspectLater_->setInterval(300);
  QObject::connect(inspectLater_, &QTimer::timeout, this, [this] {
    const QString path = Q(form_.StreamFileEdit.Text());
    if (path != recordingView_->Path() || shownHeld_ != 0) ShowRecording(path, 0, true);
    UpdatePane();
  });
  recordingView_->OnRead = [this] { ShowSkip(); };
  recordingView_->OnStripClicked = [this](double fraction) { StripClicked(fraction); };
}

QString FormWindow::SelectedOutput() const {
  // A selected row that is not done has nothing to open.
  const auto selected = queueView_->selectedItems();
  if (!queueBox_->isHidden() && !selected.isEmpty()) {
    const int row = queueView_->indexOfTopLevelItem(selected.front());
    if (row < 0 || static_cast<size_t>(row) >= queue_.Items().size()) return {};
    const QueueItem& item = queue_.Items()[row];
    return item.Is == QueueItem::State::Done ? item.Video : QString();
  }
  return output_;
}

QSize FormWindow::FormArea() const { return QSize(width(), height() - PaneHeight()); }

int FormWindow::PaneHeight() const {
  if (!pane_ || pane_->isHidden()) return 0;
  const int least = pane_->minimumSizeHint().height() + PaneBottom;
  if (queueBox_->isHidden()) return least;
  // The queue shares the room beyond the first size with the log.
  const int spare = std::max(0, height() - FormHeight - least);
  return least + spare - spare / 2;
}

void FormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}

void FormWindow::Arrange() {
  if (arranging_) return;
  arranging_ = true;
  const QSize area = FormArea();
  const int dw = std::max(0, area.width() - FormWidth);
  const int dh = std::max(0, area.height() - FormHeight);
  for (TControl* c : form_.Controls()) {
    QWidget* w = WidgetOf(*c);
    if (!w) continue;
    if (auto* label = dynamic_cast<TLabel*>(c)) {
      PlaceLabel(*label);
      continue;
    }
    QRect r(c->Left, c->Top, c->Width, c->Height);
    if (auto* edit = dynamic_cast<TEdit*>(c); edit && BrowseButton(*edit)) {
      r.setWidth(c->Width - BrowseWidth + dw);
      BrowseButton(*edit)->setGeometry(c->Left + c->Width - BrowseWidth + dw, c->Top, BrowseWidth,
                                       c->Height);
    } else if (c == &form_.StatusBox) {
      r.setSize(r.size() + QSize(dw, dh));
      r.setTop(LogTop);  // below the captions box
    } else if (c == &form_.ProgressBar1) {
      r.translate(0, dh);
      r.setWidth(r.width() + dw);
    } else if (c->Left >= RightColumn) {
      r.translate(dw, c->Top >= ButtonRow ? dh : 0);
    }
    w->setGeometry(r);
  }
  containerBox_->setGeometry(ContainerLeft + dw, ContainerTop, ContainerWidth, ContainerHeight);
  help_->setGeometry(HelpLeft + dw, HelpTop, HelpWidth, HelpHeight);
  pane_->setGeometry(PaneLeft, area.height(), std::max(0, width() - PaneLeft - PaneRight),
                     std::max(0, height() - area.height() - PaneBottom));
  arranging_ = false;
  FollowFocus();
}

void FormWindow::UpdatePane() {
  const bool queue = queue_.IsQueue();
  const bool done = !output_.isEmpty() || queue_.AnyDone();
  openFolder_->setVisible(done);
  play_->setVisible(done);
  const bool openable = !SelectedOutput().isEmpty();
  openFolder_->setEnabled(openable);
  play_->setEnabled(openable);
  queueBox_->setVisible(queue);
  const bool recording = !recordingView_->Path().isEmpty();
  recordingView_->setVisible(recording);
  stopLabel_->setVisible(recording || !stopEdit_->text().isEmpty());
  stopEdit_->setVisible(stopLabel_->isVisibleTo(pane_));
  // The output folder is always there to choose, so the pane always shows.
  const bool show = true;
  const int formHeight = FormArea().height();
  pane_->setVisible(show);
  pane_->layout()->activate();
  const int least = show ? pane_->minimumSizeHint().height() + PaneBottom : 0;
  setMinimumSize(FormWidth, FormHeight + least);
  // At its first size the form keeps its height as the part below it comes and goes; a
  // window made larger keeps its size, down to the least that shows both.
  if (!isMaximized() && !isFullScreen()) {
    int wanted =
        formHeight <= FormHeight ? FormHeight + PaneHeight() : std::max(height(), minimumHeight());
    // A queue that appears at the first size gets room for its rows: the window opens taller,
    // the log and the queue sharing what it adds.
    if (queue && !queueShown_ && formHeight <= FormHeight) {
      const int rows = std::min<int>(static_cast<int>(queue_.Items().size()), QueueOpenRows);
      // A row with a picture is as tall as its picture, whether or not it has come yet.
      const int row = std::max(queueView_->sizeHintForRow(0), queueView_->iconSize().height() + 4);
      const int room =
          queueView_->header()->sizeHint().height() + rows * row + 2 * queueView_->frameWidth();
      wanted = FormHeight + least + 2 * std::max(0, room - queueView_->minimumHeight());
    }
    if (height() != wanted) resize(width(), wanted);
    KeepOnScreen();
  }
  // The rows tell the room they need: a queue counts as shown once they are there.
  queueShown_ = queue && queueView_->topLevelItemCount() > 0;
  Arrange();
}

void FormWindow::KeepOnScreen() {
  // A window grown below the screen's foot moves up, so that what lies below the form shows.
  const QScreen* shown = screen();
  if (!shown) return;
  const QRect room = shown->availableGeometry();
  const QRect frame = isVisible() ? frameGeometry() : QRect(pos(), size());
  const int frameExtra = frame.height() - height();
  if (frame.bottom() <= room.bottom()) return;
  const int top = std::max(room.top(), room.bottom() + 1 - height() - frameExtra);
  if (top != frame.top()) move(frame.left(), top);
  if (frame.top() == room.top() || top == room.top()) {
    const int most = room.height() - frameExtra;
    if (height() > most) resize(width(), std::max(minimumHeight(), most));
  }
}

void FormWindow::FollowFocus() {
  if (!focusFrame_) return;
  // The frame moves with the focused control when the window's layout moves it.
  QWidget* focused = QApplication::focusWidget();
  if (focusWatched_ != focused) {
    if (focusWatched_) focusWatched_->removeEventFilter(this);
    focusWatched_ = focused;
    if (focused) focused->installEventFilter(this);
  }
  if (!focused || focused == this || !isAncestorOf(focused) || !focused->isVisible()) {
    focusFrame_->hide();
    return;
  }
  focusFrame_->setGeometry(
      QRect(focused->mapTo(this, QPoint(0, 0)), focused->size()).adjusted(-2, -2, 2, 2));
  focusFrame_->show();
  focusFrame_->raise();
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Delete takes the selected recording out of the queue.
  if (watched == queueView_ && type == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    RemoveSelected();
    return true;
  }
  if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Hide ||
      type == QEvent::Show)
    QTimer::singleShot(0, this, [this] { FollowFocus(); });
  return QWidget::eventFilter(watched, event);
}

void FormWindow::SetRecording(const QString& path, uint32_t held) {
  const QString native = QDir::toNativeSeparators(path);
  const bool separate = form_.SeperateFilesBtn.Checked();
  // From their start texts, the form names the outputs after the recording, and goes on
  // following it as the user types; a name typed for the recording before does not stick.
  form_.VideoFileEdit.SetText(StartVideoFileText);
  form_.AudioFileEdit.SetText(StartAudioFileText);
  form_.StreamFileEdit.SetText(native.toStdString());
  fieldSeen_ = native;
  const OutputNames names = held ? HeldNamesFor(native, held) : NamesFor(native);
  // A drive's recording is always named from its facts: the drive's own name says nothing.
  const bool named = held || !outputFolder_->text().isEmpty();
  if (named || form_.VideoFileEdit.Text() == StartVideoFileText)
    form_.VideoFileEdit.SetText(names.Video.toStdString());
  if (separate && (named || form_.AudioFileEdit.Text() == StartAudioFileText))
    form_.AudioFileEdit.SetText(names.Audio.toStdString());
  NamedByWindow();
  inspectLater_->stop();
  ShowRecording(native, held, true);
  UpdatePane();
}

void FormWindow::FolderChosen() {
  // An output the window named follows the folder; one the user typed stays.
  if (queue_.IsQueue() || form_.StreamFileEdit.Text().empty() || !form_.VideoFileEdit.Enabled())
    return;
  const OutputNames names = NamesFor(Q(form_.StreamFileEdit.Text()));
  if (form_.VideoFileEdit.Text() == namedVideo_ || form_.VideoFileEdit.Text().empty())
    form_.VideoFileEdit.SetText(names.Video.toStdString());
  if (form_.SeperateFilesBtn.Checked() &&
      (form_.AudioFileEdit.Text() == namedAudio_ || form_.AudioFileEdit.Text().empty()))
    form_.AudioFileEdit.SetText(names.Audio.toStdString());
  NamedByWindow();
}

void FormWindow::NamedByWindow() {
  namedVideo_ = form_.VideoFileEdit.Text();
  namedAudio_ = form_.AudioFileEdit.Text();
}

void FormWindow::FollowNewRecording(const std::string& videoBefore,
                                    const std::string& audioBefore) {
  if (settingQueueItem_ || !outputFolder_ || form_.StreamFileEdit.Text().empty()) return;
  // A name the user gave stays; one the window or the form gave follows the new recording.
  const auto follows = [](const TEdit& edit, const std::string& before, const std::string& named) {
    return edit.Text() != before || before == named || before.empty();
  };
  const bool video = follows(form_.VideoFileEdit, videoBefore, namedVideo_);
  const bool audio = follows(form_.AudioFileEdit, audioBefore, namedAudio_);
  if (!video && !audio) return;
  const OutputNames names = NamesFor(Q(form_.StreamFileEdit.Text()));
  if (video) form_.VideoFileEdit.SetText(names.Video.toStdString());
  if (audio && form_.SeperateFilesBtn.Checked())
    form_.AudioFileEdit.SetText(names.Audio.toStdString());
  NamedByWindow();
}

OutputNames FormWindow::HeldNamesFor(const QString& drive, uint32_t held) const {
  // Named from the drive's facts of it, in the output folder or beside the drive.
  for (const QueueItem& item : queue_.Items())
    if (item.Recording == drive && item.Held == held)
      return NameHeldOutputs(item, outputFolder_->text(), form_.SeperateFilesBtn.Checked(),
                             form_.OutputContainer.value_or(DefaultContainer),
                             Q(form_.NameTemplate));
  return NamesFor(drive);
}

OutputNames FormWindow::NamesFor(const QString& recording) const {
  return NameOutputs(recording, outputFolder_->text(), form_.SeperateFilesBtn.Checked(),
                     form_.OutputContainer.value_or(DefaultContainer), Q(form_.NameTemplate));
}

void FormWindow::RecordingChanged() {
  // The field's other changes (enabled, shown) leave the recording shown as it is: a row
  // selected in the queue may show another.
  const QString typed = Q(form_.StreamFileEdit.Text());
  if (settingQueueItem_ || !inspectLater_ || typed == fieldSeen_) return;
  fieldSeen_ = typed;
  inspectLater_->start();  // typing settles first
}

StartUnit FormWindow::SkipUnit() const {
  return form_.TimeCheck.Checked()      ? StartUnit::Time
         : form_.PercentCheck.Checked() ? StartUnit::Percent
                                        : StartUnit::Chunks;
}

void FormWindow::ShowSkip() {
  const StartUnit unit = SkipUnit();
  recordingView_->SetSkip(unit, Q(form_.SkipEdit.Text()));
  // "Stop at" is counted in the unit "Skip first" is.
  const QString stop = stopEdit_->text().trimmed();
  form_.StopAmount = stop.toStdString();
  form_.StopUnit = stop.isEmpty() ? StartUnit::None : unit;
  recordingView_->SetStop(unit, stop);
  stopEdit_->setEnabled(form_.SkipEdit.Enabled());
}

void FormWindow::StripClicked(double fraction) {
  // A click sets where the conversion starts, Shift+click where it ends, in the unit chosen.
  if (!form_.SkipEdit.Enabled()) return;
  const QString text = recordingView_->SkipText(fraction, SkipUnit());
  if (text.isEmpty()) return;
  if (recordingView_->Strip()->ClickModifiers() & Qt::ShiftModifier) {
    stopEdit_->setText(text);
    ShowSkip();
  } else {
    form_.SkipEdit.SetText(text.toStdString());
  }
}

namespace {
// A drive's recordings as rows of the queue, with what the drive tells of each.
std::vector<QueueItem> DriveItems(const QString& drive, const DriveListing& listing) {
  std::vector<QueueItem> items;
  for (const DriveRecording& recording : listing.Recordings) {
    QueueItem item;
    item.Recording = QDir::toNativeSeparators(drive);
    item.Held = recording.Number;
    const ShowingFacts& showing = recording.Showing;
    std::string title = showing.Title.value_or(HeldRecordingName(recording.Number));
    if (showing.EpisodeTitle && !showing.EpisodeTitle->empty())
      title += " - " + *showing.EpisodeTitle;
    item.Title = Shown(title);
    item.Date = Q(showing.Date().value_or(""));
    if (recording.Seconds && *recording.Seconds >= 0)
      item.Length = Q(TimeText(*recording.Seconds * 1000, ClockStyle::Hours));
    item.Encrypted = recording.Encrypted();
    item.Bytes = static_cast<qint64>(recording.Bytes());
    item.Showing = showing;
    items.push_back(std::move(item));
  }
  return items;
}
}  // namespace

void FormWindow::AddRecordings(const QStringList& paths) {
  if (!form_.ConvertBtn.Enabled() || queue_.Running()) return;
  // The lines of what was shown before are not the new recordings'.
  form_.StatusBox.Clear();
  logRow_ = -1;
  // A recorder's drive (or its image) stands for the recordings it holds.
  QStringList files;
  std::vector<QueueItem> held;
  for (const QString& path : paths) {
    const QFileInfo file(path);
    if (!file.isDir()) {
      std::string why;
      if (const auto listing =
              ListDrive(QDir::fromNativeSeparators(path).toStdString(), {}, &why)) {
        std::vector<QueueItem> items = DriveItems(path, *listing);
        if (listing->NeedsSecondDrive)
          form_.StatusBox.Add(QDir::toNativeSeparators(path).toStdString() +
                              " is one of two drives: give both to quenby-cli (--second-drive) "
                              "for the recordings that lie on the other");
        if (items.empty())
          form_.StatusBox.Add("No recordings on " + QDir::toNativeSeparators(path).toStdString());
        std::move(items.begin(), items.end(), std::back_inserter(held));
        continue;
      }
    }
    files << path;
  }
  const QStringList recordings = ExpandRecordings(files);
  if (recordings.isEmpty() && held.empty()) {
    for (const QString& path : files)
      form_.StatusBox.Add("No recordings in " + QDir::toNativeSeparators(path).toStdString());
    return;
  }
  lastFolder_ = QFileInfo(recordings.isEmpty() ? QDir::fromNativeSeparators(held.front().Recording)
                                               : recordings.front())
                    .absolutePath();
  output_.clear();
  if (!held.empty()) queue_.AddHeld(std::move(held));
  const QString first = queue_.Add(recordings);
  const auto& items = queue_.Items();
  SetRecording(first, items.empty() ? 0 : items.front().Held);
  ShowQueue();
}

void FormWindow::ShowQueue() {
  settingRows_ = true;
  const int selected = SelectedRow();
  queueView_->clear();
  for (size_t i = 0; i < queue_.Items().size(); ++i) {
    const QueueItem& item = queue_.Items()[i];
    auto* row = new QTreeWidgetItem(queueView_);
    row->setText(0, item.Title);
    row->setToolTip(0, item.Held ? QString("%1, recording %2").arg(item.Recording).arg(item.Held)
                                 : item.Recording);
    row->setText(1, item.Date);
    row->setText(2, item.Length);
    if (const auto picture = shelfPictures_.find(ShelfKey(item));
        item.Held && picture != shelfPictures_.end())
      row->setIcon(0, picture->second);
    ShowItem(i);
  }
  queueView_->setIconSize(queue_.HasHeld() ? ShelfPictureSize : QSize());
  queueView_->setColumnWidth(0, queue_.HasHeld() ? 210 : 180);
  FetchShelfPictures();
  // When and how long: what a drive tells of its recordings; files show neither.
  for (const int column : {1, 2}) queueView_->setColumnHidden(column, !queue_.HasHeld());
  if (selected >= 0 && selected < queueView_->topLevelItemCount())
    queueView_->topLevelItem(selected)->setSelected(true);
  settingRows_ = false;
  ShowRunProgress();
  UpdatePane();
}

void FormWindow::ShowItem(size_t index) {
  QTreeWidgetItem* row = queueView_->topLevelItem(static_cast<int>(index));
  if (!row || index >= queue_.Items().size()) return;
  const bool setting = settingRows_;
  settingRows_ = true;
  const QueueItem& item = queue_.Items()[index];
  const QString state = StateText(item);
  row->setText(StateColumn, state);
  row->setToolTip(StateColumn, item.Result.isEmpty() ? state : state + "\n" + item.Result);
  const QColor failed(180, 20, 20);
  row->setForeground(StateColumn, item.Is == QueueItem::State::Failed ? QBrush(failed) : QBrush());
  // A drive's recordings are chosen by their boxes; an encrypted one cannot be.
  if (item.Held) {
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!item.Encrypted && item.Is == QueueItem::State::Waiting && !queue_.Running())
      flags |= Qt::ItemIsUserCheckable;
    row->setFlags(flags);
    row->setCheckState(0, item.Chosen ? Qt::Checked : Qt::Unchecked);
    row->setForeground(
        0, item.Encrypted ? palette().brush(QPalette::Disabled, QPalette::Text) : QBrush());
  }
  if (item.Is == QueueItem::State::Converting) queueView_->scrollToItem(row);
  settingRows_ = setting;
}

int FormWindow::SelectedRow() const {
  const auto selected = queueView_->selectedItems();
  return selected.isEmpty() ? -1 : queueView_->indexOfTopLevelItem(selected.front());
}

void FormWindow::ShowSelected() {
  if (settingRows_) return;
  const int row = SelectedRow();
  const auto& items = queue_.Items();
  // The row's recording in the view above, and its own lines in the log; the item converting
  // shows its lines as they come.
  if (row < 0 || static_cast<size_t>(row) >= items.size()) {
    ShowLog(-1);
    return;
  }
  const QueueItem& item = items[static_cast<size_t>(row)];
  if (!queue_.Running()) ShowRecording(item.Recording, item.Held);
  ShowLog(row);
}

namespace {
// Opens recording `held` of the drive at `drive`; it runs on the view's threads, so it holds
// nothing of the window.
RecordingOpener DriveOpener(const QString& drive, uint32_t held) {
  return [path = QDir::fromNativeSeparators(drive).toStdString(), held](std::string* why) {
    return OpenDriveRecording(path, {}, held, why);
  };
}
}  // namespace

QString FormWindow::ShelfKey(const QueueItem& item) {
  return item.Recording + "#" + QString::number(item.Held);
}

void FormWindow::FetchShelfPictures() {
  // One picture at a time, each row's in turn, so that a drive of many recordings never
  // holds the window or the disk up.
  if (shelfWatcher_.isRunning()) return;
  for (const QueueItem& item : queue_.Items()) {
    if (!item.Held || item.Encrypted || shelfPictures_.count(ShelfKey(item))) continue;
    const QString key = ShelfKey(item);
    shelfPictures_[key] = QIcon();  // asked for once, whatever comes of it
    const std::string path = QDir::fromNativeSeparators(item.Recording).toStdString();
    const RecordingOpener open = DriveOpener(item.Recording, item.Held);
    const int height = ShelfPictureSize.height();
    shelfWatcher_.setFuture(QtConcurrent::run([key, path, open, height] {
      ShelfPicture shelf{key, {}};
      if (const auto picture = PictureAt(path, 0.1, height, open, true))
        shelf.Image = ImageOf(*picture);
      return shelf;
    }));
    return;
  }
}

void FormWindow::ShelfPictureDecoded() {
  const ShelfPicture shelf = shelfWatcher_.result();
  if (!shelf.Image.isNull()) {
    // Centred in a box of the rows' picture size, whatever its own shape.
    QPixmap box(ShelfPictureSize);
    box.fill(Qt::transparent);
    QPainter painter(&box);
    const QImage scaled =
        shelf.Image.scaled(ShelfPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2,
                      scaled);
    painter.end();
    shelfPictures_[shelf.Key] = QIcon(box);
    for (size_t i = 0; i < queue_.Items().size(); ++i)
      if (ShelfKey(queue_.Items()[i]) == shelf.Key)
        if (QTreeWidgetItem* row = queueView_->topLevelItem(static_cast<int>(i)))
          row->setIcon(0, shelfPictures_[shelf.Key]);
  }
  FetchShelfPictures();
}

void FormWindow::ShowRecording(const QString& path, uint32_t held, bool again) {
  if (!again && path == recordingView_->Path() && held == shownHeld_) return;
  shownHeld_ = held;
  if (!QFileInfo(QDir::fromNativeSeparators(path)).isFile()) {
    recordingView_->Inspect(QString());
    return;
  }
  // An encrypted recording of a drive shows no facts: nothing of it can be read.
  for (const QueueItem& item : queue_.Items())
    if (held && item.Recording == path && item.Held == held && item.Encrypted) {
      recordingView_->Inspect(QString());
      return;
    }
  recordingView_->Inspect(path, held ? DriveOpener(path, held) : RecordingOpener());
}

void FormWindow::ShowLog(int row) {
  auto* log = Widget<QListWidget>(form_.StatusBox);
  const auto& items = queue_.Items();
  const bool live = row < 0 || static_cast<size_t>(row) >= items.size() ||
                    (queue_.Running() && static_cast<size_t>(row) == queue_.Current());
  logRow_ = live ? -1 : row;
  log->clear();
  if (live) {
    for (const std::string& line : form_.StatusBox.Items()) AddLogLine(Shown(line));
    return;
  }
  // A row's own lines, and how it ended; one still waiting has none yet.
  const QueueItem& item = items[static_cast<size_t>(row)];
  for (const QString& line : item.Log) AddLogLine(line);
  if (item.Is == QueueItem::State::Done)
    AddLogLine(item.Result.isEmpty() ? StateText(item) : StateText(item) + "; " + item.Result);
  else if (item.Is != QueueItem::State::Waiting && item.Is != QueueItem::State::Converting)
    AddLogLine(StateText(item));
}

void FormWindow::AddLogLine(const QString& line) {
  auto* log = Widget<QListWidget>(form_.StatusBox);
  auto* item = new QListWidgetItem(line, log);
  item->setToolTip(item->text());
}

void FormWindow::MoveSelected(int by) {
  const int row = SelectedRow();
  if (row < 0 || !queue_.Move(static_cast<size_t>(row), by)) return;
  ShowQueue();
  queueView_->clearSelection();
  queueView_->topLevelItem(row + by)->setSelected(true);
}

void FormWindow::RemoveSelected() {
  const int row = SelectedRow();
  if (row < 0 || !queue_.Remove(static_cast<size_t>(row))) return;
  ShowQueue();
  const int count = queueView_->topLevelItemCount();
  if (count > 0) queueView_->topLevelItem(std::min(row, count - 1))->setSelected(true);
  FollowShrunkQueue();
}

void FormWindow::ClearFinished() {
  if (queue_.ClearDone() == 0) return;
  ShowQueue();
  FollowShrunkQueue();
}

void FormWindow::FollowShrunkQueue() {
  // A queue down to one file is that recording again, as it is when given alone.
  if (queue_.Running() || queue_.IsQueue()) return;
  const QString last = queue_.Items().empty() ? QString() : queue_.Items().front().Recording;
  queue_.Add({});
  if (!last.isEmpty()) SetRecording(last);
  ShowQueue();
}

void FormWindow::ShowRunProgress() {
  const bool running = queue_.Running();
  for (QPushButton* button : queueButtons_) button->setEnabled(!queue_.Items().empty());
  const auto& items = queue_.Items();
  const size_t done =
      static_cast<size_t>(std::count_if(items.begin(), items.end(), [](const auto& item) {
        return item.Is == QueueItem::State::Done;
      }));
  const size_t chosen =
      static_cast<size_t>(std::count_if(items.begin(), items.end(), [](const auto& item) {
        return item.InRun || (item.Is == QueueItem::State::Waiting && item.Chosen);
      }));
  if (!running) {
    queueProgress_->setText(done ? QString("%1 of %2 converted").arg(done).arg(items.size())
                                 : QString("%1 to convert").arg(chosen));
    return;
  }
  const RecordingQueue::RunProgress overall = queue_.Overall();
  QString text = QString("%1 of %2 converted, %3%").arg(done).arg(chosen).arg(overall.Percent);
  const QString speed = SpeedText(overall.Read, overall.Total, runClock_.elapsed() / 1000.0);
  if (!speed.isEmpty()) text += ", " + speed;
  queueProgress_->setText(text);
}

void FormWindow::Press(TButton& button) {
  if (&button == &form_.ConvertBtn)
    Convert();
  else if (&button == &form_.AbortBtn)
    Abort();
  else
    button.Click();
}

void FormWindow::Convert() {
  if (!form_.ConvertBtn.Enabled() || queue_.Running()) return;
  // A conversion that has just ended is seen to first, so that its outcome is not taken for
  // the next one's.
  CheckConversion();
  // Pressed again after a run: what failed or was skipped gets another turn.
  if (queue_.IsQueue() && queue_.Requeue()) {
    StartQueue();
    return;
  }
  // A drive is no recording of its own: with none of its recordings chosen, nothing converts.
  if (queue_.HasHeld()) {
    form_.StatusBox.Add("Nothing to convert: check the recordings of the drive to convert");
    return;
  }
  // An empty output field means the output beside the recording.
  const bool separate = form_.SeperateFilesBtn.Checked();
  const OutputNames names = NamesFor(Q(form_.StreamFileEdit.Text()));
  if (form_.VideoFileEdit.Text().empty()) form_.VideoFileEdit.SetText(names.Video.toStdString());
  if (separate && form_.AudioFileEdit.Text().empty())
    form_.AudioFileEdit.SetText(names.Audio.toStdString());
  // Paths are shown whole, in the fields as in the log, whatever folder the window runs in.
  for (TEdit* edit : {&form_.VideoFileEdit, &form_.AudioFileEdit}) {
    const QString path = QDir::fromNativeSeparators(Q(edit->Text()));
    if (edit->Visible() && !path.isEmpty() && path != QString(StandardStream) &&
        QFileInfo(path).isRelative())
      edit->SetText(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString());
  }
  if (!MakeOutputFolder()) return;
  output_.clear();
  UpdatePane();
  watching_ = true;
  StartConversion();
}

void FormWindow::StartConversion() {
  // One question names every file the conversion would replace; the engine takes its answer.
  auto* app = dynamic_cast<QtApplication*>(Application.Get());
  if (app) {
    app->Answered.clear();
    app->ConfirmReplaceAll(ExistingOutputs(form_.Options()));
  }
  form_.ConvertBtn.Click();
  if (app) app->Answered.clear();
  QTimer::singleShot(0, this, [this] { CheckConversion(); });
}

bool FormWindow::MakeOutputFolder() {
  const QString folder = QDir::fromNativeSeparators(outputFolder_->text().trimmed());
  if (folder.isEmpty() || QFileInfo(folder).isDir()) return true;
  // Made as the command line's -o makes it; what cannot be made stops the run before it starts.
  std::error_code error;
  std::filesystem::create_directories(folder.toStdString(), error);
  if (!error && QFileInfo(folder).isDir()) {
    form_.StatusBox.Add("Made the output folder " + QDir::toNativeSeparators(folder).toStdString());
    return true;
  }
  form_.StatusBox.Add("Cannot make the output folder " +
                      QDir::toNativeSeparators(folder).toStdString() + " (" +
                      (error ? error.message() : std::string("not a folder")) + ")");
  return false;
}

void FormWindow::StartQueue() {
  if (!MakeOutputFolder()) return;
  // A drive that is a device has no folder of its own for the outputs.
  for (const QueueItem& item : queue_.Items())
    if (item.Held && item.Chosen && outputFolder_->text().trimmed().isEmpty() &&
        !QFileInfo(QDir::fromNativeSeparators(item.Recording)).isFile()) {
      form_.StatusBox.Add("Choose an output folder: the recordings of " +
                          item.Recording.toStdString() + " cannot be written beside it");
      return;
    }
  form_.KeepUnfinished = false;
  queue_.Start(outputFolder_->text(), form_.SeperateFilesBtn.Checked(),
               form_.OutputContainer.value_or(DefaultContainer), Q(form_.NameTemplate));
  runClock_.start();
  ShowOutputChoices();
  output_.clear();
  ShowQueue();
  RunNext();
}

void FormWindow::ShowTitle() {
  // While a conversion runs, the title leads with how far it has come, as a taskbar shows it.
  const bool running = !form_.ConvertBtn.Enabled() || queue_.Running();
  const QString caption = Q(form_.Caption);
  QString title = caption;
  if (running) {
    const int percent = queue_.Running() ? queue_.Overall().Percent : form_.ProgressBar1.Position();
    title = QString("%1% - %2").arg(percent).arg(caption);
  }
  if (windowTitle() != title) setWindowTitle(title);
}

void FormWindow::QueueEnded() {
  const auto& items = queue_.Items();
  const auto count = [&items](QueueItem::State state) {
    return std::count_if(items.begin(), items.end(),
                         [state](const QueueItem& item) { return item.Is == state && item.InRun; });
  };
  const auto done = count(QueueItem::State::Done), failed = count(QueueItem::State::Failed);
  QString text = QString("%1 converted").arg(done);
  if (failed) text += QString(", %1 failed").arg(failed);
  if (const auto skipped = count(QueueItem::State::Skipped))
    text += QString(", %1 skipped").arg(skipped);
  ShowTitle();
  if (Notify) Notify("Quenby: the queue has ended", text);
}

void FormWindow::NotifyDesktop(const QString& title, const QString& text) {
  // The desktop's notifications where there are some, sent without waiting for an answer;
  // else the taskbar is asked to draw the eye to the window.
  QDBusConnection bus = QDBusConnection::sessionBus();
  static const QString Service = "org.freedesktop.Notifications";
  if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(Service)) {
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, "/org/freedesktop/Notifications",
                                                         Service, "Notify");
    notify << QString("Quenby") << 0u << QString("video-x-generic") << title << text
           << QStringList() << QVariantMap() << 8000;
    if (bus.send(notify)) return;
  }
  QApplication::alert(this);
}

void FormWindow::RunNext() {
  if (!queue_.Running() || askingAbort_ || watching_) return;
  const std::optional<size_t> next = queue_.Next();
  if (!next) {
    form_.KeepUnfinished = true;
    form_.Engine.OpenSource = openFile_;
    ShowOutputChoices();
    ShowQueue();
    FocusConvert();
    QueueEnded();
    return;
  }
  const QueueItem& item = queue_.Items()[*next];
  ShowItem(*next);
  if (item.Is == QueueItem::State::Failed) {
    QTimer::singleShot(0, this, [this] { RunNext(); });
    return;
  }
  // A drive's recording is opened by its number on the drive; a file by its content.
  if (item.Held) {
    const uint32_t number = item.Held;
    form_.Engine.OpenSource = [number](const std::string& path, std::string* why) {
      return OpenDriveRecording(path, {}, number, why);
    };
  } else {
    form_.Engine.OpenSource = openFile_;
  }
  settingQueueItem_ = true;
  SetRecording(item.Recording, item.Held);
  // Two recordings of one name write files of their own, named as the plan numbers them.
  form_.VideoFileEdit.SetText(item.PlannedVideo.toStdString());
  if (form_.SeperateFilesBtn.Checked())
    form_.AudioFileEdit.SetText(item.PlannedAudio.toStdString());
  settingQueueItem_ = false;
  NamedByWindow();
  watching_ = true;
  StartConversion();
}

void FormWindow::CheckConversion() {
  if (!watching_) return;
  const ConversionEnd end = form_.Engine.Outcome().End;
  if (end == ConversionEnd::Running || (end == ConversionEnd::None && !form_.ConvertBtn.Enabled()))
    return;
  watching_ = false;
  ShowTitle();
  if (queue_.Running()) {
    FinishItem();
    ShowItem(queue_.Current());
    UpdatePane();
    QTimer::singleShot(0, this, [this] { RunNext(); });
  } else {
    if (end == ConversionEnd::Done) ConversionDone(Q(form_.VideoFileEdit.Text()));
    FocusConvert();
  }
}

void FormWindow::FocusConvert() {
  // After a run the focus goes back to Convert, not to whichever option Qt found next.
  QWidget* convert = WidgetOf(form_.ConvertBtn);
  if (convert && convert->isEnabled()) convert->setFocus(Qt::OtherFocusReason);
}

void FormWindow::FinishItem() {
  const ConversionOutcome& outcome = form_.Engine.Outcome();
  const QString video = Q(form_.VideoFileEdit.Text());
  queue_.Finish(outcome, video,
                form_.SeperateFilesBtn.Checked() ? Q(form_.AudioFileEdit.Text()) : QString());
  if (outcome.End == ConversionEnd::Done) ConversionDone(video);
}

void FormWindow::ConversionDone(const QString& video) {
  output_ = video;
  UpdatePane();
}

void FormWindow::Abort() {
  const size_t waiting = queue_.Waiting();
  auto* app = dynamic_cast<QtApplication*>(Application.Get());
  if (!queue_.Running() || waiting == 0 || !app) {
    form_.AbortBtn.Click();
    return;
  }
  // The conversion under way stops at once; the question is about those still waiting.
  askingAbort_ = true;
  form_.AbortBtn.Click();
  const int answer = app->Ask(QString("Stop the rest of the queue as well? %1 %2 still waiting.")
                                  .arg(waiting)
                                  .arg(waiting == 1 ? "recording is" : "recordings are")
                                  .toStdString(),
                              "&Stop the queue", "&Go on with the rest", false);
  askingAbort_ = false;
  if (answer == IDOK) {
    queue_.StopWaiting();
    for (size_t i = 0; i < queue_.Items().size(); ++i) ShowItem(i);
  }
  QTimer::singleShot(0, this, [this] { RunNext(); });
}
