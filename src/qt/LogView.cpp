#include "qt/LogView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace {
constexpr int Padding = 2;  // each side of a line
constexpr char FollowProperty[] = "quenbyFollows";

// Lays `text` out in `width`, breaking at spaces where it can and inside a long path where it
// must; gives the height taken.
int LayOut(QTextLayout& layout, int width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return static_cast<int>(std::ceil(y));
}

class WrappingDelegate : public QStyledItemDelegate {
 public:
  explicit WrappingDelegate(QListWidget* list) : QStyledItemDelegate(list), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int width = TextWidth();
    QTextLayout layout(index.data().toString(), option.font);
    return QSize(width + 2 * Padding, LayOut(layout, width) + 2 * Padding);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();  // the panel and the selection only; the text is laid out here
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);
    QTextLayout layout(index.data().toString(), option.font);
    LayOut(layout, option.rect.width() - 2 * Padding);
    painter->save();
    painter->setPen(option.palette.color(
        option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, option.rect.topLeft() + QPointF(Padding, Padding));
    painter->restore();
  }

 private:
  int TextWidth() const { return std::max(1, list_->viewport()->width() - 2 * Padding); }
  QListWidget* list_;
};
}  // namespace

void MakeReadableLog(QListWidget* list) {
  list->setItemDelegate(new WrappingDelegate(list));
  list->setUniformItemSizes(false);
  list->setWordWrap(true);
  // Lines are measured again at every width, so a wider window shows fewer wrapped lines.
  list->setResizeMode(QListView::Adjust);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setProperty(FollowProperty, true);

  // Following holds while the view stands at its end: a user who scrolls up stops it, and
  // scrolling back down to the end resumes it. New lines only grow the range.
  QScrollBar* bar = list->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, list, [list, bar](int value) {
    list->setProperty(FollowProperty, value >= bar->maximum());
  });
  QObject::connect(bar, &QScrollBar::rangeChanged, list, [list, bar](int, int maximum) {
    if (list->property(FollowProperty).toBool()) bar->setValue(maximum);
  });

  auto* copy = new QAction("Copy &all", list);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(copy, &QAction::triggered, list,
                   [list] { QApplication::clipboard()->setText(LogText(list)); });
  list->addAction(copy);
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString LogText(const QListWidget* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines.isEmpty() ? QString() : lines.join('\n') + '\n';
}

bool LogFollows(const QListWidget* list) { return list->property(FollowProperty).toBool(); }
