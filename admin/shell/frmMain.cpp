#include "admin/shell/frmMain.h"

#include "admin/comm/ioGlobals.h"
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/frmAdapters.h"
#include "admin/discovery/frmIPConflict.h"
#include "admin/discovery/frmModAdd.h"
#include "admin/discovery/frmSearch.h"
#include "admin/discovery/searchAdapters.h"
#include "admin/fleet/fleetBatch.h"
#include "admin/model/frmTwinlane.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/ioMod.h"
#include "admin/model/ioTreeNode.h"
#include "admin/model/operationSteps.h"
#include "admin/model/pdTwinlane.h"
#include "admin/shell/frmAbout.h"
#include "admin/shell/nodeLabelDelegate.h"
#include "admin/shell/serverListExport.h"
#include "admin/shell/shellHelpers.h"
#include "common/busyCursor.h"
#include "common/programFiles.h"
#include "common/settingsStore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace {
QIcon Icon(const char* name)
{
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)));
}

QToolButton* TextMenuButton(QToolBar* bar, const QString& name, const QString& text, QMenu* menu)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setText(text);
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true); // flat
    // The drop-down arrow would make the buttons look like combo boxes.
    b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"
                                    "QToolButton { padding: 2px 8px; }"));
    bar->addWidget(b);
    return b;
}

QToolButton* IconButton(QToolBar* bar, const QString& name, const QString& hint, QAction* action)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setIcon(action->icon());
    b->setToolTip(hint);
    b->setStatusTip(hint);
    // A picture says nothing to a screen reader.
    b->setAccessibleName(hint);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    QObject::connect(b, &QToolButton::clicked, action, &QAction::trigger);
    bar->addWidget(b);
    return b;
}

// The status strip places its parts at fixed offsets: the progress bar 216
// pixels from the left, the two panels 111 pixels wide at the right.
class TStatusStrip : public QWidget {
public:
    explicit TStatusStrip(QWidget* parent)
        : QWidget(parent)
    {
    }
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* elapse = nullptr;
    QLabel* now = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int w = width(), h = height();
        status->setGeometry(6, 0, 208, h);
        progress->setGeometry(216, 4, 217, h - 8);
        now->setGeometry(w - 111, 2, 111, h - 4);
        elapse->setGeometry(w - 222, 2, 111, h - 4);
    }
};

QLabel* StatusPanel(QWidget* parent, const QString& name, bool bold)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setAlignment(Qt::AlignCenter);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

// The hourglass for a scan; on every way out the window comes back
// maximised, usable and ready, as after a scan that went well.
class TScanGuard {
public:
    explicit TScanGuard(TfmMain* window)
        : m_window(window)
    {
    }
    ~TScanGuard()
    {
        m_hourglass.reset();
        m_window->showMaximized();
        // Back in front of what the scan showed, with the keyboard, also
        // where no window manager hands it over.
        m_window->activateWindow();
        m_window->EnableCommands(true);
        m_window->Ready = true;
    }

private:
    TfmMain* m_window;
    std::optional<TBusyCursor> m_hourglass { std::in_place };
};

void DeleteRecords(QList<IONODE*>& records)
{
    qDeleteAll(records);
    records.clear();
}
} // namespace

