// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The Telnet client of RFC 2217 lines, byte by byte: data and commands apart, answers given
// only where the protocol asks, memory bounded whatever a server sends.

#include "serial/net_line.h"
#include "serial/telnet.h"

#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

// The parts under test, by their plain names.
using namespace serial;

using namespace Qt::Literals::StringLiterals;

using namespace telnet;

namespace {

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

std::vector<std::uint8_t> data(Client &c)
{
    return {c.data().begin(), c.data().end()};
}

void feed(Client &c, const std::string &in, std::string &reply)
{
    c.feed(reinterpret_cast<const std::uint8_t *>(in.data()), in.size(), reply);
}

} // namespace

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace {

// A network line on one end of a socket pair, 0xFF escaped as Telnet does, whose
// unacknowledged wire bytes a row sets.
class LedgerLine final : public net::SocketLine
{
public:
    using SocketLine::SocketLine;
    int unacknowledged = 0;
    int queued() const override { return unacknowledged; }

protected:
    std::string encode(std::uint8_t value) const override
    {
        return value == 0xFF ? std::string("\xff\xff") : std::string(1, char(value));
    }
};

} // namespace

class TelnetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whatTheServerSends_data()
    {
        QTest::addColumn<bool>("binary"); // the server agreed to binary first
        QTest::addColumn<std::string>("in");
        QTest::addColumn<std::vector<std::uint8_t>>("data");
        QTest::addColumn<std::string>("reply");
        using V = std::vector<std::uint8_t>;
        QTest::newRow("plain data") << true << bytes({65, 66}) << V{65, 66} << std::string();
        QTest::newRow("0xFF doubled") << true << bytes({IAC, IAC, 7}) << V{255, 7} << std::string();
        QTest::newRow("NOP and AYT are no data")
            << true << bytes({1, IAC, 241, IAC, 246, 2}) << V{1, 2} << std::string();
        QTest::newRow("CR NUL is a CR when not binary")
            << false << bytes({'\r', 0, 'x'}) << V{'\r', 'x'} << std::string();
        QTest::newRow("CR NUL stays when binary")
            << true << bytes({'\r', 0}) << V{'\r', 0} << std::string();
        QTest::newRow("an unknown option is refused once")
            << true << bytes({IAC, DO, 24, IAC, DO, 24, IAC, WILL, 1, 5}) << V{5}
            << bytes({IAC, WONT, 24, IAC, DONT, 1});
        QTest::newRow("a subnegotiation is no data")
            << true << bytes({9, IAC, SB, COM_PORT, 106, 0x60, IAC, SE, 10}) << V{9, 10}
            << std::string();
        QTest::newRow("an endless subnegotiation is dropped whole")
            << true
            << bytes({IAC, SB, COM_PORT, 101}) + std::string(1000, 'z') + bytes({IAC, SE, 3})
            << V{3} << std::string();
        QTest::newRow("garbage after IAC inside a subnegotiation")
            << true << bytes({IAC, SB, COM_PORT, 101, IAC, 7, 1, IAC, SE, 4}) << V{4}
            << std::string();
    }
    void whatTheServerSends()
    {
        QFETCH(bool, binary);
        QFETCH(std::string, in);
        QFETCH(std::vector<std::uint8_t>, data);
        QFETCH(std::string, reply);
        Client c;
        c.greeting();
        std::string out;
        if (binary) {
            feed(c, bytes({IAC, WILL, BINARY, IAC, DO, BINARY}), out);
            QCOMPARE(out, std::string()); // answers to our own asking: nothing to say
        }
        out.clear();
        feed(c, in, out);
        QCOMPARE(::data(c), data);
        QCOMPARE(out, reply);
        // Byte by byte, the same comes out.
        Client d;
        d.greeting();
        std::string ignored;
        if (binary)
            feed(d, bytes({IAC, WILL, BINARY, IAC, DO, BINARY}), ignored);
        std::string slow;
        for (char ch : in)
            feed(d, std::string(1, ch), slow);
        QCOMPARE(::data(d), data);
        QCOMPARE(slow, reply);
    }

    void comPortAnswersAndRefusal()
    {
        Client c;
        c.greeting();
        std::string out;
        feed(c, bytes({IAC, DO, COM_PORT}), out);
        QVERIFY(c.comPortAgreed());
        // An answer longer than any real one is dropped whole, not cut to a wrong value.
        std::string tooLong = bytes({IAC, SB, COM_PORT, 101});
        tooLong += std::string(Client::kSubLimit, '\x01');
        feed(c, tooLong + bytes({IAC, SE}), out);
        QVERIFY(!c.answer(SET_BAUDRATE));
        // The rate the server reports, 0x0000FFFF escaped inside the subnegotiation.
        feed(c, bytes({IAC, SB, COM_PORT, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE}), out);
        QVERIFY(c.answer(SET_BAUDRATE));
        QCOMPARE(*c.answer(SET_BAUDRATE), (std::vector<std::uint8_t>{0, 0, 255, 255}));
        QVERIFY(!c.answer(SET_DATASIZE));
        feed(c, bytes({IAC, DONT, COM_PORT}), out);
        QVERIFY(c.comPortRefused());
        QVERIFY(!c.comPortAgreed());
        QCOMPARE(out, bytes({IAC, WONT, COM_PORT}));
    }

    void whatTheClientSends()
    {
        QCOMPARE(Client::command(SET_BAUDRATE, Client::baudValue(115200)),
                 bytes({IAC, SB, COM_PORT, 1, 0, 1, 0xC2, 0, IAC, SE}));
        QCOMPARE(Client::command(SET_BAUDRATE, {0, 0, 0xFF, 0}),
                 bytes({IAC, SB, COM_PORT, 1, 0, 0, IAC, IAC, 0, IAC, SE}));
        Client c;
        QCOMPARE(c.encode(0xFF), bytes({IAC, IAC}));
        QCOMPARE(c.encode('\r'), bytes({'\r', 0})); // not binary yet
        c.greeting();
        std::string out;
        feed(c, bytes({IAC, DO, BINARY}), out);
        QCOMPARE(c.encode('\r'), bytes({'\r'}));
        QCOMPARE(c.encode(65), bytes({65}));
    }

    void aFloodOverrunsInsteadOfGrowing()
    {
        Client c;
        std::string out;
        const std::string flood(3 * Client::kDataLimit, 'x');
        feed(c, flood, out);
        QCOMPARE(c.data().size(), Client::kDataLimit);
        QCOMPARE(c.overrun(), std::uint64_t(2 * Client::kDataLimit));
        // Option spam gets at most one answer per option, however often it comes.
        std::string spam;
        for (int i = 0; i < 10000; ++i)
            spam += bytes({IAC, DO, 77, IAC, WILL, 78});
        out.clear();
        feed(c, spam, out);
        QCOMPARE(out, bytes({IAC, WONT, 77, IAC, DONT, 78}));
        // A server flipping a wanted option gets one answer per flip, never more than it sent.
        std::string flips;
        for (int i = 0; i < 1000; ++i)
            flips += bytes({IAC, DO, BINARY, IAC, DONT, BINARY});
        out.clear();
        feed(c, flips, out);
        QVERIFY(out.size() <= flips.size());
        QVERIFY(out.size() >= 3 * 1000);
    }

    // Where a network line is: host names, IPv4, IPv6 in brackets; a port is required.
    void networkNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("rfc2217 by name")
            << u"rfc2217://lab-server:2000"_s << true << true << u"lab-server"_s << u"2000"_s;
        QTest::newRow("raw IPv4") << u"tcp://10.0.0.7:7000/"_s << true << false << u"10.0.0.7"_s
                                  << u"7000"_s;
        QTest::newRow("IPv6 in brackets")
            << u"rfc2217://[::1]:2000"_s << true << true << u"::1"_s << u"2000"_s;
        QTest::newRow("IPv6 without brackets")
            << u"tcp://::1:2000"_s << false << false << QString() << QString();
        QTest::newRow("no port") << u"rfc2217://lab-server"_s << false << true << QString()
                                 << QString();
        QTest::newRow("port 0") << u"tcp://h:0"_s << false << false << QString() << QString();
        QTest::newRow("port too large")
            << u"tcp://h:65536"_s << false << false << QString() << QString();
        QTest::newRow("no host") << u"tcp://:7000"_s << false << false << QString() << QString();
    }
    void networkNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QFETCH(bool, rfc2217);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QVERIFY(serial::KindOfLine(name.toStdString()).network);
        const auto t = net::ParseTarget(name.toStdString());
        QCOMPARE(t.has_value(), valid);
        if (t) {
            QCOMPARE(t->rfc2217, rfc2217);
            QCOMPARE(QString::fromStdString(t->host), host);
            QCOMPARE(QString::fromStdString(t->port), port);
        }
    }

    // What the server's machine has not acknowledged is counted in data bytes: the wire
    // doubles 0xFF and carries Telnet commands between them.
    void unacknowledgedBytesAreCountedAsData_data()
    {
        QTest::addColumn<int>("wireQueued");
        QTest::addColumn<int>("dataDropped");
        // On the wire: 255 (2), 1 (1), 255 (2), then a 6-byte command.
        QTest::newRow("all acknowledged") << 0 << 0;
        QTest::newRow("part of the command") << 3 << 0;
        QTest::newRow("the command") << 6 << 0;
        QTest::newRow("half of the last 0xFF") << 7 << 1;
        QTest::newRow("the last 0xFF") << 8 << 1;
        QTest::newRow("and the 1") << 9 << 2;
        QTest::newRow("everything") << 11 << 3;
        QTest::newRow("more than was ever sent") << 500 << 3;
    }
    void unacknowledgedBytesAreCountedAsData()
    {
        QFETCH(int, wireQueued);
        QFETCH(int, dataDropped);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        LedgerLine line(pair[0]);
        for (std::uint8_t b : {std::uint8_t(255), std::uint8_t(1), std::uint8_t(255)})
            QCOMPARE(line.write(b), Io::Done);
        line.sendControl("\xff\xfa\x2c\x0c\xff\xf0");
        line.unacknowledged = wireQueued;
        QCOMPARE(int(line.discardOutput()), dataDropped);
        ::close(pair[1]);
    }
};

QTEST_GUILESS_MAIN(TelnetTest)
#include "test_telnet.moc"
