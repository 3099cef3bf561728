#include "qt/FormWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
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
#include <algorithm>
#include <functional>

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
  BuildTabOrder();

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
    for (const std::string& line : list->Items()) w->addItem(Q(line));
    // Lines arrive one at a time; adding one leaves the view where it is.
    list->OnAdded = [w](const std::string& line) { w->addItem(Q(line)); };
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
  // FormClose aborts a running conversion; the close always goes ahead.
  form_.Close();
  event->accept();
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
