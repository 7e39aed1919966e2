/*
 * Tree nodes carry their model object, picture index and warning text as item data of column 0,
 * and each setter rebuilds the icon from picture and warning together, so either can change first.
 * Sorting takes items out, stable-sorts them by CompareNodeText and puts them back, level by
 * level. NodesInTreeOrder walks the same structure depth first.
 */
#include "admin/model/ioTreeNode.h"

#include "admin/model/ioObject.h"

#include <QApplication>
#include <QCollator>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>

namespace {
// Three roles from Qt::UserRole upward, so none clashes with the roles Qt uses itself.
constexpr int kObjectRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kWarningRole = Qt::UserRole + 2;
// Pixel size of the marked picture.
constexpr int kIconSize = 16;

// Index 0 loads the resource tree0.png; any negative index gives a null icon.
QIcon PictureOf(int imageIndex)
{
    // The pictures are compiled into the program; without them the index
    // still stands.
    return imageIndex >= 0 ? QIcon(QStringLiteral(":/icons/tree%1.png").arg(imageIndex)) : QIcon();
}

// The node's picture with the style's warning sign over its lower right
// quarter (the sign alone when the node has no picture).
QIcon MarkedPicture(int imageIndex)
{
    const QIcon warning = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    const QIcon picture = PictureOf(imageIndex);
    if (picture.isNull())
        return warning;
    QPixmap marked = picture.pixmap(kIconSize, kIconSize);
    if (marked.isNull())
        return warning;
    QPainter p(&marked);
    // With integer division 16 * 5 / 8 is 10, so the sign is drawn at (6, 6) and covers the lower
    // right 10 by 10 pixels.
    const int half = kIconSize * 5 / 8;
    p.drawPixmap(kIconSize - half, kIconSize - half, warning.pixmap(half, half));
    p.end();
    return QIcon(marked);
}

const QCollator& TreeCollator()
{
    // Built once, on first use.
    static const QCollator collator = [] {
        // A fixed collation: under the C locale of servers and CI the
        // user's one would fall back to code-point order (A B a b).
        QCollator c(QLocale(QLocale::English, QLocale::UnitedStates));
        c.setCaseSensitivity(Qt::CaseSensitive);
        c.setNumericMode(false); // addresses compare as plain text
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}

void SortChildren(QTreeWidgetItem* node)
{
    // takeChildren detaches the children; addChildren puts them back in sorted order before each
    // child's own children are sorted.
    QList<QTreeWidgetItem*> children = node->takeChildren();
    std::stable_sort(children.begin(), children.end(),
        [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return CompareNodeText(a->text(0), b->text(0)) < 0; });
    node->addChildren(children);
    for (QTreeWidgetItem* child : children)
        SortChildren(child);
}
} // namespace

TIOObject* NodeObject(const QTreeWidgetItem* node)
{
    // The pointer is stored as a quintptr; a node without this data yields 0, that is null.
    return node ? reinterpret_cast<TIOObject*>(node->data(0, kObjectRole).value<quintptr>()) : nullptr;
}

void SetNodeObject(QTreeWidgetItem* node, TIOObject* object)
{
    node->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
}

int NodeImage(const QTreeWidgetItem* node)
{
    const QVariant v = node ? node->data(0, kImageRole) : QVariant();
    // A node never given a picture has no data in this role and reports -1.
    return v.isValid() ? v.toInt() : -1;
}

void SetNodeImage(QTreeWidgetItem* node, int imageIndex)
{
    node->setData(0, kImageRole, imageIndex);
    // The warning is read so that a node with a warning keeps its mark when its picture changes.
    node->setIcon(0, NodeWarning(node).isEmpty() ? PictureOf(imageIndex) : MarkedPicture(imageIndex));
}

void SetNodeWarning(QTreeWidgetItem* node, const QString& text)
{
    // An unchanged text returns without rebuilding the icon.
    if (!node || NodeWarning(node) == text)
        return;
    // An empty text removes the data, so NodeWarning returns an empty string again.
    node->setData(0, kWarningRole, text.isEmpty() ? QVariant() : QVariant(text));
    node->setToolTip(0, text);
    node->setIcon(0, text.isEmpty() ? PictureOf(NodeImage(node)) : MarkedPicture(NodeImage(node)));
}

QString NodeWarning(const QTreeWidgetItem* node)
{
    return node ? node->data(0, kWarningRole).toString() : QString();
}

QTreeWidgetItem* AddChildNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text)
{
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    node->setText(0, text);
    SetNodeObject(node, nullptr);
    return node;
}

int CompareNodeText(const QString& a, const QString& b)
{
    // Texts the collator calls equal fall through to the code-point comparison below.
    const int c = TreeCollator().compare(a, b);
    if (c != 0)
        return c;
    // A collator may call texts equal that differ in code points; keep a
    // stable, total order for them.
    return QString::compare(a, b, Qt::CaseSensitive);
}

void SortTreeByText(QTreeWidget* tree)
{
    QList<QTreeWidgetItem*> top;
    // Always index 0, since the remaining items move up until none is left.
    while (tree->topLevelItemCount() > 0)
        top.append(tree->takeTopLevelItem(0));
    std::stable_sort(top.begin(), top.end(),
        [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return CompareNodeText(a->text(0), b->text(0)) < 0; });
    tree->addTopLevelItems(top);
    for (QTreeWidgetItem* node : top)
        SortChildren(node);
}

namespace {
void AppendInTreeOrder(QTreeWidgetItem* node, QList<QTreeWidgetItem*>& out)
{
    // Preorder: the node, then its whole subtree, before the next sibling.
    out.append(node);
    for (int i = 0; i < node->childCount(); ++i)
        AppendInTreeOrder(node->child(i), out);
}
} // namespace

QList<QTreeWidgetItem*> NodesInTreeOrder(QTreeWidget* tree)
{
    QList<QTreeWidgetItem*> out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        AppendInTreeOrder(tree->topLevelItem(i), out);
    return out;
}
