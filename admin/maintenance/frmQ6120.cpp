/*
 * The page for one server: a banner strip with a reload button, a Web Console tab, a Firmware
 * Update tab and a status bar. Update calls UpdateFirmware, which starts a module operation. That
 * operation builds a bridge, a link and a TFirmwareUpdate, and the bridge calls back this page's
 * AskPassword, ShowMessage and progress methods. After a successful update, the operation waits
 * for the server to come back online and records the outcome in the module. m_busyCursorShown is
 * shared by DownloadStarted, DownloadEnded and the operation's finished handler, so the hourglass
 * is restored only once.
 */
#include "admin/maintenance/frmQ6120.h"

#include "admin/comm/ioBackOnline.h"
#include "admin/comm/ioClientSocket.h"
#include "admin/comm/ioGlobals.h"
#include "admin/comm/modbusCodes.h"
#include "admin/maintenance/firmwareUiBridge.h"
#include "admin/maintenance/frmPwd.h"
#include "admin/maintenance/frmWebNew.h"
#include "admin/maintenance/moduleFirmwareLink.h"
#include "admin/maintenance/webPageHandlers.h"
#include "admin/maintenance/webProfile.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/ioObject.h"
#include "admin/model/modQ6120.h"
#include "admin/model/operationSteps.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <limits>

TfmQ6120::TfmQ6120(QWidget* owner, TModQ6120* module)
    : QWidget(owner)
    , Module(module)
{
    setObjectName(QStringLiteral("fmQ6120"));

    Panel4 = new QWidget(this);
    // Panel4 is a fixed 41-pixel strip; Image1 fills it through the event filter, and lbDesc and
    // the reload button sit on top of it.
    Panel4->setFixedHeight(41);
    Image1 = new QLabel(Panel4);
    Image1->setScaledContents(true);
    lbDesc = new QLabel(Panel4);
    // The description is transparent so the banner shows through it.
    lbDesc->setAttribute(Qt::WA_TranslucentBackground);
    lbDesc->setStyleSheet(QStringLiteral("color: blue; background: transparent;"));
    QFont big = lbDesc->font();
    big.setPixelSize(18);
    big.setBold(true);
    lbDesc->setFont(big);
    lbDesc->move(16, 8);
    // The reload button is not in a layout; TabWebResize positions it.
    btnReloadWeb = new QToolButton(Panel4);
    btnReloadWeb->setAutoRaise(true);
    btnReloadWeb->setToolTip(QStringLiteral("Reload"));
    btnReloadWeb->setAccessibleName(btnReloadWeb->toolTip());
    btnReloadWeb->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnReloadWeb->setFixedSize(25, 25);

    PageControl1 = new QTabWidget(this);
    TabWeb = new QWidget;
    // This layout has zero margins; InitPage adds the browser to it.
    auto* webLayout = new QVBoxLayout(TabWeb);
    webLayout->setContentsMargins(0, 0, 0, 0);
    TabFirmware = new QWidget;
    BuildFirmwareTab();
    PageControl1->addTab(TabWeb, QStringLiteral("Web Console"));
    PageControl1->addTab(TabFirmware, style()->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("Firmware Update"));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel4);
    layout->addWidget(PageControl1, 1);
    layout->addWidget(StatusBar1);

    connect(btnReloadWeb, &QToolButton::clicked, this, &TfmQ6120::btnReloadWebClick);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TfmQ6120::PageControl1Change);
    // The event filters reposition the banner image and the reload button when the strip or the
    // tab is resized.
    TabWeb->installEventFilter(this);
    Panel4->installEventFilter(this);
}

TfmQ6120::~TfmQ6120()
{
    // Normally gone by now (the module's Detach); a page deleted without it
    // still releases its browser before the pop-ups go.
    delete WebBrowser;
}

void TfmQ6120::InitPage()
{
    // Without a module the description keeps its earlier text.
    if (Module)
        lbDesc->setText(QStringLiteral("%1 - %2").arg(
            CatalogueText(ModelNames, Module->ModelIndex), CatalogueText(ModelDescriptions, Module->ModelIndex)));
    // lbDesc is not in a layout, so it is sized to its text here.
    lbDesc->adjustSize();
    Image1->setPixmap(QPixmap::fromImage(BannerImage));
    PageControl1->setCurrentWidget(TabWeb);
    // The browser is created once; a later InitPage reuses it.
    if (!WebBrowser) {
        WebBrowser = new TCppWebBrowser(this, TabWeb);
        TabWeb->layout()->addWidget(WebBrowser);
    }
    TabWebResize();
}

