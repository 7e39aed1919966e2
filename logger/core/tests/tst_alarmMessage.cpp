/*
 * Tests the codec of the fixed-size alarm message. EncodeAlarmMessage turns an AlarmMessage,
 * usually from ExampleAlarm, into wire bytes, and DecodeAlarm turns bytes into an event record
 * with text cells and a colour tag, or into nothing when it refuses them. Most tests encode a
 * changed example and decode it again, so both directions are checked together. They cover the
 * exact wire layout, each event code, refusal of damaged, mismarked or wrongly sized input, the
 * handling of the 40-byte source name, and the text and colour helpers.
 */
#include "lab/testsupport/qt/akTestData.h"
#include "logger/core/eventTypes.h"

#include <QTest>
#include <cstring>

class TestAlarmMessage : public QObject {
    Q_OBJECT
private slots:
    // The layout is 9 header bytes, then a 40-byte source name padded with zeros up to offset 49,
    // then two 4-byte addresses, then one check byte: 58 bytes in all.
    void exampleBytes()
    {
        // The wire bytes are fixed by the servers; check the encoder against them.
        QByteArray expected = QByteArray::fromHex("0102D707041E080503") + "Peer A";
        expected += QByteArray(49 - expected.size(), '\0');
        expected += QByteArray::fromHex("C0A81307C0A81309");
        // The check byte is 0x100 minus the byte sum mod 256, so all 58 bytes sum to zero mod 256.
        // For example, a sum of 0x37 gives 0xC9, and a sum of 0 gives 0x100, which uint8_t wraps
        // to 0.
        uint8_t sum = 0;
        for (char c : expected)
            sum = uint8_t(sum + uint8_t(c));
        expected += char(uint8_t(0x100 - sum));
        QCOMPARE(EncodeAlarmMessage(ExampleAlarm()), expected);
    }

