/*
 * The product holds its module list from Attach to Detach and keeps two sorted text lists derived
 * from it, connection addresses and server names, which BuildTree uses as group nodes. Each change
 * to the list (adding servers, adding or removing a module) ends in RefreshLists, so the groups
 * follow the modules. Removal refuses a module with requestPending set and deletes its direct
 * children before the module itself; RemoveAllModules deletes every module and then removes all
 * host routes. CreateModule here builds nothing, so a product only gains modules through an
 * override.
 */
#include "admin/model/ioProduct.h"

#include "admin/discovery/Iphelp.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/ioMod.h"
#include "admin/model/ioTreeNode.h"
#include "common/busyCursor.h"

#include <QLabel>
#include <QProgressBar>
#include <QTreeWidgetItem>
#include <algorithm>

namespace {
// Null and non-module objects both give false; callers cast to TIOMod only after this check.
bool IsModule(const TIOObject* o)
{
    return o && o->Kind == okModule;
}
} // namespace

TIOProduct::TIOProduct(int32_t productIndex)
    : TIOObject(okProduct, CatalogueText(ProductNames, productIndex))
    , ProductIndex(productIndex)
{
}

TIOProduct::~TIOProduct()
{
    // An owner detaches first; a product deleted without it must still not
    // leak its modules.
    if (m_modules)
        RemoveAllModules();
}

void TIOProduct::Attach(QWidget* page, QWidget* hostControl, TIOObject* parentObject)
{
    TIOObject::Attach(page, hostControl, parentObject);
    m_modules = std::make_unique<QList<TIOObject*>>();
    m_connectionList.Clear();
    m_serverList.Clear();
}

void TIOProduct::Detach()
{
    TIOObject::Detach();
    if (m_modules)
        RemoveAllModules();
    // The list is empty by now; resetting it makes Modules() null again, and every method that
    // checks m_modules then returns early.
    m_modules.reset();
    m_connectionList.Clear();
    m_serverList.Clear();
}

TIOMod* TIOProduct::CreateModule(QWidget*, int, const QString&)
{
    // The base builds nothing, so AddServers and AddModule add no module unless this is
    // overridden.
    return nullptr;
}

void TIOProduct::AddServers(QWidget* hostControl, QProgressBar* progressBar, const QList<IONODE*>& records)
{
    const int n = int(records.size());
    for (int i = 0; i < n; ++i) {
        const IONODE* record = records.at(i);
        // Null and conflicting records are skipped but still counted in n, so the status line can
        // read [3/5] after record 2 was skipped.
        if (!record || record->Conflict)
            continue;
        if (MainWindowLinks.lbStatus)
            MainWindowLinks.lbStatus->setText(QStringLiteral("Adding I/O server: %1 [%2/%3]")
                                                  .arg(CatalogueText(ModelNames, record->ModelIndex))
                                                  .arg(i + 1)
                                                  .arg(n));
        TIOMod* module = nullptr;
        // Only records of Kind 1 build a module; others just advance the status text.
        if (record->Kind == 1)
            module = CreateModule(hostControl, record->ModelIndex, record->Address);
        // The bar moves once per module actually created: five records with one conflict move it
        // at most four steps.
        if (module && progressBar)
            progressBar->setValue(progressBar->value() + 1);
    }
    // Rebuilt once after the loop rather than once per record.
    RefreshLists();
}

int TIOProduct::RemoveModule(TIOObject* module)
{
    if (!m_modules || !IsModule(module) || !m_modules->contains(module))
        return 0;
    // A module whose request or operation is still running is kept, and the call returns 0.
    if (static_cast<TIOMod*>(module)->requestPending)
        return 0;
    int count = 0;
    // The search starts over after each erase, because erase invalidates the iterator; only direct
    // children (Parent == module) are removed.
    for (;;) {
        const auto child = std::find_if(
            m_modules->begin(), m_modules->end(), [module](const TIOObject* o) { return o && o->Parent == module; });
        if (child == m_modules->end())
            break;
        TIOObject* doomed = *child;
        m_modules->erase(child);
        // Erased from the list before Detach and delete, so the list never holds a deleted
        // pointer.
        doomed->Detach();
        delete doomed;
        ++count;
    }
    m_modules->removeOne(module);
    module->Detach();
    delete module;
    // The count includes the module itself: a module with two children returns 3.
    ++count;
    RefreshLists();
    return count;
}