QUrl WebConsoleUrl(const QString& address)
{
    return QUrl(QStringLiteral("http://%1").arg(address));
}

void TfmQ6120::Navigate()
{
    // Nothing loads before InitPage, after ReleaseBrowser, or without a module.
    if (WebBrowser && Module)
        WebBrowser->load(WebConsoleUrl(Module->Address));
}

void TfmQ6120::OpenWebConsole()
{
    Navigate();
}

void TfmQ6120::btnReloadWebClick()
{
    Navigate();
}

void TfmQ6120::ReleaseBrowser()
{
    if (!WebBrowser)
        return;
    // Loading stops before the delete, and the pointer is cleared so Navigate and the destructor
    // skip it.
    WebBrowser->stop();
    delete WebBrowser;
    WebBrowser = nullptr;
}

QWebEngineView* TfmQ6120::WebBrowserNewWindow2()
{
    auto* popup = new TfmWebNew(this);
    emit PopupCreated(popup);
    // The popup's own browser is returned to host the new window; PopupCreated lets others keep
    // track of the popup.
    return popup->CppWebBrowser1;
}

void TfmQ6120::PageControl1Change(int index)
{
    // The reload button shows only on the web tab.
    btnReloadWeb->setVisible(PageControl1->widget(index) == TabWeb);
    TabWebResize();
}

void TfmQ6120::TabWebResize()
{
    // The tab's right edge, seen from the strip the button sits on.
    const int tabLeft = TabWeb->mapTo(this, QPoint(0, 0)).x() - Panel4->x();
    const int width = TabWeb->width();
    // The button goes 20 pixels inside the tab's right edge and is centred vertically: (41 - 25) /
    // 2 = 8.
    btnReloadWeb->move(tabLeft + width - btnReloadWeb->width() - 20, (Panel4->height() - btnReloadWeb->height()) / 2);
}

bool TfmQ6120::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == Panel4)
            Image1->setGeometry(Panel4->rect());
        if (watched == TabWeb)
            TabWebResize();
    }
    // The filter only watches; every event still passes on.
    return QWidget::eventFilter(watched, event);
}

void TfmQ6120::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    TabWebResize();
}

