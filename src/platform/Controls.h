// The control kinds of the window as toolkit-free objects: each holds its state and
// raises the events the handlers are bound to. A front end mirrors them as widgets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TWinControl;

enum class TAlignment { LeftJustify, RightJustify, Center };

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = 11;  // character height in pixels at 96 dots per inch
  bool Bold = false;
  bool FixedPitch = false;
};

class TControl : public TObject {
 public:
  TControl(TWinControl* parent, std::string name);
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string Name;
  TWinControl* const Parent;

  // Form description: place and size relative to the parent's client area.
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int TabOrder = -1;  // -1: never takes the focus
  std::string Hint;
  TFont Font;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);

  // Raised after any change of state, so that a front end can follow.
  std::function<void()> OnChange;

 protected:
  void Changed();

 private:
  bool enabled_ = true;
  bool visible_ = true;
};

class TWinControl : public TControl {
 public:
  using TControl::TControl;
  const std::vector<TControl*>& Controls() const { return children_; }

 private:
  friend class TControl;
  std::vector<TControl*> children_;
};

// A control that shows one text of its own: a caption, or an edit's text.
template <typename Base>
class TCaptioned : public Base {
 public:
  using Base::Base;
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value) {
    if (caption_ == value) return;
    caption_ = value;
    this->Changed();
  }

 private:
  std::string caption_;
};

class TLabel : public TCaptioned<TControl> {
 public:
  using TCaptioned::TCaptioned;
  TAlignment Alignment = TAlignment::LeftJustify;
};

class TEdit : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const std::string& Text() const { return text_; }
  void SetText(const std::string& value);
  // Raised after every change of the text, typed or set.
  TNotifyEvent OnTextChange;

 private:
  std::string text_;
};

class TButton : public TCaptioned<TWinControl> {
 public:
  using TCaptioned::TCaptioned;
  bool Default = false;
  TNotifyEvent OnClick;
  // A click as the user makes it: nothing happens while the button is disabled.
  void Click();
};

// Check boxes and radio buttons: a caption, a check, and a click event.
class TCheckControl : public TCaptioned<TWinControl> {
 public:
  using TCaptioned::TCaptioned;
  bool Checked() const { return checked_; }
  TNotifyEvent OnClick;

 protected:
  // Sets the check without events; false when it was already so.
  bool Store(bool value);
  void FireClick();

 private:
  bool checked_ = false;
};

class TCheckBox : public TCheckControl {
 public:
  using TCheckControl::TCheckControl;
  // Fires OnClick at every change of the check.
  void SetChecked(bool value);
  void Click();
};

class TRadioButton : public TCheckControl {
 public:
  using TCheckControl::TCheckControl;
  // Checking unchecks the other radio buttons of the same parent and fires OnClick;
  // a button that is already checked fires nothing, and none can be unchecked directly.
  void SetChecked(bool value);
  void Click();
};

class TPanel : public TCaptioned<TWinControl> {
 public:
  using TCaptioned::TCaptioned;
  bool Sunken = true;
};

class TGroupBox : public TWinControl {
 public:
  using TWinControl::TWinControl;
  std::string Caption;
};

class TRadioGroup : public TWinControl {
 public:
  using TWinControl::TWinControl;
  std::string Caption;
};

class TProgressBar : public TWinControl {
 public:
  using TWinControl::TWinControl;
  int Min = 0, Max = 100;
  bool Smooth = false;
  int Position() const { return position_; }
  // Clamped to Min..Max, as the bar can show no more.
  void SetPosition(int64_t value);

 private:
  int position_ = 0;
};

class TListBox : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const std::vector<std::string>& Items() const { return items_; }
  void Clear();
  void Add(const std::string& line);
  // Line-level events, so that followers need not copy the whole list.
  std::function<void(const std::string&)> OnAdded;
  std::function<void()> OnCleared;

 private:
  std::vector<std::string> items_;
};

// A component that raises OnTimer while enabled. A tick never starts while an
// earlier one is unfinished, even when a message box opened inside it delivers ticks.
class TTimer : public TControl {
 public:
  using TControl::TControl;
  uint32_t Interval = 1000;
  TNotifyEvent OnTimer;
  // Runs one tick; false when the timer is stopped or a tick is already running.
  bool Tick();
  bool Busy() const { return busy_; }

 private:
  bool busy_ = false;
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TForm : public TWinControl {
 public:
  explicit TForm(std::string name) : TWinControl(nullptr, std::move(name)) {}
  std::string Caption;
  int ClientWidth = 0, ClientHeight = 0;
  TCloseEvent OnClose;
  // Runs OnClose; the close always goes ahead.
  void Close();
};
