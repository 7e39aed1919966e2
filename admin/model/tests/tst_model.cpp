// The device model against real widgets on the offscreen platform: object
// and page lifecycle, the product's lists and module bookkeeping, the
// module nodes of the server tree and the product page's table.
#include "admin/model/frmTwinlane.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/ioMod.h"
#include "admin/model/ioProduct.h"
#include "admin/model/ioTreeNode.h"
#include "admin/model/operationSteps.h"
#include "admin/model/pdTwinlane.h"
#include "lab/testsupport/qt/testModules.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

namespace {
// One server for a test to add: its address, and the type code, channel-kind bits and unit id that
// the test factory gives the next module it builds. The defaults (17, DI+DO, unit 1) give a module
// labelled plain Q6120 with the digital picture.
struct TModuleDef {
    QString address;
    int32_t typeCode = 17;
    uint32_t channelKinds = 3;
    int32_t unitId = 1;
};
} // namespace
// Registered so that QTest data columns can carry a definition, and a list of them, through
// QFETCH.
Q_DECLARE_METATYPE(TModuleDef)
Q_DECLARE_METATYPE(QList<TModuleDef>)

class TestModel : public QObject {
    Q_OBJECT
private:
    // A product attached to a host, with one test module per definition added
    // through AddModule (the way a hand-added server joins).
    struct TFixture {
        // Declared first so it is destroyed last, after the product and its page are gone.
        QWidget host;
        // Constructing it makes CreateModule build test modules, as createModuleRules shows. next
        // queues their specs, and onBuild runs at each build.
        TTestModFactory factory;
        TTwinlane product;
        // Attach parents the page to the host. The page gets no module list here; it gets one only
        // through AddServers or SetModuleList.
        TFixture() { product.Attach(new TfmTwinlane(nullptr, &product), &host, nullptr); }
        // Detach deletes the page and drops the module list while the host and the factory still
        // exist.
        ~TFixture() { product.Detach(); }
        TIOMod* Add(const TModuleDef& s)
        {
            // Queued before AddModule so that the build it causes takes this spec.
            factory.next.append({ s.typeCode, s.channelKinds, s.unitId });
            // The product itself is the target; any other target is refused, as createModuleRules
            // checks.
            return product.AddModule(&host, &product, 0, s.address);
        }
    };

private slots:
    // Attach must leave the page hidden and parented to the host, ShowPage must size it to the
    // host, and a second Detach must do nothing once the first has deleted the page.
    void objectPageLifecycle()
    {
        QWidget host;
        host.resize(300, 200);
        host.show();
        TIOObject object(okModule, QStringLiteral("x"));
        object.ShowPage(); // no page: nothing happens
        object.HidePage();
        auto* page = new QLabel(QStringLiteral("page"));
        QSignalSpy destroyed(page, &QObject::destroyed);
        TIOObject parent(okProduct, QStringLiteral("p"));
        object.Attach(page, &host, &parent);
        QCOMPARE(object.Parent, &parent);
        QCOMPARE(page->parentWidget(), &host);
        QVERIFY(!page->isVisible());
        object.ShowPage();
        QVERIFY(page->isVisible());
        // Polls while events run, since the page may take its host's size only after pending
        // events are processed.
        QTRY_COMPARE(page->geometry(), host.rect()); // fills its host
        object.HidePage();
        QVERIFY(!page->isVisible());
        object.Detach();
        object.Detach();
        QCOMPARE(destroyed.count(), 1);
        // The page guard is null after Detach, so the ShowPage below must not reach the deleted
        // widget.
        QVERIFY(!object.Page);
        object.ShowPage();
    }

    void pageOutlivedByObject()
    {
        // A host that goes first takes the page along; the object must not
        // touch it afterwards.
        TIOObject object(okModule, QStringLiteral("x"));
        {
            QWidget host;
            object.Attach(new QLabel, &host, nullptr);
        }
        // Page turned null when the host deleted the widget, so neither call below reaches it.
        QVERIFY(!object.Page);
        object.ShowPage();
        object.Detach();
    }

