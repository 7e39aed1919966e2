#pragma once
// The server list as a file for an inventory: one CSV record per server
// (csvText.h), a header first, the servers in the product's order.
#include <QList>
#include <QString>
#include <QStringList>

class TIOMod;
class TIOObject;

QStringList ServerListHeader();
// Address, MAC address, model, description, adapter, local address, route
// state ("written", "refused: <why>", or empty without a route record) and
// the result of the last operation on the server.
QStringList ServerListRecord(const TIOMod& module);
// What the module keeps of its last operation; empty when it keeps nothing.
QString LastOperationText(const TIOMod& module);

// Writes the file whole or not at all; false with the reason in *error.
bool WriteServerList(const QString& path, const QList<TIOObject*>& modules, QString* error);