    // For codes 0 and 1 the destination cell shows "--", and unknown codes also show "--". The tag
    // equals the code for 0 to 3 and is 0 for any other code.
    void decode_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("tag");
        QTest::newRow("cold start") << 0 << "Cold Start"
                                    << "--" << 0;
        QTest::newRow("warm start ignores destination") << 1 << "Warm Start"
                                                        << "--" << 1;
        QTest::newRow("off-line") << 2 << "Off-Line"
                                  << "192.168.19.9" << 2;
        QTest::newRow("on-line") << 3 << "On-Line"
                                 << "192.168.19.9" << 3;
        // Unknown codes are kept under a generic name with code 0's colour.
        QTest::newRow("code 4") << 4 << "Event 4"
                                << "--" << 0;
        QTest::newRow("code 255") << 255 << "Event 255"
                                  << "--" << 0;
    }
    void decode()
    {
        QFETCH(int, code);
        const auto rec = DecodeAlarm(EncodeAlarmMessage(ExampleAlarm(uint8_t(code))));
        QVERIFY(rec);
        // The decoder leaves the row-number cell empty.
        QCOMPARE(rec->cells[colNumber], QByteArray());
        QFETCH(QString, type);
        QFETCH(QString, destination);
        QFETCH(int, tag);
        QCOMPARE(QString::fromLatin1(rec->cells[colEventType]), type);
        // The date and time come without leading zeros, month first.
        QCOMPARE(rec->cells[colDateTime], QByteArray("4/30/2007 8:5:3"));
        QCOMPARE(rec->cells[colSourceName], QByteArray("Peer A"));
        QCOMPARE(rec->cells[colSourceIp], QByteArray("192.168.19.7"));
        QCOMPARE(QString::fromLatin1(rec->cells[colDestinationIp]), destination);
        QCOMPARE(rec->tag, tag);
    }

    // Adding 1, 0x80 or 0xFF (minus one) to a single byte shifts the sum by a nonzero amount mod
    // 256. A change at any offset, the check byte included, must therefore be refused.
    void anyChangedByteIsIgnored()
    {
        const QByteArray good = EncodeAlarmMessage(ExampleAlarm());
        QVERIFY(DecodeAlarm(good));
        for (int i = 0; i < kAlarmMessageSize; ++i) {
            for (int delta : { 1, 0x80, 0xFF }) {
                QByteArray bad = good;
                bad[i] = char(uint8_t(bad[i]) + delta);
                QVERIFY2(!DecodeAlarm(bad), qPrintable(QStringLiteral("byte %1 +%2").arg(i).arg(delta)));
            }
        }
    }

    void markerOtherThanOne_data()
    {
        QTest::addColumn<int>("marker");
        QTest::newRow("0") << 0;
        QTest::newRow("2") << 2;
        QTest::newRow("255") << 255;
    }
    void markerOtherThanOne()
    {
        QFETCH(int, marker);
        AlarmMessage m = ExampleAlarm();
        m.Marker = uint8_t(marker);
        // Re-encoding computes a fresh, matching check byte, so the refusal must come from the
        // marker not being 1.
        QVERIFY(!DecodeAlarm(EncodeAlarmMessage(m))); // checksum is right
    }

    void wrongSize()
    {
        const QByteArray good = EncodeAlarmMessage(ExampleAlarm());
        // One byte short, one byte extra and empty input are each refused.
        QVERIFY(!DecodeAlarm(good.first(57)));
        QVERIFY(!DecodeAlarm(good + '\0'));
        QVERIFY(!DecodeAlarm(QByteArrayView()));
    }

    void sourceName_data()
    {
        // The decoder stops the name at the first zero byte or at the end of the 40 bytes. It
        // turns CR and LF into one blank each and keeps bytes above 0x7F as they are.
        QTest::addColumn<QByteArray>("field"); // the 40 bytes at offset 9
        QTest::addColumn<QByteArray>("shown");
        const QByteArray n39(39, 'N');
        QTest::newRow("39 characters") << n39 + '\0' << n39;
        QTest::newRow("bytes after the zero are never shown")
            << QByteArray("ab\0SECRET", 9) + QByteArray(31, 'x') << QByteArray("ab");
        QTest::newRow("no zero byte ends at the field") << QByteArray(40, 'Z') << QByteArray(40, 'Z');
        QTest::newRow("empty") << QByteArray(40, '\0') << QByteArray();
        QTest::newRow("CR and LF become blanks")
            << QByteArray("a\r\nb\rc\n") + QByteArray(33, '\0') << QByteArray("a  b c ");
        QTest::newRow("single bytes kept") << QByteArray("M\xFC") + QByteArray(38, '\0') << QByteArray("M\xFC");
    }
    void sourceName()
    {
        QFETCH(QByteArray, field);
        QCOMPARE(field.size(), kSourceNameSize);
        AlarmMessage m = ExampleAlarm();
        std::memcpy(m.SourceName, field.constData(), kSourceNameSize);
        const auto rec = DecodeAlarm(EncodeAlarmMessage(m));
        QVERIFY(rec);
        QFETCH(QByteArray, shown);
        QCOMPARE(rec->cells[colSourceName], shown);
    }

    void texts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        // Row numbers are padded to at least two digits and never cut.
        QTest::newRow("number 1") << FormatRowNumber(1) << QByteArray("01");
        QTest::newRow("number 99") << FormatRowNumber(99) << QByteArray("99");
        QTest::newRow("number 100") << FormatRowNumber(100) << QByteArray("100");
        QTest::newRow("time, no leading zeros") << FormatAlarmTime(1, 2, 2007, 0, 0, 9) << QByteArray("1/2/2007 0:0:9");
        // Each field is printed as given, with no range check.
        QTest::newRow("time, fields unchecked")
            << FormatAlarmTime(255, 255, 65535, 255, 255, 255) << QByteArray("255/255/65535 255:255:255");
    }
    void texts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(text, expected);
    }

    void colorEncoding()
    {
        // Red is stored in the low byte, green in the next and blue in the third. So green 128
        // gives 128·256 = 32768, and grey 128 gives 128·(1+256+65536) = 8421504.
        QCOMPARE(StoredFromColor(QColor(255, 0, 0)), 255u);
        QCOMPARE(StoredFromColor(QColor(0, 128, 0)), 32768u);
        QCOMPARE(StoredFromColor(QColor(128, 128, 128)), 8421504u);
        QCOMPARE(ColorFromStored(0x00332211u), QColor(0x11, 0x22, 0x33));
        // Names are matched case by case, so "off-line" gets 0, the same as an unknown name.
        QCOMPARE(EventTypeCode(QStringLiteral("Off-Line")), 2);
        QCOMPARE(EventTypeCode(QStringLiteral("off-line")), 0);
    }
};

QTEST_APPLESS_MAIN(TestAlarmMessage)
#include "tst_alarmMessage.moc"
