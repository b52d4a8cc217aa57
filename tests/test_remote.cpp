// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Lines on other machines: the real ser2net on 127.0.0.1 serving a pty with the loopback
// device at its far end, and a fake server for refusals, silence and hostile traffic.

#include "serial/port.h"
#include "tests/form_fixture.h"
#include "tests/pty_fixture.h"
#include "tests/remote_fixture.h"
#include "ui/lines_panel.h"
#include "ui/port_text.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

// The parts under test, by their plain names.
using namespace engine;
using namespace serial;
using namespace ui;
using namespace vcl;

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(OpenFailure)

namespace {

std::string rfc2217(int port)
{
    return "rfc2217://127.0.0.1:" + std::to_string(port);
}

// The line rate the far pty is set to now (read from its device end).
speed_t farRate(const std::string &pty)
{
    const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::close(fd);
    return ::cfgetospeed(&tio);
}

bool openOn(const std::string &device, int rateIndex = 0)
{
    UsePorts({device});
    Status = kStatusOk;
    OpenPort(0, rateIndex);
    PortOpen = Status == kStatusOk;
    return PortOpen;
}

} // namespace

class RemoteTest : public QObject
{
    Q_OBJECT

    FormFixture fx;

private Q_SLOTS:
    void init()
    {
        if (Ser2netProgram().empty())
            QSKIP("ser2net is not installed (./test installs it)");
    }
    void cleanup()
    {
        fx.finish();
        ClosePort();
        SetWriteStallMsForTesting(0);
    }

