// The parts of a forwarded message a collector can't check for us: the
// reception time text across time zones, the octet-counted frame, severity;
// the messages of the board's conditions.
#include "lab/testsupport/qt/akTestData.h"
#include "logger/core/conditionSyslog.h"
#include "logger/core/syslogClock.h"
#include "logger/core/syslogMessage.h"

#include <QTest>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>

class TestSyslogMessage : public QObject {
    Q_OBJECT
private slots:
    void timestamp_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("east, summer time") << QByteArray("Europe/Berlin");
        QTest::newRow("half hour west") << QByteArray("America/St_Johns");
    }
    // Same text as the full conversion, at both ends of a second and
    // across a change of summer time.
    void timestamp()
    {
        QFETCH(QByteArray, zone);
        const QByteArray old = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        TSyslogClock clock;
        const qint64 dstChange = QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59), QTimeZone::utc()).toMSecsSinceEpoch();
        for (const qint64 ms : { qint64(1781000000000), qint64(1781000000999), qint64(1781000001000), dstChange,
                 dstChange + 1001, qint64(1000) }) {
            const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
            const QByteArray want = t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
            QCOMPARE(clock.Timestamp(ms), want);
        }
        qputenv("TZ", old);
        tzset();
    }

    void frameAndSeverity()
    {
        TEventRecord r = *DecodeAlarm(EncodeAlarmMessage(ExampleAlarm(2, "\xC9tage")));
        r.cells[colNumber] = "01";
        const QByteArray m = FormatSyslogMessage(r, { QStringLiteral("ops host"), 42 }, QByteArrayView("T"));
        QVERIFY(m.startsWith("<132>1 T opshost Alarmkeeper 42 OffLine [alarm@32473 no=\"01\""));
        // Latin-1 goes out as UTF-8; the frame counts bytes, not characters.
        QVERIFY(m.contains("source=\"\xC3\x89tage\""));
        QCOMPARE(OctetCountedFrame(m), QByteArray::number(m.size()) + ' ' + m);
        r.tag = 3;
        QVERIFY(FormatSyslogMessage(r, {}, QByteArrayView("T")).startsWith("<133>1 T - Alarmkeeper - "));
    }

    // A change of a condition on the board: its own MSGID and structured
    // data, severity by what happened, escaping as for alarms, the user
    // name in UTF-8.
    void conditionMessage()
    {
        TCondition c;
        c.sourceIp = "10.0.0.1";
        c.destinationIp = "10.0.1.9";
        c.sourceName = "Pump \"A\" ]";
        c.sinceAlarm = c.lastAlarm = "4/30/2007 8:5:3";
        c.sinceReceived = c.lastReceived = QDateTime(QDate(2026, 3, 14), QTime(11, 0), Qt::UTC).toMSecsSinceEpoch();
        const TSyslogOrigin origin { QStringLiteral("ctl"), 42 };
        QCOMPARE(FormatConditionMessage(TConditionEvent::Opened, c, origin, "2026-03-14T12:00:00.000+01:00"),
            QByteArray("<132>1 2026-03-14T12:00:00.000+01:00 ctl Alarmkeeper 42 ConditionOpen [condition@32473 "
                       "event=\"open\" state=\"active\" sourceName=\"Pump \\\"A\\\" \\]\" sourceIp=\"10.0.0.1\" "
                       "destIp=\"10.0.1.9\" since=\"4/30/2007 8:5:3\" received=\"2026-03-14T11:00:00.000Z\" "
                       "repeats=\"0\" cleared=\"\" ackBy=\"\" ackAt=\"\"] "
                       "Link down: Pump \"A\" ] (10.0.0.1) to 10.0.1.9 since 4/30/2007 8:5:3"));
        c.acknowledged = true;
        c.acknowledgedBy = QString::fromUtf8("j\xc3\xbcrgen");
        c.acknowledgedAt = c.sinceReceived + 1000;
        const QByteArray ack = FormatConditionMessage(TConditionEvent::Acknowledged, c, origin, "-");
        QVERIFY(ack.startsWith("<134>1 - ctl Alarmkeeper 42 ConditionAck [condition@32473 event=\"ack\" "
                               "state=\"acked\""));
        QVERIFY(ack.contains("ackBy=\"j\xc3\xbcrgen\" ackAt=\"2026-03-14T11:00:01.000Z\""));
        QVERIFY(ack.endsWith("Acknowledged by j\xc3\xbcrgen: Pump \"A\" ] (10.0.0.1) to 10.0.1.9"));
        c.active = false;
        c.clearedAlarm = "4/30/2007 9:0:0";
        const QByteArray clear = FormatConditionMessage(TConditionEvent::Cleared, c, origin, "-");
        QVERIFY(clear.startsWith("<133>1 - ctl Alarmkeeper 42 ConditionClear [condition@32473 event=\"clear\" "
                                 "state=\"closed\""));
        QVERIFY(clear.endsWith("Link back: Pump \"A\" ] (10.0.0.1) to 10.0.1.9 at 4/30/2007 9:0:0"));
        QVERIFY(ConditionForwarded(TConditionEvent::Opened));
        QVERIFY(!ConditionForwarded(TConditionEvent::Repeated));
    }
};

QTEST_MAIN(TestSyslogMessage)
#include "tst_syslogMessage.moc"
