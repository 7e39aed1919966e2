// Not a test: pictures of a scan in a lab, to look at. Run it under
// xvfb-run; it leaves search.png, conflict.png and tree.png (and, with
// --many N, searchMany.png of a search with N more servers) in the folder
// given (default: the current one). Needs root for the lab.
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/devscanBinding.h"
#include "admin/discovery/frmIPConflict.h"
#include "admin/discovery/frmSearch.h"
#include "admin/discovery/ipSetEditor.h"
#include "admin/model/frmWait.h"
#include "admin/model/ioMod.h"
#include "admin/model/modQ6120.h"
#include "admin/model/pdTwinlane.h"
#include "admin/shell/frmMain.h"
#include "lab/testsupport/qt/labDevices.h"
#include "lab/testsupport/qt/labQtestMain.h"
#include "lab/testsupport/qt/modalAnswerer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <cstdio>

namespace {
// The folder the pictures go to, set once in main: the first argument unless it starts with "--",
// otherwise the current folder.
QString OutDir;

// The whole screen, as `import -window root` sees it.
void Shot(const QString& name)
{
    const QString path = OutDir + QLatin1Char('/') + name;
    // If ImageMagick's import is missing or fails, Qt grabs the primary screen instead. Either way
    // the path is printed, one per line.
    if (QProcess::execute(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), path }) != 0)
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("%s\n", qPrintable(path));
}

// Answers every modal dialog through a ModalAnswerer, and on the way takes the pictures of the
// search and conflict dialogs. It must exist before the first scan opens them.
class TCamera : public QObject {
public:
    TCamera()
    {
        // Boxes get their Yes or OK; the dialogs are pictured first.
        m_answerer.eachDialog = [this](QWidget* w) { return Look(w); };
    }
    // File name for the next search picture. main switches it to searchMany.png before the large
    // search.
    QString searchShot = QStringLiteral("search.png");

private:
    // Returns true for every dialog, so the answerer leaves each one to be handled here instead of
    // answering it itself.
    bool Look(QWidget* w)
    {
        if (auto* s = qobject_cast<TfmSearch*>(w)) {
            // On the last tick, with the rows in.
            connect(s->ProgressBar1, &QProgressBar::valueChanged, s, [this](int v) {
                // Called on every progress change, but only value 3 leads to a picture. The 300 ms
                // delay lets the newly added rows paint before the screen is grabbed.
                if (v == 3)
                    QTimer::singleShot(300, [this] { Shot(searchShot); });
            });
        } else if (auto* c = qobject_cast<TfmIPConflict*>(w)) {
            // Half a second after the conflict dialog appears, an address is typed into its
            // address editor, if it has one. After 200 more milliseconds the dialog is pictured
            // and cancelled, so the scan goes on.
            QTimer::singleShot(500, c, [c] {
                if (auto* e = c->xgIP->findChild<TIPSetEditor*>())
                    e->etAddress->setText(QStringLiteral("10.77.0.210"));
                QTest::qWait(200);
                Shot(QStringLiteral("conflict.png"));
                c->btnCancel->click();
            });
        } else if (auto* wait = qobject_cast<TfmWait*>(w)) {
            // Wait dialogs are accepted at once, so nothing blocks the scan.
            wait->accept();
        }
        return true;
    }
    twltest::ModalAnswerer m_answerer;
};
} // namespace

