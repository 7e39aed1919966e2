#pragma once
// The adapters through which the search looks for servers: this computer's
// Ethernet interfaces (those with an address, as LocalInterfaces lists
// them), all of them unless the operator left some out. The choice belongs
// to the user, not the machine: it is kept in a settings file of the user's
// own (UserSettingsFile), never in the machine-wide file.
#include "admin/discovery/Iphelp.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The interface type the choice offers, as the add dialog does.
inline constexpr int32_t kEthernetInterfaceType = 6;

// The Ethernet interfaces of LocalInterfaces, in its order.
QList<tIPNODE> SearchAdapters();
// Those the user has not left out, in the same order.
QList<tIPNODE> ChosenAdapters();
bool AdapterChosen(const tIPNODE& adapter);
// There are adapters, and the user has left every one of them out.
bool NoAdapterChosen();
// The interface indexes to search on: none (every interface, as the search
// does without a choice) when no adapter is left out; else the chosen ones
// (empty when none is).
std::optional<QList<uint32_t>> SearchInterfaceIndexes();

// The names of the adapters the user left out; adapters not named, new ones
// too, are chosen.
QStringList LeftOutAdapters();
// Keeps the names; false (and the reason in AdapterChoiceError) when the
// file could not be written.
bool SetLeftOutAdapters(const QStringList& names);
QString AdapterChoiceError();

// The user's own settings file of TwinlaneAdmin: under the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config).
QString UserSettingsFile();
