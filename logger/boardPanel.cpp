/*
 * Shows the condition board's model in a table with a source filter, acknowledge buttons and a
 * count label. A source text swaps the table onto the filter model; empty text puts the board's
 * model back directly and detaches the filter. Acknowledgements turn the selected or shown rows
 * into condition keys and hand them to the board. Model and board signals only arm a single-shot
 * timer, so a storm of inserts, removals and resets redraws the count once per interval. A second
 * timer asks the model to refresh every kRefreshMs from construction on.
 */
#include "logger/boardPanel.h"

#include "logger/core/conditionBoard.h"
#include "logger/core/conditionFilterModel.h"
#include "logger/core/eventSymbol.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The widest text of each column, in the bold of an unacknowledged row.
const char* const kWidest[kBoardColumnCount] = { "Active, acknowledged", "Boiler room east", "255.255.255.255",
    "255.255.255.255", "12/31/2026 23:59:59", "2026-12-31 23:59:59", "99d 23:59:59", "Repeats", "Acknowledged by",
    "2026-12-31 23:59:59", "12/31/2026 23:59:59", "12/31/2026 23:59:59" };
// Each row is drawn this many pixels tall, set as a fixed section size so rows never resize to
// content.
constexpr int kRowHeight = 20;
// Added to each measured text width; the state column also gets half of it beside its symbol.
constexpr int kCellPadding = 16;
} // namespace

TBoardPanel::TBoardPanel(TConditionBoard* board, QWidget* parent)
    : QWidget(parent)
    , m_board(board)
    , m_filter(new TConditionFilterModel(this))
    , m_refresh(new QTimer(this))
    , m_countLater(new QTimer(this))
{
    setObjectName(QStringLiteral("pnBoard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(2);
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Links down"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    row->addWidget(title);
    lbBoardCount = new QLabel(this);
    row->addWidget(lbBoardCount);
    row->addStretch(1);
    auto* sourceLabel = new QLabel(QStringLiteral("S&ource:"), this);
    row->addWidget(sourceLabel);
    etBoardSource = new QLineEdit(this);
    etBoardSource->setPlaceholderText(QStringLiteral("name or address"));
    etBoardSource->setClearButtonEnabled(true);
    etBoardSource->setMaximumWidth(200);
    sourceLabel->setBuddy(etBoardSource);
    row->addWidget(etBoardSource);
    btnAck = new QPushButton(QStringLiteral("&Acknowledge"), this);
    btnAck->setToolTip(QStringLiteral("Acknowledge the selected conditions (Enter in the board)"));
    row->addWidget(btnAck);
    btnAckAll = new QPushButton(QStringLiteral("Ac&knowledge All"), this);
    btnAckAll->setToolTip(QStringLiteral("Acknowledge every condition shown"));
    row->addWidget(btnAckAll);
    layout->addLayout(row);

    // Sorting is off, so rows stay in the order the board's model gives them.
    xgBoard = new QTableView(this);
    xgBoard->setObjectName(QStringLiteral("xgBoard"));
    xgBoard->verticalHeader()->hide();
    xgBoard->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    xgBoard->verticalHeader()->setDefaultSectionSize(kRowHeight);
    xgBoard->setSelectionBehavior(QAbstractItemView::SelectRows);
    xgBoard->setSelectionMode(QAbstractItemView::ExtendedSelection);
    xgBoard->setEditTriggers(QAbstractItemView::NoEditTriggers);
    xgBoard->setSortingEnabled(false);
    xgBoard->setWordWrap(false);
    xgBoard->setModel(board->Model());
    QFont cellFont = xgBoard->font();
    cellFont.setBold(true);
    // Widths are measured in bold because unacknowledged rows are drawn bold. For example, a text
    // 120 pixels wide gives a column of 136 pixels. The state column adds kEventSymbolSize plus 8
    // more for its symbol.
    const QFontMetrics metrics(cellFont);
    for (int c = 0; c < kBoardColumnCount; ++c)
        xgBoard->setColumnWidth(c,
            metrics.horizontalAdvance(QLatin1String(kWidest[c])) + kCellPadding
                + (c == bcState ? kEventSymbolSize + kCellPadding / 2 : 0));
    // Lets eventFilter see the table's key presses before the table handles them.
    xgBoard->installEventFilter(this);
    layout->addWidget(xgBoard, 1);

    connect(etBoardSource, &QLineEdit::textChanged, this, &TBoardPanel::etBoardSourceChange);
    connect(btnAck, &QPushButton::clicked, this, &TBoardPanel::btnAckClick);
    connect(btnAckAll, &QPushButton::clicked, this, &TBoardPanel::btnAckAllClick);
    m_countLater->setSingleShot(true);
    m_countLater->setInterval(kCountRefreshMs);
    connect(m_countLater, &QTimer::timeout, this, &TBoardPanel::ShowCount);
    QAbstractItemModel* model = board->Model();
    // Inserts, removals, resets, layout changes and unacknowledged-count changes all arm the same
    // timer, so many of them in a row cost one redraw.
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(model, signal, this, &TBoardPanel::CountLater);
    connect(model, &QAbstractItemModel::modelReset, this, &TBoardPanel::CountLater);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TBoardPanel::CountLater);
    connect(board, &TConditionBoard::UnacknowledgedChanged, this, &TBoardPanel::CountLater);
    // This connection belongs to the current selection model; etBoardSourceChange has to connect
    // again whenever it swaps the table's model.
    connect(xgBoard->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TBoardPanel::EnableButtons);
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, board->Model(), &TConditionBoardModel::Refresh);
    // The final ShowCount fills the label and buttons before any signal arrives.
    m_refresh->start();
    ShowCount();
}

