/*
 * Shows the event table with its first column pinned: a child widget repaints column 0's cells
 * over the left edge, and a second header sits above it, so that column stays put when the table
 * scrolls sideways. A viewport paint triggers a repaint of the pinned cells through the event
 * filter. Resizes, geometry updates and width changes of column 0 re-place the pinned widget and
 * its header. setModel hands the model to a row-count model for the hidden vertical header, to the
 * view, and to the fixed header. Header releases from both headers, and choices from the sort
 * menu, all come out as HeaderReleased.
 */
#include "logger/eventGrid.h"

#include "logger/core/eventRecord.h"
#include "logger/core/rowCountModel.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace {
// Pixel widths, applied by index whenever the header's section count changes; sections past
// kEventColumnCount keep the header's default width.
const int kColumnWidths[kEventColumnCount] = { 60, 100, 200, 200, 150, 150 };

// The minimum and default row size are both 20, so rows can't shrink. Sorting in the view is off:
// ordering is left to whoever handles HeaderReleased.
void SetUpRows(QTableView* view)
{
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(20);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    view->setWordWrap(false);
    view->setShowGrid(true);
}
} // namespace

namespace {

// The cells of column 0, drawn as headings at the rows the grid shows.
class TFixedCells : public QWidget {
public:
    explicit TFixedCells(TEventGrid* grid)
        : QWidget(grid)
        , m_grid(grid)
    {
        // paintEvent fills its whole rect first, so Qt need not clear the background.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QPalette pal = palette();
        p.fillRect(rect(), pal.button());
        const QAbstractItemModel* model = m_grid->model();
        if (model && model->rowCount() > 0) {
            // rowAt returns -1 where there is no row; the widget's y matches the viewport's, since
            // PlaceFixedColumn puts it just below the header. If first is -1, nothing is drawn. If
            // last is -1, the rows end above the bottom edge, and the model's last row is used
            // instead. Example: 3 rows of 20 px in a 100-px widget: rowAt(99) is -1, last becomes
            // 2, and rows 0 to 2 are drawn.
            int first = m_grid->rowAt(0);
            int last = m_grid->rowAt(height() - 1);
            if (last < 0)
                last = model->rowCount() - 1;
            const QItemSelectionModel* selection = m_grid->selectionModel();
            for (int r = std::max(first, 0); first >= 0 && r <= last; ++r) {
                const QRect cell(0, m_grid->rowViewportPosition(r), width(), m_grid->rowHeight(r));
                // The selection is read from the grid, so a pinned cell highlights together with
                // its row.
                const bool selected = selection && selection->isRowSelected(r, {});
                if (selected)
                    p.fillRect(cell, pal.highlight());
                p.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText));
                p.drawText(cell.adjusted(4, 0, -2, -1), Qt::AlignLeft | Qt::AlignVCenter,
                    model->data(model->index(r, 0)).toString());
                // A black line under each cell, and after the loop a right border that parts the
                // pinned column from the scrolling cells.
                p.setPen(Qt::black);
                p.drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
            }
        }
        p.setPen(Qt::black);
        p.drawLine(width() - 1, 0, width() - 1, height() - 1);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A click below the last row gives -1 and selects nothing.
        const int row = m_grid->rowAt(event->position().toPoint().y());
        if (row >= 0)
            m_grid->selectRow(row);
    }
    // Forwarding the wheel to the grid's viewport makes scrolling over the pinned column scroll
    // the table.
    void wheelEvent(QWheelEvent* event) override { QCoreApplication::sendEvent(m_grid->viewport(), event); }

private:
    TEventGrid* m_grid;
};

} // namespace

