/*
 * Builds the server list as CSV text: a header, then one record per module object. Each record
 * carries the address, the route details, the model catalogue texts and the last operation.
 * QSaveFile writes the file in one go, so a failed write leaves any earlier file in place.
 */
#include "admin/shell/serverListExport.h"

#include "admin/discovery/Iphelp.h"
#include "admin/model/ioMod.h"
#include "common/csvText.h"
#include "common/latin1.h"

#include <QSaveFile>

QStringList ServerListHeader()
{
    return { QStringLiteral("Address"), QStringLiteral("MAC Address"), QStringLiteral("Model"),
        QStringLiteral("Description"), QStringLiteral("Adapter"), QStringLiteral("Local Address"),
        QStringLiteral("Route"), QStringLiteral("Last Operation") };
}

// A running operation wins over the recorded one. A record with an invalid finished time counts as
// no operation and gives an empty field.
QString LastOperationText(const TIOMod& module)
{
    if (module.requestPending)
        return QStringLiteral("running");
    const TOperationRecord& last = module.LastOperation;
    if (!last.finished.isValid())
        return {};
    return last.operation + QStringLiteral(": ") + last.result;
}

QStringList ServerListRecord(const TIOMod& module)
{
    // The MAC address and the interface a server answered on live in its
    // route record, which every server reached over the network has.
    const tROUTENODE* route = (module.TypeCode & kTypeCodeNetworkBit) ? HostRouteOf(module.Address) : nullptr;
    QString adapter, routeState;
    if (route) {
        // The adapter stays empty when there is no interface list or no interface has the route's
        // local address. The first match is used.
        if (LocalInterfaces) {
            for (const tIPNODE& i : std::as_const(*LocalInterfaces))
                if (i.Address == route->LocalAddress) {
                    adapter = i.Description;
                    break;
                }
        }
        // For a server with no route record the field stays empty; otherwise it reads "written" or
        // "refused: " followed by the reason.
        routeState = route->reason == routehelper::TReason::Ok
            ? QStringLiteral("written")
            : QStringLiteral("refused: ") + QLatin1String(routehelper::ReasonText(route->reason));
    }
    // Servers with no route get empty MAC address and local address fields, so every record keeps
    // the header's eight columns.
    return { module.Address, route ? route->MacAddress : QString(), CatalogueText(ModelNames, module.ModelIndex),
        CatalogueText(ModelDescriptions, module.ModelIndex), adapter, route ? route->LocalAddress : QString(),
        routeState, LastOperationText(module) };
}

bool WriteServerList(const QString& path, const QList<TIOObject*>& modules, QString* error)
{
    QString text = CsvRecord(ServerListHeader());
    // Null entries and objects that aren't modules are skipped, so only okModule objects are cast.
    for (const TIOObject* o : modules)
        if (o && o->Kind == okModule)
            text += CsvRecord(ServerListRecord(*static_cast<const TIOMod*>(o)));
    QSaveFile file(path);
    // The first failing step skips the rest. A negative write result means commit is never called,
    // and the error text is stored only when a pointer was given.
    if (!file.open(QIODevice::WriteOnly) || file.write(ToWire(text)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
