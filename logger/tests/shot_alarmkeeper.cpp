// Pictures of the Alarmkeeper windows for a look at the layout:
//   shot_alarmkeeper <folder>
// writes main.png (coloured rows, one selected, forwarding to a local
// rsyslogd when installed), main_filtered.png, viewer.png, settings.png and
// central_log.png there. Run it under xvfb-run for real fonts; it listens only inside a
// network namespace of its own.
#include "common/settingsStore.h"
#include "lab/testsupport/privateNetwork.h"
#include "lab/testsupport/qt/akTestData.h"
#include "lab/testsupport/qt/rsyslogCollector.h"
#include "logger/alarmNotifier.h"
#include "logger/controlRoom.h"
#include "logger/core/akSettings.h"
#include "logger/core/forwardingSettings.h"
#include "logger/core/logFormat.h"
#include "logger/filterBar.h"
#include "logger/frmForwarding.h"
#include "logger/frmMain.h"
#include "logger/frmSetting.h"
#include "logger/frmViewLog.h"
#include "logger/gridFilter.h"
#include "logger/tests/akTestSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    // Done before QApplication and before any window opens, so the main window's listener can only
    // bind inside the namespace; exit code 2 means setup failed, and 1 means a picture failed.
    if (const std::string problem = twltest::EnterPrivateNetwork(); !problem.empty()) {
        std::fprintf(stderr, "needs a network namespace of its own (%s; run as root)\n", problem.c_str());
        return 2;
    }
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shot_alarmkeeper <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    QTemporaryDir dir;
    // Moves the machine settings into the temporary folder, with port 4040 and logs under "log".
    UseTestSettings(dir, 4040, dir.filePath(QStringLiteral("log")));

    TRsyslogCollector collector;
    // Forwarding settings are written only when a collector is installed and has started;
    // otherwise none are stored by this program.
    if (TRsyslogCollector::Available() && collector.Start()) {
        TForwardingSettings fs;
        fs.Host = QStringLiteral("127.0.0.1");
        fs.Port = TRsyslogCollector::kTcpPort;
        StoreForwardingSettings(fs);
    }
    // The trailing slash makes "prog/" a folder path inside the temporary folder.
    TfmMain window(dir.filePath(QStringLiteral("prog/")));
    window.show();
    const char* names[] = { "Boiler room", "Gate east", "Pump 3", "Gate west", "Line 2 press", "Cold store" };
    // 24 alarms: the type cycles 0, 3, 2, 1 from (i*7)%4, the six names and last address bytes 10
    // to 15 repeat every six alarms, and the hour runs from 6 to 11, four alarms to each hour.
    for (int i = 0; i < 24; ++i) {
        AlarmMessage m = ExampleAlarm(uint8_t((i * 7) % 4), names[i % 6]);
        m.Hour = uint8_t(6 + i / 4);
        m.Minute = uint8_t((i * 13) % 60);
        m.SourceIp[3] = uint8_t(10 + i % 6);
        window.HandleAlarm(EncodeAlarmMessage(m));
    }
    window.xgEvent->selectRow(3);
    bool ok = QTest::qWaitForWindowExposed(&window);
    QTest::qWait(500); // the status strip redraws a quarter second after the last alarm
    ok = window.grab().save(out.filePath(QStringLiteral("main.png"))) && ok;
    TFilterBar& bar = *window.ControlRoom()->Filter()->Bar();
    // Filters through the bar's own controls, as a user would, before the second picture.
    bar.cbTypes[0]->setChecked(false);
    bar.etSource->setText(QStringLiteral("gate"));
    QTest::qWait(500);
    ok = window.grab().save(out.filePath(QStringLiteral("main_filtered.png"))) && ok;
    std::printf("tray tool tip: %s\n", qPrintable(window.ControlRoom()->Notifier()->ToolTip()));

    // Views the log file for today under the log folder the window is using.
    TfmViewLog viewer(
        QDate::currentDate(), LogFilePath(window.CurrentSettings().LogPath, QDate::currentDate()), &window);
    viewer.show();
    ok = QTest::qWaitForWindowExposed(&viewer) && ok;
    ok = viewer.grab().save(out.filePath(QStringLiteral("viewer.png"))) && ok;

    TfmSettings settings(window.CurrentSettings(), &window);
    settings.show();
    ok = QTest::qWaitForWindowExposed(&settings) && ok;
    ok = settings.grab().save(out.filePath(QStringLiteral("settings.png"))) && ok;

    // Reads the forwarding settings back from the store, so the dialog shows the collector's
    // address when one was started.
    TfmForwarding central(LoadForwardingSettings(), { false, false, true, false }, &window);
    central.show();
    ok = QTest::qWaitForWindowExposed(&central) && ok;
    ok = central.grab().save(out.filePath(QStringLiteral("central_log.png"))) && ok;

    std::printf("%s\n", qPrintable(out.absolutePath()));
    // Every picture is still attempted after a failure, because each call comes before "&& ok";
    // any failed exposure or save makes the exit code 1.
    return ok ? 0 : 1;
}
