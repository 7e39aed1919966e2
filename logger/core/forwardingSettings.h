#pragma once
// Where accepted alarms also go: a central syslog collector. Kept under the
// logger's settings key beside the written values; an empty host means off.
#include <QString>
#include <QStringList>

// RELP: the collector acknowledges every message (rsyslog's imrelp).
enum class TSyslogProtocol { Tcp = 0, Udp = 1, Relp = 2 };

inline constexpr int kDefaultSyslogPort = 514;

struct TForwardingSettings {
    QString Host; // name or address; empty: no forwarding
    int Port = kDefaultSyslogPort;
    TSyslogProtocol Protocol = TSyslogProtocol::Tcp;

    bool Enabled() const { return !Host.trimmed().isEmpty(); }
    bool operator==(const TForwardingSettings&) const = default;
};

// "SyslogHost" (text, ""), "SyslogPort" (integer 1..65535, 514),
// "SyslogProtocol" (integer, 0 TCP, 1 UDP, 2 RELP). A value out of range
// counts as missing, with a line in *notes. Nothing is written.
TForwardingSettings LoadForwardingSettings(QStringList* notes = nullptr);
void StoreForwardingSettings(const TForwardingSettings& settings);
