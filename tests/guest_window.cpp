// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The real main window on real kernel drivers: run only inside the real-driver test's QEMU
// guest, on an X server of the guest's own, with udev running there. Where the far end must
// act (go quiet, send a BREAK, pull the USB adapter out), it asks the host on standard output
// ("@@ host WHAT ID", which the host reads off the guest's console) and waits for the file
// ack-ID in $ORVANE_RIG_WORK.

#include "tests/form_fixture.h"
#include "ui/lines_panel.h"
#include "ui/port_map.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

const std::string kUart = "/dev/ttyS1";
const std::string kUsb = "/dev/ttyUSB0";
// What udev names the adapter by (QEMU's usb-serial with the serial number the host gives it).
const QString kUsbById = u"/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_ORVANE01-if00-port0"_s;

using enum FormFixture::Mode;

// Asks the host to act, and keeps the window's event loop running until it says it did.
bool askHost(const char *what)
{
    static int asked = 0;
    const QString id = u"g%1"_s.arg(++asked);
    std::printf("@@ host %s %s\n", what, qPrintable(id));
    std::fflush(stdout);
    // The folder is listed, not the name looked up: 9p keeps a name it did not find as absent.
    const QDir work(qEnvironmentVariable("ORVANE_RIG_WORK"));
    for (int i = 0; i < 200; ++i) {
        if (work.entryList(QDir::Files).contains(u"ack-"_s + id))
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

class GuestWindowTest : public QObject
{
    Q_OBJECT

    FormFixture fx;
    bool m_unplugged = false;

    bool unplug() { return (m_unplugged = askHost("unplug")); }
    // Plugs the adapter in again and waits for udev to have named it.
    bool replug()
    {
        if (!askHost("replug"))
            return false;
        m_unplugged = false;
        for (int i = 0; i < 200 && !QFileInfo::exists(kUsbById); ++i)
            QTest::qWait(50);
        return QFileInfo::exists(kUsbById);
    }

private Q_SLOTS:
    // Only in the guest: on this machine /dev/ttyS1 is a real port (and ttyS0 its console),
    // never to be opened by a test. The guest's kernel was started with orvane.script=.
    void initTestCase()
    {
        QFile cmdline(u"/proc/cmdline"_s);
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        if (!cmdline.readAll().contains("orvane.script="))
            QFAIL("guest_window runs only inside the real-driver test's virtual machine");
    }

    // Each case finds the adapter plugged in, whatever the one before it did.
    void cleanup()
    {
        fx.finish();
        if (m_unplugged)
            replug();
    }

    // A BREAK from the far end of the 16550 while the window waits for the reply is a
    // damaged reply, never a good 0x00 and never a pass.
    void aBreakIsADamagedReply()
    {
        auto f = fx.start(kUart);
        f->show();
        QVERIFY(PortOpen);
        f->panel()->Expect->setText(u"echo"_s);
        QVERIFY(askHost("quiet"));
        FormFixture::startRun(*f, u"85"_s, SingleTxRx, u"100"_s);
        QTest::qWait(500);
        QVERIFY(askHost("break"));
        const bool idle = FormFixture::waitIdle(*f, 8000);
        QVERIFY(askHost("loud"));
        QVERIFY(idle);
        const QString verdict = f->panel()->Verdict->accessibleDescription();
        QVERIFY2(verdict.contains(u"0 missing, 1 damaged"_s), qPrintable(verdict));
        QVERIFY2(!verdict.startsWith(u"pass"_s), qPrintable(verdict));
        QVERIFY2(fx.messages.empty(), qPrintable(fx.texts().join(u'\n')));
    }

    // The panel shows the input lines as each driver reports them (CTS, DSR and DCD held on
    // by QEMU, RI off): never "not available", which only a line without modem lines says.
    void thePanelShowsTheInputLines_data()
    {
        QTest::addColumn<QString>("device");
        QTest::newRow("8250") << QString::fromStdString(kUart);
        QTest::newRow("ftdi_sio") << QString::fromStdString(kUsb);
    }
    void thePanelShowsTheInputLines()
    {
        QFETCH(QString, device);
        auto f = fx.start(device.toStdString());
        f->show();
        f->showPanel(true);
        QVERIFY(PortOpen);
        const auto description = [&](int i) {
            return QAccessible::queryAccessibleInterface(f->panel()->Inputs[i])
                ->text(QAccessible::Description);
        };
        const QStringList expected{u"on"_s, u"on"_s, u"on"_s, u"off"_s}; // CTS DSR DCD RI
        for (int i = 0; i < 4; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(description(i), expected[i], 2000);
    }

    // The port list follows the adapter as udev tells of it: what is known of the device
    // behind Com2 goes when it is pulled out and comes back when it is plugged in again.
    void thePortListNoticesTheAdapterGoneAndBack()
    {
        ui::PortMap::Given given;
        given.commandLine[0] = QString::fromStdString(kUart);
        given.commandLine[1] = kUsbById;
        given.commandLine[2] = u"/dev/orvane-absent-com3"_s;
        given.commandLine[3] = u"/dev/orvane-absent-com4"_s;
        ui::PortMap map(given);
        auto f = fx.start(kUart);
        f->setPortMap(&map);
        f->show();
        const auto com2 = [&] {
            return f->ComboBox1->itemData(1, Qt::AccessibleDescriptionRole).toString();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(com2().contains(u"serial number ORVANE01"_s), qPrintable(com2()),
                                  5000);
        QVERIFY(unplug());
        QTRY_VERIFY2_WITH_TIMEOUT(!com2().contains(u"serial number"_s), qPrintable(com2()), 5000);
        QVERIFY(replug());
        QTRY_VERIFY2_WITH_TIMEOUT(com2().contains(u"serial number ORVANE01"_s), qPrintable(com2()),
                                  10000);
    }

    // With "Wait for the device to come back" the window waits through an unplug without a
    // box, says what it waits for by what udev knows of the adapter, and goes on once the
    // adapter is back: its counters go on counting.
    void theWindowWaitsForTheAdapter()
    {
        auto f = fx.start(kUsb);
        f->show();
        QVERIFY(PortOpen);
        f->panel()->WaitForReturn->setChecked(true);
        FormFixture::startRun(*f, u"1 2 3"_s, ContinuousTxRx, u"100"_s);
        QTest::qWait(500);
        QVERIFY(unplug());
        const auto gaps = [&] {
            return f->panel()->Gaps->accessibleDescription();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            gaps().startsWith(u"Waiting for QEMU USB SERIAL ORVANE01 to come back"_s),
            qPrintable(gaps()), 3000);
        QVERIFY(f->panel()->isVisible());
        QVERIFY(replug());
        QTRY_VERIFY2_WITH_TIMEOUT(gaps().startsWith(u"gaps 1, without the line "_s),
                                  qPrintable(gaps()), 10000);
        const QString before = f->Label1->text();
        QTRY_VERIFY_WITH_TIMEOUT(f->Label1->text() != before, 3000); // bytes go out again
        QVERIFY(FormFixture::isRunning(*f));
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QVERIFY2(fx.messages.empty(), qPrintable(fx.texts().join(u'\n')));
    }

    // The adapter pulled out during a run from the window: the run ends as a lost line, the
    // window says so and is ready again.
    void anUnplugEndsTheWindowsRun()
    {
        auto f = fx.start(kUsb);
        f->show();
        QVERIFY(PortOpen);
        FormFixture::startRun(*f, u"1 2 3"_s, ContinuousTx, u"100"_s);
        QTest::qWait(500);
        QVERIFY(FormFixture::isRunning(*f));
        QVERIFY(unplug());
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        QCOMPARE(fx.messages.size(), std::size_t(1));
        QCOMPARE(fx.messages.front().detail, u"The device stopped taking bytes (disconnected?)."_s);
        QVERIFY(!PortOpen);
    }
};

QTEST_MAIN(GuestWindowTest)
#include "guest_window.moc"