    void sortedTextList_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("held");
        // Order ignores case, and a text equal to a held one when case is ignored is dropped while
        // the first spelling stays: plc, PLC, Plc keeps only plc. The empty text is held like any
        // other and sorts first.
        QTest::newRow("ascending") << QStringList { "b", "c", "a" } << QStringList { "a", "b", "c" };
        QTest::newRow("case-insensitive order")
            << QStringList { "beta", "Alpha", "gamma" } << QStringList { "Alpha", "beta", "gamma" };
        QTest::newRow("case twin not added") << QStringList { "plc", "PLC", "Plc" } << QStringList { "plc" };
        QTest::newRow("exact twin not added") << QStringList { "10.0.0.1", "10.0.0.1" } << QStringList { "10.0.0.1" };
        QTest::newRow("empty text") << QStringList { "", "a" } << QStringList { "", "a" };
    }
    void sortedTextList()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, held);
        TSortedTextList list;
        for (const QString& s : added)
            list.Add(s);
        QCOMPARE(list.items, held);
    }

    void catalogue()
    {
        QCOMPARE(ProductNames, QStringList { "Twinlane" });
        QCOMPARE(ModelNames, QStringList { "Q6120" });
        QCOMPARE(ModelDescriptions.value(0), QStringLiteral("Twinlane Ethernet Peer-to-Peer I/O Server (8DI + 8DO)"));
        QCOMPARE(ChannelTypeNames, (QStringList { "DI", "DO", "RELAY", "AI", "AO", "RTD", "TC", "COUNTER" }));
        // Indices out of range, below zero or past the single model, give an empty text.
        QCOMPARE(CatalogueText(ModelNames, -1), QString());
        QCOMPARE(CatalogueText(ModelNames, 1), QString());
    }

    void addServers_data()
    {
        QTest::addColumn<QList<int>>("conflicts"); // per record: 0 plain, 1 conflict, 2 unknown model, 3 null
        QTest::addColumn<QStringList>("textsAtBuild");
        QTest::addColumn<int>("progress");
        QTest::addColumn<QString>("finalText");
        // With no records the status label keeps its text and the bar stays at 0.
        QTest::newRow("empty list") << QList<int> {} << QStringList {} << 0 << QStringLiteral("before");
        // Records 1 and 3 are built. The status counts every record, so the builds see [1/3] and
        // [3/3], and the bar ends at 2, the number built, not at 3.
        QTest::newRow("conflict in the middle")
            << QList<int> { 0, 1, 0 }
            << QStringList { "Adding I/O server: Q6120 [1/3]", "Adding I/O server: Q6120 [3/3]" } << 2
            << QStringLiteral("Adding I/O server: Q6120 [3/3]");
        // CreateModule refuses model index 5, so only the second record reaches the factory and
        // the bar ends at 1.
        QTest::newRow("unknown model builds nothing")
            << QList<int> { 2, 0 } << QStringList { "Adding I/O server: Q6120 [2/2]" } << 1
            << QStringLiteral("Adding I/O server: Q6120 [2/2]");
        // A null record is skipped but still counted in the total, so the one build reads [2/2].
        QTest::newRow("null record skipped") << QList<int> { 3, 0 } << QStringList { "Adding I/O server: Q6120 [2/2]" }
                                             << 1 << QStringLiteral("Adding I/O server: Q6120 [2/2]");
    }
    void addServers()
    {
        QFETCH(QList<int>, conflicts);
        QFETCH(QStringList, textsAtBuild);
        QFETCH(int, progress);
        QFETCH(QString, finalText);
        QLabel status(QStringLiteral("before"));
        // The product writes its status through this global. It is reset to null before the local
        // label goes out of scope.
        MainWindowLinks.lbStatus = &status;
        TFixture f;
        QStringList seen;
        // Captures the status text at each factory call, which shows that the text is set before
        // the module is built.
        f.factory.onBuild = [&] { seen << status.text(); };
        QList<IONODE*> records;
        for (int i = 0; i < conflicts.size(); ++i) {
            if (conflicts[i] == 3) {
                records << nullptr;
                continue;
            }
            auto* r = new IONODE;
            r->Kind = 1;
            // Index 5 lies past the model catalogue, which holds only index 0.
            r->ModelIndex = conflicts[i] == 2 ? 5 : 0;
            r->Address = QStringLiteral("10.0.0.%1").arg(i + 1);
            r->Conflict = conflicts[i] == 1;
            records << r;
        }
        QProgressBar bar;
        bar.setRange(0, 100);
        bar.setValue(0);
        f.product.AddServers(&f.host, &bar, records);
        MainWindowLinks.lbStatus = nullptr;
        // The test frees the records itself once the call has returned.
        qDeleteAll(records);
        QCOMPARE(seen, textsAtBuild);
        QCOMPARE(bar.value(), progress);
        QCOMPARE(status.text(), finalText);
        // Each built module adds one entry to the module list and one to the connection list.
        QCOMPARE(f.product.Modules()->size(), qsizetype(progress));
        QCOMPARE(f.product.ConnectionList().size(), qsizetype(progress));
        // The product page lists what the scan added.
        auto* page = qobject_cast<TfmTwinlane*>(f.product.Page.data());
        // TTwinlane::AddServers hands the module list to its page, so the table shows one row per
        // built module.
        QCOMPARE(page->lvPraxon->rowCount(), progress);
    }

    void createModuleRules()
    {
        QWidget host;
        TTwinlane product;
        // A null page is allowed; the module list still exists afterwards, since CreateModule
        // succeeds below.
        product.Attach(nullptr, &host, nullptr);
        // No factory installed: nothing is built.
        TTwinlane::SetModuleFactory({});
        QVERIFY(!product.CreateModule(&host, 0, QStringLiteral("10.0.0.1")));
        // Constructing the test factory installs it, so model 0 builds below.
        TTestModFactory factory;
        // Even with a factory installed, model 1 is refused.
        QVERIFY(!product.CreateModule(&host, 1, QStringLiteral("10.0.0.1")));
        TIOMod* m = product.CreateModule(&host, 0, QStringLiteral("10.0.0.1"));
        QVERIFY(m);
        // AttachToList appended the module to the product's list with the given address, and the
        // factory made the product its parent.
        QCOMPARE(product.Modules()->value(0), m);
        QCOMPARE(m->Parent, &product);
        QCOMPARE(m->Address, QStringLiteral("10.0.0.1"));
        QCOMPARE(m->OwnerList, product.Modules());
        QCOMPARE(m->Name, QStringLiteral("Q6120"));
        QVERIFY(!product.AddModule(&host, m, 0, QStringLiteral("10.0.0.2"))); // target not the product
        QCOMPARE(product.Modules()->size(), 1);
        product.Detach();
        // Detach drops the module list.
        QVERIFY(!product.Modules());
    }

    // A module whose parent is another module goes with it: removing b also removes the child,
    // deletes the child's page and returns 2.
    void removeModule()
    {
        TFixture f;
        TIOMod* a = f.Add({ QStringLiteral("10.0.0.1") });
        TIOMod* b = f.Add({ QStringLiteral("10.0.0.2") });
        // A module that belongs to b, as a gateway's sub-unit would.
        auto* child = new TTestMod(0, 33, 3, 7);
        child->Attach(new QLabel, &f.host, b);
        child->AttachToList(f.product.Modules(), &f.host, QStringLiteral("10.0.0.2"));
        QPointer<QWidget> childPage = child->Page;
        QCOMPARE(f.product.Modules()->size(), 3);

        // A module that isn't in the list, the product itself and null are each refused with 0,
        // and the list keeps its three entries.
        TIOObject foreign(okModule, QStringLiteral("Q6120"));
        QCOMPARE(f.product.RemoveModule(&foreign), 0);
        QCOMPARE(f.product.RemoveModule(&f.product), 0);
        QCOMPARE(f.product.RemoveModule(nullptr), 0);
        QCOMPARE(f.product.Modules()->size(), 3);

        // One that waits for its device must stay; the busy ones are named.
        b->requestPending = true;
        QCOMPARE(f.product.RemoveModule(b), 0);
        // Only b is pending. The child at the same address isn't busy and adds no second entry.
        QCOMPARE(f.product.BusyServers(), QStringList { "10.0.0.2" });
        a->requestPending = true;
        QCOMPARE(f.product.BusyServers(), (QStringList { "10.0.0.1", "10.0.0.2" }));
        // Several busy servers are joined with commas in the plural sentence; a single one gives
        // the singular sentence.
        QCOMPARE(BusyServersText(f.product.BusyServers()),
            QStringLiteral("These I/O servers are still busy: 10.0.0.1, 10.0.0.2. Try again when they have finished."));
        QCOMPARE(BusyServersText({ QStringLiteral("10.0.0.2") }),
            QStringLiteral("The I/O server 10.0.0.2 is still busy. Try again when it has finished."));
        a->requestPending = false;
        b->requestPending = false;

        // The count covers b and its child.
        QCOMPARE(f.product.RemoveModule(b), 2);
        QVERIFY(!childPage);
        QCOMPARE(*f.product.Modules(), QList<TIOObject*> { a });
        QCOMPARE(f.product.ConnectionList(), QStringList { "10.0.0.1" });
        QCOMPARE(f.product.RemoveModule(a), 1);
        QVERIFY(f.product.ConnectionList().isEmpty());
        // With the last module gone, both lists are empty.
        QVERIFY(f.product.ServerList().isEmpty());
    }

    void hideAllPages()
    {
        TFixture f;
        f.host.show();
        TIOMod* a = f.Add({ QStringLiteral("10.0.0.1") });
        TIOMod* b = f.Add({ QStringLiteral("10.0.0.2") });
        a->ShowPage();
        b->ShowPage();
        f.product.ShowPage();
        f.product.HideAllPages();
        QVERIFY(!a->Page->isVisible());
        QVERIFY(!b->Page->isVisible());
        QVERIFY(f.product.Page->isVisible()); // its own page stays
    }

    void moduleLabels_data()
    {
        QTest::addColumn<int>("typeCode");
        QTest::addColumn<int>("unitId");
        QTest::addColumn<QString>("mode1");
        QTest::addColumn<QString>("mode4");
        // Mode 1 labels a module by model name and mode 4 by address. Type codes 17 and 1 add no
        // unit, while 33, 16 and 0 append the unit id two characters wide: unit 1 reads "-< 1>"
        // and unit 12 reads "-<12>".
        QTest::newRow("remote Ethernet 17") << 17 << 1 << "Q6120"
                                            << "192.168.127.254";
        QTest::newRow("odd 1") << 1 << 3 << "Q6120"
                               << "192.168.127.254";
        QTest::newRow("33 with unit") << 33 << 12 << "Q6120-<12>"
                                      << "192.168.127.254-<12>";
        QTest::newRow("even with unit") << 16 << 1 << "Q6120-< 1>"
                                        << "192.168.127.254-< 1>";
        QTest::newRow("zero") << 0 << 1 << "Q6120-< 1>"
                              << "192.168.127.254-< 1>";
    }
    void moduleLabels()
    {
        QFETCH(int, typeCode);
        QFETCH(int, unitId);
        QFETCH(QString, mode1);
        QFETCH(QString, mode4);
        TTestMod m(0, typeCode, 3, unitId);
        m.AttachToList(nullptr, nullptr, QStringLiteral("192.168.127.254"));
        QCOMPARE(m.NodeLabel(1), mode1);
        QCOMPARE(m.NodeLabel(4), mode4);
    }

    void channelImages_data()
    {
        QTest::addColumn<uint>("kinds");
        QTest::addColumn<int>("image");
        // The bits follow ChannelTypeNames: DI 1, DO 2, RELAY 4, AI 8, AO 0x10, RTD 0x20, TC 0x40,
        // COUNTER 0x80. Digital gives picture 5, analog 6, RTD or TC 7, and relay or counter alone
        // gives none (-1).
        QTest::newRow("DI+DO") << 3u << 5;
        QTest::newRow("DO") << 2u << 5;
        QTest::newRow("AI") << 8u << 6;
        QTest::newRow("AO+RELAY") << 0x14u << 6;
        QTest::newRow("TC") << 0x40u << 7;
        QTest::newRow("RTD") << 0x20u << 7;
        // 0x09 is DI plus AI, and the digital picture takes precedence.
        QTest::newRow("DI wins over AI") << 0x09u << 5;
        QTest::newRow("RELAY only") << 4u << -1;
        QTest::newRow("COUNTER only") << 0x80u << -1;
    }
    void channelImages()
    {
        QFETCH(uint, kinds);
        QFETCH(int, image);
        QCOMPARE(ChannelKindsImage(kinds), image);
        // The node carries that picture, or none.
        TTestMod m(0, 17, kinds);
        m.AttachToList(nullptr, nullptr, QStringLiteral("10.0.0.1"));
        QTreeWidget tree;
        // A group whose text equals the module's address, so mode 1 places the module under it.
        QTreeWidgetItem* g = AddChildNode(&tree, nullptr, QStringLiteral("10.0.0.1"));
        QCOMPARE(NodeImage(m.AddTreeNode(1, &tree, g, QStringLiteral("10.0.0.1"))), image);
    }

    void addTreeNodeNoMatch_data()
    {
        QTest::addColumn<int>("sortMode");
        QTest::addColumn<QString>("groupText");
        // The group text must equal the module's address (mode 1) or model name (mode 4) exactly,
        // case included. An unknown sort mode adds nothing even where the text matches.
        QTest::newRow("address differs in case") << 1 << "PLC-A";
        QTest::newRow("other address") << 1 << "10.0.0.2";
        QTest::newRow("model differs in case") << 4 << "q6120";
        QTest::newRow("unknown sort mode") << 2 << "plc-a";
    }
    void addTreeNodeNoMatch()
    {
        QFETCH(int, sortMode);
        QFETCH(QString, groupText);
        TTestMod m(0, 17, 3);
        m.AttachToList(nullptr, nullptr, QStringLiteral("plc-a"));
        QTreeWidget tree;
        QTreeWidgetItem* g = AddChildNode(&tree, nullptr, groupText);
        QVERIFY(!m.AddTreeNode(sortMode, &tree, g, groupText));
        QCOMPARE(g->childCount(), 0);
        // The group's picture stays unset when no module lands under it.
        QCOMPARE(NodeImage(g), -1);
    }

    // The product's subtree, sorted as the main window sorts it.
    void productTree_data()
    {
        QTest::addColumn<QList<TModuleDef>>("modules");
        QTest::addColumn<int>("sortMode");
        QTest::addColumn<QStringList>("tree");
        // Each line holds the indentation, the text, the [picture] and the kind: P for product, -
        // for group, M for module. Mode 1 groups by address and names modules by model; mode 4
        // groups by model and names modules by address.
        const QList<TModuleDef> one { { "192.168.127.254" } };
        QTest::newRow("one module, by connection")
            << one << 1 << QStringList { "Twinlane [1] P", "  192.168.127.254 [2] -", "    Q6120 [5] M" };
        QTest::newRow("one module, by server")
            << one << 4 << QStringList { "Twinlane [1] P", "  Q6120 [5] -", "    192.168.127.254 [2] M" };
        // Two modules at one address share a single group.
        const QList<TModuleDef> sameAddress { { "10.0.0.5" }, { "10.0.0.5" } };
        QTest::newRow("same address twice, by connection")
            << sameAddress << 1
            << QStringList { "Twinlane [1] P", "  10.0.0.5 [2] -", "    Q6120 [5] M", "    Q6120 [5] M" };
        QTest::newRow("same address twice, by server")
            << sameAddress << 4
            << QStringList { "Twinlane [1] P", "  Q6120 [5] -", "    10.0.0.5 [2] M", "    10.0.0.5 [2] M" };
        const QList<TModuleDef> three { { "192.168.1.2" }, { "10.0.0.9" }, { "192.168.1.10" } };
        QTest::newRow("three of one model, by connection")
            << three << 1
            << QStringList { "Twinlane [1] P", "  10.0.0.9 [2] -", "    Q6120 [5] M", "  192.168.1.10 [2] -",
                   "    Q6120 [5] M", "  192.168.1.2 [2] -", "    Q6120 [5] M" };
        QTest::newRow("three of one model, by server")
            << three << 4
            << QStringList { "Twinlane [1] P", "  Q6120 [5] -", "    10.0.0.9 [2] M", "    192.168.1.10 [2] M",
                   "    192.168.1.2 [2] M" };
        const QList<TModuleDef> named { { "plc-hall" }, { "10.1.1.1" } };
        QTest::newRow("host name, by connection") << named << 1
                                                  << QStringList { "Twinlane [1] P", "  10.1.1.1 [2] -",
                                                         "    Q6120 [5] M", "  plc-hall [3] -", "    Q6120 [5] M" };
        QTest::newRow("host name, by server")
            << named << 4
            << QStringList { "Twinlane [1] P", "  Q6120 [5] -", "    10.1.1.1 [2] M", "    plc-hall [3] M" };
        // Type 16 adds the unit suffix and AI gives picture 6; type 17 with TC gives 7. Under mode
        // 4 the module nodes show the address picture 2 instead.
        const QList<TModuleDef> mixed { { "10.0.0.1", 16, 8, 1 }, { "10.0.0.2", 17, 0x40, 1 } };
        QTest::newRow("kinds and labels, by connection")
            << mixed << 1
            << QStringList { "Twinlane [1] P", "  10.0.0.1 [2] -", "    Q6120-< 1> [6] M", "  10.0.0.2 [2] -",
                   "    Q6120 [7] M" };
        // The group takes the picture of the last module placed under it.
        QTest::newRow("kinds and labels, by server")
            << mixed << 4
            << QStringList { "Twinlane [1] P", "  Q6120 [7] -", "    10.0.0.1-< 1> [2] M", "    10.0.0.2 [2] M" };
        // Without modules, only the product node remains.
        QTest::newRow("no modules") << QList<TModuleDef> {} << 1 << QStringList { "Twinlane [1] P" };
    }
    void productTree()
    {
        QFETCH(QList<TModuleDef>, modules);
        QFETCH(int, sortMode);
        QFETCH(QStringList, tree);
        TFixture f;
        for (const TModuleDef& s : modules)
            QVERIFY(f.Add(s));
        QTreeWidget view;
        // A null parent puts the product at the top level.
        f.product.BuildTree(sortMode, &view, nullptr);
        // The dump is compared in a fixed order, so the nodes are sorted first.
        SortTreeByText(&view);
        QCOMPARE(DumpTree(&view), tree);
    }

    void childModuleBelowItsModule()
    {
        // A module that belongs to another one hangs below that one's node.
        TFixture f;
        TIOMod* gateway = f.Add({ QStringLiteral("10.0.0.2") });
        auto* child = new TTestMod(0, 33, 8, 7);
        child->Attach(new QLabel, &f.host, gateway);
        child->AttachToList(f.product.Modules(), &f.host, QStringLiteral("10.0.0.2"));
        f.product.RefreshLists();
        QTreeWidget view;
        f.product.BuildTree(1, &view, nullptr);
        // The child (type 33, AI, unit 7) reads Q6120-< 7> with picture 6, one level under the
        // gateway's node.
        QCOMPARE(DumpTree(&view),
            (QStringList { "Twinlane [1] P", "  10.0.0.2 [2] -", "    Q6120 [5] M", "      Q6120-< 7> [6] M" }));
    }

    void treeSortOrder_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("addresses as text") << QStringList { "192.168.1.2", "192.168.1.10", "10.0.0.9" }
                                           << QStringList { "10.0.0.9", "192.168.1.10", "192.168.1.2" };
        QTest::newRow("equal texts keep their place") << QStringList { "b", "a", "b" } << QStringList { "a", "b", "b" };
    }
    void treeSortOrder()
    {
        QFETCH(QStringList, texts);
        QFETCH(QStringList, sorted);
        QTreeWidget tree;
        QTreeWidgetItem* root = AddChildNode(&tree, nullptr, QStringLiteral("root"));
        for (const QString& t : texts)
            AddChildNode(&tree, AddChildNode(&tree, root, t), QStringLiteral("z") + t);
        SortTreeByText(&tree);
        QStringList got;
        for (int i = 0; i < root->childCount(); ++i) {
            got << root->child(i)->text(0);
            QCOMPARE(root->child(i)->child(0)->text(0), QStringLiteral("z") + got.last()); // children move along
        }
        QCOMPARE(got, sorted);
    }

    void productPageRefresh()
    {
        TFixture f;
        auto* page = qobject_cast<TfmTwinlane*>(f.product.Page.data());
        // Checks the table's model for consistency on every change during this test, reporting
        // failures through QtTest.
        QAbstractItemModelTester tester(
            page->lvPraxon->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(page->lvPraxon->columnCount(), 4);
        QCOMPARE(page->lvPraxon->horizontalHeaderItem(2)->text(), QStringLiteral("Connection"));
        QCOMPARE(page->lvPraxon->columnWidth(0), 30);
        QCOMPARE(page->lvPraxon->columnWidth(1), 100);
        // No list yet: Refresh shows nothing.
        f.Add({ QStringLiteral("10.0.0.1") });
        page->btnRefresh->click();
        QCOMPARE(page->lvPraxon->rowCount(), 0);

        TIOMod* b = f.Add({ QStringLiteral("10.0.0.2") });
        f.Add({ QStringLiteral("plc-3") });
        // SetModuleList fills the table at once.
        page->SetModuleList(f.product.Modules());
        QCOMPARE(page->lvPraxon->rowCount(), 3);
        // A deleted module's row stays until Refresh, which numbers again.
        f.product.RemoveModule(b);
        QCOMPARE(page->lvPraxon->rowCount(), 3);
        QCOMPARE(page->lvPraxon->item(1, 2)->text(), QStringLiteral("10.0.0.2"));
        page->btnRefresh->click();
        QCOMPARE(page->lvPraxon->rowCount(), 2);
        // After Refresh the rows are numbered from 1 again, so plc-3 becomes 2.
        const QStringList row0 { "1", "Q6120", "10.0.0.1", "Twinlane Ethernet Peer-to-Peer I/O Server (8DI + 8DO)" };
        const QStringList row1 { "2", "Q6120", "plc-3", "Twinlane Ethernet Peer-to-Peer I/O Server (8DI + 8DO)" };
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(page->lvPraxon->item(0, c)->text(), row0[c]);
            QCOMPARE(page->lvPraxon->item(1, c)->text(), row1[c]);
        }
        QCOMPARE(page->Label16->text(), QStringLiteral("Twinlane"));
        QCOMPARE(page->Image1->height(), 41);
    }

    // The list's commands act on every chosen row whose module is still
    // there, in row order; a deleted module's row (kept until Refresh) is
    // left out, and so is a row whose module's place another one took.
    void productPageCommandsOnChosenModules()
    {
        TFixture f;
        auto* page = qobject_cast<TfmTwinlane*>(f.product.Page.data());
        QCOMPARE(page->lvPraxon->selectionMode(), QAbstractItemView::ExtendedSelection);
        TIOMod* a = f.Add({ QStringLiteral("10.0.0.1") });
        TIOMod* b = f.Add({ QStringLiteral("10.0.0.2") });
        TIOMod* c = f.Add({ QStringLiteral("10.0.0.3") });
        page->SetModuleList(f.product.Modules());
        // The handler is process-wide. It is cleared again below, before calls, which it captures
        // by reference, goes out of scope.
        QList<std::pair<TModuleCommand, QList<TIOMod*>>> calls;
        TTwinlane::SetModuleCommandHandler([&](TModuleCommand command, const QList<TIOMod*>& modules) {
            calls.append({ command, modules });
        });
        page->lvPraxon->selectAll();
        QCOMPARE(page->SelectedModules(), (QList<TIOMod*> { a, b, c }));
        // b's row stays until Refresh, but b is left out of every command.
        f.product.RemoveModule(b);
        // Rows 0 to 2 name a, b and c; b is gone, so the handler gets a and c.
        page->muFleetFirmware->trigger();
        page->lvPraxon->clearSelection();
        page->lvPraxon->selectRow(2);
        page->muFleetReset->trigger();
        c->Address = QStringLiteral("10.0.0.9"); // not the module that row names any more
        page->muFleetRestart->trigger();
        TTwinlane::SetModuleCommandHandler({});
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].first, TModuleCommand::FirmwareUpdate);
        QCOMPARE(calls[0].second, (QList<TIOMod*> { a, c }));
        QCOMPARE(calls[1].first, TModuleCommand::Reset);
        QCOMPARE(calls[1].second, QList<TIOMod*> { c });
        QCOMPARE(page->muFleetRestart->text(), QStringLiteral("Restart System"));
        QCOMPARE(page->muFleetReset->text(), QStringLiteral("Reset to Default"));
        QCOMPARE(page->muFleetFirmware->text(), QStringLiteral("Firmware Update..."));
    }

    void bannerCopiedOnAttach()
    {
        // The banner is a global read at Attach. The test sets it first and clears it at the end,
        // so later tests start without it.
        BannerImage = QImage(8, 2, QImage::Format_RGB888);
        BannerImage.fill(Qt::red);
        QWidget host;
        TTwinlane product;
        product.Attach(new TfmTwinlane(nullptr, &product), &host, nullptr);
        auto* page = qobject_cast<TfmTwinlane*>(product.Page.data());
        QCOMPARE(page->Image1->Image(), BannerImage);
        product.Detach();
        BannerImage = QImage();
    }
};

// Runs each private slot as a test, the data-driven ones once per row.
QTEST_MAIN(TestModel)
#include "tst_model.moc"
