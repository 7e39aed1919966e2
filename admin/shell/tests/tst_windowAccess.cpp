// The main window at the sizes an operator gives it, and by keyboard and
// accessibility interface alone: the tree keeps its width, labels cut short
// show their whole text, every control has a name, the node menus open from
// the keyboard, focus follows the layout, dialogs have their default and
// Escape buttons. On the offscreen platform with a 1280 x 1024 screen,
// inside a lab namespace of the test's own (the window reads interfaces).
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/frmAdapters.h"
#include "admin/discovery/frmIPConflict.h"
#include "admin/discovery/frmModAdd.h"
#include "admin/discovery/frmSearch.h"
#include "admin/model/frmTwinlane.h"
#include "admin/model/ioTreeNode.h"
#include "admin/model/pdTwinlane.h"
#include "admin/shell/frmAbout.h"
#include "admin/shell/frmMain.h"
#include "admin/shell/nodeLabelDelegate.h"
#include "lab/testsupport/qt/labQtestMain.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "lab/testsupport/qt/testModules.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

namespace {

using twltest::ModalAnswerer;
const QString kLongName = QStringLiteral("plc-with-a-long-name.packaging-line-4.plant.example");
// A device page as demanding as the real one: it needs more room than a
// small window leaves it.
constexpr QSize kDevicePageMinimum(720, 540);

IONODE* Record(const QString& address)
{
    auto* r = new IONODE;
    r->Kind = 1;
    r->LocalAddress = QStringLiteral("10.1.2.3");
    r->Address = address;
    return r;
}

QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& text)
{
    for (QTreeWidgetItem* n : NodesInTreeOrder(tree))
        if (n->text(0) == text)
            return n;
    return nullptr;
}

QString AccessibleName(QObject* o)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
    return i ? i->text(QAccessible::Name) : QString();
}

// The controls an operator works (buttons, fields, lists, tables, trees,
// tabs) below top, visible, whose accessible name is empty: "class objectName".
QStringList Unnamed(QWidget* top)
{
    static const QList<QAccessible::Role> controls { QAccessible::PushButton, QAccessible::ButtonMenu,
        QAccessible::ButtonDropDown, QAccessible::CheckBox, QAccessible::RadioButton, QAccessible::ComboBox,
        QAccessible::EditableText, QAccessible::List, QAccessible::Table, QAccessible::Tree, QAccessible::PageTabList,
        QAccessible::SpinBox, QAccessible::Slider, QAccessible::ProgressBar };
    QStringList out;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || qobject_cast<QScrollBar*>(w))
            continue;
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        if (i && controls.contains(i->role()) && i->text(QAccessible::Name).trimmed().isEmpty())
            out << QStringLiteral("%1 %2").arg(QLatin1String(w->metaObject()->className()), w->objectName());
    }
    return out;
}

// The widgets Tab visits from first on, in order, until it comes back.
QList<QWidget*> TabChain(QWidget* first)
{
    QList<QWidget*> chain;
    QWidget* w = first;
    do {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            chain << w;
        w = w->nextInFocusChain();
    } while (w && w != first && chain.size() < 200);
    return chain;
}
} // namespace

class TestWindowAccess : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_temp;

    // A window after its first scan: two servers, one with a long name,
    // each with a demanding page holding a field and a button.
    std::unique_ptr<TfmMain> StartedWindow()
    {
        TTwinlane::SetModuleFactory([](QWidget* host, TIOObject* product, int modelIndex) -> TIOMod* {
            auto* module = new TTestMod(modelIndex, kTypeCodeRemoteEthernet, 3);
            auto* page = new QWidget;
            page->setMinimumSize(kDevicePageMinimum);
            auto* field = new QLineEdit(page);
            field->setObjectName(QStringLiteral("pageField"));
            field->setAccessibleName(QStringLiteral("Field"));
            field->move(10, 10);
            auto* button = new QPushButton(QStringLiteral("Do"), page);
            button->setObjectName(QStringLiteral("pageButton"));
            button->move(10, 50);
            module->Attach(page, host, product);
            return module;
        });
        // No banner picture beside the test program: its box is answered.
        ModalAnswerer answerer(QMessageBox::Ok, ModalAnswerer::OtherDialogs::Accept);
        auto w = std::make_unique<TfmMain>();
        w->SetSearchRunner(
            [](QList<IONODE*>& records) { records << Record(QStringLiteral("10.0.0.1")) << Record(kLongName); });
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        w->Timer1Timer();
        w->showNormal();
        return w;
    }

