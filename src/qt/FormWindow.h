// TForm1 as a Qt window: one widget per control, built from the form description,
// kept in step with the controls both ways; Timer1 runs on the window's event loop.
#pragma once

#include <QStyle>
#include <QWidget>
#include <map>
#include <memory>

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

  // The font a control's description asks for, or its stand-in on this system.
  static QFont FontFor(const TFont& font);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* Build(TControl& control, QWidget* parent);
  static void FitLabelFont(const TLabel& label, QWidget* widget);
  void PlaceLabel(const TLabel& label);
  void BuildTabOrder();

  TForm1& form_;
  std::map<const TControl*, QWidget*> widgets_;
  TButton* defaultButton_ = nullptr;
  std::unique_ptr<QStyle> barStyle_;
  TimerPump pump_;
};
