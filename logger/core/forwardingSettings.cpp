/*
 * Loads and stores the syslog forwarding settings under the logger's settings key. Loading trims
 * the host, reads port and protocol through the range-checked integer reader, and then passes the
 * same notes to NoteSettingsStore. Storing writes all three values back.
 */
#include "logger/core/forwardingSettings.h"

#include "common/settingsStore.h"
#include "logger/core/akSettings.h"

TForwardingSettings LoadForwardingSettings(QStringList* notes)
{
    constexpr int kMaxPort = 65535;
    TForwardingSettings s;
    s.Host = ReadRegString(AkSettingsKey(), QStringLiteral("SyslogHost"), QString()).trimmed();
    s.Port = ReadAkInteger(QStringLiteral("SyslogPort"), kDefaultSyslogPort, 1, kMaxPort, notes);
    // The range 0..Relp keeps the cast to a value that the enum names.
    s.Protocol = TSyslogProtocol(ReadAkInteger(
        QStringLiteral("SyslogProtocol"), int(TSyslogProtocol::Tcp), 0, int(TSyslogProtocol::Relp), notes));
    NoteSettingsStore(notes);
    return s;
}

void StoreForwardingSettings(const TForwardingSettings& settings)
{
    const QString key = AkSettingsKey();
    // The host is trimmed here as well, so a stored host equals the one a later load returns.
    WriteRegString(key, QStringLiteral("SyslogHost"), settings.Host.trimmed());
    WriteRegInteger(key, QStringLiteral("SyslogPort"), settings.Port);
    WriteRegInteger(key, QStringLiteral("SyslogProtocol"), int(settings.Protocol));
}
