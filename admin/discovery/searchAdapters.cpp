/*
 * Keeps the user's choice of search adapters as a list of left-out names in the user's INI file,
 * and derives every other answer from that list. SearchAdapters filters LocalInterfaces down to
 * Ethernet interfaces. ChosenAdapters, AdapterChosen and SearchInterfaceIndexes remove the
 * left-out names from that list. They re-read the file on each call, so a list saved by
 * SetLeftOutAdapters counts at once.
 */
#include "admin/discovery/searchAdapters.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
const QString kLeftOutKey = QStringLiteral("Search/LeftOutAdapters");
// The user's own file, but nothing reads more of it than a choice needs.
constexpr qint64 kMaxUserSettingsSize = 64 * 1024;
// LeftOutAdapters keeps at most this many names and drops any beyond it.
constexpr qsizetype kMaxLeftOut = 256;
// Holds the reason for the last SetLeftOutAdapters failure. Each call clears it first, so it is
// empty after a true result.
QString lastError;

// A folder or a huge file in its place is not read.
bool UserSettingsUsable()
{
    const QFileInfo file(UserSettingsFile());
    // A missing file counts as usable; it then yields no left-out names.
    return !file.exists() || (file.isFile() && file.size() <= kMaxUserSettingsSize);
}
} // namespace

QString UserSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/KORVEL/TwinlaneAdmin.ini");
}

QList<tIPNODE> SearchAdapters()
{
    QList<tIPNODE> adapters;
    // When LocalInterfaces holds nothing, the search has no adapters at all.
    if (!LocalInterfaces)
        return adapters;
    for (const tIPNODE& i : std::as_const(*LocalInterfaces))
        if (i.InterfaceType == kEthernetInterfaceType)
            adapters.append(i);
    return adapters;
}

QStringList LeftOutAdapters()
{
    if (!UserSettingsUsable())
        return {};
    const QSettings settings(UserSettingsFile(), QSettings::IniFormat);
    QStringList names = settings.value(kLeftOutKey).toStringList();
    // Empty names are removed so they can never match an adapter.
    names.removeAll(QString());
    if (names.size() > kMaxLeftOut)
        names.resize(kMaxLeftOut);
    return names;
}

bool SetLeftOutAdapters(const QStringList& names)
{
    lastError.clear();
    if (!UserSettingsUsable()) {
        lastError = QStringLiteral("%1 is not a settings file of a usable size").arg(UserSettingsFile());
        return false;
    }
    QSettings settings(UserSettingsFile(), QSettings::IniFormat);
    // An empty choice removes the key rather than storing an empty list.
    if (names.isEmpty())
        settings.remove(kLeftOutKey);
    else
        settings.setValue(kLeftOutKey, names);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        lastError = QStringLiteral("%1 could not be written").arg(UserSettingsFile());
        return false;
    }
    return true;
}

QString AdapterChoiceError()
{
    return lastError;
}

bool AdapterChosen(const tIPNODE& adapter)
{
    return !LeftOutAdapters().contains(adapter.Name);
}

QList<tIPNODE> ChosenAdapters()
{
    const QStringList leftOut = LeftOutAdapters();
    QList<tIPNODE> chosen;
    for (const tIPNODE& a : SearchAdapters())
        if (!leftOut.contains(a.Name))
            chosen.append(a);
    return chosen;
}

bool NoAdapterChosen()
{
    // False when there are no Ethernet adapters at all; an empty ChosenAdapters list alone does
    // not mean the user left them all out.
    return !SearchAdapters().isEmpty() && ChosenAdapters().isEmpty();
}

std::optional<QList<uint32_t>> SearchInterfaceIndexes()
{
    const QList<tIPNODE> all = SearchAdapters();
    const QList<tIPNODE> chosen = ChosenAdapters();
    // Left-out names of absent adapters don't shrink the chosen list, so equal sizes mean the
    // search runs on every interface. For example, 3 adapters with 1 left out give 2 indexes, and
    // all 3 left out give an empty list.
    if (chosen.size() == all.size())
        return std::nullopt;
    QList<uint32_t> indexes;
    for (const tIPNODE& a : chosen)
        indexes.append(a.Index);
    return indexes;
}
