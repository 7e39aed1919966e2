// Not a test: pictures of the main window at 800 x 620 and of the adapter
// choice, in a lab whose host has two adapters on one segment and a second
// segment, with the real device pages. Run it under xvfb-run (a 1280 x 1024
// screen) as root, with QTWEBENGINE_DISABLE_SANDBOX=1; it leaves
// window800.png (the whole screen) and window800-own.png (the window alone),
// adapters.png and adapters-own.png in the folder given (default: the
// current one).
#include "admin/discovery/Iphelp.h"
#include "admin/discovery/devscanBinding.h"
#include "admin/discovery/frmAdapters.h"
#include "admin/maintenance/installQ6120Factory.h"
#include "admin/maintenance/webProfile.h"
#include "admin/model/ioMod.h"
#include "admin/model/ioProduct.h"
#include "admin/model/pdTwinlane.h"
#include "admin/shell/frmMain.h"
#include "lab/testsupport/qt/labDevices.h"
#include "lab/testsupport/qt/labQtestMain.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>

namespace {
QString OutDir;

// The whole screen, as `import -window root` sees it, or one window alone.
void Shot(const QString& name, QWidget* window = nullptr)
{
    const QString path = OutDir + QLatin1Char('/') + name;
    const QString which = window ? QStringLiteral("0x%1").arg(window->winId(), 0, 16) : QStringLiteral("root");
    if (QProcess::execute(QStringLiteral("import"), { QStringLiteral("-window"), which, path }) != 0) {
        const QPixmap p = window ? window->grab() : QGuiApplication::primaryScreen()->grabWindow(0);
        p.save(path);
    }
    std::printf("%s\n", qPrintable(path));
}
} // namespace

int main(int argc, char** argv)
{
    InPrivateNetns() = EnterLabHost();
    PrepareWebEngine();
    int status = 0;
    {
        QApplication app(argc, argv);
        if (!InPrivateNetns()) {
            std::fprintf(stderr, "shot_operatorWindow: no lab here (needs root)\n");
            return 1;
        }
        const QStringList args = app.arguments();
        OutDir = args.size() > 1 ? args.at(1) : QDir::currentPath();
        const QString bin = qEnvironmentVariable("TWL_BIN_DIR", QCoreApplication::applicationDirPath() + "/../bin");
        qputenv("TWL_BIN_DIR", bin.toLocal8Bit());
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        if (BindDevscan(bin) != dbOk) {
            std::fprintf(stderr, "shot_operatorWindow: %s\n", qPrintable(DevscanBindErrorText()));
            return 1;
        }
        InstallQ6120Factory();
        lab::LabNet& net = *TestLab();
        const std::string host = TestHostNamespace();
        for (const char* name : { "arp_ignore", "arp_announce" }) {
            QFile f(QStringLiteral("/proc/sys/net/ipv4/conf/all/") + QLatin1String(name));
            if (f.open(QIODevice::WriteOnly))
                f.write(QByteArray(name) == "arp_ignore" ? "1" : "2");
        }
        TLabDevices devices(net);
        const bool ok = net.Connect(host, "eth0", {}, { "10.77.0.1/24" })
            && net.Connect(host, "eth2", {}, { "10.77.0.2/24" }) && net.Connect(host, "eth1", {}, { "10.66.0.1/24" }, 1)
            && devices.AddSim(1, "10.77.0.11/24", "10.77.0.11")
            && devices.AddSim(2, "10.88.0.12/24", "10.88.0.12", true)
            && devices.AddSim(9, "10.66.0.5/24", "10.66.0.5", false, {}, 1);
        if (!ok) {
            std::fprintf(stderr, "shot_operatorWindow: lab: %s\n", net.Error().c_str());
            return 1;
        }
        {
            TfmMain w;
            w.show();
            if (!QTest::qWaitForWindowExposed(&w))
                return 1;
            w.Timer1Timer();
            // One added by a long host name, to show a label cut short.
            if (w.Product->AddModule(
                    w.nPanelParent, w.Product, 0, QStringLiteral("plc-packaging-line-4.plant.example")))
                w.BuildServerTree(w.SortMode);
            w.showNormal();
            w.setGeometry(QRect(QPoint(0, 0), QSize(800, 620) - (w.frameGeometry().size() - w.size())));
            w.SelectObjectNode(w.Product->Modules()->first());
            QTest::qWait(4000); // the web console loads
            Shot(QStringLiteral("window800.png"));
            Shot(QStringLiteral("window800-own.png"), &w);

            auto* adapters = new TfmAdapters(&w);
            adapters->setAttribute(Qt::WA_DeleteOnClose);
            adapters->lvAdapters->item(0)->setCheckState(Qt::Unchecked);
            adapters->show();
            if (!QTest::qWaitForWindowExposed(adapters))
                return 1;
            QRect frame = adapters->frameGeometry();
            frame.moveCenter(w.frameGeometry().center());
            adapters->move(frame.topLeft());
            QTest::qWait(500);
            Shot(QStringLiteral("adapters.png"));
            Shot(QStringLiteral("adapters-own.png"), adapters);
            adapters->close();
            w.Ready = false; // no exit question
        }
    }
    TestLab().reset();
    return status;
}
