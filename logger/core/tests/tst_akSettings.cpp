// The default log folder: beside the program in a build tree, the system's
// log folder for an installed copy (whose program folder operators can't
// write); a stored "LogPath" wins in both.
#include "common/settingsStore.h"
#include "logger/core/akSettings.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// Each row builds its own program folder and layout in a fresh temporary prefix, then checks the
// LogPath that LoadAkSettings gives for that folder.
class TestAkSettings : public QObject {
    Q_OBJECT
private slots:
    void defaultLogPathFollowsTheLayout_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("hasStored");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected"); // "<bin>/" stands for the program's folder
        // The installed flag stands for a share/twinlane folder beside bin under the same prefix;
        // a stored value, when not empty, is expected to win over either layout.
        QTest::newRow("build tree") << false << false << QString() << QStringLiteral("<bin>/log");
        QTest::newRow("installed") << true << false << QString() << QStringLiteral("/var/log/alarmkeeper");
        // An empty stored LogPath must give the same default as no stored value at all.
        QTest::newRow("installed, empty value as missing")
            << true << true << QString() << QStringLiteral("/var/log/alarmkeeper");
        QTest::newRow("installed, stored value")
            << true << true << QStringLiteral("/srv/alarms") << QStringLiteral("/srv/alarms");
        QTest::newRow("build tree, stored value")
            << false << true << QStringLiteral("/srv/alarms") << QStringLiteral("/srv/alarms");
    }
    void defaultLogPathFollowsTheLayout()
    {
        QFETCH(bool, installed);
        QFETCH(bool, hasStored);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        const QString bin = prefix.filePath(QStringLiteral("bin")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(bin));
        if (installed)
            QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("share/twinlane"))));
        // KORVEL_MACHINE_SETTINGS names machine.ini inside the temporary prefix; the scope guard
        // unsets it on every way out of the test, including an early return from a failing QVERIFY
        // or QCOMPARE.
        qputenv("KORVEL_MACHINE_SETTINGS", prefix.filePath(QStringLiteral("machine.ini")).toLocal8Bit());
        const auto unset = qScopeGuard([] { qunsetenv("KORVEL_MACHINE_SETTINGS"); });
        if (hasStored)
            WriteRegString(AkSettingsKey(), QStringLiteral("LogPath"), stored);
        // bin ends in '/', so the placeholder swap turns "<bin>/log" into "<prefix>/bin/log".
        QCOMPARE(LoadAkSettings(bin).LogPath, expected.replace(QStringLiteral("<bin>/"), bin));
    }
};

QTEST_GUILESS_MAIN(TestAkSettings)
#include "tst_akSettings.moc"
