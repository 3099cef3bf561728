#include "platform/Controls.h"

#include <algorithm>

#include "platform/Application.h"

namespace {
void Fire(const TNotifyEvent& event, TObject* sender) {
  if (event) DispatchEvent([&] { event(sender); });
}
}  // namespace

TControl::TControl(TWinControl* parent, std::string name) : Name(std::move(name)), Parent(parent) {
  if (parent) parent->children_.push_back(this);
}

TControl::~TControl() {
  if (Parent) {
    auto& siblings = Parent->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TControl::Changed() {
  if (OnChange) OnChange();
}

void TControl::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Changed();
}

void TControl::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Changed();
}

void TEdit::SetText(const std::string& value) {
  if (text_ == value) return;
  text_ = value;
  Changed();
  Fire(OnTextChange, this);
}

void TButton::Click() {
  if (Enabled() && Visible()) Fire(OnClick, this);
}

bool TCheckControl::Store(bool value) {
  if (checked_ == value) return false;
  checked_ = value;
  Changed();
  return true;
}

void TCheckControl::FireClick() { Fire(OnClick, this); }

void TCheckBox::SetChecked(bool value) {
  if (Store(value)) FireClick();
}

void TCheckBox::Click() {
  if (Enabled()) SetChecked(!Checked());
}

void TRadioButton::SetChecked(bool value) {
  if (!value || Checked()) return;
  if (Parent) {
    for (TControl* sibling : Parent->Controls()) {
      auto* radio = dynamic_cast<TRadioButton*>(sibling);
      if (radio && radio != this) radio->Store(false);
    }
  }
  Store(true);
  FireClick();
}

void TRadioButton::Click() {
  if (Enabled()) SetChecked(true);
}

void TProgressBar::SetPosition(int64_t value) {
  const int clamped = static_cast<int>(std::clamp<int64_t>(value, Min, Max));
  if (clamped == position_) return;
  position_ = clamped;
  Changed();
}

void TListBox::Clear() {
  items_.clear();
  if (OnCleared) OnCleared();
  Changed();
}

void TListBox::Add(const std::string& line) {
  items_.push_back(line);
  if (OnAdded) OnAdded(items_.back());
}

bool TTimer::Tick() {
  if (!Enabled() || busy_ || !OnTimer) return false;
  busy_ = true;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{busy_};
  DispatchEvent([&] { OnTimer(this); });
  return true;
}

void TForm::Close() {
  TCloseAction action = TCloseAction::caFree;
  if (OnClose) DispatchEvent([&] { OnClose(this, action); });
}