void TBoardPanel::etBoardSourceChange(const QString& text)
{
    // The decision below uses the filter's own stored text, not the argument.
    m_filter->SetSourceText(text);
    // Without a filter the board is shown directly: a storm of changes
    // costs the view nothing more.
    const bool filtered = !m_filter->SourceText().isEmpty();
    QAbstractItemModel* wanted = filtered ? static_cast<QAbstractItemModel*>(m_filter) : m_board->Model();
    // With no filter text, the filter gets no source model, so it does no work on the board's
    // changes.
    m_filter->setSourceModel(filtered ? m_board->Model() : nullptr);
    // setModel only runs when the model actually changes. Each call replaces the table's selection
    // model, which drops the selection and the old selectionChanged connection; the next line
    // connects again.
    if (xgBoard->model() != wanted) {
        xgBoard->setModel(wanted);
        connect(xgBoard->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TBoardPanel::EnableButtons);
    }
    // Runs even when the model stays the same, because the shown rows may have changed.
    EnableButtons();
}

QList<TConditionKey> TBoardPanel::Keys(const QModelIndexList& rows) const
{
    QList<TConditionKey> keys;
    for (const QModelIndex& i : rows)
        keys.append(i.data(TConditionBoardModel::kKeyRole).value<TConditionKey>());
    return keys;
}

void TBoardPanel::btnAckClick()
{
    m_board->Acknowledge(Keys(xgBoard->selectionModel()->selectedRows()));
}

void TBoardPanel::btnAckAllClick()
{
    QModelIndexList rows;
    const QAbstractItemModel* shown = xgBoard->model();
    // One index per row, in column 0, of whatever model is shown. With a filter set, only the
    // filtered rows are acknowledged.
    for (int r = 0; r < shown->rowCount(); ++r)
        rows.append(shown->index(r, 0));
    m_board->Acknowledge(Keys(rows));
}

bool TBoardPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == xgBoard && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Returning true stops the table from also handling Return or Enter.
            btnAckClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TBoardPanel::CountLater()
{
    // Starting is skipped while the timer runs. The first signal shows the count kCountRefreshMs
    // later, and signals in between add nothing.
    if (!m_countLater->isActive())
        m_countLater->start();
}

void TBoardPanel::ShowCount()
{
    const int all = m_board->Table().Count();
    const int waiting = m_board->UnacknowledgedCount();
    lbBoardCount->setText(
        all == 0 ? QStringLiteral("none") : QStringLiteral("%1 condition(s), %2 unacknowledged").arg(all).arg(waiting));
    // Acknowledge All depends on the unacknowledged count, so the buttons are refreshed along with
    // the count.
    EnableButtons();
}

void TBoardPanel::EnableButtons()
{
    bool selectedWaits = false;
    for (const QModelIndex& i : xgBoard->selectionModel()->selectedRows())
        selectedWaits = selectedWaits
            || i.data(TConditionBoardModel::kStateRole).toInt() != int(TConditionState::ActiveAcknowledged);
    btnAck->setEnabled(selectedWaits);
    // Uses the board's whole unacknowledged count, not just the rows the filter shows.
    btnAckAll->setEnabled(m_board->UnacknowledgedCount() > 0);
}
