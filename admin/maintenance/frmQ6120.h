#pragma once
// The page of a Q6120 server: caption strip, the server's web console in an
// embedded browser, and the firmware update tab.
#include "admin/maintenance/cppWebBrowser.h"
#include "admin/maintenance/firmware/firmwareUpdate.h"
#include "admin/model/ioDevicePage.h"

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolButton;
class TModQ6120;

// "http://%s" with the server's address text, unchanged: the server's web
// server on the standard port (a host name typed by hand works too).
QUrl WebConsoleUrl(const QString& address);

class TfmQ6120 : public QWidget, public TDevicePage {
    Q_OBJECT
public:
    TfmQ6120(QWidget* owner, TModQ6120* module);
    ~TfmQ6120() override;

    void InitPage() override;
    void OpenWebConsole() override;
    void ReleaseBrowser() override;

    TModQ6120* Module; // not owned
    TCppWebBrowser* WebBrowser = nullptr; // owned; from InitPage to ReleaseBrowser

    QWidget* Panel4;
    QLabel* Image1;
    QLabel* lbDesc;
    QToolButton* btnReloadWeb;
    QTabWidget* PageControl1;
    QWidget* TabWeb;
    QWidget* TabFirmware;
    QStatusBar* StatusBar1;

    // The "Firmware Update" tab.
    QGroupBox* GroupBox1;
    QLabel* Label4;
    QLineEdit* etPath;
    QToolButton* btnFile;
    QLabel* Label36;
    QLabel* Label37;
    QLabel* Label38;
    QPushButton* btnGo;
    QLabel* lbFWStep;
    QProgressBar* ProgressBar1;
    QLabel* lbFWTotal;
    QProgressBar* ProgressBar2;

    // Time limits of the download's requests; tests shorten them.
    TFirmwareLimits firmwareLimits;
    // Starts the download of the package at etPath's path into the module's
    // server, an operation of the module's own: the page stays usable, and
    // other servers' operations go on meanwhile. Refused with a message
    // while the module is busy.
    void UpdateFirmware();
    // From the click until the last window step of the update has run.
    bool UpdateRunning() const { return m_updating; }

    // NewWindow2: a pop-up window, owned by this page, whose browser
    // receives the new window.
    QWebEngineView* WebBrowserNewWindow2();

signals:
    // A pop-up window was created for the console.
    void PopupCreated(QWidget* popup);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void btnReloadWebClick();
    void btnFileClick();
    void btnGoClick();
    void etPathChange();
    void BuildFirmwareTab();

    // What the download shows on this page, on the window thread; the
    // update's worker reaches them through TFirmwareUiBridge.
    friend class TFirmwareUiBridge;
    void AskPassword(const std::function<void(std::optional<std::string>)>& answer);
    void ShowMessage(const QString& text, const std::function<void()>& closed);
    void UpdateStarted();
    void ClearPath();
    void DownloadStarted(int recordCount);
    void RecordStarted(int index, int count, uint64_t evenLength);
    void RecordProgress(uint64_t bytesSent);
    void RecordsDone(int done);
    void DownloadEnded();

    bool m_updating = false;
    bool m_busyCursorShown = false;
    // Record lengths beyond a progress bar's int range are shown scaled down.
    int m_progressShift = 0;
    void PageControl1Change(int index);
    void TabWebResize();
    void Navigate();
};