    // As a user would: Com1 is a serial port on another machine.
    void aWindowRunThroughSer2net()
    {
        LoopbackPeer peer;
        const int port = FreeTcpPort();
        auto server = std::make_unique<Ser2net>(peer.path(), port, true);
        QVERIFY(server->ok());
        auto f = fx.start(rfc2217(port));
        QVERIFY(!PortOpen); // connecting goes on off the window's thread...
        QVERIFY(FormFixture::isIdle(*f)); // ...and the window with it
        QTRY_VERIFY2_WITH_TIMEOUT(PortOpen, qPrintable(DescribeOpenError(LastOpenError())), 3500);
        QCOMPARE(farRate(peer.path()), speed_t(B1200)); // confirmed before the open counted
        FormFixture::pick(f->ComboBox2, 7);
        QTRY_VERIFY2_WITH_TIMEOUT(
            PortOpen, qPrintable(DescribeOpenError(LastOpenError()) + fx.texts().join(u'|')), 3500);
        QCOMPARE(farRate(peer.path()), speed_t(B115200)); // the window's rate reached it

        f->Edit1->setText(u"65 255 66"_s);
        f->Edit3->setText(u"10"_s);
        f->ComboBox3->setCurrentIndex(3);
        f->Button1->click();
        QTRY_VERIFY_WITH_TIMEOUT(SentTotal >= 9, 5000);
        QCOMPARE(f->Edit2->text(), u"65 255 66 "_s); // 0xFF escaped both ways
        QVERIFY(fx.messages.empty());

        // The server goes away mid-run: the run ends as for an unplugged device.
        server->stop();
        QTRY_COMPARE_WITH_TIMEOUT(fx.texts(),
                                  QStringList{u"It is impossible to open serial port."_s}, 6000);
        QVERIFY(!PortOpen);
        // It comes back: picking Com1 again connects.
        server = std::make_unique<Ser2net>(peer.path(), port, true);
        QVERIFY(server->ok());
        fx.messages.clear();
        FormFixture::pick(f->ComboBox1, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(PortOpen, qPrintable(DescribeOpenError(LastOpenError())), 3500);
        QVERIFY(SendByte(7));
        QCOMPARE(ReceiveByte(), std::uint8_t(7));
    }

    // A server that never answers: the window is alive during the open (a run armed
    // meanwhile waits for it), and a close during the open ends it at once.
    // The panel through the simulated device behind its RFC 2217 server: its inputs follow
    // the boxes through its loopback plug (the server's modem-state reports, also while idle),
    // the check passes, and a BREAK arrives as long as asked.
    void thePanelThroughTheSimulatedDevice()
    {
        LoopbackPeer device({"--rfc2217", "0", "--wiring", "loopback-plug"});
        QVERIFY(device.ok());
        auto f = fx.start(device.path());
        QTRY_VERIFY2_WITH_TIMEOUT(PortOpen, qPrintable(DescribeOpenError(LastOpenError())), 3500);
        f->show();
        f->showPanel(true);
        const auto state = [&](int i) {
            return f->panel()->Inputs[i]->accessibleDescription();
        };
        QTRY_COMPARE_WITH_TIMEOUT(state(0), u"off"_s, 1000); // CTS: RTS is off (box ticked)
        f->CheckBox2->click(); // RTS on
        QTRY_COMPARE_WITH_TIMEOUT(state(0), u"on"_s, 500);
        f->CheckBox3->click(); // DTR on
        QTRY_COMPARE_WITH_TIMEOUT(state(1), u"on"_s, 500); // DSR
        QTRY_COMPARE_WITH_TIMEOUT(state(2), u"on"_s, 500); // DCD
        QCOMPARE(state(3), u"off"_s); // RI: not wired

        f->panel()->CheckButton->click();
        QTRY_VERIFY2_WITH_TIMEOUT(f->panel()->Result->text().startsWith(u"Every input followed."_s),
                                  qPrintable(f->panel()->Result->text()), 5000);
        f->panel()->BreakButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(f->panel()->Result->text(), u"BREAK of 250 ms sent"_s, 3000);
        f.reset();
        ClosePort();
        const QString log = QString::fromStdString(device.stop());
        QVERIFY2(log.contains(u"break 2"_s), qPrintable(log));
    }

    void aSilentServerHoldsNothing()
    {
        FakeServer silent([](int fd, FakeServer &self) {
            while (!self.stopping)
                self.read(fd, 50);
        });
        auto f = fx.start(rfc2217(silent.port()));
        QVERIFY(!PortOpen);
        QVERIFY(FormFixture::isIdle(*f)); // not frozen: the handlers return at once
        f->Edit1->setText(u"1"_s);
        f->Button1->click();
        QVERIFY(FormFixture::isRunning(*f));
        f->Button2->click(); // Stop during the open
        QVERIFY(FormFixture::isIdle(*f));
        const double t0 = NowMs();
        f->close();
        QVERIFY2(NowMs() - t0 < 200.0, qPrintable(QString::number(NowMs() - t0)));
        f.reset();
        QVERIFY2(NowMs() - t0 < 300.0, qPrintable(QString::number(NowMs() - t0)));
        silent.stopping = true;
    }

    void theReplyTimeOutOverTheNetwork()
    {
        LoopbackPeer silent({"--silent"});
        const int port = FreeTcpPort();
        Ser2net server(silent.path(), port, true);
        QVERIFY(server.ok());
        QVERIFY(openOn(rfc2217(port)));
        QVERIFY(SendByte(1));
        const double t0 = NowMs();
        ReceiveByte();
        const double took = NowMs() - t0;
        QCOMPARE(Status, std::uint8_t(kStatusNoReply));
        QVERIFY2(took >= 4000.0 && took < 4300.0, qPrintable(QString::number(took)));
        QVERIFY(PortOpen);
    }

    void rawTcpCarriesBytesOnly()
    {
        LoopbackPeer peer;
        const int port = FreeTcpPort();
        Ser2net server(peer.path(), port, false);
        QVERIFY(server.ok());
        QVERIFY(openOn("tcp://127.0.0.1:" + std::to_string(port)));
        for (std::uint8_t b : {std::uint8_t(1), std::uint8_t(255), std::uint8_t(13)}) {
            QVERIFY(SendByte(b));
            QCOMPARE(ReceiveByte(), b);
        }
    }

    void openFailuresSayWhatHappened_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<OpenFailure>("kind");
        QTest::addColumn<QByteArray>("rate"); // the server's SET-BAUDRATE answer, as sent
        QTest::addColumn<QString>("rateShown");
        QTest::newRow("nobody listens")
            << u"none"_s << OpenFailure::ConnectionRefused << QByteArray() << QString();
        QTest::newRow("no RFC 2217")
            << u"refuse"_s << OpenFailure::NotRfc2217 << QByteArray() << QString();
        QTest::newRow("another rate") << u"wrong rate"_s << OpenFailure::SettingsRefused
                                      << QByteArray("\0\0\x25\x80", 4) << u"9600"_s;
        // A hostile server: 2^31 and 2^32 - 1 (0xFF escaped as IAC IAC) are no negative rates.
        QTest::newRow("rate 2^31") << u"wrong rate"_s << OpenFailure::SettingsRefused
                                   << QByteArray("\x80\0\0\0", 4) << u"2147483648"_s;
        QTest::newRow("rate 2^32 - 1")
            << u"wrong rate"_s << OpenFailure::SettingsRefused
            << QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff", 8) << u"4294967295"_s;
        QTest::newRow("flow answered with a code it has not")
            << u"odd flow"_s << OpenFailure::SettingsRefused << QByteArray() << QString();
        QTest::newRow("silence") << u"silent"_s << OpenFailure::NoAnswer << QByteArray()
                                 << QString();
        QTest::newRow("hangs up at once")
            << u"hang up"_s << OpenFailure::ConnectionRefused << QByteArray() << QString();
        QTest::newRow("malformed name")
            << u"malformed"_s << OpenFailure::BadAddress << QByteArray() << QString();
    }
    void openFailuresSayWhatHappened()
    {
        QFETCH(QString, server);
        QFETCH(OpenFailure, kind);
        QFETCH(QByteArray, rate);
        QFETCH(QString, rateShown);
        FakeServer fake([server, rate](int fd, FakeServer &self) {
            if (server == u"refuse") {
                const unsigned char no[] = {255, 254, 44};
                ::send(fd, no, sizeof no, MSG_NOSIGNAL);
            } else if (server == u"wrong rate") {
                // Agrees, but reports another rate than the 1200 asked for; the rest as asked.
                const QByteArray answers = QByteArray("\xff\xfd\x2c\xff\xfa\x2c\x65") + rate
                    + QByteArray("\xff\xf0"
                                 "\xff\xfa\x2c\x66\x08\xff\xf0"
                                 "\xff\xfa\x2c\x67\x01\xff\xf0"
                                 "\xff\xfa\x2c\x68\x01\xff\xf0");
                ::send(fd, answers.constData(), static_cast<std::size_t>(answers.size()),
                       MSG_NOSIGNAL);
            } else if (server == u"odd flow") {
                // Everything as asked (1200 8N1), but SET-CONTROL answered with 99.
                const QByteArray answers("\xff\xfd\x2c"
                                         "\xff\xfa\x2c\x65\x00\x00\x04\xb0\xff\xf0"
                                         "\xff\xfa\x2c\x66\x08\xff\xf0"
                                         "\xff\xfa\x2c\x67\x01\xff\xf0"
                                         "\xff\xfa\x2c\x68\x01\xff\xf0"
                                         "\xff\xfa\x2c\x69\x63\xff\xf0",
                                         41);
                ::send(fd, answers.constData(), static_cast<std::size_t>(answers.size()),
                       MSG_NOSIGNAL);
            } else if (server == u"hang up") {
                return;
            }
            while (!self.stopping)
                self.read(fd, 50);
        });
        std::string name = rfc2217(server == u"none" ? FreeTcpPort() : fake.port());
        if (server == u"malformed")
            name = "rfc2217://127.0.0.1";
        const double t0 = NowMs();
        QVERIFY(!openOn(name));
        QVERIFY2(NowMs() - t0 < 3500.0, qPrintable(QString::number(NowMs() - t0)));
        QCOMPARE(LastOpenError().kind, kind);
        QVERIFY(!DescribeOpenError(LastOpenError()).isEmpty());
        if (kind == OpenFailure::BadAddress)
            QVERIFY(DescribeOpenError(LastOpenError()).contains(u"needs a host and a port"));
        if (server == u"odd flow")
            QVERIFY2(DescribeOpenError(LastOpenError()).contains(u"an answer of code 99"_s),
                     qPrintable(DescribeOpenError(LastOpenError())));
        else if (kind == OpenFailure::SettingsRefused)
            QCOMPARE(DescribeOpenError(LastOpenError()),
                     QStringLiteral("The server of %1 set %2 bits/s instead of 1200")
                         .arg(QString::fromStdString(name), rateShown));
        fake.stopping = true;
    }