TfmMain::TfmMain(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("KORVEL TwinlaneAdmin"));
    setWindowIcon(Icon("app"));
    resize(784, 620);

    // Menus first: the tool buttons open them.
    muFile = new QMenu(QStringLiteral("File"), this);
    muExportServerList = muFile->addAction(QStringLiteral("Export Server List..."));
    muFile->addSeparator();
    muExit = muFile->addAction(Icon("exit"), QStringLiteral("Exit"));
    muSystem = new QMenu(QStringLiteral("System"), this);
    muRescan = muSystem->addAction(Icon("search"), QStringLiteral("Auto Scan Active Ethernet I/O Server"));
    muSearchAdapters = muSystem->addAction(QStringLiteral("Search Adapters..."));
    muSort = new QMenu(QStringLiteral("Sort"), this);
    muByConnection = muSort->addAction(Icon("sortcon"), QStringLiteral("By Connection"));
    muByServer = muSort->addAction(Icon("sortserver"), QStringLiteral("By I/O Server"));
    muByConnection->setCheckable(true);
    muByServer->setCheckable(true);
    muHelp = new QMenu(QStringLiteral("Help"), this);
    muWiringGuide = muHelp->addAction(Icon("help"), QStringLiteral("Wiring Guide for PraxonSK"));
    muAbout = muHelp->addAction(Icon("about"), QStringLiteral("About"));

    muPraxon = new QMenu(this);
    muPraxon->setObjectName(QStringLiteral("muPraxon"));
    muAddPodModule = muPraxon->addAction(Icon("add"), QStringLiteral("Add Twinlane Server"));
    muModRemoteE = new QMenu(this);
    muModRemoteE->setObjectName(QStringLiteral("muModRemoteE"));
    muRemoteERestartModule = muModRemoteE->addAction(Icon("restart"), QStringLiteral("Restart System"));
    muRemoteEResetModule = muModRemoteE->addAction(Icon("reset"), QStringLiteral("Reset to Default"));
    muModRemoteE->addSeparator();
    muDelModule = muModRemoteE->addAction(Icon("delete"), QStringLiteral("Delete Module"));

    // Toolbar row: band 1 the menu buttons, band 2 the icon buttons.
    const QString toolbarStyle = QStringLiteral("QToolBar { border: none; spacing: 2px;"
                                                " background: url(:/icons/toolbar.png) repeat-x; }");
    tbMenu = new QToolBar(QStringLiteral("Menu"), this);
    tbMenu->setObjectName(QStringLiteral("tbMenu"));
    tbMenu->setMovable(false);
    tbMenu->setStyleSheet(toolbarStyle);
    // Alt and the underlined letter open each menu from the keyboard.
    btnFile = TextMenuButton(tbMenu, QStringLiteral("btnFile"), QStringLiteral("&File"), muFile);
    btnSys = TextMenuButton(tbMenu, QStringLiteral("btnSys"), QStringLiteral("&System"), muSystem);
    btnSort = TextMenuButton(tbMenu, QStringLiteral("btnSort"), QStringLiteral("S&ort"), muSort);
    btnHelp = TextMenuButton(tbMenu, QStringLiteral("btnHelp"), QStringLiteral("&Help"), muHelp);
    addToolBar(Qt::TopToolBarArea, tbMenu);
    tbCommands = new QToolBar(QStringLiteral("Commands"), this);
    tbCommands->setObjectName(QStringLiteral("tbCommands"));
    tbCommands->setMovable(false);
    tbCommands->setStyleSheet(toolbarStyle);
    btnAutoSearch
        = IconButton(tbCommands, QStringLiteral("btnAutoSearch"), QStringLiteral("Auto search I/O server"), muRescan);
    tbCommands->addSeparator();
    btnSortCon
        = IconButton(tbCommands, QStringLiteral("btnSortCon"), QStringLiteral("Sort by connection"), muByConnection);
    btnSortServer
        = IconButton(tbCommands, QStringLiteral("btnSortServer"), QStringLiteral("Sort by I/O server"), muByServer);
    addToolBar(Qt::TopToolBarArea, tbCommands);

    // Tree pane, splitter, page pane.
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    pnTree = new QWidget(Splitter1);
    pnTree->setObjectName(QStringLiteral("pnTree"));
    // The tree keeps its width at every window size; the page pane gives way.
    pnTree->setMinimumWidth(kTreePaneWidth);
    auto* treeLayout = new QVBoxLayout(pnTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    tvXRT = new QTreeWidget(pnTree);
    tvXRT->setObjectName(QStringLiteral("tvXRT"));
    tvXRT->setHeaderHidden(true);
    tvXRT->setColumnCount(1);
    tvXRT->setIndentation(19);
    tvXRT->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvXRT->setSelectionMode(QAbstractItemView::SingleSelection);
    tvXRT->setIconSize(QSize(16, 16));
    // A label wider than the pane is cut short, its whole text in its tool tip.
    tvXRT->header()->setStretchLastSection(true);
    tvXRT->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tvXRT->setTextElideMode(Qt::ElideRight);
    tvXRT->setItemDelegate(new TNodeLabelDelegate(tvXRT));
    tvXRT->viewport()->setCursor(Qt::PointingHandCursor);
    tvXRT->setContextMenuPolicy(Qt::PreventContextMenu);
    {
        // Keep the selection as visible when the tree loses focus.
        QPalette p = tvXRT->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
        tvXRT->setPalette(p);
    }
    tvXRT->setAccessibleName(QStringLiteral("I/O servers"));
    tvXRT->viewport()->installEventFilter(this);
    // The Menu key and Shift+F10 open the node's menu.
    tvXRT->installEventFilter(this);
    treeLayout->addWidget(tvXRT);
    // A page that needs more room than the pane has scrolls in it, so the
    // pane never takes the tree's width and the splitter can move.
    sbPages = new QScrollArea(Splitter1);
    sbPages->setObjectName(QStringLiteral("sbPages"));
    sbPages->setWidgetResizable(true);
    sbPages->setFrameShape(QFrame::NoFrame);
    sbPages->setMinimumSize(kPagePaneMinimum);
    // Tab goes from the tree into the page itself.
    sbPages->setFocusPolicy(Qt::NoFocus);
    nPanelParent = new QWidget;
    nPanelParent->setObjectName(QStringLiteral("nPanelParent"));
    sbPages->setWidget(nPanelParent);
    Splitter1->addWidget(pnTree);
    Splitter1->addWidget(sbPages);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({ kTreePaneWidth, 784 - kTreePaneWidth - 3 });
    centralLayout->addWidget(Splitter1, 1);

    auto* strip = new TStatusStrip(central);
    pnStatus = strip;
    pnStatus->setObjectName(QStringLiteral("pnStatus"));
    pnStatus->setFixedHeight(26);
    lbStatus = new QLabel(QStringLiteral("Ready"), pnStatus);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    {
        QFont f = lbStatus->font();
        f.setBold(true);
        lbStatus->setFont(f);
    }
    ProgressBar1 = new QProgressBar(pnStatus);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
    PanelElapse = StatusPanel(pnStatus, QStringLiteral("PanelElapse"), true);
    PanelNow = StatusPanel(pnStatus, QStringLiteral("PanelNow"), false);
    strip->status = lbStatus;
    strip->progress = ProgressBar1;
    strip->elapse = PanelElapse;
    strip->now = PanelNow;
    centralLayout->addWidget(pnStatus);
    setCentralWidget(central);

    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    TimerNow = new QTimer(this);
    TimerNow->setInterval(950);

    connect(muExportServerList, &QAction::triggered, this, &TfmMain::muExportServerListClick);
    connect(muExit, &QAction::triggered, this, &TfmMain::muExitClick);
    connect(muRescan, &QAction::triggered, this, &TfmMain::ScanServers);
    connect(muSearchAdapters, &QAction::triggered, this, &TfmMain::muSearchAdaptersClick);
    connect(muByConnection, &QAction::triggered, this, [this] { BuildServerTree(smByConnection); });
    connect(muByServer, &QAction::triggered, this, [this] { BuildServerTree(smByServer); });
    connect(muWiringGuide, &QAction::triggered, this, &TfmMain::muWiringGuideClick);
    connect(muAbout, &QAction::triggered, this, &TfmMain::muAboutClick);
    connect(muAddPodModule, &QAction::triggered, this, &TfmMain::muAddModuleClick);
    connect(muDelModule, &QAction::triggered, this, &TfmMain::muDelModuleClick);
    connect(Timer1, &QTimer::timeout, this, &TfmMain::Timer1Timer);
    connect(TimerNow, &QTimer::timeout, this, &TfmMain::TimerNowTimer);
    connect(tvXRT, &QTreeWidget::currentItemChanged, this, &TfmMain::CurrentNodeChanged);
    connect(tvXRT, &QTreeWidget::itemSelectionChanged, this, &TfmMain::KeepCurrentHighlighted);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TfmMain::KeyboardBackFromDialog);

    MainWindowLinks.window = this;
    MainWindowLinks.lbStatus = lbStatus;
    MainWindowLinks.muRemoteERestartModule = muRemoteERestartModule;
    MainWindowLinks.muRemoteEResetModule = muRemoteEResetModule;

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    FormCreate();
}

