/*
 * A dialog for syslog forwarding (host, port and protocol) and for the event types that raise a
 * desktop notification. Its widgets are prefilled from the values passed in. Settings() and
 * NotifyTypes() read the widgets back on each call, so they are meant for after the dialog ends
 * and while it still exists.
 */
#include "logger/frmForwarding.h"

#include "logger/okCancelButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The largest TCP or UDP port number; together with 1 it bounds the spin box.
constexpr int kMaxPort = 65535;
}

TfmForwarding::TfmForwarding(
    const TForwardingSettings& current, const std::array<bool, kEventTypeCount>& notifyTypes, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Central Log and Alerts"));
    auto* group = new QGroupBox(QStringLiteral("Forward every alarm to a syslog collector"), this);
    auto* form = new QFormLayout(group);
    etHost = new QLineEdit(current.Host, group);
    etHost->setObjectName(QStringLiteral("etHost"));
    etHost->setPlaceholderText(QStringLiteral("empty: no forwarding"));
    sePort = new QSpinBox(group);
    sePort->setObjectName(QStringLiteral("sePort"));
    sePort->setRange(1, kMaxPort);
    // A stored port outside 1 to 65535, such as 0 or 70000, is replaced with kDefaultSyslogPort
    // rather than clamped by the spin box.
    sePort->setValue(current.Port >= 1 && current.Port <= kMaxPort ? current.Port : kDefaultSyslogPort);
    cbProtocol = new QComboBox(group);
    cbProtocol->setObjectName(QStringLiteral("cbProtocol"));
    // Each item carries its protocol as an int; Settings() converts it back.
    cbProtocol->addItem(QStringLiteral("TCP (octet counting)"), int(TSyslogProtocol::Tcp));
    cbProtocol->addItem(QStringLiteral("UDP"), int(TSyslogProtocol::Udp));
    cbProtocol->addItem(QStringLiteral("RELP (acknowledged)"), int(TSyslogProtocol::Relp));
    // findData returns -1 when the stored protocol matches no item, and max turns that into the
    // first item, TCP.
    cbProtocol->setCurrentIndex(std::max(0, cbProtocol->findData(int(current.Protocol))));
    form->addRow(QStringLiteral("Host :"), etHost);
    form->addRow(QStringLiteral("Port :"), sePort);
    form->addRow(QStringLiteral("Protocol :"), cbProtocol);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    auto* note
        = new QLabel(QStringLiteral("Messages follow RFC 5424; a collector that is down or slow never holds up "
                                    "reception or the daily log. Alarms that can't wait are dropped and counted. "
                                    "Over RELP the collector acknowledges each alarm, and what it had not "
                                    "acknowledged is sent again after a reconnect."),
            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* alerts = new QGroupBox(QStringLiteral("Desktop notification for"), this);
    auto* alertRow = new QHBoxLayout(alerts);
    for (int code = 0; code < kEventTypeCount; ++code) {
        auto* box = new QCheckBox(QString::fromLatin1(EventTypeTable[size_t(code)].Name), alerts);
        box->setObjectName(QStringLiteral("cbNotify%1").arg(code));
        // Boxes are indexed by type code, the same way as notifyTypes and EventTypeTable.
        box->setChecked(notifyTypes[size_t(code)]);
        cbNotify[size_t(code)] = box;
        alertRow->addWidget(box);
    }
    layout->addWidget(alerts);
    QPushButton* ok;
    QPushButton* cancel;
    layout->addWidget(OkCancelButtons(this, ok, cancel));
    // accept() ends the dialog with Accepted; the values stay in the widgets for Settings() and
    // NotifyTypes().
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

TForwardingSettings TfmForwarding::Settings() const
{
    TForwardingSettings s;
    // A host of only spaces comes back empty, which the placeholder describes as no forwarding.
    s.Host = etHost->text().trimmed();
    s.Port = sePort->value();
    s.Protocol = TSyslogProtocol(cbProtocol->currentData().toInt());
    return s;
}

std::array<bool, kEventTypeCount> TfmForwarding::NotifyTypes() const
{
    // The array is zero-initialised, then set from every box.
    std::array<bool, kEventTypeCount> types {};
    for (int code = 0; code < kEventTypeCount; ++code)
        types[size_t(code)] = cbNotify[size_t(code)]->isChecked();
    return types;
}