    // RTS, DTR, the purge of Start and the close reach the far port as Com Port commands.
    void linesAndPurgesReachTheFarPort()
    {
        FakeServer fake([](int fd, FakeServer &self) {
            self.agreeAndAnswer(fd, 3000);
            while (!self.stopping)
                self.read(fd, 50);
        });
        QVERIFY(openOn(rfc2217(fake.port())));
        SetRtsLine(false);
        SetDtrLine(false);
        DiscardInput();
        ClosePort();
        QTest::qWait(300);
        const std::string sent = fake.received();
        const auto has = [&sent](std::initializer_list<int> cmd) {
            std::string s;
            for (int b : cmd)
                s.push_back(static_cast<char>(b));
            return sent.find(s) != std::string::npos;
        };
        QVERIFY(has({255, 250, 44, 5, 1, 255, 240})); // no flow control
        QVERIFY(has({255, 250, 44, 5, 11, 255, 240})); // RTS on
        QVERIFY(has({255, 250, 44, 5, 8, 255, 240})); // DTR on
        QVERIFY(has({255, 250, 44, 12, 1, 255, 240})); // Start's purge of the far input
        QVERIFY(has({255, 250, 44, 5, 9, 255, 240})); // DTR off before closing
        QVERIFY(has({255, 250, 44, 5, 12, 255, 240})); // RTS off before closing
        fake.stopping = true;
    }

