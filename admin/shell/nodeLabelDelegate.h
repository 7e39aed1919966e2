#pragma once
// Draws the server tree's labels as the view does, cut short with an
// ellipsis when the pane is too narrow, and shows the whole label as the
// node's tool tip then (with the node's own tool tip, a warning, below it).
#include <QStyledItemDelegate>

class TNodeLabelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Whether the label of the node at index is cut short in a row drawn
    // with option (the row's rectangle).
    bool Elided(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
};