TIOMod* TIOProduct::AddModule(QWidget* hostControl, TIOObject* target, int modelIndex, const QString& address)
{
    // Busy cursor for the whole call, restored when wait leaves scope, on the early return too.
    TBusyCursor wait;
    // Modules are added only directly under the product itself.
    if (target != this)
        return nullptr;
    TIOMod* module = CreateModule(hostControl, modelIndex, address);
    RefreshLists();
    return module;
}

QTreeWidgetItem* TIOProduct::BuildTree(int sortMode, QTreeWidget* treeView, QTreeWidgetItem* parentNode)
{
    QTreeWidgetItem* productNode = AddChildNode(treeView, parentNode, Name);
    SetNodeObject(productNode, this);
    SetNodeImage(productNode, 1);
    if (!m_modules)
        return productNode;
    // By connection: one group per address text, and every module whose parent is the product is
    // offered to each group together with that group's text.
    if (sortMode == smByConnection) {
        for (const QString& s : m_connectionList.items) {
            QTreeWidgetItem* g = AddChildNode(treeView, productNode, s);
            // A text with a dot gets picture 2, any other text picture 3.
            SetNodeImage(g, s.contains(QLatin1Char('.')) ? 2 : 3);
            for (TIOObject* o : *m_modules)
                if (IsModule(o) && o->Parent == this)
                    static_cast<TIOMod*>(o)->AddTreeNode(sortMode, treeView, g, s);
        }
    } else if (sortMode == smByServer) {
        for (const QString& s : m_serverList.items) {
            QTreeWidgetItem* g = AddChildNode(treeView, productNode, s);
            SetNodeImage(g, 0);
            // Unlike the connection view, every module is offered here whatever its parent.
            for (TIOObject* o : *m_modules)
                if (IsModule(o))
                    static_cast<TIOMod*>(o)->AddTreeNode(sortMode, treeView, g, s);
        }
    }
    return productNode;
}

void TIOProduct::RefreshLists()
{
    // Both lists are rebuilt from scratch, so removed modules leave no text behind.
    m_connectionList.Clear();
    m_serverList.Clear();
    if (!m_modules)
        return;
    for (const TIOObject* o : *m_modules) {
        if (!IsModule(o))
            continue;
        m_connectionList.Add(static_cast<const TIOMod*>(o)->Address);
        m_serverList.Add(o->Name);
    }
}

void TIOProduct::RemoveAllModules()
{
    if (m_modules) {
        // A reference to each slot, so the entry is nulled before its object is deleted and the
        // loop never leaves a deleted pointer in place.
        for (TIOObject*& o : *m_modules) {
            if (!IsModule(o))
                continue;
            TIOObject* doomed = o;
            o = nullptr;
            doomed->Detach();
            delete doomed;
        }
        m_modules->clear();
    }
    // Runs even when there is no module list.
    RemoveAllHostRoutes();
}

void TIOProduct::HideAllPages()
{
    if (!m_modules)
        return;
    for (TIOObject* o : *m_modules)
        if (o)
            o->HidePage();
}

bool TIOProduct::AnyRequestPending() const
{
    if (!m_modules)
        return false;
    // Stops at the first module with requestPending set.
    return std::any_of(m_modules->begin(), m_modules->end(),
        [](const TIOObject* o) { return IsModule(o) && static_cast<const TIOMod*>(o)->requestPending; });
}

QStringList TIOProduct::BusyServers() const
{
    QStringList busy;
    if (!m_modules)
        return busy;
    for (const TIOObject* o : *m_modules)
        if (IsModule(o) && static_cast<const TIOMod*>(o)->requestPending)
            busy << static_cast<const TIOMod*>(o)->Address;
    return busy;
}