void TfmQ6120::BuildFirmwareTab()
{
    GroupBox1 = new QGroupBox(TabFirmware);
    Label4 = new QLabel(QStringLiteral("Firmware File Path :"), GroupBox1);
    etPath = new QLineEdit(GroupBox1);
    btnFile = new QToolButton(GroupBox1);
    btnFile->setAutoRaise(true);
    btnFile->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    btnFile->setToolTip(QStringLiteral("Open"));
    btnFile->setAccessibleName(btnFile->toolTip());
    Label36 = new QLabel(QStringLiteral("Warning:"), GroupBox1);
    Label37 = new QLabel(QStringLiteral("1. The firmware download may take around 2 minutes."), GroupBox1);
    Label38 = new QLabel(
        QStringLiteral("2. Disconnecting power or network cable during the time would  lead to firmware corruption."),
        GroupBox1);
    // Wrapped, the warnings leave the page narrow enough for a small window.
    Label37->setWordWrap(true);
    Label38->setWordWrap(true);
    btnGo = new QPushButton(style()->standardIcon(QStyle::SP_ArrowUp), QStringLiteral("Update"), GroupBox1);
    // Update stays disabled until the path text changes.
    btnGo->setEnabled(false);
    lbFWStep = new QLabel(QStringLiteral("Step 1/3"), GroupBox1);
    ProgressBar1 = new QProgressBar(GroupBox1);
    lbFWTotal = new QLabel(QStringLiteral("Total progress"), GroupBox1);
    ProgressBar2 = new QProgressBar(GroupBox1);
    // The step and total bars stay hidden until DownloadStarted.
    for (QWidget* w : { static_cast<QWidget*>(lbFWStep), static_cast<QWidget*>(ProgressBar1),
             static_cast<QWidget*>(lbFWTotal), static_cast<QWidget*>(ProgressBar2) })
        w->setVisible(false);

    auto* grid = new QGridLayout(GroupBox1);
    Label4->setBuddy(etPath); // its name for a screen reader
    grid->addWidget(Label4, 0, 0);
    grid->addWidget(etPath, 0, 1);
    grid->addWidget(btnFile, 0, 2);
    grid->addWidget(Label36, 1, 0, Qt::AlignTop);
    grid->addWidget(Label37, 1, 1, 1, 2);
    grid->addWidget(Label38, 2, 1, 1, 2);
    grid->addWidget(btnGo, 3, 1, Qt::AlignLeft);
    grid->addWidget(lbFWStep, 4, 0);
    grid->addWidget(ProgressBar1, 4, 1, 1, 2);
    grid->addWidget(lbFWTotal, 5, 0);
    grid->addWidget(ProgressBar2, 5, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(TabFirmware);
    layout->addWidget(GroupBox1);
    layout->addStretch();

    connect(btnFile, &QToolButton::clicked, this, &TfmQ6120::btnFileClick);
    connect(btnGo, &QPushButton::clicked, this, &TfmQ6120::btnGoClick);
    // Every change, also by the program (the clearing at the end of an update).
    connect(etPath, &QLineEdit::textChanged, this, &TfmQ6120::etPathChange);
}

void TfmQ6120::etPathChange()
{
    btnGo->setEnabled(true);
}

void TfmQ6120::btnFileClick()
{
    QFileDialog dialog(this);
    dialog.setNameFilter(QStringLiteral("Twinlane firmware files (*.skp)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The toolkit's own dialog: the same everywhere, and tests can answer it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The path is stored in absolute form.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        etPath->setText(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath());
}

void TfmQ6120::btnGoClick()
{
    UpdateFirmware();
}

namespace {

// What the operator was told at the end of an update, for the module's
// record of its last operation.
QString OutcomeText(TFirmwareOutcome outcome)
{
    switch (outcome) {
    case TFirmwareOutcome::WrongPassword:
        return QString::fromLatin1(FirmwareText::kWrongPassword);
    case TFirmwareOutcome::NoFile:
        return QString::fromLatin1(FirmwareText::kErrorReadingFile);
    case TFirmwareOutcome::InvalidFile:
        return QString::fromLatin1(FirmwareText::kInvalidFileFormat);
    case TFirmwareOutcome::BadChecksum:
        return QString::fromLatin1(FirmwareText::kInvalidChecksum);
    case TFirmwareOutcome::RecordFailed:
        return QString::fromLatin1(FirmwareText::kUpdateFail);
    case TFirmwareOutcome::Cancelled:
        return QStringLiteral("cancelled");
    case TFirmwareOutcome::Updated:
        return QString::fromLatin1(FirmwareText::kUpdateSuccess);
    }
    // Reached only for a value outside the listed outcomes, and gives empty text.
    return {};
}

} // namespace

void TfmQ6120::UpdateFirmware()
{
    // A click while this page's own update still runs (its password read,
    // its back-online check) is refused by the module below, with the
    // message that names it.
    if (!Module)
        return;
    // Everything the operation needs is copied here: the module pointer, the guarded page, the
    // path as local 8-bit text and the limits.
    TModQ6120* module = Module;
    QPointer<TfmQ6120> page(this);
    const std::string path = etPath->text().toLocal8Bit().toStdString();
    const TFirmwareLimits limits = firmwareLimits;
    // Host and port are read now from the first connection; the port falls back to kModbusPort
    // when there is none.
    const std::string host = module->Connections[0] ? module->Connections[0]->Host() : std::string();
    const int port = module->Connections[0] ? module->Connections[0]->Port() : kModbusPort;
    // A null result means the module would not start the operation, and the operator is told it is
    // busy.
    TIOOperation* op = module->StartOperation([=](TIOOperation& o) {
        // The bridge, link and update live only for this run of the operation.
        TFirmwareUiBridge ui(o, page);
        TModuleFirmwareLink link(module);
        TFirmwareUpdate update(link, ui, limits);
        const TFirmwareOutcome outcome = update.UpdateFirmware(path);
        // Only on Updated does a posted step open the web console and switch to its tab, if the
        // page still exists.
        if (outcome == TFirmwareOutcome::Updated)
            o.Post([page] {
                if (!page)
                    return;
                page->OpenWebConsole();
                page->PageControl1->setCurrentWidget(page->TabWeb);
            });
        QString result = OutcomeText(outcome);
        bool succeeded = outcome == TFirmwareOutcome::Updated;
        // Updated but restart not answered gives kFailToRestart, counts as a failure, and skips
        // the back-online wait.
        if (succeeded && !update.restartAnswered) {
            result = QString::fromLatin1(FirmwareText::kFailToRestart);
            succeeded = false;
        } else if (succeeded) {
            const int limit = BackOnlineLimit.load();
            // A negative result means the server was not back within limit; the status is shown on
            // the window thread through a posted step.
            const int back = WaitBackOnline(host, port, limit, &o);
            result = QString::fromStdString(back >= 0 ? BackOnlineText(back) : NotBackText(limit));
            succeeded = back >= 0;
            o.Post([module, result] { ShowStatus(module->BackOnlineStatus(result)); });
        }
        // The outcome is recorded in the module for every result, as the run's last posted step.
        o.Post([module, result, succeeded] {
            module->NoteOperation(QStringLiteral("Firmware Update"), result, succeeded);
        });
    });
    if (!op) {
        OpenMessage(MainWindowLinks.window, BusyServersText({ module->Address }));
        return;
    }
    m_updating = true;
    // Connecting with this as context drops the handler if the page is deleted first.
    connect(op, &TIOOperation::finished, this, [this] {
        m_updating = false;
        // Whatever became of the update, the hourglass goes with it.
        if (m_busyCursorShown) {
            QApplication::restoreOverrideCursor();
            m_busyCursorShown = false;
        }
    });
}

void TfmQ6120::AskPassword(const std::function<void(std::optional<std::string>)>& answer)
{
    // The dialog deletes itself on close; open() does not block, and finished delivers the answer
    // once.
    auto* dialog = new TfmPwd(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        // Cancel leaves it empty. Single-byte text, compared byte for byte.
        if (result == QDialog::Accepted)
            answer(dialog->Password.toLatin1().toStdString());
        else
            answer(std::nullopt);
    });
    dialog->open();
}

void TfmQ6120::ShowMessage(const QString& text, const std::function<void()>& closed)
{
    // A message box shows the arrow even while the download's hourglass is up.
    const bool busy = QApplication::overrideCursor() != nullptr;
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    // The message is owned by the main window when there is one, otherwise by this page.
    QWidget* owner = MainWindowLinks.window ? MainWindowLinks.window : this;
    OpenMessage(owner, text, [busy, closed] {
        if (busy)
            QApplication::restoreOverrideCursor();
        // closed runs after the cursor is restored, so the next step starts with the cursor as it
        // was.
        closed();
    });
}

void TfmQ6120::UpdateStarted()
{
    btnGo->setEnabled(false);
}

void TfmQ6120::ClearPath()
{
    etPath->clear();
}

void TfmQ6120::DownloadStarted(int recordCount)
{
    btnFile->setEnabled(false);
    etPath->setEnabled(false);
    // A range of 0..0 shows a busy bar until RecordStarted sets a maximum.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(true);
    lbFWStep->setVisible(true);
    // The total bar counts records, not bytes.
    ProgressBar2->setRange(0, recordCount);
    ProgressBar2->setValue(0);
    ProgressBar2->setVisible(true);
    lbFWTotal->setVisible(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The flag lets DownloadEnded or the finished handler restore the cursor exactly once.
    m_busyCursorShown = true;
}

void TfmQ6120::RecordStarted(int index, int count, uint64_t evenLength)
{
    // index is zero-based: index 0 of 3 shows "Step 1/3".
    lbFWStep->setText(QStringLiteral("Step %1/%2").arg(index + 1).arg(count));
    m_progressShift = 0;
    // The length is shifted to fit an int: 5,000,000,000 needs shift 2, giving 1,250,000,000;
    // RecordProgress shifts bytesSent the same way, so the ratio is kept.
    while ((evenLength >> m_progressShift) > uint64_t(std::numeric_limits<int>::max()))
        ++m_progressShift;
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximum(int(evenLength >> m_progressShift));
}

void TfmQ6120::RecordProgress(uint64_t bytesSent)
{
    ProgressBar1->setValue(int(bytesSent >> m_progressShift));
}

void TfmQ6120::RecordsDone(int done)
{
    ProgressBar2->setValue(done);
}

void TfmQ6120::DownloadEnded()
{
    ProgressBar1->setVisible(false);
    lbFWStep->setVisible(false);
    ProgressBar2->setVisible(false);
    lbFWTotal->setVisible(false);
    // Clearing the path emits textChanged, which enables Update again.
    etPath->clear();
    btnFile->setEnabled(true);
    etPath->setEnabled(true);
    // The finished handler checks the same flag, so the cursor is restored once whichever runs
    // first.
    if (m_busyCursorShown) {
        QApplication::restoreOverrideCursor();
        m_busyCursorShown = false;
    }
}
