#include "qt/FormWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionProgressBar>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "platform/Application.h"
#include "qt/FormSettings.h"

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }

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

QString ShowFileDialog(QWidget* parent, const FormWindow::FileRequest& request) {
  // Convert asks before it replaces a file, so the save dialog does not ask as well.
  return request.Save
             ? QFileDialog::getSaveFileName(parent, request.Title, request.Start, request.Filter,
                                            nullptr, QFileDialog::DontConfirmOverwrite)
             : QFileDialog::getOpenFileName(parent, request.Title, request.Start, request.Filter);
}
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
                          Qt::WindowCloseButtonHint),
      form_(form),
      barStyle_(std::make_unique<SegmentedBarStyle>()),
      pump_(form.Timer1) {
  setObjectName(Q(form.Name));
  setWindowTitle(Q(form.Caption));
  setFont(FontFor(form.Font));
  // Places and sizes are device-independent pixels, so Qt scales them, and the
  // pixel-sized fonts with them, on denser screens.
  setFixedSize(form.ClientWidth, form.ClientHeight);
  move(form.Left, form.Top);

  for (TControl* control : form.Controls()) Build(*control, this);
  for (TControl* control : form.GroupBox1.Controls()) Build(*control, widgets_.at(&form.GroupBox1));
  // The output buttons are the window's own children drawn over the "Output" frame.
  widgets_.at(&form.RadioGroup1)->lower();
  for (TEdit* edit : {&form.StreamFileEdit, &form.VideoFileEdit, &form.AudioFileEdit})
    AddBrowseButton(*edit);
  ChooseFile = [this](const FileRequest& request) { return ShowFileDialog(this, request); };
  // Drops anywhere, on the fields too, reach the window, which takes a file as the
  // recording; no field inserts a dropped text or address of its own.
  for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
  setAcceptDrops(true);
  BuildTabOrder();
  lastFolder_ = RestoreSettings(form);

  form.Timer1.OnChange = [this] { pump_.Follow(); };
  pump_.Follow();
}

FormWindow::~FormWindow() {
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
                       : &edit == &form_.VideoFileEdit ? "Choose the MPEG file"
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
    request.Title = "Open recording";
    request.Filter = "TiVo recordings (*.ty *.TY);;All files (*)";
  } else if (&edit == &form_.VideoFileEdit) {
    request.Save = true;
    request.Title = separate ? "Save video as" : "Save MPEG file as";
    request.Filter = separate ? "MPEG-2 video (*.m2v);;All files (*)"
                              : "MPEG program streams (*.mpg *.mpeg);;All files (*)";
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

  const QString chosen = ChooseFile(request);
  // A conversion that started meanwhile holds the field: the choice no longer applies.
  if (chosen.isEmpty() || !edit.Enabled()) return;
  lastFolder_ = QFileInfo(chosen).absolutePath();
  edit.SetText(QDir::toNativeSeparators(chosen).toStdString());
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
    QObject::connect(w, &QPushButton::clicked, [button] { button->Click(); });
    widget = w;
    show_state = [w, button] { w->setText(Q(button->Caption())); };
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
    w->setUniformItemSizes(true);
    // A line wider than the box, such as one naming a long path, shows whole as its tip.
    auto add = [w](const std::string& line) {
      auto* item = new QListWidgetItem(Q(line), w);
      item->setToolTip(item->text());
    };
    for (const std::string& line : list->Items()) add(line);
    // Lines arrive one at a time; adding one leaves the view where it is.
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
  w->setGeometry(left, label.Top, width, label.Height);
}

void FormWindow::BuildTabOrder() {
  auto by_tab = [](const std::vector<TControl*>& controls) {
    std::vector<TControl*> sorted;
    for (TControl* c : controls)
      if (c->TabOrder >= 0) sorted.push_back(c);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder < b->TabOrder; });
    return sorted;
  };
  QWidget* previous = nullptr;
  QWidget* first = nullptr;
  auto chain = [&](TControl* c) {
    // Widgets that never take the focus stay out of the chain: Qt would move a frame's
    // children along with it.
    QWidget* w = WidgetOf(*c);
    if (!w || w->focusPolicy() == Qt::NoFocus) return;
    if (previous) setTabOrder(previous, w);
    if (!first && w->isEnabled() && c->Visible()) first = w;
    previous = w;
    // A path field's "..." button follows it.
    if (auto* edit = dynamic_cast<TEdit*>(c); edit && BrowseButton(*edit)) {
      setTabOrder(previous, BrowseButton(*edit));
      previous = BrowseButton(*edit);
    }
  };
  for (TControl* c : by_tab(form_.Controls())) {
    chain(c);
    if (auto* parent = dynamic_cast<TWinControl*>(c); parent && !parent->Controls().empty())
      for (TControl* child : by_tab(parent->Controls())) chain(child);
  }
  // The window opens with the focus on its first stop.
  if (first) first->setFocus();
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
    const int answer = Application->MessageBox(
        "A conversion is running. Stop it and close the window?", "Quenby", TMsgButtons::OKCancel);
    askingToClose_ = false;
    if (answer != IDOK) {
      event->ignore();
      return;
    }
  }
  // FormClose aborts the conversion, if it is still running.
  form_.Close();
  SaveSettings(form_, lastFolder_);
  event->accept();
}

QString FormWindow::DroppableRecording(const QMimeData* data) const {
  // While a conversion runs, the recording is the one it reads.
  if (!form_.ConvertBtn.Enabled() || !form_.StreamFileEdit.Enabled() || !data) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  const QString path = urls.front().toLocalFile();
  return QFileInfo(path).isDir() ? QString() : path;
}

bool FormWindow::TakeDrop(QDropEvent* event) const {
  // A copy or a link, never a move: the source must not delete the recording.
  const Qt::DropActions possible = event->possibleActions();
  const Qt::DropAction action = possible & Qt::CopyAction   ? Qt::CopyAction
                                : possible & Qt::LinkAction ? Qt::LinkAction
                                                            : Qt::IgnoreAction;
  if (action == Qt::IgnoreAction || DroppableRecording(event->mimeData()).isEmpty()) {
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
  const QString path = DroppableRecording(event->mimeData());
  lastFolder_ = QFileInfo(path).absolutePath();
  form_.StreamFileEdit.SetText(QDir::toNativeSeparators(path).toStdString());
}

void FormWindow::keyPressEvent(QKeyEvent* event) {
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
  if (defaultButton_) defaultButton_->Click();
}