TEventGrid::TEventGrid(QWidget* parent)
    : QTableView(parent)
    , m_header(new TEventHeader(this))
    , m_fixed(new TFixedCells(this))
    , m_fixedHeader(new TEventHeader(this))
    , m_rowCount(new TRowCountModel(this))
{
    setHorizontalHeader(m_header);
    SetUpRows(this);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Stretch off keeps the last column at its set width; Interactive lets the user drag widths.
    m_header->setStretchLastSection(false);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setFixedHeight(22);
    // Same height as m_header, since PlaceFixedColumn sizes the fixed header from m_header's
    // height.
    m_fixedHeader->setFixedHeight(22);
    m_fixedHeader->setSectionResizeMode(QHeaderView::Fixed);
    // Whatever repaints the rows repaints the fixed cells too.
    viewport()->installEventFilter(this);

    // Each time a model brings columns, the widths are reset to kColumnWidths, up to the new
    // count.
    connect(m_header, &QHeaderView::sectionCountChanged, this, [this](int, int count) {
        for (int c = 0; c < count && c < kEventColumnCount; ++c)
            m_header->resizeSection(c, kColumnWidths[c]);
    });
    connect(m_header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Only column 0's width matters: the fixed header and the pinned cells follow it.
        if (section == 0) {
            m_fixedHeader->resizeSection(0, size);
            PlaceFixedColumn();
        }
    });
    connect(m_header, &TEventHeader::HeaderReleased, this, &TEventGrid::HeaderReleased);
    connect(m_fixedHeader, &TEventHeader::HeaderReleased, this, &TEventGrid::HeaderReleased);
}

void TEventGrid::keyPressEvent(QKeyEvent* event)
{
    // Comparing with == requires Shift to be the only modifier; Ctrl+Shift+F10 goes to the base
    // class.
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        ShowSortMenu();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TEventGrid::ShowSortMenu()
{
    if (!model())
        return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("muSortBy"));
    menu->setTitle(QStringLiteral("Sort by"));
    // popup does not block, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int c = 0; c < model()->columnCount(); ++c) {
        const QString title = model()->headerData(c, Qt::Horizontal).toString();
        // Each action captures its column, so choosing one acts the same as a click on that
        // header.
        menu->addAction(QStringLiteral("Sort by \"%1\"").arg(title), this, [this, c] { emit HeaderReleased(c); });
    }
    // Below the current row when it is in view, else at the table's top.
    const QModelIndex current = currentIndex();
    // With no current row, or with it scrolled out of view, QRect(0,0,0,0) is used. Its bottom()
    // is -1, so the menu opens at (8, 0) in viewport coordinates.
    QRect at = current.isValid() ? visualRect(current.siblingAtColumn(0)) : QRect();
    if (!at.isValid() || !viewport()->rect().intersects(at))
        at = QRect(0, 0, 0, 0);
    menu->popup(viewport()->mapToGlobal(QPoint(std::max(at.left(), 0) + 8, at.bottom() + 1)));
}

// The model must not be null, because columnCount is called on it.
void TEventGrid::setModel(QAbstractItemModel* model)
{
    // The count first, so the row header is right when the view hears of a row.
    m_rowCount->SetSource(model);
    QTableView::setModel(model);
    // QTableView::setModel gives the vertical header the table model; this call replaces it with
    // the row count.
    verticalHeader()->setModel(m_rowCount);
    m_fixedHeader->setModel(model);
    // The fixed header keeps only column 0 visible.
    for (int c = 1; c < model->columnCount(); ++c)
        m_fixedHeader->setSectionHidden(c, true);
    // The width is copied once here; later changes arrive through sectionResized.
    m_fixedHeader->resizeSection(0, columnWidth(0));
    PlaceFixedColumn();
}

bool TEventGrid::eventFilter(QObject* watched, QEvent* event)
{
    // Scrolling, selection changes and new rows all repaint the viewport, so the pinned cells
    // follow them. update coalesces repeated requests.
    if (watched == viewport() && event->type() == QEvent::Paint)
        m_fixed->update();
    return QTableView::eventFilter(watched, event);
}

void TEventGrid::resizeEvent(QResizeEvent* event)
{
    // The base class runs first, so the viewport height is current when the pinned widget is
    // placed.
    QTableView::resizeEvent(event);
    PlaceFixedColumn();
}

void TEventGrid::updateGeometries()
{
    // The base class lays out the headers and viewport first; PlaceFixedColumn then reads their
    // new sizes.
    QTableView::updateGeometries();
    PlaceFixedColumn();
}

void TEventGrid::PlaceFixedColumn()
{
    if (!m_fixed)
        return;
    const int w = columnWidth(0);
    // Offsetting by frameWidth keeps both widgets inside the frame. The pinned cells take the
    // viewport's height directly below the header.
    m_fixedHeader->setGeometry(frameWidth(), frameWidth(), w, m_header->height());
    m_fixed->setGeometry(frameWidth(), frameWidth() + m_header->height(), w, viewport()->height());
    // Raising keeps both widgets above the header and viewport, which are their siblings.
    m_fixedHeader->raise();
    m_fixed->raise();
}
