/*
 * Runs the address-conflict dialog. FillGrid copies the records marked Conflict into m_rows, whose
 * order is the grid's row order. Only the address column is editable, through TIPSetDelegate, and
 * both its setRequested signal and ChangeServerAddress lead to ChangeServerAddressTo. That method
 * checks and confirms the address, sets m_busy and calls SendNewAddress, which adds a temporary
 * host route to the old address and runs the set-address and restart exchanges as a TIOOperation.
 * The operation's posted steps update the record, run the countdown and end in AddressChangeEnded,
 * which clears m_busy, enables Re-Search and emits changeAttempted.
 */
#include "admin/discovery/frmIPConflict.h"

#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioOperation.h"
#include "admin/comm/ioThreadSocketConnect.h"
#include "admin/comm/ioThreadSocketRW.h"
#include "admin/comm/modbusCodes.h"
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/ipChangeFrames.h"
#include "admin/discovery/ipSetDelegate.h"
#include "admin/discovery/ipSetEditor.h"
#include "admin/model/busyCursorHold.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/operationSteps.h"
#include "common/latin1.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <optional>

namespace {
constexpr QSize kClientSize(643, 294);
const QColor kPaleYellow(0xFF, 0xFF, 0xE1);
// colCount is not a column but the count of columns, 5; it sizes the table, the header list and
// the widths array alike.
enum TColumn { colNumber, colServer, colAddress, colMac, colDescription, colCount };

// Removes the temporary host route of the old address on every way out,
// on the window thread: at the latest when the last holder goes.
class TTemporaryRoute {
public:
    // The route is added at construction, through the record's local interface and with its MAC,
    // so it lasts as long as the object. AddHostRoute's result is not checked here; the outcome is
    // read back through Refused.
    TTemporaryRoute(const IONODE& record)
        : m_address(record.Address)
    {
        AddHostRoute(record.LocalAddress, record.Address, record.MacAddress);
    }
    // Remove sets m_removed, so an explicit Remove followed by the destructor calls
    // RemoveHostRoute only once.
    ~TTemporaryRoute() { Remove(); }
    // Why the old address may not get the route, whoever answers on it (it
    // is the computer's own, its gateway, ...); empty when it may.
    QString Refused() const
    {
        // Only a destination refusal counts here. Any other reason, such as the helper being
        // missing, leaves Refused empty, and the attempt goes on without the route.
        const tROUTENODE* r = HostRouteOf(m_address);
        return r && routehelper::IsDestinationRefusal(r->reason) ? HostRouteWarning(m_address) : QString();
    }
    // Copies are deleted so that a single object does the removal; sharing goes through the
    // shared_ptr made in SendNewAddress.
    TTemporaryRoute(const TTemporaryRoute&) = delete;
    TTemporaryRoute& operator=(const TTemporaryRoute&) = delete;
    void Remove()
    {
        if (!m_removed)
            RemoveHostRoute(m_address);
        m_removed = true;
    }

private:
    QString m_address;
    bool m_removed = false;
};
} // namespace

