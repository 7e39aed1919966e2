// A picture of the board of links that are down, for a look at it and for
// the README:
//   shot_board <file.png> [--hold SECONDS]
// fills the main window with alarms of a small site (conditions open, one
// repeated, acknowledged, cleared, one gone) and saves the window. With
// --hold it stays on screen that long, for a picture of the whole screen
// (`import -window root`) under Xvfb. It listens only inside a network
// namespace of its own.
#include "common/settingsStore.h"
#include "lab/testsupport/privateNetwork.h"
#include "logger/boardPanel.h"
#include "logger/controlRoom.h"
#include "logger/core/akSettings.h"
#include "logger/core/alarmMessage.h"
#include "logger/core/conditionBoard.h"
#include "logger/frmMain.h"
#include "logger/tests/akTestSettings.h"

#include <QApplication>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

QByteArray Alarm(uint8_t code, const char* name, int source, int peer, const QDateTime& at)
{
    AlarmMessage m;
    m.EventType = code;
    m.Year = uint16_t(at.date().year());
    m.Month = uint8_t(at.date().month());
    m.Day = uint8_t(at.date().day());
    m.Hour = uint8_t(at.time().hour());
    m.Minute = uint8_t(at.time().minute());
    m.Second = uint8_t(at.time().second());
    std::strncpy(m.SourceName, name, sizeof m.SourceName - 1);
    const uint8_t src[4] = { 10, 20, 1, uint8_t(source) }, dst[4] = { 10, 20, 1, uint8_t(peer) };
    std::memcpy(m.SourceIp, src, 4);
    std::memcpy(m.DestinationIp, dst, 4);
    return EncodeAlarmMessage(m);
}

} // namespace

int main(int argc, char* argv[])
{
    if (const std::string problem = twltest::EnterPrivateNetwork(); !problem.empty()) {
        std::fprintf(stderr, "needs a network namespace of its own (%s; run as root)\n", problem.c_str());
        return 2;
    }
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shot_board <file.png> [--hold SECONDS]\n");
        return 2;
    }
    const int holdAt = int(app.arguments().indexOf(QStringLiteral("--hold")));
    const int holdSeconds = holdAt > 0 ? app.arguments().value(holdAt + 1).toInt() : 0;

    QTemporaryDir dir;
    UseTestSettings(dir, 4040, dir.filePath(QStringLiteral("log")));
    TfmMain window(dir.filePath(QStringLiteral("prog/")));
    TConditionBoard& board = *window.ControlRoom()->Board();
    const QDateTime end = QDateTime::currentDateTime();
    QDateTime now = end.addSecs(-3 * 3600);
    board.SetClock([&now] { return now; });
    board.SetUserName(QStringLiteral("mhartl"));
    const auto at = [&](int minutes, uint8_t code, const char* name, int source, int peer) {
        now = end.addSecs(-60 * minutes);
        window.HandleAlarm(Alarm(code, name, source, peer, now));
    };
    const auto ack = [&](int minutes, int source, int peer) {
        now = end.addSecs(-60 * minutes);
        board.Acknowledge({ TCondition::ConditionKey(
            "10.20.1." + QByteArray::number(source), "10.20.1." + QByteArray::number(peer)) });
    };
    at(175, 0, "Boiler room", 11, 0);
    at(170, 2, "Boiler room", 11, 50);
    at(150, 2, "Gate east", 12, 51);
    at(140, 2, "Boiler room", 11, 50);
    at(120, 2, "Pump 3", 13, 52);
    ack(118, 12, 51);
    at(95, 2, "Cold store", 14, 53);
    at(90, 3, "Cold store", 14, 53);
    ack(88, 14, 53);
    at(70, 3, "Pump 3", 13, 52);
    at(60, 2, "Gate west", 15, 54);
    ack(55, 15, 54);
    at(40, 2, "Gate west", 15, 54);
    at(25, 1, "Line 2 press", 16, 0);
    at(12, 2, "Line 2 press", 16, 55);
    at(9, 2, "Boiler room", 11, 50);
    at(6, 2, "Mixer", 17, 56);
    at(3, 3, "Mixer", 17, 56);
    now = end;

    window.show();
    bool ok = QTest::qWaitForWindowExposed(&window);
    // Wide enough for the board's columns up to "Acknowledged at".
    window.setGeometry(0, 0, 1500, 660);
    window.spMain->setSizes({ 330, 230 });
    QTest::qWait(1500); // title, counts and status are redrawn a moment after the last change
    ok = window.grab().save(QString::fromLocal8Bit(argv[1])) && ok;
    if (holdSeconds > 0)
        QTest::qWait(holdSeconds * 1000);
    std::printf("%s\n", argv[1]);
    return ok ? 0 : 1;
}
