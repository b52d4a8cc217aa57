// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The exchanges of a run, row by row: what each outcome is judged, the ring that keeps the
// newest rows in fixed memory, and the saved form.

#include "engine/exchanges.h"
#include "engine/trace.h"

#include <QTest>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;
using engine::Exchange;
using engine::ExchangeLog;

Q_DECLARE_METATYPE(Exchange::Verdict)

namespace {

timespec at(long long ms)
{
    return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
}

} // namespace

class ExchangesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Times in a saved file are local, with their offset: pin the zone.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // Each event after a byte went out, as the recorder passes it on: the row's verdict,
    // and whether "Only problems" keeps it.
    void eachOutcomeIsJudged_data()
    {
        QTest::addColumn<bool>("awaits");
        QTest::addColumn<bool>("judged");
        QTest::addColumn<QString>("event"); // reply=V/EXPECTED, missed, damaged, break, lost
        QTest::addColumn<Exchange::Verdict>("verdict");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("problem");
        QTest::newRow("echo came") << true << true << u"reply=7/"_s << Exchange::Verdict::AsExpected
                                   << u"as expected"_s << false;
        QTest::newRow("another value came")
            << true << true << u"reply=8/7"_s << Exchange::Verdict::NotAsExpected
            << u"not as expected"_s << true;
        QTest::newRow("no expectation")
            << true << false << u"reply=8/"_s << Exchange::Verdict::NotJudged << QString() << false;
        QTest::newRow("none came")
            << true << false << u"missed"_s << Exchange::Verdict::Missing << u"missing"_s << true;
        QTest::newRow("damaged") << true << true << u"damaged"_s << Exchange::Verdict::Damaged
                                 << u"damaged"_s << true;
        QTest::newRow("a BREAK") << true << false << u"break"_s << Exchange::Verdict::Damaged
                                 << u"damaged"_s << true;
        QTest::newRow("lost with the line") << true << true << u"lost"_s << Exchange::Verdict::Lost
                                            << u"lost with the line"_s << true;
        QTest::newRow("still waiting")
            << true << true << QString() << Exchange::Verdict::NotJudged << QString() << false;
        // Stop while the reply was awaited: not missing, no problem, and said so.
        QTest::newRow("the run ended first")
            << true << true << u"ended"_s << Exchange::Verdict::NotJudged << QString() << false;
        // A mode that reads no replies: a stray byte is not made this byte's reply.
        QTest::newRow("transmit only")
            << false << true << u"reply=7/"_s << Exchange::Verdict::NotJudged << QString() << false;
    }
    void eachOutcomeIsJudged()
    {
        QFETCH(bool, awaits);
        QFETCH(bool, judged);
        QFETCH(QString, event);
        QFETCH(Exchange::Verdict, verdict);
        QFETCH(QString, words);
        QFETCH(bool, problem);
        ExchangeLog log(4);
        log.reset(awaits, judged);
        log.sent(7, at(1000));
        if (event.startsWith(u"reply="_s)) {
            const QString expected = event.section(u'/', 1);
            log.replied(
                static_cast<std::uint8_t>(event.mid(6).section(u'/', 0, 0).toUInt()), 1500000,
                expected.isEmpty() ? std::nullopt
                                   : std::optional<std::uint8_t>(std::uint8_t(expected.toUInt())));
        } else if (event == u"missed"_s) {
            log.missed();
        } else if (event == u"damaged"_s || event == u"break"_s) {
            log.damaged(0, event == u"break"_s);
        } else if (event == u"lost"_s) {
            log.lost(true);
        } else if (event == u"ended"_s) {
            log.ended();
            log.replied(7, 1000, std::nullopt); // a late reply is no longer this byte's
        }
        std::vector<Exchange> rows;
        log.copyFrom(1, rows);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0].verdict(), verdict);
        QCOMPARE(QString::fromLatin1(engine::VerdictText(verdict)), words);
        QCOMPARE(rows[0].problem(), problem);
        if (event == u"ended"_s)
            QVERIFY(QString::fromStdString(engine::CsvRow(rows[0])).endsWith(u",stopped\n"_s));
    }

    // 20 000 exchanges: the newest 10 000 are kept, numbered as in the run, and 10 000 are
    // said dropped; copying from a row already dropped starts at the oldest kept.
    void theNewestAreKeptInFixedMemory()
    {
        ExchangeLog log;
        QCOMPARE(log.capacity(), std::size_t(10000));
        log.reset(true, true);
        for (int i = 1; i <= 20000; ++i) {
            log.sent(static_cast<std::uint8_t>(i), at(i));
            log.replied(static_cast<std::uint8_t>(i), 1000, std::nullopt);
        }
        QCOMPARE(log.total(), std::uint64_t(20000));
        QCOMPARE(log.dropped(), std::uint64_t(10000));
        QCOMPARE(log.kept(), std::size_t(10000));
        std::vector<Exchange> rows;
        log.copyFrom(1, rows);
        QCOMPARE(rows.size(), std::size_t(10000));
        QCOMPARE(rows.front().number, std::uint64_t(10001));
        QCOMPARE(rows.back().number, std::uint64_t(20000));
        QCOMPARE(rows.back().sent, std::uint8_t(20000 % 256));
        rows.clear();
        log.copyFrom(19999, rows);
        QCOMPARE(rows.size(), std::size_t(2));
        QCOMPARE(rows.front().number, std::uint64_t(19999));
        // A new run starts empty.
        log.reset(true, false);
        QCOMPARE(log.total(), std::uint64_t(0));
        QCOMPARE(log.dropped(), std::uint64_t(0));
        rows.clear();
        log.copyFrom(1, rows);
        QVERIFY(rows.empty());
    }

    // The recorder keeps the rows only when asked, and fills them from the run's events.
    void theRecorderFillsTheRows()
    {
        engine::RunRecorder record(nullptr, false);
        QVERIFY(!record.exchanges());
        record.keepExchanges(8);
        record.judge().setExpectation({engine::Expectation::Kind::Echo, {}}, 2);
        record.exchanges()->reset(true, true);
        record.byteSent(1, at(10));
        record.replyReceived(1, at(11), 1000000);
        record.byteSent(2, at(20));
        record.replyReceived(3, at(21), 2000000);
        std::vector<Exchange> rows;
        record.exchanges()->copyFrom(1, rows);
        QCOMPARE(rows.size(), std::size_t(2));
        QCOMPARE(rows[0].verdict(), Exchange::Verdict::AsExpected);
        QCOMPARE(rows[1].verdict(), Exchange::Verdict::NotAsExpected);
        QCOMPARE(rows[1].expected, std::uint8_t(2));
        QCOMPARE(rows[1].replyNs, 2000000LL);
    }

    void valuesInEachFormat_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("dec");
        QTest::addColumn<QString>("ascii");
        QTest::newRow("NUL") << 0 << u"0x00"_s << u"0"_s << u"NUL"_s;
        QTest::newRow("LF") << 10 << u"0x0A"_s << u"10"_s << u"LF"_s;
        QTest::newRow("US") << 31 << u"0x1F"_s << u"31"_s << u"US"_s;
        QTest::newRow("space") << 32 << u"0x20"_s << u"32"_s << u"SP"_s;
        QTest::newRow("A") << 65 << u"0x41"_s << u"65"_s << u"A"_s;
        QTest::newRow("~") << 126 << u"0x7E"_s << u"126"_s << u"~"_s;
        QTest::newRow("DEL") << 127 << u"0x7F"_s << u"127"_s << u"DEL"_s;
        QTest::newRow("0x80") << 128 << u"0x80"_s << u"128"_s << u"."_s;
        QTest::newRow("0xFF") << 255 << u"0xFF"_s << u"255"_s << u"."_s;
    }
    void valuesInEachFormat()
    {
        QFETCH(int, value);
        QFETCH(QString, hex);
        QFETCH(QString, dec);
        QFETCH(QString, ascii);
        const auto v = static_cast<std::uint8_t>(value);
        QCOMPARE(QString::fromStdString(engine::ByteText(v, engine::ByteFormat::Hex)), hex);
        QCOMPARE(QString::fromStdString(engine::ByteText(v, engine::ByteFormat::Dec)), dec);
        QCOMPARE(QString::fromStdString(engine::ByteText(v, engine::ByteFormat::Ascii)), ascii);
    }

    // The saved form: ISO 8601 time to the millisecond with its offset, values in decimal and
    // hex, the reply time in ms, the expected value where judged, the verdict in words.
    void aSavedRowReadsBack()
    {
        ExchangeLog log(4);
        log.reset(true, true);
        // The times given are the monotonic clock's: a row shows them on the wall clock.
        log.sent(0x41, at(5250));
        log.replied(0x42, 1234567, std::uint8_t(0x41));
        log.sent(0x0A, at(6000));
        log.missed();
        std::vector<Exchange> rows;
        log.copyFrom(1, rows);
        QCOMPARE(QString::fromStdString(engine::CsvHeader()),
                 u"n,time,value,hex,reply,reply_hex,reply_ms,expected,verdict\n"_s);
        const QString first = QString::fromStdString(engine::CsvRow(rows[0]));
        const QString second = QString::fromStdString(engine::CsvRow(rows[1]));
        static const QRegularExpression time(
            u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+00:00$"_s);
        QVERIFY2(time.match(first.section(u',', 1, 1)).hasMatch(), qPrintable(first));
        QCOMPARE(first.section(u',', 0, 0) + u',' + first.section(u',', 2),
                 u"1,65,0x41,66,0x42,1.235,65,not as expected\n"_s);
        QCOMPARE(second.section(u',', 0, 0) + u',' + second.section(u',', 2),
                 u"2,10,0x0A,,,,,missing\n"_s);
        // The rows' times are 750 ms apart, as the bytes were sent.
        QCOMPARE(rows[1].wallNs - rows[0].wallNs, 750000000LL);
    }
};

QTEST_GUILESS_MAIN(ExchangesTest)
#include "test_exchanges.moc"