TfmMain::~TfmMain()
{
    // A window taken down without the close query still releases what it
    // owns, in the close order.
    if (!m_closed)
        FormClose();
    if (MainWindowLinks.window == this)
        MainWindowLinks = TMainWindowLinks {};
}

void TfmMain::FormCreate()
{
    Ready = false;
    SortMode = smByConnection;
    muByConnection->setChecked(true);
    SocketTimeout
        = ReadRegInteger(SettingsKey(QString::fromLatin1(kAdminBaseKey)), QStringLiteral("Socket Timeout"), 5000);
    ReadOperationSettings();
    AppDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QString error;
    BannerImage = LoadJpegImage(ProgramFile(QStringLiteral("image/bar.jpg"), AppDir), &error);
    if (BannerImage.isNull())
        QMessageBox::critical(this, QStringLiteral("TwinlaneAdmin"), error);
    LoadLocalInterfaces();
    // Why host routes can't be written (no route helper, not in its group),
    // shown on the status strip rather than asked.
    pnStatus->setToolTip(HostRouteProblem());
    // The helper was lost and maybe started again: routes are back or gone.
    OnHostRoutesChanged([this] { ShowRouteStates(); });
}

void TfmMain::ReadOperationSettings()
{
    const QString key = SettingsKey(QString::fromLatin1(kAdminBaseKey));
    // A batch that works on no server, or on hundreds at once, helps no one.
    ParallelOperations = std::clamp(
        ReadRegInteger(key, QStringLiteral("Parallel Operations"), kFleetParallelDefault), 1, kFleetParallelMost);
    // The machine-wide file is shared: a huge limit would keep a server that
    // stays away busy, and the program unclosable, for that long.
    BackOnlineLimit = std::clamp(
        ReadRegInteger(key, QStringLiteral("Back Online Timeout"), kBackOnlineDefaultMs), 0, kBackOnlineMostMs);
}