    // Option storms, endless subnegotiations and a flood: only data bytes are replies, and
    // the tool neither crashes nor grows.
    void hostileTrafficIsNotTakenForReplies()
    {
        FakeServer fake([](int fd, FakeServer &self) {
            self.agreeAndAnswer(fd, 3000);
            std::string storm;
            for (int i = 0; i < 2000; ++i) {
                storm += "\xff\xfd";
                storm.push_back(static_cast<char>(i % 200 + 50)); // DO many options
                storm += "\xff\xfa\x2c\x6a"; // a line-state notification that never ends...
                storm += std::string(300, 'z');
            }
            storm += "\xff\xf0"; // ...until here
            storm += "\x2a"; // the one data byte
            ::send(fd, storm.data(), storm.size(), MSG_NOSIGNAL);
            while (!self.stopping)
                self.read(fd, 50);
        });
        QVERIFY(openOn(rfc2217(fake.port())));
        QCOMPARE(ReceiveByte(), std::uint8_t(0x2a));
        QCOMPARE(Status, std::uint8_t(kStatusOk));
        ReceiveByte();
        QCOMPARE(Status, std::uint8_t(kStatusNoReply)); // nothing else was data
        fake.stopping = true;
    }

    // An IPv6 address in brackets reaches a server on IPv6, both ways.
    void anIpv6Line()
    {
        const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof at;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
            if (listener >= 0)
                ::close(listener);
            QSKIP("no IPv6 loopback here");
        }
        QCOMPARE(::listen(listener, 1), 0);
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len), 0);
        QVERIFY(openOn("tcp://[::1]:" + std::to_string(ntohs(at.sin6_port))));
        const int peer = ::accept(listener, nullptr, nullptr);
        QVERIFY(peer >= 0);
        QVERIFY(SendByte(0x5A));
        char got = 0;
        QCOMPARE(::recv(peer, &got, 1, 0), ssize_t(1));
        QCOMPARE(got, char(0x5A));
        QCOMPARE(::send(peer, "\x21", 1, MSG_NOSIGNAL), ssize_t(1));
        QCOMPARE(ReceiveByte(), std::uint8_t(0x21));
        ClosePort();
        ::close(peer);
        ::close(listener);
    }

    // A server that answers the opening and then sends without pause: discarding stale input
    // (after an open, at every Start) drops what was there and returns.
    void aFloodingServerCannotHoldThePurge_data()
    {
        QTest::addColumn<bool>("telnet");
        QTest::newRow("rfc2217") << true;
        QTest::newRow("tcp") << false;
    }
    void aFloodingServerCannotHoldThePurge()
    {
        QFETCH(bool, telnet);
        FakeServer fake([telnet](int fd, FakeServer &self) {
            if (telnet)
                self.agreeAndAnswer(fd, 3000);
            // Large blocking sends keep the tool's socket full however fast it reads.
            const int big = 1 << 22;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
            const std::string flood(1 << 20, 'f');
            while (!self.stopping)
                (void)!::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
        });
        const std::string scheme = telnet ? "rfc2217://" : "tcp://";
        QVERIFY(openOn(scheme + "127.0.0.1:" + std::to_string(fake.port())));
        QTest::qWait(200); // the socket fills
        for (int i = 0; i < 5; ++i) {
            const double t0 = NowMs();
            DiscardInput();
            QVERIFY2(NowMs() - t0 < 500.0, qPrintable(QString::number(NowMs() - t0)));
        }
        QVERIFY(PortOpen);
        fake.stopping = true;
        ClosePort();
    }

    // "Sent" over a network line is what the server's machine acknowledged: a server that
    // reads nothing is not credited with what only sat in the tool's own socket.
    void sentIsWhatTheServerAccepted()
    {
        std::atomic<bool> drain{false};
        std::atomic<long> got{0};
        FakeServer fake(
            [&](int fd, FakeServer &self) {
                while (!drain && !self.stopping)
                    ::usleep(20000); // reads nothing...
                char buf[4096];
                for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
                    got += n; // ...until asked what it had been given
            },
            4096);
        QVERIFY(openOn("tcp://127.0.0.1:" + std::to_string(fake.port())));
        SetWriteStallMsForTesting(300);
        long sent = 0;
        const double t0 = NowMs();
        while (NowMs() - t0 < 3000 && SendByte(0x55))
            ++sent;
        const long credited = sent - long(DiscardOutput());
        drain = true;
        QTRY_VERIFY_WITH_TIMEOUT(got.load() > 0, 2000);
        QTest::qWait(200);
        // Within a few hundred bytes of what the server's machine took; it was over 1 MB.
        QVERIFY2(std::abs(credited - got.load()) <= 512,
                 qPrintable(QStringLiteral("credited %1, server took %2").arg(credited).arg(got)));
        fake.stopping = true;
    }

    // A server that stops reading cannot hold the tool: the same write bound as a local port.
    void aServerThatStopsReading()
    {
        FakeServer fake(
            [](int fd, FakeServer &self) {
                self.agreeAndAnswer(fd, 3000);
                while (!self.stopping)
                    ::usleep(20000); // reads nothing more
            },
            4096);
        QVERIFY(openOn(rfc2217(fake.port())));
        const int small = 4096;
        ::setsockopt(PortFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        SetWriteStallMsForTesting(300);
        const double t0 = NowMs();
        int sent = 0;
        while (SendByte(0x55) && NowMs() - t0 < 20000)
            ++sent;
        QVERIFY2(NowMs() - t0 < 20000, "the writes never stopped");
        QVERIFY(sent > 0);
        QVERIFY(PortOpen); // stuck, not gone
        fake.stopping = true;
    }
};

QTEST_MAIN(RemoteTest)
#include "test_remote.moc"
