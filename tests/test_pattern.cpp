// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The line-quality patterns against reference sequences, and the judging of replies: which
// reply differs from what its byte should get back, and by how many bits.

#include "engine/pattern.h"
#include "engine/trace.h"

#include <QTest>

using namespace engine;

// Checks byte patterns for their opening bytes, period and restart, then the tally of wrong
// replies and wrong bits. Qt Test runs each test once per row of its _data function, and QFETCH
// reads the columns back by name, so names and types must agree between the two. The first test
// holds PatternBytes, PatternPeriod and ByteSource against fixed bytes and against one another;
// the second feeds a RunRecorder pairs of sent and received bytes and reads the totals from its
// judge.
Q_DECLARE_METATYPE(engine::Pattern)

class PatternTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void patternsAreTheReferenceSequences_data()
    {
        QTest::addColumn<Pattern>("pattern");
        QTest::addColumn<QByteArray>("first"); // the first bytes
        QTest::addColumn<int>("period");
        QTest::newRow("0x55") << Pattern::Alternating << QByteArray("\x55\x55\x55") << 1;
        // The explicit length is needed because the data starts with a zero byte, where a plain C
        // string would end.
        QTest::newRow("counting") << Pattern::Counting << QByteArray("\x00\x01\x02\x03", 4) << 256;
        // ITU-T O.150 PRBS-7 from all ones: 0000001 0000011 0000101...
        QTest::newRow("prbs7") << Pattern::Prbs7 << QByteArray("\x02\x0c\x28\xf2\x2c\xea\x7d\x0e")
                               << 127;
        // Here the groups are 15 bits long: fourteen zeros and a one fill 0x00 and the top seven
        // bits of 0x02, and the next group ends inside 0x0c.
        QTest::newRow("prbs15") << Pattern::Prbs15
                                << QByteArray("\x00\x02\x00\x0c\x00\x28\x00\xf0", 8) << 32767;
    }
    void patternsAreTheReferenceSequences()
    {
        QFETCH(Pattern, pattern);
        QFETCH(QByteArray, first);
        QFETCH(int, period);
        const std::size_t n = static_cast<std::size_t>(period);
        const auto head = static_cast<std::size_t>(first.size());
        // Two periods plus the head let the repeat check below read bytes[i + n] up to exactly the
        // last element.
        const std::vector<std::uint8_t> bytes = PatternBytes(pattern, 2 * n + head);
        for (qsizetype i = 0; i < first.size(); ++i)
            QCOMPARE(int(bytes[static_cast<std::size_t>(i)]), int(std::uint8_t(first[i])));
        QCOMPARE(PatternPeriod(pattern), n);
        // It repeats after its period, and not before (for the pseudo-random ones).
        for (std::size_t i = 0; i < n + head; ++i)
            QCOMPARE(bytes[i + n], bytes[i]);
        // A run makes the pattern as it goes, from its start again in every cycle.
        const ByteSource source(pattern, bytes.size());
        // The second walk must start over, not carry on: a counting cycle is 2 * 256 + 4 = 516
        // bytes, so a walk that carried on would give 4 where 0 is due.
        for (int cycle = 0; cycle < 2; ++cycle) {
            ByteSource::Walk walk = source.walk();
            for (std::size_t i = 0; i < bytes.size(); ++i)
                QCOMPARE(walk.next(), bytes[i]);
        }
        // The guard also protects the 16-byte copy: with period 1 and three head bytes, the 0x55
        // row has only 5 bytes.
        if (n > 1) {
            const std::vector<std::uint8_t> start(bytes.begin(), bytes.begin() + 16);
            for (std::size_t shift = 1; shift < n; ++shift)
                QVERIFY(!std::equal(start.begin(), start.end(),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(shift)));
        }
    }

    // Each reply judged against its byte's expectation; bits counted by XOR.
    void repliesAreJudgedBitByBit_data()
    {
        QTest::addColumn<int>("kind"); // Expectation::Kind
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("mismatched");
        QTest::addColumn<int>("bits");
        // Counted from 1; 0 means that no mismatch is expected.
        QTest::addColumn<int>("firstPosition");
        const int echo = int(Expectation::Kind::Echo), values = int(Expectation::Kind::Values),
                  any = int(Expectation::Kind::Any);
        QTest::newRow("echo, all back") << echo << QByteArray() << QByteArray("\x55\xaa")
                                        << QByteArray("\x55\xaa") << 0 << 0 << 0;
        QTest::newRow("echo, one bit flipped in the second")
            << echo << QByteArray() << QByteArray("\x55\xaa") << QByteArray("\x55\xab") << 1 << 1
            << 2;
        QTest::newRow("echo, every bit of a byte") << echo << QByteArray() << QByteArray("\xff", 1)
                                                   << QByteArray("\x00", 1) << 1 << 8 << 1;
        // The fourth reply, 0x03 against 0x02, differs in one bit; its position is 2, its place
        // within the two-byte cycle, not 4.
        QTest::newRow("a list per place, in the second cycle")
            << values << QByteArray("\x01\x02") << QByteArray("\x01\x02\x01\x02")
            << QByteArray("\x01\x02\x01\x03") << 1 << 1 << 2;
        QTest::newRow("one value for all")
            << values << QByteArray("\x06", 1) << QByteArray("\x01\x02") << QByteArray("\x06\x07")
            << 1 << 1 << 2;
        QTest::newRow("any takes anything")
            << any << QByteArray() << QByteArray("\x01") << QByteArray("\x09") << 0 << 0 << 0;
    }
    void repliesAreJudgedBitByBit()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, received);
        QFETCH(int, mismatched);
        QFETCH(int, bits);
        QFETCH(int, firstPosition);
        RunRecorder recorder(nullptr, false);
        Expectation e;
        e.kind = static_cast<Expectation::Kind>(kind);
        for (char c : expected)
            e.values.push_back(static_cast<std::uint8_t>(c));
        // Rows with no list or a single value use a cycle of two, so their second byte still has
        // position 2.
        const std::size_t listSize = expected.size() > 1 ? std::size_t(expected.size()) : 2;
        recorder.judge().setExpectation(e, listSize);
        const timespec t{};
        // Each reply follows its own byte at once, so the two pair up by index; received must be
        // at least as long as sent.
        for (qsizetype i = 0; i < sent.size(); ++i) {
            recorder.byteSent(static_cast<std::uint8_t>(sent[i]), t);
            recorder.replyReceived(static_cast<std::uint8_t>(received[i]), t, 1000);
        }
        QCOMPARE(int(recorder.judge().mismatched()), mismatched);
        QCOMPARE(int(recorder.judge().bitErrors()), bits);
        QCOMPARE(recorder.judge().firstMismatch().has_value(), firstPosition > 0);
        // An empty optional must not be dereferenced, so the position is read only where a
        // mismatch is due.
        if (firstPosition > 0)
            QCOMPARE(int(recorder.judge().firstMismatch()->position), firstPosition);
    }
};

QTEST_GUILESS_MAIN(PatternTest)
#include "test_pattern.moc"