bool TfmMain::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return QMainWindow::event(e);
}

void TfmMain::FormActivate()
{
    if (!m_firstActivation)
        return;
    m_firstActivation = false;
    Timer1->start();
}

void TfmMain::Timer1Timer()
{
    Timer1->stop();
    if (Product || m_closed)
        return;
    Product = new TTwinlane();
    auto* page = new TfmTwinlane(nullptr, Product);
    Product->Attach(page, nPanelParent, nullptr);
    ScanServers();
    StartTime = QDateTime::currentDateTime();
    TimerNow->start();
    Ready = true;
}

void TfmMain::TimerNowTimer()
{
    const QDateTime now = QDateTime::currentDateTime();
    PanelElapse->setText(ElapsedText(StartTime, now));
    // The long time format without the zone name, which would not fit.
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    PanelNow->setText(QLocale::system().toString(now.time(), format.trimmed()));
}

void TfmMain::ScanServers()
{
    // An operation still runs on a module; tearing the modules down now
    // would pull them from under it.
    if (Product && Product->AnyRequestPending()) {
        TellRequestPending(Product->BusyServers());
        return;
    }
    // Searching through no adapter would only empty the tree.
    if (NoAdapterChosen()) {
        QMessageBox::information(this, QStringLiteral("TwinlaneAdmin"), QString::fromLatin1(kNoAdapterChosenText));
        return;
    }
    EnableCommands(false);
    TScanGuard guard(this);
    Ready = false;
    AbortRequested = true;
    // The nodes point at the modules about to go; take them down now,
    // without selection events, so nothing can reach a deleted object.
    ClearTree();
    // Also after an error the tree shows what the product holds, and
    // device requests are no longer told to give up.
    auto showResult = [this] {
        AbortRequested = false;
        BuildServerTree(SortMode);
        lbStatus->setText(ReadyText());
        ProgressBar1->setVisible(false);
    };
    QList<IONODE*> records;
    struct TRecordsOwner {
        QList<IONODE*>& list;
        ~TRecordsOwner() { DeleteRecords(list); }
    } owner { records };
    try {
        if (Product)
            Product->RemoveAllModules();
        AbortRequested = false;
        for (;;) {
            DeleteRecords(records);
            if (m_searchRunner)
                m_searchRunner(records);
            else
                RunSearchDialog(records);
            const bool conflict
                = std::any_of(records.begin(), records.end(), [](const IONODE* r) { return r && r->Conflict; });
            if (!conflict)
                break;
            const bool again = m_conflictRunner ? m_conflictRunner(records) : RunConflictDialog(records);
            if (!again)
                break;
        }
        for (const IONODE* r : std::as_const(records)) {
            if (r && !r->Conflict && !r->Address.isEmpty() && !r->MacAddress.isEmpty())
                AddHostRoute(r->LocalAddress, r->Address, r->MacAddress);
        }
        lbStatus->setText(QStringLiteral("Adding I/O servers..."));
        ProgressBar1->setRange(0, int(records.size()));
        ProgressBar1->setValue(1);
        ProgressBar1->setVisible(true);
        if (Product)
            Product->AddServers(nPanelParent, ProgressBar1, records);
    } catch (...) {
        // The group texts may still name the modules that went.
        if (Product)
            Product->RefreshLists();
        showResult();
        throw;
    }
    showResult();
    TellGroupMissingOnce();
}

