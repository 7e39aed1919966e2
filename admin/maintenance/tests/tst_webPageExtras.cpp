// What the console pages need beyond showing pages, with a real browser
// engine and a local web server of this test in a private network
// namespace: a pop-up that opens a pop-up, a login asked for in a dialog
// (and cancelled), a download saved where the operator chooses (and not).
#include "admin/maintenance/frmLogin.h"
#include "admin/maintenance/frmQ6120.h"
#include "admin/maintenance/frmWebNew.h"
#include "admin/maintenance/webProfile.h"
#include "admin/model/ioAppGlobals.h"
#include "admin/model/modQ6120.h"
#include "lab/testsupport/qt/localWebServer.h"
#include "lab/testsupport/qt/modalAnswerer.h"
#include "lab/testsupport/qt/qtestMain.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QtTest>

namespace {

// Console, two pop-up pages, a page behind a login, and a file to download.
class TExtrasServer {
public:
    QString Address() const { return m_server.Address(); }
    QStringList logins; // Authorization headers received

private:
    // Builds each reply from the raw request head alone: the path picks the page, and for /secret
    // the Authorization header decides between the page and a Basic challenge. When several such
    // headers come, the last one wins.
    twltest::LocalWebServer::Reply Answer(const QByteArray& head)
    {
        const QByteArray path = twltest::LocalWebServer::PathOf(head);
        QByteArray authorization;
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("authorization:"))
                authorization = line.mid(14).trimmed();
        QByteArray status = "200 OK", extra, type = "text/html", body;
        auto page = [](const char* title) {
            return QByteArray("<html><head><title>") + title + "</title></head><body>" + title + "</body></html>";
        };
        if (path == "/")
            body = page("Console");
        else if (path == "/one")
            body = page("Popup One");
        else if (path == "/two")
            body = page("Popup Two");
        else if (path.startsWith("/secret")) {
            // The path is matched as a prefix, so /secret?1 and /secret?2 both land here while
            // being different URLs. Only requests that carried credentials are noted, so a
            // cancelled login leaves logins empty.
            if (!authorization.isEmpty())
                logins << QString::fromLatin1(authorization);
            // admin with password pw is the only accepted pair; anything else gets 401 with the
            // realm Q6120, which the login dialog shows after the host.
            if (authorization == "Basic " + QByteArray("admin:pw").toBase64()) {
                body = page("Secret");
            } else {
                status = "401 Unauthorized";
                extra = "WWW-Authenticate: Basic realm=\"Q6120\"\r\n";
                body = page("Denied");
            }
        } else if (path == "/fw.bin") {
            type = "application/octet-stream";
            // Sent as an attachment, so the engine treats the reply as a download and offers
            // fw.bin as the name.
            extra = "Content-Disposition: attachment; filename=\"fw.bin\"\r\n";
            body = "firmware bytes";
        } else {
            status = "404 Not Found";
            body = page("Not here");
        }
        return { status, type, extra, body };
    }
    // Declared after logins, so it is constructed last; the handler it is given calls Answer on
    // this object.
    twltest::LocalWebServer m_server { [this](const QByteArray& head) { return Answer(head); } };
};

// Answers the login and save dialogs as told (twltest::ModalAnswerer), and
// notes what it saw.
class TDialogAnswerer {
public:
    TDialogAnswerer()
    {
        // Every dialog the answerer reports goes to Answer, which returns false for anything other
        // than the login and save dialogs.
        m_answerer.eachDialog = [this](QWidget* w) { return Answer(w); };
    }
    bool accept = true;
    QString user, password, saveAs;
    QStringList seen;

private:
    bool Answer(QWidget* w)
    {
        if (auto* login = qobject_cast<TfmLogin*>(w)) {
            // The site label is noted so the test can check which host and realm asked.
            seen << QStringLiteral("login ") + login->lbSite->text();
            // The fields are filled even when cancelling; only the button chosen differs.
            login->etUser->setText(user);
            login->etPassword->setText(password);
            (accept ? login->btnOK : login->btnCancel)->click();
            return true;
        }
        if (auto* save = qobject_cast<QFileDialog*>(w)) {
            // Notes the file name the dialog proposes: the last path segment of its first selected
            // file.
            seen << QStringLiteral("save ") + save->selectedFiles().value(0).section(QLatin1Char('/'), -1);
            if (accept) {
                // selectFile leaves a focused name field as it is.
                if (QWidget* focused = save->focusWidget())
                    focused->clearFocus();
                save->selectFile(saveAs);
                static_cast<QDialog*>(save)->accept();
            } else {
                static_cast<QDialog*>(save)->reject();
            }
            return true;
        }
        return false;
    }
    twltest::ModalAnswerer m_answerer;
};

} // namespace

class TestWebPageExtras : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void popupOpensPopup();
    void login();
    void download();

private:
    bool Load(QWebEngineView* view, const QString& path, const QString& title);
    TExtrasServer m_server;
    QWidget* m_main = nullptr;
    TModQ6120* m_module = nullptr;
    TfmQ6120* m_page = nullptr;
    QList<TIOObject*> m_list;
    QTemporaryDir m_dir;
};