private slots:
    void initTestCase()
    {
        if (!InPrivateNetns())
            QSKIP("cannot create a network namespace for the window (needs root or user namespaces)");
        QVERIFY(m_temp.isValid());
        qputenv("KORVEL_MACHINE_SETTINGS", m_temp.filePath(QStringLiteral("machine.ini")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_temp.filePath(QStringLiteral("config")).toLocal8Bit());
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1280, 1024));
    }

    void cleanupTestCase() { TTwinlane::SetModuleFactory({}); }

    // The tree keeps its 169 pixels at every size, the page pane gives way
    // (its page scrolls when it needs more room) and the splitter can be
    // dragged wider.
    void treeKeepsItsWidth_data()
    {
        QTest::addColumn<QSize>("size"); // empty: maximised
        QTest::addColumn<bool>("pageScrolls");
        QTest::newRow("800 x 620") << QSize(800, 620) << true;
        QTest::newRow("1024 x 768") << QSize(1024, 768) << false;
        QTest::newRow("maximised") << QSize() << false;
    }
    void treeKeepsItsWidth()
    {
        QFETCH(QSize, size);
        QFETCH(bool, pageScrolls);
        std::unique_ptr<TfmMain> w = StartedWindow();
        QVERIFY(w);
        w->SelectObjectNode(w->Product->Modules()->first());
        if (size.isValid())
            w->resize(size);
        else
            w->showMaximized();
        QTRY_VERIFY(size.isValid() ? w->size() == size : w->width() >= 1200);
        QTRY_VERIFY(w->tvXRT->width() >= TfmMain::kTreePaneWidth);
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(w->tvXRT);
        QVERIFY(tree->rect().width() >= TfmMain::kTreePaneWidth);
        QTRY_COMPARE(w->sbPages->horizontalScrollBar()->isVisible(), pageScrolls);

        // Dragged by its handle, the splitter widens the tree.
        const int before = w->tvXRT->width();
        QWidget* handle = w->Splitter1->handle(1);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(60, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(60, 0));
        QTRY_VERIFY2(w->tvXRT->width() >= before + 55, qPrintable(QString::number(w->tvXRT->width() - before)));
    }

    // The window can't be made smaller than the tree and a page pane need;
    // there the tree still has its width.
    void windowMinimum()
    {
        std::unique_ptr<TfmMain> w = StartedWindow();
        QVERIFY(w);
        const QSize least = w->minimumSize().expandedTo(w->minimumSizeHint());
        QVERIFY(least.width() >= TfmMain::kTreePaneWidth + TfmMain::kPagePaneMinimum.width());
        QVERIFY(least.width() < 800);
        w->resize(200, 150);
        QTRY_VERIFY(w->width() >= least.width() && w->height() >= least.height());
        QTRY_VERIFY(w->tvXRT->width() >= TfmMain::kTreePaneWidth);
    }

    // A label wider than the pane is cut short, and its tool tip is the whole
    // label; one that fits has none.
    void labelsCutShortShowTheirText()
    {
        std::unique_ptr<TfmMain> w = StartedWindow();
        QVERIFY(w);
        w->resize(800, 620);
        QTRY_COMPARE(w->size(), QSize(800, 620));
        auto* delegate = qobject_cast<TNodeLabelDelegate*>(w->tvXRT->itemDelegate());
        QVERIFY(delegate);
        auto tip = [&](QTreeWidgetItem* node, bool* elided) {
            const QRect row = w->tvXRT->visualItemRect(node);
            QStyleOptionViewItem option;
            option.initFrom(w->tvXRT->viewport());
            option.rect = row;
            option.font = w->tvXRT->font();
            option.fontMetrics = QFontMetrics(option.font);
            option.decorationSize = w->tvXRT->iconSize();
            option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
            option.widget = w->tvXRT;
            *elided = delegate->Elided(option, w->tvXRT->indexFromItem(node));
            QToolTip::hideText();
            if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
                return QStringLiteral("a tool tip that stays");
            QHelpEvent help(QEvent::ToolTip, row.center(), w->tvXRT->viewport()->mapToGlobal(row.center()));
            QApplication::sendEvent(w->tvXRT->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        bool elided = false;
        QTreeWidgetItem* longNode = FindNode(w->tvXRT, kLongName);
        QVERIFY(longNode);
        QCOMPARE(tip(longNode, &elided), kLongName);
        QVERIFY(elided);
        QVERIFY(w->tvXRT->fontMetrics().horizontalAdvance(kLongName) > w->tvXRT->viewport()->width());
        QVERIFY(!w->tvXRT->horizontalScrollBar()->isVisible());
        // The accessibility interface reads the whole label.
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(w->tvXRT);
        bool named = false;
        for (int i = 0; i < tree->childCount(); ++i)
            named = named || tree->child(i)->text(QAccessible::Name) == kLongName;
        QVERIFY(named);
        QTreeWidgetItem* shortNode = FindNode(w->tvXRT, QStringLiteral("10.0.0.1"));
        QCOMPARE(tip(shortNode, &elided), QString());
        QVERIFY(!elided);
        // A warning stays in the tip, below the label.
        SetNodeWarning(longNode, QStringLiteral("No route written to it"));
        QCOMPARE(tip(longNode, &elided), kLongName + QStringLiteral("\nNo route written to it"));
        QToolTip::hideText();
    }

    // Every control of the window, of its pages and of its dialogs has a
    // name; the icon tool buttons are named as their tool tips read.
    void everyControlNamed()
    {
        std::unique_ptr<TfmMain> w = StartedWindow();
        QVERIFY(w);
        for (QToolButton* b : { w->btnAutoSearch, w->btnSortCon, w->btnSortServer })
            QCOMPARE(AccessibleName(b), b->toolTip());
        QCOMPARE(AccessibleName(w->btnFile), QStringLiteral("File"));
        QCOMPARE(AccessibleName(w->btnSort), QStringLiteral("Sort"));
        QCOMPARE(AccessibleName(w->tvXRT), QStringLiteral("I/O servers"));
        QVERIFY2(Unnamed(w.get()).isEmpty(), qPrintable(Unnamed(w.get()).join(QStringLiteral(", "))));
        w->SelectObjectNode(w->Product);
        QVERIFY2(Unnamed(w.get()).isEmpty(), qPrintable(Unnamed(w.get()).join(QStringLiteral(", "))));

        QList<IONODE*> records { Record(QStringLiteral("10.0.0.5")), Record(QStringLiteral("10.0.0.5")) };
        records[0]->Conflict = records[1]->Conflict = true;
        TfmIPConflict conflict(nullptr, &records);
        TfmSearch search(nullptr, &records);
        TfmModAdd add(w.get(), w->Product->Modules(), w->Product);
        TfmAdapters adapters(w.get());
        TfmAbout about(w.get());
        QStringList unnamed;
        for (QDialog* d : std::initializer_list<QDialog*> { &conflict, &search, &add, &adapters, &about }) {
            d->show();
            QVERIFY(QTest::qWaitForWindowExposed(d));
            unnamed << Unnamed(d);
            d->hide();
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        qDeleteAll(records);
    }

    // The Menu key and Shift+F10 open the selected node's menu at the node,
    // as a right-click does; root and group nodes have none.
    void nodeMenuByKeyboard_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("menu"); // empty: none
        for (const auto& [key, name] : { std::pair { Qt::Key_Menu, "Menu" }, { Qt::Key_F10, "Shift+F10" } }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, module").arg(QLatin1String(name)))) << "Q6120"
                                                                                             << "muModRemoteE";
            QTest::newRow(qPrintable(QStringLiteral("%1, product").arg(QLatin1String(name)))) << "Twinlane"
                                                                                              << "muPraxon";
            QTest::newRow(qPrintable(QStringLiteral("%1, group").arg(QLatin1String(name)))) << "10.0.0.1"
                                                                                            << "";
        }
    }
    void nodeMenuByKeyboard()
    {
        QFETCH(QString, node);
        QFETCH(QString, menu);
        const bool shiftF10 = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("Shift"));
        std::unique_ptr<TfmMain> w = StartedWindow();
        QVERIFY(w);
        QList<std::pair<QString, QPoint>> popups;
        connect(w.get(), &TfmMain::menuPopupEvent, w.get(), [&](QMenu* m, const QPoint& at) {
            popups << std::pair { m->objectName(), at };
            QTimer::singleShot(0, m, &QMenu::hide);
        });
        QTreeWidgetItem* target = FindNode(w->tvXRT, node);
        QVERIFY(target);
        // A group node hands the selection on; select it without that.
        {
            const QSignalBlocker block(w->tvXRT);
            w->tvXRT->setCurrentItem(target);
        }
        w->tvXRT->setFocus();
        if (shiftF10)
            QTest::keyClick(w->tvXRT, Qt::Key_F10, Qt::ShiftModifier);
        else
            QTest::keyClick(w->tvXRT, Qt::Key_Menu);
        if (menu.isEmpty()) {
            QCOMPARE(popups.size(), 0);
            return;
        }
        QCOMPARE(popups.size(), 1);
        QCOMPARE(popups.first().first, menu);
        const QRect row = w->tvXRT->visualItemRect(w->tvXRT->currentItem());
        QCOMPARE(NodeObject(w->tvXRT->currentItem()), NodeObject(target));
        QVERIFY(QRect(w->tvXRT->viewport()->mapToGlobal(row.topLeft()), row.size()).contains(popups.first().second));
    }

    // Alt and the underlined letter open each menu of the tool bar; Tab goes
    // through the tool bar, then the tree, then the page.
    void keyboardPaths()
    {
        std::unique_ptr<TfmMain> w = StartedWindow();
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        for (const auto& [key, menu] : { std::pair { Qt::Key_F, w->muFile }, { Qt::Key_S, w->muSystem },
                 { Qt::Key_O, w->muSort }, { Qt::Key_H, w->muHelp } }) {
            bool shown = false;
            QTimer::singleShot(100, menu, [&shown, menu] {
                shown = menu->isVisible();
                menu->close();
            });
            QTest::keyClick(w.get(), key, Qt::AltModifier);
            QTRY_VERIFY2(shown, qPrintable(menu->title()));
            QTRY_VERIFY(!menu->isVisible());
        }
        w->SelectObjectNode(w->Product->Modules()->first());
        QStringList chain;
        for (QWidget* c : TabChain(w->btnFile))
            chain << c->objectName();
        QCOMPARE(chain,
            (QStringList { "btnFile", "btnSys", "btnSort", "btnHelp", "btnAutoSearch", "btnSortCon", "btnSortServer",
                "tvXRT", "pageField", "pageButton" }));
    }

    // Enter is each dialog's default button, Escape its way out.
    void dialogsDefaultAndEscape()
    {
        std::unique_ptr<TfmMain> w = StartedWindow();
        QVERIFY(w);
        TfmAbout about(w.get());
        TfmModAdd add(w.get(), w->Product->Modules(), w->Product);
        TfmAdapters adapters(w.get());
        for (QDialog* d : std::initializer_list<QDialog*> { &about, &add, &adapters }) {
            QPushButton* byDefault = nullptr;
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->isDefault())
                    byDefault = b;
            QVERIFY2(byDefault && byDefault->text() == QLatin1String("OK"), d->metaObject()->className());
            d->show();
            QVERIFY(QTest::qWaitForWindowExposed(d));
            QTest::keyClick(d, Qt::Key_Escape);
            QVERIFY2(!d->isVisible() && d->result() == QDialog::Rejected, d->metaObject()->className());
        }
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::keyClick(&about, Qt::Key_Return);
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }
};

// The offscreen platform with a screen of 1280 x 1024, as the display the
// fault was seen on.
int main(int argc, char** argv)
{
    InPrivateNetns() = EnterLabHost();
    int result = 0;
    {
        QTemporaryDir config;
        const QString screen = config.filePath(QStringLiteral("screen.json"));
        QFile file(screen);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(R"({ "screens": [ { "name": "big", "x": 0, "y": 0, "width": 1280, "height": 1024,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })")
                < 0)
            return 1;
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.toLocal8Bit());
        QApplication app(argc, argv);
        TestWindowAccess tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = twltest::QtExec(&tc, argc, argv);
    }
    TestLab().reset();
    return result;
}
#include "tst_windowAccess.moc"
