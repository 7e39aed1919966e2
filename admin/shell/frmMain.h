#pragma once
// The main window of TwinlaneAdmin: the server tree, the page pane, the
// tool buttons and menus, the status strip, and the scan.
#include "admin/model/sortMode.h"

#include <QDateTime>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWindow;
struct IONODE;
class TIOObject;
class TTwinlane;

// What the add-module dialog hands back when it is closed with OK.
struct TModAddResult {
    int ModelIndex = 0;
    int TypeCode = 0;
    QString LocalAddress;
    QString Address;
};

class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    // The tree pane's width, which it keeps at every window size, and the
    // least the page pane is given.
    static constexpr int kTreePaneWidth = 169;
    static constexpr QSize kPagePaneMinimum { 240, 160 };

    // Test seams in place of the search, conflict and add dialogs. The
    // search fills the list with one record per server found (the list
    // owns them). The conflict step returns true when the operator asks
    // for a new search, false for "ignore these devices".
    using TSearchRunner = std::function<void(QList<IONODE*>& records)>;
    using TConflictRunner = std::function<bool(QList<IONODE*>& records)>;
    // The add-module dialog: nothing for Cancel.
    using TModAddRunner
        = std::function<std::optional<TModAddResult>(QWidget* owner, TIOObject* target, QList<TIOObject*>* modules)>;

    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // Without a runner the real dialogs run (TfmSearch, TfmIPConflict,
    // TfmModAdd).
    void SetSearchRunner(TSearchRunner runner) { m_searchRunner = std::move(runner); }
    void SetConflictRunner(TConflictRunner runner) { m_conflictRunner = std::move(runner); }
    void SetModAddRunner(TModAddRunner runner) { m_modAddRunner = std::move(runner); }

    void ScanServers();
    void BuildServerTree(int sortMode);
    void EnableCommands(bool enabled);
    void SelectObjectNode(TIOObject* object);
    // The servers as a CSV file (serverListExport.h); a failure is told.
    bool ExportServerList(const QString& path);

    bool Ready = false;
    int SortMode = smByConnection;
    QDateTime StartTime;
    TTwinlane* Product = nullptr; // owned

    // Controls, by their names.
    QToolBar* tbMenu;
    QToolBar* tbCommands;
    QToolButton* btnFile;
    QToolButton* btnSys;
    QToolButton* btnSort;
    QToolButton* btnHelp;
    QToolButton* btnAutoSearch;
    QToolButton* btnSortCon;
    QToolButton* btnSortServer;
    QMenu* muFile;
    QMenu* muSystem;
    QMenu* muSort;
    QMenu* muHelp;
    QAction* muExportServerList;
    QAction* muExit;
    QAction* muRescan;
    QAction* muSearchAdapters;
    QAction* muByConnection;
    QAction* muByServer;
    QAction* muWiringGuide;
    QAction* muAbout;
    QMenu* muPraxon;
    QAction* muAddPodModule;
    QMenu* muModRemoteE;
    QAction* muRemoteERestartModule;
    QAction* muRemoteEResetModule;
    QAction* muDelModule;
    QSplitter* Splitter1;
    QWidget* pnTree;
    QTreeWidget* tvXRT;
    QScrollArea* sbPages; // holds nPanelParent
    QWidget* nPanelParent;
    QWidget* pnStatus;
    QLabel* lbStatus;
    QProgressBar* ProgressBar1;
    QLabel* PanelElapse;
    QLabel* PanelNow;
    QTimer* Timer1;
    QTimer* TimerNow;

signals:
    // Just before a tree pop-up menu opens at a screen point.
    void menuPopupEvent(QMenu* menu, const QPoint& screenPos);

public slots:
    void FormActivate();
    void Timer1Timer();
    void TimerNowTimer();
    void muExitClick();
    void muWiringGuideClick();
    void muAboutClick();
    void muSearchAdaptersClick();
    // Asks where, then ExportServerList.
    void muExportServerListClick();
    void muAddModuleClick();
    void muDelModuleClick();
    void tvXRTChange(QTreeWidgetItem* node);
    // A press on the tree at a point of its viewport.
    void tvXRTMouseDown(Qt::MouseButton button, const QPoint& viewportPos);
    // The Menu key or Shift+F10 on the tree: the selected node's menu.
    void tvXRTMenuKey();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Opens a tree pop-up menu without waiting for it.
    virtual void PopupMenu(QMenu* menu, const QPoint& screenPos);

private:
    void FormCreate();
    // "Parallel Operations" and "Back Online Timeout", read like "Socket Timeout".
    void ReadOperationSettings();
    bool FormCloseQuery();
    void FormClose();
    void tvXRTChanging(QTreeWidgetItem* current);
    void ClearTree();
    void CurrentNodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void KeepCurrentHighlighted();
    void RunSearchDialog(QList<IONODE*>& records);
    bool RunConflictDialog(QList<IONODE*>& records);
    std::optional<TModAddResult> RunModAddDialog(TIOObject* target, QList<TIOObject*>* modules);
    // The route state of the servers: a mark and a tool tip on the node of
    // each server without its route, and the count in the status line.
    void ShowRouteMarks();
    QString ReadyText() const;
    void ShowRouteStates();
    // Once a run, to an operator outside the helper's group: why servers on
    // other subnets can't be reached, and how to join.
    void TellGroupMissingOnce();
    // Says why a command is refused while operations run, naming the
    // servers still busy.
    void TellRequestPending(const QStringList& busyServers);
    void KeyboardBackFromDialog(QWindow* now);

    bool m_firstActivation = true;
    bool m_toldGroupMissing = false;
    bool m_closed = false;
    TSearchRunner m_searchRunner;
    TConflictRunner m_conflictRunner;
    TModAddRunner m_modAddRunner;
};