QString TfmMain::ReadyText() const
{
    const int withoutRoute = ServersWithoutRoute();
    if (withoutRoute == 0)
        return QStringLiteral("Ready");
    return withoutRoute == 1
        ? QStringLiteral("Ready - 1 I/O server has no route (see its node)")
        : QStringLiteral("Ready - %1 I/O servers have no route (see their nodes)").arg(withoutRoute);
}

void TfmMain::ShowRouteMarks()
{
    for (QTreeWidgetItem* n : NodesInTreeOrder(tvXRT)) {
        const TIOObject* o = NodeObject(n);
        if (!o || o->Kind != okModule)
            continue;
        const auto* module = static_cast<const TIOMod*>(o);
        SetNodeWarning(n, (module->TypeCode & kTypeCodeNetworkBit) ? HostRouteWarning(module->Address) : QString());
    }
}

void TfmMain::ShowRouteStates()
{
    if (m_closed)
        return;
    ShowRouteMarks();
    pnStatus->setToolTip(HostRouteProblem());
    // A scan sets the line itself when it ends.
    if (Ready)
        lbStatus->setText(ReadyText());
}

void TfmMain::TellGroupMissingOnce()
{
    if (m_toldGroupMissing || HostRouteProblemReason() != routehelper::TReason::NotPermitted)
        return;
    m_toldGroupMissing = true;
    const passwd* pw = ::getpwuid(::getuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("<user>");
    QMessageBox::information(this, QStringLiteral("TwinlaneAdmin"),
        QStringLiteral("I/O servers on other subnets can't be reached: TwinlaneAdmin writes the host routes to them "
                       "through its route helper, which only members of the group twinlane may run, and %1 is not "
                       "one of them. Servers on this computer's own subnets are reached as before.\n\n"
                       "To join the group, an administrator runs\n    usermod -a -G twinlane %1\n"
                       "and %1 then logs out and in again.")
            .arg(user));
}

void TfmMain::ClearTree()
{
    const QSignalBlocker blockTree(tvXRT);
    const QSignalBlocker blockSelection(tvXRT->selectionModel());
    tvXRT->clear();
}

void TfmMain::BuildServerTree(int sortMode)
{
    SortMode = sortMode;
    muByConnection->setChecked((sortMode & smByConnection) != 0);
    muByServer->setChecked((sortMode & smByServer) != 0);

    // The tree comes down without selection events, so the product page
    // would otherwise stay in view under the next page shown; the modules'
    // pages are hidden by the selection that follows.
    if (Product)
        Product->HidePage();
    ClearTree();
    QTreeWidgetItem* root
        = AddChildNode(tvXRT, nullptr, LocalInterfaces ? HostLabel(*LocalInterfaces) : QStringLiteral("Host"));
    SetNodeImage(root, 0);
    if (Product)
        Product->BuildTree(sortMode, tvXRT, root);
    {
        const QSignalBlocker block(tvXRT);
        SortTreeByText(tvXRT);
    }

    const QList<QTreeWidgetItem*> nodes = NodesInTreeOrder(tvXRT);
    QTreeWidgetItem* select = nullptr;
    for (QTreeWidgetItem* n : nodes) {
        if (const TIOObject* o = NodeObject(n); o && o->Kind == okModule) {
            select = n;
            break;
        }
    }
    if (!select) {
        for (QTreeWidgetItem* n : nodes) {
            if (const TIOObject* o = NodeObject(n); o && o->Kind == okProduct) {
                select = n;
                break;
            }
        }
    }
    ShowRouteMarks();
    if (select)
        tvXRT->setCurrentItem(select);
    tvXRT->expandAll();
}

void TfmMain::CurrentNodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    tvXRTChanging(previous);
    tvXRTChange(current);
}

