// TForm1 as a Qt window: one widget per control, built from the form description,
// kept in step with the controls both ways; Timer1 runs on the window's event loop.
// The path fields get a "..." button for the file dialog, a file dropped on the window
// becomes the recording, and the options and the last folder used are remembered.
#pragma once

#include <QMimeData>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <functional>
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

  // The "..." button at the right end of a path field; null for other controls.
  QPushButton* BrowseButton(const TEdit& edit) const;
  static constexpr int BrowseWidth = 24;

  // What a "..." button asks the file dialog for.
  struct FileRequest {
    bool Save = false;  // a save dialog, which leaves the overwrite question to Convert
    QString Title;
    QString Start;  // the folder to open in, or a file in it to preselect
    QString Filter;
  };
  // Shows the file dialog and gives the chosen path, or an empty string on cancel.
  // The platform's dialog by default; tests answer in its place.
  std::function<QString(const FileRequest&)> ChooseFile;

  // The folder of the last file chosen or dropped; remembered between runs.
  const QString& LastFolder() const { return lastFolder_; }

  // The font a control's description asks for, or its stand-in on this system.
  static QFont FontFor(const TFont& font);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* Build(TControl& control, QWidget* parent);
  void AddBrowseButton(TEdit& edit);
  void Browse(TEdit& edit);
  // The local file a drag carries, when the window may take it as the recording now.
  QString DroppableRecording(const QMimeData* data) const;
  // Accepts or refuses a drag or drop; true when accepted.
  bool TakeDrop(QDropEvent* event) const;
  static void FitLabelFont(const TLabel& label, QWidget* widget);
  void PlaceLabel(const TLabel& label);
  void BuildTabOrder();

  TForm1& form_;
  std::map<const TControl*, QWidget*> widgets_;
  std::map<const TEdit*, QPushButton*> browse_;
  QString lastFolder_;
  bool askingToClose_ = false;
  TButton* defaultButton_ = nullptr;
  std::unique_ptr<QStyle> barStyle_;
  TimerPump pump_;
};
