/*
 * Works out whether a tree label is cut short. Only then does it answer a tool-tip request itself,
 * with the whole label and the node's own tool tip below it. Every other help event goes on to the
 * base delegate.
 */
#include "admin/shell/nodeLabelDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

bool TNodeLabelDelegate::Elided(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem o = option;
    // Fills the copy with the node's text, font and decoration so that the measurement matches
    // what is drawn.
    initStyleOption(&o, index);
    const QWidget* widget = o.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &o, widget);
    // The style keeps a margin on each side of the text inside that rectangle.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // With a text rectangle 110 px wide and a margin of 3, a label whose advance is 120 px gives
    // 120 > 104, so it counts as elided.
    return o.fontMetrics.horizontalAdvance(o.text) > text.width() - 2 * margin;
}

bool TNodeLabelDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Returning true here means the base delegate never shows the node's own tool tip alone for an
    // elided label.
    if (event && event->type() == QEvent::ToolTip && index.isValid() && Elided(option, index)) {
        QString tip = index.data(Qt::DisplayRole).toString();
        const QString own = index.data(Qt::ToolTipRole).toString();
        if (!own.isEmpty())
            tip += QLatin1Char('\n') + own;
        QToolTip::showText(event->globalPos(), tip, view, option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