int main(int argc, char** argv)
{
    // Records whether the lab host could be entered. This is decided before QApplication exists
    // and checked just after it is built.
    InPrivateNetns() = EnterLabHost();
    int status = 0;
    {
        QApplication app(argc, argv);
        if (!InPrivateNetns()) {
            std::fprintf(stderr, "shot_scan: no lab here (needs root)\n");
            return 1;
        }
        const QStringList args = app.arguments();
        // The search for "--many" starts at index 0, so only a match past the program name counts.
        const qsizetype manyAt = args.indexOf(QStringLiteral("--many"));
        // N is read from the argument after "--many". A missing or non-numeric value gives 0, and
        // then no large search is run.
        const int many = manyAt > 0 ? args.value(manyAt + 1).toInt() : 0;
        // With "--many" as the first argument the current folder is used, so a folder must come
        // before the option.
        OutDir = args.size() > 1 && !args.at(1).startsWith(QLatin1String("--")) ? args.at(1) : QDir::currentPath();
        // The binary folder defaults to ../bin beside the program. It is exported again so the
        // rest of the program reads the same value.
        const QString bin = qEnvironmentVariable("TWL_BIN_DIR", QCoreApplication::applicationDirPath() + "/../bin");
        qputenv("TWL_BIN_DIR", bin.toLocal8Bit());
        // Without the devscan library no scan can run, so the program stops here with code 1.
        if (BindDevscan(bin) != dbOk) {
            std::fprintf(stderr, "shot_scan: %s\n", qPrintable(DevscanBindErrorText()));
            return 1;
        }
        // Each module is a real TModQ6120 for its model index, but its page is a plain centred
        // label.
        TTwinlane::SetModuleFactory([](QWidget* host, TIOObject* product, int modelIndex) -> TIOMod* {
            auto* m = new TModQ6120(modelIndex);
            auto* page = new QLabel(QStringLiteral("device page"));
            page->setAlignment(Qt::AlignCenter);
            m->Attach(page, host, product);
            return m;
        });
        lab::LabNet& net = *TestLab();
        TLabDevices devices(net);
        bool ok = net.Connect(TestHostNamespace(), "eth0", {}, { "10.77.0.1/24" })
            && devices.AddSim(1, "10.77.0.11/24", "10.77.0.11")
            && devices.AddSim(2, "10.88.0.12/24", "10.88.0.12", true) && devices.AddSim(3, "", "0.0.0.0")
            && devices.AddSim(8, "", "0.0.0.0") && devices.AddSim(4, "10.77.0.200/24", "10.77.0.200")
            && devices.AddSim(5, "10.77.0.200/24", "10.77.0.200") && devices.AddSim(7, "10.77.0.13/24", "10.77.0.13")
            && devices.AddFake(6, "10.77.0.60", 0x80001234u, 0x1234);
        // On any failed lab step, the lab's own error text is printed and the program exits with
        // 1.
        if (!ok) {
            std::fprintf(stderr, "shot_scan: lab: %s\n", net.Error().c_str());
            return 1;
        }
        TCamera camera;
        {
            TfmMain w;
            w.show();
            // The wait result is ignored here; Timer1Timer then runs the first scan, and the
            // camera answers and pictures the dialogs it opens.
            QTest::qWaitForWindowExposed(&w);
            w.Timer1Timer();
            QTest::qWait(500);
            Shot(QStringLiteral("tree.png"));
            // treeByServer.png shows the same modules regrouped by server.
            w.BuildServerTree(smByServer);
            QTest::qWait(300);
            Shot(QStringLiteral("treeByServer.png"));
            if (many > 0) {
                // The large search uses a namespace of its own, with one link per extra server.
                const std::string ns = net.AddNamespace("many");
                std::vector<std::string> argv { (bin + QStringLiteral("/dsc-fake-device")).toStdString() };
                for (int i = 0; i < many; ++i) {
                    char mac[18];
                    // Each link gets a locally administered MAC whose last two bytes are the
                    // index. For example, i = 300 gives 02:31:00:00:01:2c.
                    std::snprintf(mac, sizeof mac, "02:31:00:00:%02x:%02x", i >> 8, i & 0xff);
                    net.Connect(ns, "e" + std::to_string(i), mac);
                    argv.push_back("--device");
                    argv.push_back("e" + std::to_string(i) + ",-,10.77." + std::to_string(2 + i / 200) + "."
                        + std::to_string(1 + i % 200) + ",2147508512,24864");
                }
                // One fake-device process serves all N links. The scan starts only after it prints
                // "ready", or after 60 s.
                const pid_t pid = net.Start(ns, argv);
                net.WaitForLine(pid, "ready", 60000);
                camera.searchShot = QStringLiteral("searchMany.png");
                // A rescan replaces the modules with what the large search finds; the search
                // dialog is pictured under the new name.
                w.ScanServers();
                QTest::qWait(300);
                Shot(QStringLiteral("treeMany.png"));
            }
            // Cleared so that leaving the window asks no exit question.
            w.Ready = false;
        }
    }
    // The lab is reset only after the window and QApplication have gone.
    TestLab().reset();
    return status;
}