void TfmMain::KeepCurrentHighlighted()
{
    // A click on the root or a group moves the current node on, but the
    // view then highlights the node under the pointer; the highlight must
    // stay on the node whose page is in view.
    QTreeWidgetItem* current = tvXRT->currentItem();
    if (!current)
        return;
    const QList<QTreeWidgetItem*> selected = tvXRT->selectedItems();
    if (selected.size() != 1 || selected.first() != current)
        tvXRT->selectionModel()->select(tvXRT->currentIndex(), QItemSelectionModel::ClearAndSelect);
}

void TfmMain::tvXRTChanging(QTreeWidgetItem* current)
{
    if (TIOObject* o = NodeObject(current))
        o->HidePage();
}

void TfmMain::tvXRTChange(QTreeWidgetItem* node)
{
    if (Product)
        Product->HideAllPages();
    if (!node)
        return;
    if (TIOObject* o = NodeObject(node)) {
        o->ShowPage();
        return;
    }
    const QList<QTreeWidgetItem*> nodes = NodesInTreeOrder(tvXRT);
    const qsizetype at = nodes.indexOf(node);
    if (at >= 0 && at + 1 < nodes.size())
        tvXRT->setCurrentItem(nodes.at(at + 1));
}

bool TfmMain::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == tvXRT && e->type() == QEvent::KeyPress) {
        const auto* ke = static_cast<QKeyEvent*>(e);
        if (ke->key() == Qt::Key_Menu || (ke->key() == Qt::Key_F10 && ke->modifiers() == Qt::ShiftModifier)) {
            tvXRTMenuKey();
            return true;
        }
    }
    if (watched == tvXRT->viewport() && e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::RightButton) {
            tvXRTMouseDown(me->button(), me->position().toPoint());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void TfmMain::tvXRTMouseDown(Qt::MouseButton button, const QPoint& viewportPos)
{
    if (button != Qt::RightButton)
        return;
    QTreeWidgetItem* node = tvXRT->itemAt(viewportPos);
    if (!node)
        return;
    tvXRT->setCurrentItem(node);
    TIOObject* o = NodeObject(node);
    if (!o)
        return;
    const QPoint screenPos = tvXRT->viewport()->mapToGlobal(viewportPos);
    if (o->Kind == okProduct) {
        PopupMenu(muPraxon, screenPos);
    } else if (o->Kind == okModule && static_cast<TIOMod*>(o)->TypeCode == kTypeCodeRemoteEthernet) {
        auto* module = static_cast<TIOMod*>(o);
        module->PrepareMenu();
        // A module busy with a request takes no second command.
        muDelModule->setEnabled(!module->requestPending);
        PopupMenu(muModRemoteE, screenPos);
    }
}

void TfmMain::tvXRTMenuKey()
{
    // As a right-click on the selected node would, with the menu at its label.
    QTreeWidgetItem* node = tvXRT->currentItem();
    if (!node)
        return;
    tvXRT->scrollToItem(node);
    const QRect row = tvXRT->visualItemRect(node);
    tvXRTMouseDown(Qt::RightButton, QPoint(row.left() + std::min(8, row.width() / 2), row.center().y()));
}

void TfmMain::KeyboardBackFromDialog(QWindow* now)
{
    // A dialog of the program has the keyboard. When it goes, a window
    // manager gives the keyboard to the window under it; without one it
    // stays with nobody, and the operator could no longer go on by keyboard.
    static const char* const watched = "twlKeyboardBack";
    if (!now || now == windowHandle() || now->type() == Qt::Popup || m_closed || now->property(watched).toBool())
        return;
    now->setProperty(watched, true);
    QPointer<QWindow> dialog(now);
    connect(now, &QWindow::visibleChanged, this, [this, dialog](bool visible) {
        // Only when it still had the keyboard: a dialog that closes by
        // itself while the operator works elsewhere takes nothing back.
        if (visible || !dialog || QGuiApplication::focusWindow() != dialog)
            return;
        QTimer::singleShot(0, this, [this] {
            const QWindow* focus = QGuiApplication::focusWindow();
            if (!m_closed && isVisible() && !QApplication::activeModalWidget() && (!focus || !focus->isVisible()))
                activateWindow();
        });
    });
}

void TfmMain::PopupMenu(QMenu* menu, const QPoint& screenPos)
{
    emit menuPopupEvent(menu, screenPos);
    menu->popup(screenPos);
}

void TfmMain::SelectObjectNode(TIOObject* object)
{
    if (!object)
        return;
    for (QTreeWidgetItem* n : NodesInTreeOrder(tvXRT)) {
        if (NodeObject(n) == object) {
            tvXRT->setCurrentItem(n);
            n->setExpanded(true);
            return;
        }
    }
}

void TfmMain::EnableCommands(bool enabled)
{
    for (QToolButton* b : { btnFile, btnSys, btnSort, btnHelp, btnAutoSearch, btnSortCon, btnSortServer })
        b->setEnabled(enabled);
    for (QMenu* m : { muFile, muSystem, muSort, muHelp })
        m->menuAction()->setEnabled(enabled);
    for (QMenu* m : { muPraxon, muModRemoteE })
        for (QAction* a : m->actions())
            a->setEnabled(enabled);
}

void TfmMain::muAddModuleClick()
{
    TIOObject* target = NodeObject(tvXRT->currentItem());
    if (!target || !Product)
        return;
    const std::optional<TModAddResult> result = m_modAddRunner ? m_modAddRunner(this, target, Product->Modules())
                                                               : RunModAddDialog(target, Product->Modules());
    if (!result)
        return;
    if (result->TypeCode & kTypeCodeNetworkBit)
        AddHostRoute(result->LocalAddress, result->Address, QString());
    TIOMod* module = nullptr;
    if (target->Kind == okProduct)
        module = Product->AddModule(nPanelParent, target, result->ModelIndex, result->Address);
    if (module) {
        BuildServerTree(SortMode);
        SelectObjectNode(module);
    }
    if (Ready)
        lbStatus->setText(ReadyText());
    TellGroupMissingOnce();
}

void TfmMain::muDelModuleClick()
{
    std::optional<TBusyCursor> wait(std::in_place);
    TIOObject* o = NodeObject(tvXRT->currentItem());
    if (!o || !Product || o->Kind != okModule)
        return;
    auto* module = static_cast<TIOMod*>(o);
    // Its operation still runs; the module must outlive it.
    if (module->requestPending) {
        wait.reset();
        TellRequestPending({ module->Address });
        return;
    }
    if (module->TypeCode & kTypeCodeNetworkBit)
        RemoveHostRoute(module->Address);
    Product->RemoveModule(module);
    BuildServerTree(SortMode);
    if (Ready)
        lbStatus->setText(ReadyText());
}

void TfmMain::RunSearchDialog(QList<IONODE*>& records)
{
    // No owner, centred on this window.
    TfmSearch search(nullptr, &records);
    search.exec();
}

bool TfmMain::RunConflictDialog(QList<IONODE*>& records)
{
    TfmIPConflict conflict(nullptr, &records);
    return conflict.exec() == QDialog::Accepted;
}

std::optional<TModAddResult> TfmMain::RunModAddDialog(TIOObject* target, QList<TIOObject*>* modules)
{
    TfmModAdd add(this, modules, target);
    if (add.exec() != QDialog::Accepted)
        return std::nullopt;
    return TModAddResult { add.ModelIndex, add.TypeCode, add.LocalAddress, add.Address };
}

void TfmMain::TellRequestPending(const QStringList& busyServers)
{
    QMessageBox::information(this, QStringLiteral("TwinlaneAdmin"), BusyServersText(busyServers));
}

void TfmMain::muExitClick()
{
    close();
}

void TfmMain::muWiringGuideClick()
{
    const QString path = ProgramFile(QStringLiteral("help/Twinlanesk.hlp"), AppDir);
    if (!QFileInfo::exists(path)) {
        QMessageBox::warning(
            this, QStringLiteral("Help"), QStringLiteral("Cannot find the help file \"%1\".").arg(path));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        QMessageBox::warning(this, QStringLiteral("Help"),
            QStringLiteral("No program to show the help file \"%1\" was found.").arg(path));
}

void TfmMain::muSearchAdaptersClick()
{
    TfmAdapters adapters(this);
    adapters.exec();
}

void TfmMain::muExportServerListClick()
{
    QFileDialog dialog(this, QStringLiteral("Export Server List"));
    dialog.setObjectName(QStringLiteral("fdExportServerList"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("CSV files (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(QStringLiteral("servers.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ExportServerList(dialog.selectedFiles().first());
}

bool TfmMain::ExportServerList(const QString& path)
{
    QString error;
    const QList<TIOObject*> none;
    if (WriteServerList(path, Product && Product->Modules() ? *Product->Modules() : none, &error))
        return true;
    QMessageBox::warning(this, QStringLiteral("Export Server List"),
        QStringLiteral("The server list could not be written to \"%1\": %2").arg(path, error));
    return false;
}

void TfmMain::muAboutClick()
{
    TfmAbout about(this);
    about.exec();
}

bool TfmMain::FormCloseQuery()
{
    if (!Ready)
        return false;
    // An operation still runs; its module and the window must stay until
    // it has finished.
    if (Product && Product->AnyRequestPending()) {
        TellRequestPending(Product->BusyServers());
        return false;
    }
    const auto answer = QMessageBox::question(this, QStringLiteral("Confirm"),
        QStringLiteral("Exit TwinlaneAdmin, Are you sure?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    AbortRequested = true;
    return true;
}

void TfmMain::FormClose()
{
    if (m_closed)
        return;
    m_closed = true;
    TBusyCursor wait;
    Timer1->stop();
    TimerNow->stop();
    // The nodes' objects are about to go; no selection event may reach them.
    ClearTree();
    if (Product) {
        Product->Detach();
        delete Product;
        Product = nullptr;
    }
    BannerImage = QImage();
    OnHostRoutesChanged({});
    ReleaseLocalInterfaces();
}

void TfmMain::closeEvent(QCloseEvent* e)
{
    if (m_closed) {
        e->accept();
        return;
    }
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}