void TestWebPageExtras::initTestCase()
{
    // Without the private network the whole case is skipped; m_module then stays null, which
    // cleanupTestCase relies on.
    if (!twltest::PrivateNetworkProblem().empty())
        QSKIP(twltest::PrivateNetworkProblem().c_str());
    m_main = new QWidget;
    m_main->resize(900, 700);
    // The page classes reach the main window through this global; cleanupTestCase resets it before
    // deleting the window.
    MainWindowLinks.window = m_main;
    m_main->show();
    m_module = new TModQ6120(0);
    m_page = new TfmQ6120(nullptr, m_module);
    m_module->Attach(m_page, m_main, nullptr);
    // The spy is made before ShowPage so the first loadFinished is not missed; the first load gets
    // 60 s because the engine starts up here.
    QSignalSpy loaded(m_page->WebBrowser, &QWebEngineView::loadFinished);
    // The module's address is the local server's, whose root page has the title Console checked
    // below.
    m_module->AttachToList(&m_list, m_main, m_server.Address());
    m_module->ShowPage();
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_page->WebBrowser->title(), QStringLiteral("Console"), 30000);
}

void TestWebPageExtras::cleanupTestCase()
{
    if (!m_module)
        return;
    // The page is detached before the module goes, and the global is reset before the window it
    // points to is deleted.
    m_module->Detach();
    delete m_module;
    MainWindowLinks = TMainWindowLinks {};
    delete m_main;
}

bool TestWebPageExtras::Load(QWebEngineView* view, const QString& path, const QString& title)
{
    view->load(QUrl(QStringLiteral("http://%1%2").arg(m_server.Address(), path)));
    // Waits on the title rather than on loadFinished, and returns false when the title does not
    // appear within 30 s.
    return QTest::qWaitFor([&] { return view->title() == title; }, 30000);
}

void TestWebPageExtras::popupOpensPopup()
{
    QList<QWidget*> popups;
    // Each new window of the page is reported through PopupCreated and collected in order.
    connect(m_page, &TfmQ6120::PopupCreated, this, [&](QWidget* p) { popups << p; });
    m_page->WebBrowser->page()->runJavaScript(QStringLiteral("window.open('/one');"));
    QTRY_COMPARE_WITH_TIMEOUT(popups.size(), 1, 30000);
    auto* one = qobject_cast<TfmWebNew*>(popups[0]);
    QVERIFY(one);
    QTRY_COMPARE_WITH_TIMEOUT(one->windowTitle(), QStringLiteral("Popup One"), 30000);
    // The pop-up's own page opens a window: a second pop-up of the same page.
    one->CppWebBrowser1->page()->runJavaScript(QStringLiteral("window.open('/two');"));
    QTRY_COMPARE_WITH_TIMEOUT(popups.size(), 2, 30000);
    auto* two = qobject_cast<TfmWebNew*>(popups[1]);
    QVERIFY(two);
    QTRY_COMPARE_WITH_TIMEOUT(two->windowTitle(), QStringLiteral("Popup Two"), 30000);
    // The pop-up opened by a pop-up hangs off the console page, not off the pop-up that opened it.
    QCOMPARE(two->parent(), m_page);
    QVERIFY(one->isVisible() && two->isVisible());
    two->CppWebBrowser1->page()->runJavaScript(QStringLiteral("window.close();"));
    // Closing from script hides only the window that ran it; the first pop-up stays up until it is
    // closed here.
    QTRY_VERIFY_WITH_TIMEOUT(!two->isVisible(), 30000);
    QVERIFY(one->isVisible());
    one->close();
}

void TestWebPageExtras::login()
{
    TDialogAnswerer answerer;
    // The answerer lives for this function only; the first load cancels the login, so the 401 body
    // Denied is what shows.
    answerer.accept = false;
    QVERIFY(Load(m_page->WebBrowser, QStringLiteral("/secret?1"), QStringLiteral("Denied")));
    QCOMPARE(answerer.seen, QStringList { QStringLiteral("login 127.0.0.1 (Q6120)") });
    // Cancelling sent no credentials at all.
    QVERIFY(m_server.logins.isEmpty());

    answerer.accept = true;
    answerer.user = QStringLiteral("admin");
    answerer.password = QStringLiteral("pw");
    QVERIFY(Load(m_page->WebBrowser, QStringLiteral("/secret?2"), QStringLiteral("Secret")));
    // The second load asked again, so seen holds two entries.
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(m_server.logins.last(), QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("admin:pw").toBase64()));
}

void TestWebPageExtras::download()
{
    TDialogAnswerer answerer;
    answerer.accept = false;
    // A download leaves the title as it is, so the wait is on the save dialog being seen.
    m_page->WebBrowser->load(QUrl(QStringLiteral("http://%1/fw.bin").arg(m_server.Address())));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 30000);
    QCOMPARE(answerer.seen.first(), QStringLiteral("save fw.bin"));

    answerer.accept = true;
    // An absolute path inside the temporary directory, which is removed with the test object.
    answerer.saveAs = m_dir.filePath(QStringLiteral("chosen.bin"));
    m_page->WebBrowser->load(QUrl(QStringLiteral("http://%1/fw.bin").arg(m_server.Address())));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 2, 30000);
    QFile saved(answerer.saveAs);
    // 14 is the length of "firmware bytes"; the file is written after the dialog closes, hence the
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(saved.exists() && saved.size() == 14, 30000);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("firmware bytes"));
    // The refused one left nothing behind.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("chosen.bin") });
}

int main(int argc, char** argv)
{
    // The namespace before any thread or helper process starts.
    twltest::PrivateNetworkProblem() = twltest::EnterPrivateNetwork();
    // Called ahead of QApplication, as the context-sharing attribute must be set before the
    // application object exists.
    PrepareWebEngine();
    QApplication app(argc, argv);
    TestWebPageExtras tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return twltest::QtExec(&tc, argc, argv);
}

#include "tst_webPageExtras.moc"