// The window has a title hint but no close button and is application-modal, so the two buttons are
// the way out.
TfmIPConflict::TfmIPConflict(QWidget* owner, QList<IONODE*>* list)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_list(list)
{
    setObjectName(QStringLiteral("fmIPConflict"));
    setWindowTitle(QStringLiteral("IP Address Conflict"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kClientSize);

    Label1 = new QLabel(QStringLiteral("WARNING:"), this);
    {
        QFont f = Label1->font();
        f.setBold(true);
        Label1->setFont(f);
    }
    Label2 = new QLabel(
        QStringLiteral("IP address conflict detected, modify them to different address before proceeding."), this);

    xgIP = new QTableWidget(0, colCount, this);
    xgIP->setObjectName(QStringLiteral("xgIP"));
    xgIP->setAccessibleName(QStringLiteral("I/O servers with the same address"));
    xgIP->setHorizontalHeaderLabels({ QStringLiteral("#"), QStringLiteral("I/O Server"), QStringLiteral("IP Address"),
        QStringLiteral("MAC Address"), QStringLiteral("Description") });
    const int widths[] = { 22, 80, 130, 130, 236 };
    for (int c = 0; c < colCount; ++c)
        xgIP->setColumnWidth(c, widths[c]);
    xgIP->horizontalHeader()->setStretchLastSection(true);
    xgIP->horizontalHeader()->setHighlightSections(false);
    xgIP->verticalHeader()->setVisible(false);
    xgIP->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Room for the editor's button; the text alone would take 16 pixels.
    xgIP->verticalHeader()->setDefaultSectionSize(std::max(16, xgIP->fontMetrics().height() + 8));
    xgIP->setSelectionMode(QAbstractItemView::SingleSelection);
    xgIP->setSelectionBehavior(QAbstractItemView::SelectItems);
    // CurrentChanged opens the address editor as soon as a cell becomes current; showEvent relies
    // on this when it moves to row 0's address.
    xgIP->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked
        | QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed);
    xgIP->setWordWrap(false);
    {
        QPalette p = xgIP->palette();
        p.setColor(QPalette::Base, kPaleYellow);
        xgIP->setPalette(p);
    }
    // The delegate serves only the address column; its setRequested signal carries the row and
    // text straight into ChangeServerAddressTo.
    m_delegate = new TIPSetDelegate(xgIP);
    xgIP->setItemDelegateForColumn(colAddress, m_delegate);
    connect(m_delegate, &TIPSetDelegate::setRequested, this, &TfmIPConflict::ChangeServerAddressTo);

    btnOK = new QPushButton(QStringLiteral("Re-Search"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // Re-Search stays disabled until a confirmed change attempt has ended.
    btnOK->setEnabled(false);
    btnOK->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("Ignore these devices"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(xgIP, 1);
    layout->addLayout(buttons);

    FillGrid();
}

void TfmIPConflict::FillGrid()
{
    m_rows.clear();
    // Null entries and records without Conflict are skipped. m_rows keeps the list order, so grid
    // row n is m_rows[n], which RowRecord maps back.
    for (IONODE* r : *m_list)
        if (r && r->Conflict)
            m_rows.append(r);
    xgIP->setRowCount(int(m_rows.size()));
    QFont bold = xgIP->font();
    bold.setBold(true);
    for (int row = 0; row < m_rows.size(); ++row) {
        const IONODE* r = m_rows.at(row);
        // Row numbers are shown one-based (row 0 shows "1"). The server name and description both
        // come from the record's ModelIndex in the catalogue.
        const QStringList texts { QString::number(row + 1), CatalogueText(ModelNames, r->ModelIndex), r->Address,
            r->MacAddress, CatalogueText(ModelDescriptions, r->ModelIndex) };
        for (int c = 0; c < colCount; ++c) {
            auto* item = new QTableWidgetItem(texts.at(c));
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (c == colAddress)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            if (c == colServer || c == colAddress || c == colMac)
                item->setTextAlignment(Qt::AlignCenter);
            if (c == colServer)
                item->setForeground(Qt::blue);
            if (c == colAddress) {
                item->setForeground(Qt::red);
                item->setFont(bold);
            }
            xgIP->setItem(row, c, item);
        }
    }
}

IONODE* TfmIPConflict::RowRecord(int row) const
{
    // value returns null for any row outside m_rows, for example -1 when the grid has no current
    // row; callers test for null before use.
    return m_rows.value(row, nullptr);
}

void TfmIPConflict::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Centres the dialog on the owner's top-level window, or on the main window when there is no
    // owner, and only when that window is visible; otherwise the default position stays.
    QWidget* main = parentWidget() ? parentWidget()->window() : MainWindowLinks.window;
    if (main && main->isVisible()) {
        QRect frame = frameGeometry();
        frame.moveCenter(main->frameGeometry().center());
        move(frame.topLeft());
    }
    // The first address in its editor, ready for typing.
    if (xgIP->rowCount() > 0 && !xgIP->currentItem()) {
        // This runs only when nothing is current yet, so a later show keeps the operator's place.
        // With CurrentChanged editing, the address cell opens ready for typing.
        xgIP->setFocus();
        xgIP->setCurrentCell(0, colAddress);
    }
}

void TfmIPConflict::reject()
{
    // While m_busy is set, both Escape and the Cancel button's reject do nothing, so the dialog
    // cannot close under an exchange.
    if (!m_busy)
        QDialog::reject();
}

// Every close request is ignored, which leaves Re-Search and Ignore these devices as the only ways
// out, through accept or reject.
void TfmIPConflict::closeEvent(QCloseEvent* e)
{
    // No frame buttons: only the two buttons end it.
    e->ignore();
}

void TfmIPConflict::ChangeServerAddress()
{
    const int row = xgIP->currentRow();
    QString text;
    // An open TIPSetEditor in the cell gives the text as typed but not yet committed; without one,
    // the item's stored text is used. The row may be -1, which ChangeServerAddressTo turns away
    // through RowRecord.
    if (auto* editor = qobject_cast<TIPSetEditor*>(xgIP->indexWidget(xgIP->model()->index(row, colAddress))))
        text = editor->Text();
    else if (QTableWidgetItem* item = xgIP->item(row, colAddress))
        text = item->text();
    ChangeServerAddressTo(row, text);
}

void TfmIPConflict::ChangeServerAddressTo(int row, const QString& newAddressText)
{
    IONODE* record = RowRecord(row);
    // m_busy also refuses a second request while an attempt is still running.
    if (!record || m_busy)
        return;
    const QString oldAddress = record->Address;
    const QString newAddress = newAddressText.trimmed();
    std::array<uint8_t, 4> octets {};
    // CheckNewAddress judges the trimmed text against the old address and fills octets; only acOk
    // goes on. Any other result shows its text, and nothing changes.
    const TAddressCheck check = CheckNewAddress(newAddress, oldAddress, &octets);
    if (check != acOk) {
        QMessageBox::warning(this, QStringLiteral("IP Address Conflict"), AddressCheckText(check, newAddress));
        return;
    }
    // No is the default button, so Enter alone does not start the change.
    const auto answer = QMessageBox::question(this, QStringLiteral("Confirm"),
        QStringLiteral("Change IP address from %1 to %2 ?").arg(oldAddress, newAddress),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // While the device is talked to, events still run: neither button may
    // end the dialog under the attempt.
    m_busy = true;
    // m_busy is set before anything is sent and cleared only in AddressChangeEnded.
    btnCancel->setEnabled(false);
    btnOK->setEnabled(false);
    SendNewAddress(row, record, octets);
}

void TfmIPConflict::AddressChangeEnded(int row, bool changed)
{
    // Every confirmed attempt ends here exactly once, failed or not. Cancel comes back and
    // Re-Search becomes available in both cases.
    m_busy = false;
    btnCancel->setEnabled(true);
    if (changed) {
        // On success the cell shows the record's Address, which the operation's posted step has
        // already set to the new address.
        if (QTableWidgetItem* item = xgIP->item(row, colAddress))
            item->setText(RowRecord(row)->Address);
    }
    btnOK->setEnabled(true);
    btnOK->setFocus();
    emit changeAttempted(row, changed);
}

void TfmIPConflict::SendNewAddress(int row, IONODE* record, const std::array<uint8_t, 4>& octets)
{
    const std::array<uint8_t, kSetIpRequestSize> setIp = SetIpRequest(octets);
    const QString newAddress
        = QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
    // The device still answers on its old address, so the exchanges go there. The host text is
    // taken here, before a posted step changes record->Address.
    const std::string host = ToWire(record->Address).toStdString();
    auto* hourglass = new TBusyCursorHold(this);
    // Through this device's MAC, whatever else answers on the address.
    auto route = std::make_shared<TTemporaryRoute>(*record);
    // A destination refusal means nothing is sent. Resetting the only holder removes whatever this
    // program wrote for the address, the busy cursor ends, and the attempt ends as failed.
    if (const QString refused = route->Refused(); !refused.isEmpty()) {
        route.reset();
        hourglass->Release();
        hourglass->deleteLater();
        QMessageBox::warning(this, QStringLiteral("IP Address Conflict"),
            refused + QStringLiteral(".\nNothing was sent; the address of this I/O server is not changed."));
        AddressChangeEnded(row, false);
        return;
    }
    // The two frames on a socket of the change's own, as an operation: the
    // dialog and everything else stay responsive meanwhile.
    auto* change = new TIOOperation(
        [=, this](TIOOperation& o) {
            bool changed = false;
            {
                TIOClientSocket socket;
                socket.SetHost(host);
                socket.SetPort(kModbusPort);
                // The socket is watched only while it lives in this block and is unwatched before
                // it is destroyed.
                o.Watch(&socket);
                uint8_t reply[kIpChangeReplySize] = {};
                // The steps run in order and stop at the first failure: the operation must not be
                // aborted, then the connection, then the set-address frame, then the restart
                // frame. Each exchange must return exactly kIpChangeReplySize bytes, so the
                // restart is never sent if the first reply falls short.
                changed = !o.Aborted() && ConnectWithTimeout(&socket)
                    && ExchangeOnSocket(
                           &socket, setIp.data(), kSetIpRequestSize, reply, kIpChangeReplySize, kStreamTimeoutMs)
                        == kIpChangeReplySize
                    && ExchangeOnSocket(&socket, RestartRequest.data(), kRestartRequestSize, reply, kIpChangeReplySize,
                           kStreamTimeoutMs)
                        == kIpChangeReplySize;
                o.Unwatch(&socket);
            }
            // The socket is freed by now; the temporary route goes after it.
            o.Post([route] { route->Remove(); });
            if (!changed) {
                o.Post([this, row, hourglass] {
                    hourglass->Release();
                    hourglass->deleteLater();
                    AddressChangeEnded(row, false);
                });
                return;
            }
            // The record takes the new address before the countdown, so anything that reads it
            // afterwards sees the new address while the device restarts.
            o.Post([record, newAddress] { record->Address = newAddress; });
            // The countdown is posted before the final step, so AddressChangeEnded and
            // changeAttempted come only after it.
            o.PostModal(CountdownStep());
            o.Post([this, row, hourglass] {
                hourglass->Release();
                hourglass->deleteLater();
                AddressChangeEnded(row, true);
            });
        },
        this);
    // The operation is parented to the dialog and deletes itself once it has finished.
    connect(change, &TIOOperation::finished, change, &QObject::deleteLater);
    change->Start();
}
