/*
 * Implements the Twinlane product. Its module factory and command handler live in function-local
 * statics, so every instance shares whatever was installed last. Attach copies the banner onto the
 * page. CreateModule builds model 0 through the factory into the module list. AddServers hands
 * that list to the page after the base class has added the scanned servers.
 */
#include "admin/model/pdTwinlane.h"

#include "admin/model/frmTwinlane.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/ioMod.h"

namespace {
TModuleFactory& Factory()
{
    static TModuleFactory factory;
    return factory;
}

TModuleCommandHandler& CommandHandler()
{
    static TModuleCommandHandler handler;
    return handler;
}
} // namespace

TTwinlane::TTwinlane()
    : TIOProduct(0)
{
}

void TTwinlane::SetModuleFactory(TModuleFactory factory)
{
    Factory() = std::move(factory);
}

const TModuleFactory& TTwinlane::ModuleFactory()
{
    return Factory();
}

void TTwinlane::SetModuleCommandHandler(TModuleCommandHandler handler)
{
    CommandHandler() = std::move(handler);
}

const TModuleCommandHandler& TTwinlane::ModuleCommandHandler()
{
    return CommandHandler();
}

TfmTwinlane* TTwinlane::ProductPage() const
{
    // Null when no page is attached or the page isn't a TfmTwinlane, so callers then skip the page
    // work.
    return qobject_cast<TfmTwinlane*>(Page.data());
}

void TTwinlane::Attach(QWidget* page, QWidget* hostControl, TIOObject* parentObject)
{
    TIOProduct::Attach(page, hostControl, parentObject);
    if (TfmTwinlane* p = ProductPage())
        p->SetBanner(BannerImage);
}

void TTwinlane::Detach()
{
    TIOProduct::Detach();
}

TIOMod* TTwinlane::CreateModule(QWidget* hostControl, int modelIndex, const QString& address)
{
    // Model 0 is the only one built. An empty factory, or a null module list as after Detach,
    // refuses too.
    if (modelIndex != 0 || !Factory() || !Modules())
        return nullptr;
    TIOMod* module = Factory()(hostControl, this, modelIndex);
    if (!module)
        return nullptr;
    module->AttachToList(Modules(), hostControl, address);
    return module;
}

void TTwinlane::AddServers(QWidget* hostControl, QProgressBar* progressBar, const QList<IONODE*>& records)
{
    TIOProduct::AddServers(hostControl, progressBar, records);
    if (TfmTwinlane* p = ProductPage())
        p->SetModuleList(Modules());
}
