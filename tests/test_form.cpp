// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The main window on the offscreen platform: start-up, port trouble, re-opening, lines.

#include "serial/system.h"
#include "serial/termios2.h"
#include "tests/form_fixture.h"
#include "tests/pty_fixture.h"
#include "ui/Unit1.h"
#include "ui/byte_list.h"
#include "ui/lines_panel.h"
#include "ui/port_dialog.h"
#include "ui/port_map.h"
#include "ui/port_watcher.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The parts under test, by their plain names.
using namespace engine;
using namespace serial;
using namespace ui;
using namespace vcl;

using namespace Qt::Literals::StringLiterals;

namespace {
// The main text of an open failure; the particular cause travels in the message's detail. Tests
// compare the whole list of texts with a list holding this once, so a second message fails them as
// well as a missing one.
const QString kPortTrouble = QStringLiteral("It is impossible to open serial port.");
}

// Drives the real main window against pseudo-terminals, loopback peers and absent paths. Each
// argument-free slot is a test of its own, and a slot ending in _data supplies the rows for its
// namesake. The port's state (PortOpen, Status, PortFd()) is read outside the window object, and
// line calls, messages and questions are caught by hooks that are not part of the window either,
// so a test has to leave them as the next one expects.
class FormTest : public QObject
{
    Q_OBJECT

    FormFixture fx;

private Q_SLOTS:
    // Qt Test calls this after every test function and every data row, also after a failed one.
    // Tests that build a second window call fx.finish() themselves in between, so it can run twice
    // for one test.
    void cleanup() { fx.finish(); }

    // Pins the state of an untouched window: captions, lists, defaults, idle timers, and the port
    // already open with the settings shown. Other tests lean on these values, such as the height
    // of 151 and the order of the rates.
    void freshStart()
    {
        // The window opens the device at pty.path() while the test keeps the master end. Being
        // declared first, the pair is destroyed after the window, so the device does not vanish
        // under an open port.
        PtyPair pty;
        auto f = fx.start(pty.path());
        QCOMPARE(f->windowTitle(), QStringLiteral("Orvane_RS-232C"));
        QCOMPARE(f->size(), QSize(498, 151));
        QCOMPARE(f->ComboBox1->currentText(), QStringLiteral("Com1"));
        QCOMPARE(f->ComboBox2->currentText(), QStringLiteral("1200"));
        QCOMPARE(f->ComboBox3->currentText(), QStringLiteral("Single Transmit"));
        // The table's eight rates first and unchanged, then the faster ready ones.
        const QStringList rates{u"1200"_s,   u"2400"_s,   u"4800"_s,  u"9600"_s,
                                u"19200"_s,  u"38400"_s,  u"57600"_s, u"115200"_s,
                                u"230400"_s, u"460800"_s, u"921600"_s};
        // The count is checked before the items, so a rate added at the end is noticed too; the
        // loop alone would pass with extra entries.
        QCOMPARE(f->ComboBox2->count(), rates.size());
        for (int i = 0; i < rates.size(); ++i)
            QCOMPARE(f->ComboBox2->itemText(i), rates[i]);
        QCOMPARE(f->ComboBox3->count(), 4);
        QCOMPARE(f->Edit1->text(), QStringLiteral("0"));
        QCOMPARE(f->Edit3->text(), QStringLiteral("100"));
        QVERIFY(f->Edit2->text().isEmpty());
        QVERIFY(!f->Edit2->isEnabled());
        QVERIFY(f->CheckBox2->isChecked());
        QVERIFY(f->CheckBox3->isChecked());
        QCOMPARE(f->Label1->text(), QStringLiteral("Transmitting byte(s)"));
        QCOMPARE(f->Label2->text(), QStringLiteral("Receiving byte(s)"));
        QVERIFY(FormFixture::isIdle(*f));
        // Timer2 is the one a failed open arms, as the absent port test shows, so it has to be off
        // after a successful one.
        QVERIFY(!f->Timer1->Enabled());
        QCOMPARE(f->Timer1->Interval(), 50);
        QVERIFY(!f->Timer2->Enabled());

        // Com1 open at 1200 8N1 with both lines off.
        QVERIFY(PortOpen);
        // On Linux the terminal settings read through the master are those of the slave side, so
        // this shows what the window really set on its device and not what its lists say.
        termios tio{};
        ::tcgetattr(pty.master(), &tio);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B1200));
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        // No modem line is set, which agrees with both boxes being ticked above: a ticked box
        // means that its line is off.
        QCOMPARE(LineRecorder::state(), 0);
        // Trouble is reported from the event loop some time after start-up, so an immediate check
        // would pass even with a message on its way. The wait gives it time to appear.
        QTest::qWait(200);
        QVERIFY(fx.messages.empty());
    }

    // Compares the room each control has with the room its text needs in the font in use, so a
    // longer caption or a shifted column fails here by name: the text is printed with the failure.
    void nothingIsClipped()
    {
        PtyPair pty;
        // QRect::right() is x + width - 1, the last column inside the label. With x 10 and width
        // 90 it is 99, so a neighbour starting at 100 still passes the strict comparison.
        auto f = fx.start(pty.path());
        // The pause caption must end before the port column starts.
        QVERIFY(f->Label6->geometry().right() < f->Label3->x());
        for (QLabel *l : {f->Label1, f->Label2, f->Label3, f->Label4, f->Label5, f->Label6})
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
        for (QCheckBox *c : {f->CheckBox2, f->CheckBox3})
            QVERIFY2(c->width() >= c->sizeHint().width(), qPrintable(c->text()));
        // A button's text is measured directly and must leave more than 8 pixels of the width
        // over, as room for the button's frame.
        for (QPushButton *b : {f->Button1, f->Button2})
            QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) < b->width() - 8,
                     qPrintable(b->text()));
    }

    // The space for text is the label's width less its frame on both sides: a label 100 wide with
    // a frame of 1 has 98 left. The picture is checked as well, since a resource that fails to
    // load gives a null pixmap.
    void aboutTextsFit()
    {
        TForm2 about;
        about.show();
        for (QLabel *t : {about.StaticText1, about.StaticText2, about.StaticText3,
                          about.StaticText4, about.StaticText5})
            QVERIFY2(t->fontMetrics().horizontalAdvance(t->text())
                         <= t->width() - 2 * t->frameWidth(),
                     qPrintable(t->text()));
        QVERIFY(!about.Image1->pixmap().isNull());
    }

    // Asks the accessibility interface instead of the widgets' properties, because a screen reader
    // gets its answers there and a widget's class can supply a name of its own.
    void editsAndListsSayWhatTheyAreFor()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        const auto name = [](QWidget *w) {
            return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        };
        QCOMPARE(name(f->Edit1), QStringLiteral("Byte values to send"));
        QCOMPARE(name(f->Edit2), QStringLiteral("Received byte values"));
        QCOMPARE(name(f->Edit3), QStringLiteral("Pause between cycles in milliseconds"));
        // A pick-only list reads out its current item; what it is for comes from the label
        // it is tied to.
        const auto labelledBy = [](QWidget *w) {
            // A relation is a pair of the related interface and the kind of relation, so
            // first().first is the label itself. A widget without a label yields an empty string,
            // which fails the comparison instead of reading from an empty list.
            const auto rel
                = QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label);
            return rel.isEmpty() ? QString() : rel.first().first->text(QAccessible::Name);
        };
        QCOMPARE(labelledBy(f->ComboBox1), QStringLiteral("ComPort"));
        QCOMPARE(labelledBy(f->ComboBox2), QStringLiteral("Baud Rate"));
        QCOMPARE(labelledBy(f->ComboBox3), QStringLiteral("What to do"));
        QCOMPARE(labelledBy(f->Edit3), QStringLiteral("Time between sendings, ms."));
        QCOMPARE(f->ComboBox1->accessibleName(), QStringLiteral("Serial port"));
        // Buttons and boxes keep their captions as names.
        QCOMPARE(name(f->Button1), QStringLiteral("Start"));
        QCOMPARE(name(f->CheckBox2), QStringLiteral("RTS"));
    }

    // Follows a failed open through its two stages: creation records the failure in Status and
    // arms Timer2, and the message comes later, once the event loop runs. Reporting during
    // creation would put up a box before there is a window.
    void absentPortIsReportedOnceAfterTheWindowIsUp()
    {
        auto f = fx.start("/dev/orvane-absent");
        QCOMPARE(Status, std::uint8_t(1));
        QVERIFY(!PortOpen);
        QVERIFY(f->Timer2->Enabled());
        QVERIFY(fx.messages.empty()); // never from inside the creation itself
        f->show();
        // The QTRY macros keep processing events while they wait, which is what lets the timer
        // fire. A plain comparison here would still see an empty list.
        QTRY_COMPARE_WITH_TIMEOUT(fx.messages.size(), std::size_t(1), 1000);
        QCOMPARE(fx.messages[0].text, kPortTrouble);
        QCOMPARE(fx.messages[0].detail, QStringLiteral("No such device: /dev/orvane-absent"));
        QVERIFY(fx.messages[0].icon == TroubleIcon::None);
        QTest::qWait(300);
        QCOMPARE(fx.messages.size(), std::size_t(1)); // one message per arming
        QVERIFY(!f->Timer2->Enabled());
        QVERIFY(FormFixture::isIdle(*f));
        // With no port open there is nothing to set a line on, so not even a failed attempt may be
        // recorded.
        QVERIFY(LineRecorder::calls().empty());
    }

    void aPortHeldByAnotherProgramIsReported_data()
    {
        // The kind of hold travels as an int, which Qt Test can store without further
        // registration, and is turned back into HolderProcess::Hold where it is used.
        QTest::addColumn<int>("hold");
        QTest::newRow("flock") << int(HolderProcess::Flock);
        QTest::newRow("TIOCEXCL") << int(HolderProcess::Exclusive);
    }
    // Two ways of claiming a port, a file lock and the terminal's exclusive flag, have to end in
    // the same message, naming the holder by program and process number.
    void aPortHeldByAnotherProgramIsReported()
    {
        QFETCH(int, hold);
        PtyPair pty;
        // The holder has to be a process of its own, so that the pid in the message is another
        // than the test's. It sits in a unique_ptr so that it can let go halfway through, and it
        // holds the port before the window starts.
        auto other = std::make_unique<HolderProcess>(pty.path(), HolderProcess::Hold(hold));
        QVERIFY(other->ok());
        auto f = fx.start(pty.path());
        f->show();
        QTRY_COMPARE_WITH_TIMEOUT(fx.texts(), QStringList{kPortTrouble}, 1000);
        // The two strings fill %1 and %2 in one call; the pid is a number and takes the place
        // left, %3.
        QCOMPARE(fx.messages[0].detail,
                 QStringLiteral("%1 is in use by another program (%2, process %3)")
                     .arg(QString::fromStdString(pty.path()),
                          QString::fromStdString(ProcessName(other->pid())))
                     .arg(other->pid()));
        QVERIFY(!PortOpen);
        QVERIFY(FormFixture::isIdle(*f));
        other.reset(); // the other program let go: try again
        // Item 0 is already the current one. Picking it again still opens the port, because the
        // window has no open connection at this point.
        FormFixture::pick(f->ComboBox1, 0);
        QVERIFY(PortOpen);
    }

    // Root is asked whether to clear the flag a killed program left; only Yes touches it.
    void rootIsOfferedToClearAFlagLeftBehind_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes clears and opens") << true;
        QTest::newRow("No leaves it") << false;
    }
    // The exclusive flag outlives the program that set it, so the window meets a port nobody uses
    // and still cannot open it the normal way. The test wants the trouble told first, then a
    // single question, and an open port exactly when the answer was yes.
    void rootIsOfferedToClearAFlagLeftBehind()
    {
        if (::geteuid() != 0)
            QSKIP("only root may clear an exclusive flag");
        QFETCH(bool, yes);
        LoopbackPeer maker({"--let-go"});
        HolderProcess killed(maker.path(), HolderProcess::Exclusive);
        QVERIFY(killed.ok());
        // The holder is gone before the window starts, so the flag is all that is left of it and
        // no running program can be named as the user.
        killed.killAbruptly();
        QStringList asked;
        // Stands in for the question box: it notes the text and gives the row's answer. It refers
        // to variables of this function, which is why it is taken out again below once the
        // question has come.
        SetQuestionSinkForTesting([&](const TroubleMessage &m) {
            asked << m.text;
            return yes;
        });
        auto f = fx.start(maker.path());
        f->show();
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 1000);
        SetQuestionSinkForTesting({});
        QCOMPARE(asked.front(),
                 QStringLiteral("Clear the exclusive flag of %1 and open it?")
                     .arg(QString::fromStdString(maker.path())));
        QCOMPARE(fx.texts(), QStringList{kPortTrouble}); // said first, then asked
        QCOMPARE(PortOpen, yes);
        int error = 0;
        pid_t holder = 0;
        // After a No, finding a flag to clear is the proof that the window left it alone:
        // ClearResult::Cleared is expected here from the test's own call.
        if (!yes)
            QCOMPARE(ClearExclusive(maker.path(), error, holder), ClearResult::Cleared);
    }

    // A new rate closes and opens the port within the pick itself, with no event loop needed. The
    // descriptor count before and after has to match, or each change of rate would leave an old
    // descriptor behind.
    void rateChangeReopensAtOnce()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        const int fds = OpenFdCount();
        // Item 7 counts from zero: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200.
        FormFixture::pick(f->ComboBox2, 7);
        QVERIFY(PortOpen);
        QCOMPARE(Status, std::uint8_t(0));
        termios tio{};
        ::tcgetattr(pty.master(), &tio);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B115200));
        // The mask takes in data bits, parity and stop bits together. CS8 alone as the result
        // means eight data bits, no parity and one stop bit.
        QCOMPARE(tio.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
        QCOMPARE(OpenFdCount(), fds);
        QTest::qWait(200);
        QVERIFY(fx.messages.empty());
    }

    // Going from a working Com to one that does not open must drop the old connection; otherwise
    // bytes would still go to the device no longer selected. Going back has to clear Status and
    // add no second message.
    void failingPortThenWorkingOne()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        FormFixture::pick(f->ComboBox1, 1);
        QVERIFY(!PortOpen);
        QVERIFY(PortFd() < 0);
        QTRY_COMPARE_WITH_TIMEOUT(fx.texts(), QStringList{kPortTrouble}, 1000);

        FormFixture::pick(f->ComboBox1, 0);
        QVERIFY(PortOpen);
        QCOMPARE(Status, std::uint8_t(0));
        QTest::qWait(200);
        QCOMPARE(fx.messages.size(), std::size_t(1));
    }

    void samePickReopensOnlyAGoneConnection()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        // A re-open can be handed the same descriptor number, since the kernel gives out the
        // lowest free one. So the test also clears the recorder and wants no line call from the
        // pick.
        const int fd = PortFd();
        LineRecorder::clear();
        FormFixture::pick(f->ComboBox1, 0);
        QCOMPARE(PortFd(), fd); // not a new item: nothing happens
        QVERIFY(LineRecorder::calls().empty());

        // The combo box still stands at Com1, so the second pick is the same item as before; the
        // difference is that the connection is gone, and now the pick has to open it.
        ClosePort(); // what the port layer does when the device vanishes
        FormFixture::pick(f->ComboBox1, 0);
        QVERIFY(PortOpen);
        QVERIFY(PortFd() >= 0);
    }

    // The line follows its box however the box changes: a click, its key, the accessibility
    // interface's Toggle action (what a screen reader offers), or code.
    void lineBoxesSwitchTheLines_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"mouse", "key", "accessible toggle", "code"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    // Runs one sequence, RTS on, DTR on, RTS off, for each way of changing a box. The state after
    // each step and the full list of calls have to be the same whichever way was used.
    void lineBoxesSwitchTheLines()
    {
        QFETCH(QString, how);
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        LineRecorder::clear();
        const auto toggle = [&](QCheckBox *box) {
            if (how == u"mouse") {
                QTest::mouseClick(box, Qt::LeftButton);
            } else if (how == u"key") {
                // The key goes to the window, not to the box, because the shortcut has to work
                // wherever the focus is: F8 for the RTS box, F7 for the DTR box.
                QTest::keyClick(f.get(), box == f->CheckBox2 ? Qt::Key_F8 : Qt::Key_F7);
            } else if (how == u"accessible toggle") {
                QAccessibleInterface *a = QAccessible::queryAccessibleInterface(box);
                // A failing QVERIFY returns from the lambda alone, with the test marked as failed;
                // the checks after the call still run.
                QVERIFY(a && a->actionInterface());
                a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            } else {
                box->setChecked(!box->isChecked());
            }
        };
        toggle(f->CheckBox2);
        QVERIFY(!f->CheckBox2->isChecked());
        QCOMPARE(LineRecorder::state(), TIOCM_RTS); // cleared box: line on
        toggle(f->CheckBox3);
        QCOMPARE(LineRecorder::state(), TIOCM_RTS | TIOCM_DTR);
        toggle(f->CheckBox2);
        QCOMPARE(LineRecorder::state(), TIOCM_DTR);
        // TIOCMBIS sets and TIOCMBIC clears just the bits named. Each call carrying a single line
        // shows that one box never rewrites the other's line, even for a moment, which the end
        // states alone could not show.
        QCOMPARE(LineRecorder::calls(),
                 (std::vector<LineCall>{
                     {TIOCMBIS, TIOCM_RTS}, {TIOCMBIS, TIOCM_DTR}, {TIOCMBIC, TIOCM_RTS}}));
        QCOMPARE(Status, std::uint8_t(0));
        QVERIFY(fx.messages.empty());
    }

    // Opening a port anew must take the lines from the boxes and not from the defaults. DTR is
    // switched on, the pick of 9600 opens the port again, and DTR alone must be on afterwards.
    void reopenedLinesFollowTheBoxes()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        QTest::mouseClick(f->CheckBox3, Qt::LeftButton); // DTR on
        FormFixture::pick(f->ComboBox2, 3);
        QCOMPARE(LineRecorder::state(), TIOCM_DTR);
        QVERIFY(!f->CheckBox3->isChecked());
    }

    // A box can be clicked while no port is open; the click must not reach for a descriptor that
    // does not exist.
    void lineBoxesWithoutAPortTouchNothing()
    {
        auto f = fx.start("/dev/orvane-absent");
        f->show();
        QTest::mouseClick(f->CheckBox2, Qt::LeftButton);
        QVERIFY(LineRecorder::calls().empty());
    }

    void closingTheWindowClosesThePort()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        // Counted while the port is open, so that exactly one descriptor fewer after closing means
        // that the port's own was closed, and closed once.
        const int fds = OpenFdCount();
        f->close();
        QVERIFY(!PortOpen);
        QCOMPARE(PortFd(), -1);
        QCOMPARE(OpenFdCount(), fds - 1);
    }

    // The second click comes while the About window is already visible and must reuse it. Counting
    // the TForm2 children works because the About window is a child of the form.
    void backgroundClickShowsOneAboutWindow()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        TForm2 about(f.get());
        f->setAboutWindow(&about);
        f->show();
        QVERIFY(!about.isVisible());
        // The point lies on the form's bare surface, between its controls; moving a control there
        // would make this a click on that control and fail the test.
        QTest::mouseClick(f.get(), Qt::LeftButton, {}, QPoint(300, 80));
        QVERIFY(about.isVisible());
        QTest::mouseClick(f.get(), Qt::LeftButton, {}, QPoint(300, 80));
        QCOMPARE(f->findChildren<TForm2 *>().size(), qsizetype(1));
        // A click on a control is not a click on the background.
        about.Button1->click();
        QVERIFY(!about.isVisible());
        QTest::mouseClick(f->Edit3, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        QVERIFY(PortOpen);
    }

    // The About window is placed over the form the first time it is shown. After that the user's
    // own position counts, also when the window was closed in between.
    void aboutWindowIsCentredOnceThenStaysWhereMoved()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        TForm2 about(f.get());
        f->setAboutWindow(&about);
        f->show();
        QVERIFY(!(about.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(about.windowFlags() & Qt::WindowSystemMenuHint));
        QCOMPARE(about.size(), QSize(210, 203));
        QCOMPARE(about.windowTitle(), QStringLiteral("About Orvane_RS-232C"));

        f->FormClick();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // The centres of both frames are compared, with up to 4 pixels of total difference
        // allowed, since halving odd sizes cannot give an exact match.
        const QPoint offset = about.frameGeometry().center() - f->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        about.move(40, 50);
        const QPoint moved = about.pos();
        // close() here must hide and not destroy, as the same object is shown again below with its
        // position kept.
        about.close(); // any route of closing only hides it
        QVERIFY(!about.isVisible());
        f->FormClick();
        QVERIFY(about.isVisible());
        QCOMPARE(about.pos(), moved);
        QVERIFY(f->isVisible());
    }

    void aPasteIntoTheByteListKeepsWholeValues()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        f->Edit1->clear();
        // 127 times "1 " makes 254 characters, one short of the 255 the field takes. A plain cut
        // of the pasted "255" would leave its first digit, a different byte, so the value that
        // does not fit has to be dropped whole.
        const QString ones = QStringLiteral("1 ").repeated(127);
        QGuiApplication::clipboard()->setText(ones + QStringLiteral("255"));
        f->Edit1->setFocus();
        QTest::keySequence(f->Edit1, QKeySequence::Paste);
        QCOMPARE(f->Edit1->text(), ones); // not "... 1 2": 2 was never typed
        QTest::keyClicks(f->Edit1, QStringLiteral("9"));
        QCOMPARE(f->Edit1->text(), ones + QStringLiteral("9"));
        QTest::keyClicks(f->Edit1, QStringLiteral("9")); // one past the limit
        QCOMPARE(f->Edit1->text(), ones + QStringLiteral("9"));
    }

    // The bound holds however the text is set: from code, or through the accessibility
    // interface (a screen reader, an automation tool). Only whole values are kept.
    void theByteListBoundHoldsForEveryWayOfSettingIt_data()
    {
        QTest::addColumn<bool>("accessible");
        QTest::newRow("setText") << false;
        QTest::newRow("accessibility interface") << true;
    }
    // The paste test covers typing and the clipboard; this one covers the two ways that go past
    // the keyboard. Whatever is kept has to be a beginning of what was given and end at a value's
    // boundary.
    void theByteListBoundHoldsForEveryWayOfSettingIt()
    {
        QFETCH(bool, accessible);
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        const QString longList = QStringLiteral("100 ").repeated(75); // 300 characters
        if (accessible)
            QAccessible::queryAccessibleInterface(f->Edit1)->setText(QAccessible::Value, longList);
        else
            f->Edit1->setText(longList);
        const QString kept = f->Edit1->text();
        QVERIFY2(kept.size() <= kByteListMaxChars, qPrintable(QString::number(kept.size())));
        QVERIFY(longList.startsWith(kept));
        // Trimmed first because the kept text may end in the space between two values. A value cut
        // to "1" or "10" would fail the check.
        QVERIFY(kept.trimmed().endsWith(u"100"));
        // The run must use the text as displayed: the number of bytes taken by Start is compared
        // with the number of values in the kept text, not in the 300 characters given.
        f->Button1->click();
        QCOMPARE(ByteCount, std::uint32_t(SplitByteList(kept).size()));
    }

    // With no run going on, nothing has noticed the loss and PortOpen is still true. The pick of
    // the same Com therefore has to test the connection itself and not rely on the flag.
    void anUnplugWhileIdleIsNoticedWhenThePortIsPickedAgain()
    {
        auto peer = std::make_unique<LoopbackPeer>();
        auto f = fx.start(peer->path());
        QVERIFY(PortOpen);
        peer.reset(); // unplugged while nothing was running
        peer = std::make_unique<LoopbackPeer>(); // and plugged in again, under a new name
        // Com1 is pointed at the new device before the pick; otherwise the open would go to the
        // path that has just disappeared.
        UsePort(0, peer->path());
        FormFixture::pick(f->ComboBox1, 0);
        QVERIFY(PortOpen);
        QVERIFY(PortAlive());
        // Sending a byte and getting it back from the loopback proves that the descriptor belongs
        // to the new device, which the flags alone would not.
        QVERIFY(SendByte(1));
        QCOMPARE(ReceiveByte(), std::uint8_t(1));
    }

    void aLongDeviceNameKeepsTheBoxOnTheScreen()
    {
        // The path appears in the message's detail as one word of over 5000 characters with no
        // place to break, so a box sized to its text would be far wider than the screen.
        const std::string path = "/dev/" + std::string(5000, 'x');
        auto f = fx.start(path);
        f->show();
        SetTroubleSinkForTesting({}); // the real box
        QSize shown;
        QString title;
        // A modal box runs its own event loop, and this timer fires inside it, to measure the box
        // and close it. A default QSize is invalid, so shown doubles as the sign that the box was
        // found.
        QTimer::singleShot(300, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->frameGeometry().size();
                title = box->windowTitle();
                box->accept();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(shown.isValid(), 3000);
        QCOMPARE(title, QStringLiteral("Trouble"));
        QVERIFY2(shown.width() <= f->screen()->availableGeometry().width(),
                 qPrintable(QString::number(shown.width())));
    }

    // Follows a choice made in the port dialog all the way: into the file, into the open port,
    // into the tooltip and into a map made afresh from the same file.
    void aRightClickChoiceIsKeptAndOpened()
    {
        PtyPair first, chosen;
        QTemporaryDir config;
        PortMap::Given given;
        given.configFile = config.path() + QStringLiteral("/orvane-rs232c/ports.conf");
        const QList<FoundPort> found{{QString::fromStdString(first.path()),
                                      QStringLiteral("/dev/serial/by-id/usb-Lab_1"),
                                      QStringLiteral("Lab adapter"), QStringLiteral("L1")}};
        PortMap map(given, [&] { return found; });
        auto f = fx.start(first.path());
        // Sends the lookup of each Com through the map, so that a choice changed in the dialog
        // changes which device is opened next. The map is captured by reference and outlives the
        // window's use of it here.
        SetDeviceResolver([&map](int i) { return map.resolve(i).device.toStdString(); });
        f->setPortMap(&map);
        f->show();

        // The tooltip says what Com1 stands for now and why, without a hover first.
        QTRY_VERIFY2_WITH_TIMEOUT(
            f->ComboBox1->toolTip().contains(QStringLiteral("Lab adapter, serial number L1")),
            qPrintable(f->ComboBox1->toolTip()), 2000);

        int rows = -1;
        // chooseDevice() shows a modal dialog and returns when it is closed, so the answer has to
        // be queued beforehand. The timer runs in the dialog's event loop; rows staying at -1
        // would mean that no dialog was found.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<PortDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            rows = dialog->Ports->topLevelItemCount();
            dialog->Path->setText(QString::fromStdString(chosen.path()));
            dialog->accept();
        });
        f->chooseDevice(0);
        QCOMPARE(rows, 1);
        // Kept in the file, and Com1 re-opened on it as a pick would.
        QCOMPARE(map.configured(0), QString::fromStdString(chosen.path()));
        struct stat open
        {
        }, wanted{};
        // st_rdev identifies the terminal device behind a descriptor or path. Comparing it shows
        // that the port was really moved to the chosen device; PortOpen would be true for the old
        // one as well.
        QCOMPARE(::fstat(PortFd(), &open), 0);
        QCOMPARE(::stat(chosen.path().c_str(), &wanted), 0);
        QCOMPARE(open.st_rdev, wanted.st_rdev);
        // A later start reads the same file.
        PortMap restarted(given, [&] { return found; });
        QCOMPARE(restarted.resolve(0).device, QString::fromStdString(chosen.path()));
        QVERIFY(f->ComboBox1->toolTip().contains(QStringLiteral("Chosen in ")));
    }

    // Line settings: the rate list is pick-only; the port dialog's settings for another Com
    // are kept, said in its description and read again at the next start; a Com's own rate is
    // added to the list after the ready ones and selected when that Com is picked.
    void lineSettingsFromTheWindowAreKept()
    {
        PtyPair first, second;
        QTemporaryDir config;
        PortMap::Given given;
        given.configFile = config.path() + u"/orvane-rs232c/ports.conf"_s;
        const QList<FoundPort> found{{QString::fromStdString(first.path()), {}, {}, {}}};
        PortMap map(given, [&] { return found; });
        auto f = fx.start(first.path());
        // From here on a Com leads to whatever the map gives for it, so Com2 can be opened later
        // on the device typed into the dialog.
        SetDeviceResolver([&map](int i) { return map.resolve(i).device.toStdString(); });
        f->setPortMap(&map);
        f->show();
        QVERIFY(PortOpen);
        const int items = f->ComboBox2->count();
        serial::Applied far;

        // Pick-only, as the form's other lists: nothing is typed into it.
        QVERIFY(!f->ComboBox2->isEditable());
        // The rate is read at the far end of the first pair: what counts is the setting of the
        // line, not the text in the list.
        QVERIFY(serial::tty::Read(first.master(), far));
        QCOMPARE(far.bitsPerSecond, 1200);

        // Com2 through the port dialog: 7E1 at 3840 of its own.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<PortDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->Path->setText(QString::fromStdString(second.path()));
            dialog->Rate->setText(u"3840"_s);
            dialog->DataBits->setCurrentIndex(dialog->DataBits->findData(7));
            dialog->Parity->setCurrentIndex(dialog->Parity->findText(u"even"_s));
            dialog->accept();
        });
        // Com1 is the open one, so the settings for Com2 are stored without being tried on its
        // device. That is why a framing a pty cannot run gets this far and is refused at the pick
        // further down.
        f->chooseDevice(1);
        QVERIFY(f->ComboBox1->itemData(1, Qt::AccessibleDescriptionRole)
                    .toString()
                    .contains(u"3840 7E1"_s));
        PortMap restarted(given, [&] { return found; });
        const LineChoice kept = restarted.lineChoice(1);
        // The rate is optional: a Com without one of its own would give an empty value here, and
        // not 3840.
        QCOMPARE(kept.rate, std::optional<int>(3840));
        QCOMPARE(QString::fromStdString(serial::FramingText(kept.framing)), u"7E1"_s);
        QCOMPARE(restarted.resolve(1).device, QString::fromStdString(second.path()));

        // Picking Com2 selects its own rate; its pty cannot run 7E1, and says so.
        fx.messages.clear();
        FormFixture::pick(f->ComboBox1, 1);
        QCOMPARE(f->ComboBox2->currentText(), u"3840"_s);
        // items is the count taken before, and positions start at zero, so it is the position of
        // the first entry added: with 11 ready rates the new one stands at 11.
        QCOMPARE(f->ComboBox2->currentIndex(), items); // added after the ready rates
        QVERIFY(!PortOpen);
        QTRY_COMPARE_WITH_TIMEOUT(fx.messages.size(), std::size_t(1), 3000);
        QVERIFY2(fx.messages.front().detail.contains(u"does not support 7 data bits"_s),
                 qPrintable(fx.messages.front().detail));
        // Where to undo it is said.
        QVERIFY2(fx.messages.front().detail.contains(u"(Com2); \"Device for Com2...\""_s),
                 qPrintable(fx.messages.front().detail));
    }

    // A framing the line refuses is not kept for the Com that is open: the next pick of it
    // works again. For another Com it is kept, and the refusal names where to undo it.
    void aRefusedChoiceIsNotKept()
    {
        PtyPair pty;
        QTemporaryDir config;
        PortMap::Given given;
        given.configFile = config.path() + u"/ports.conf"_s;
        given.commandLine[0] = QString::fromStdString(pty.path());
        PortMap map(given, [] { return QList<FoundPort>{}; });
        auto f = fx.start(pty.path());
        SetDeviceResolver([&map](int i) { return map.resolve(i).device.toStdString(); });
        f->setPortMap(&map);
        QVERIFY(PortOpen);
        fx.messages.clear();
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<PortDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // The path is left as it is and just the framing changes, to 7E1. As this Com is open,
            // the choice is tried at once, and the refusal has to undo it.
            dialog->DataBits->setCurrentIndex(dialog->DataBits->findData(7));
            dialog->Parity->setCurrentIndex(dialog->Parity->findText(u"even"_s));
            dialog->accept();
        });
        f->chooseDevice(0);
        QTRY_COMPARE_WITH_TIMEOUT(fx.messages.size(), std::size_t(1), 3000);
        const QString detail = fx.messages.front().detail;
        QVERIFY2(detail.contains(u"does not support 7 data bits"_s)
                     && detail.contains(u"were not kept"_s),
                 qPrintable(detail));
        // The map is asked and not the window: had the refused framing stayed there, the next open
        // would fail in the same way.
        QCOMPARE(QString::fromStdString(serial::FramingText(map.lineChoice(0).framing)), u"8N1"_s);
        FormFixture::pick(f->ComboBox2, 3); // opens again, at 8N1
        QVERIFY(PortOpen);
    }

    // Rates of the Coms' own are added after the ready ones in ascending order, whichever
    // Com was picked first.
    void ratesOfTheComsOwnAreAddedInOrder()
    {
        PtyPair first, second;
        QTemporaryDir config;
        PortMap::Given given;
        given.configFile = config.path() + u"/ports.conf"_s;
        given.commandLine[0] = QString::fromStdString(first.path());
        given.commandLine[1] = QString::fromStdString(second.path());
        QFile file(given.configFile);
        // The file has to be complete before the map below is made from it. The higher rate is
        // given to Com1 on purpose, so that adding rates in the order of the picks would put
        // 250000 before 3840.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Com1]\nrate=250000\n[Com2]\nrate=3840\n");
        file.close();
        PortMap map(given, [] { return QList<FoundPort>{}; });
        auto f = fx.start(first.path());
        const int ready = f->ComboBox2->count();
        f->setPortMap(&map);
        FormFixture::pick(f->ComboBox1, 0);
        FormFixture::pick(f->ComboBox1, 1);
        FormFixture::pick(f->ComboBox1, 0);
        // Com1 is picked twice, yet its rate is counted once: a rate already in the list must not
        // be added again.
        QCOMPARE(f->ComboBox2->count(), ready + 2);
        QCOMPARE(f->ComboBox2->itemText(ready), u"3840"_s);
        QCOMPARE(f->ComboBox2->itemText(ready + 1), u"250000"_s);
        QCOMPARE(f->ComboBox2->currentText(), u"250000"_s);
        serial::Applied far;
        QVERIFY(serial::tty::Read(first.master(), far));
        QCOMPARE(far.bitsPerSecond, 250000);
    }

    // A window started with its Com from the environment opens at the rate and framing
    // ports.conf gives that Com (written as the README writes them).
    void portsConfSettingsHoldForADeviceFromTheEnvironment()
    {
        PtyPair pty;
        QTemporaryDir config;
        PortMap::Given given;
        given.configFile = config.path() + u"/ports.conf"_s;
        given.environment[0] = QString::fromStdString(pty.path());
        QFile file(given.configFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Here the settings are written as Com1\rate on one line, with the backslash doubled for
        // C++, while the test above writes them under a [Com1] heading. Both forms have to be
        // understood.
        file.write("Com1\\rate=250000\nCom1\\framing=8N2\n");
        file.close();
        PortMap map(given, [] { return QList<FoundPort>{}; });
        fx.start(pty.path()).reset(); // the fixture's set-up, without its window
        SetDeviceResolver([&map](int i) { return map.resolve(i).device.toStdString(); });
        // The map is handed to the constructor and not set afterwards, so the very first open must
        // already use the rate and framing from the file.
        TForm1 f(&map);
        QVERIFY(PortOpen);
        QCOMPARE(f.ComboBox2->currentText(), u"250000"_s);
        serial::Applied far;
        QVERIFY(serial::tty::Read(pty.master(), far));
        QCOMPARE(far.bitsPerSecond, 250000);
        // The 2 comes from 8N2 in the file; an open with the default framing would give 1.
        QCOMPARE(far.framing.stopBits, 2);
        f.FormClose();
    }

    // A framing from the environment that makes no sense opens nothing: the open's message
    // says which value, from where, instead of the line running at 8N1 unasked.
    void aBadSettingFromTheEnvironmentOpensNothing()
    {
        PtyPair pty;
        PortMap::Given given;
        // The value goes in as the environment's framing, with the other arguments left empty, so
        // the message has one thing to name and one place to blame.
        given.environmentLine = ReadGivenLine({}, u"9X3"_s, {});
        PortMap map(given, [&] { return QList<FoundPort>{}; });
        auto f = fx.start(pty.path());
        f->setPortMap(&map);
        // The window was opened before it got the map, so anything said until now does not count.
        // The pick below is the first open that meets the bad framing.
        fx.messages.clear();
        FormFixture::pick(f->ComboBox2, 3); // another rate: the port is opened again
        QVERIFY(!PortOpen);
        QTRY_COMPARE_WITH_TIMEOUT(fx.messages.size(), std::size_t(1), 3000);
        QCOMPARE(fx.messages.front().text, u"It is impossible to open serial port."_s);
        QCOMPARE(fx.messages.front().detail,
                 u"Com1 was not opened: the framing '9X3' in the environment is not one such as "
                 "8N1 or 7E1."_s);
    }

    // The panel below the form: F9 (or its button) shows it, the window grows by it and the
    // choice is remembered; a pty's inputs say "not available", never "off".
    void thePanelOpensByKeyAndIsRemembered()
    {
        PtyPair pty;
        QTemporaryDir config;
        const QString settings = config.path() + u"/window.conf"_s;
        {
            auto f = fx.start(pty.path());
            f->setSettingsFile(settings);
            f->show();
            // Window-wide keys act in the active window, so a key sent before the activation could
            // be lost.
            QVERIFY(QTest::qWaitForWindowActive(f.get()));
            QVERIFY(!f->panel()->isVisible());
            QTest::keyClick(f.get(), Qt::Key_F9);
            QVERIFY(f->panel()->isVisible());
            QVERIFY(f->PanelButton->isChecked());
            // 151 is the form's height without the panel; the window has to grow by exactly the
            // panel's height, leaving the controls above where they were.
            QCOMPARE(f->height(), 151 + f->panel()->height());
            QCOMPARE(f->Button1->geometry(), QRect(248, 120, 57, 21)); // the form as it was
            for (QLabel *input : f->panel()->Inputs) {
                QAccessibleInterface *a = QAccessible::queryAccessibleInterface(input);
                QVERIFY(a);
                QCOMPARE(a->text(QAccessible::Description), u"not available"_s);
            }
            fx.finish();
        }
        auto again = fx.start(pty.path());
        // Giving the window its settings file loads it, so the button is already checked before
        // the window is shown.
        again->setSettingsFile(settings);
        QVERIFY(again->PanelButton->isChecked()); // shown again after the restart
        again->show();
        QVERIFY(QTest::qWaitForWindowActive(again.get()));
        QTest::keyClick(again.get(), Qt::Key_F9);
        QVERIFY(!again->PanelButton->isChecked());
        QCOMPARE(again->height(), 151);
    }

    // What was typed and picked is there again after a restart, the rate too (a Com with a
    // rate of its own still opens at that one).
    void whatWasTypedIsRememberedAcrossARestart()
    {
        PtyPair pty;
        QTemporaryDir config;
        const QString settings = config.path() + u"/window.conf"_s;
        {
            auto f = fx.start(pty.path());
            f->setSettingsFile(settings);
            // The list is typed before the pattern is chosen. The field then shows the pattern's
            // name instead, and the typed text has to survive behind it, through the file and the
            // restart, until the byte list is chosen again.
            f->Edit1->setText(u"5 6 $FF"_s);
            f->Edit3->setText(u"250"_s);
            f->ComboBox3->setCurrentIndex(3);
            f->panel()->Expect->setText(u"echo"_s);
            f->panel()->setPattern(u"prbs15"_s, 5000);
            // The items carry their rate as a number in their data, so the lookup does not depend
            // on how the text is written.
            f->ComboBox2->setCurrentIndex(f->ComboBox2->findData(19200));
            f->showPanel(true); // a pattern is remembered with the panel that shows it
            f->FormClose();
            fx.finish();
        }
        auto again = fx.start(pty.path());
        QCOMPARE(again->Edit1->text(), u"0"_s); // nothing remembered without the file
        again->setSettingsFile(settings);
        // The field describes the pattern and its length and no longer shows the typed values; the
        // other settings are compared one by one below.
        QCOMPARE(again->Edit1->text(), u"pattern PRBS-15 \u00d7 5000"_s);
        QCOMPARE(again->Edit3->text(), u"250"_s);
        QCOMPARE(again->ComboBox3->currentIndex(), 3);
        QCOMPARE(again->panel()->Expect->text(), u"echo"_s);
        QCOMPARE(again->panel()->ByteSource->currentData().toString(), u"prbs15"_s);
        QCOMPARE(again->panel()->PatternCount->value(), 5000);
        QCOMPARE(again->ComboBox2->currentData().toInt(), 19200);
        QVERIFY(PortOpen);
        choosePattern(*again, 0);
        QCOMPARE(again->Edit1->text(), u"5 6 $FF"_s); // the typed list, kept all along
    }

    // The form is the contract: a pattern remembered behind a closed panel does not come back
    // to replace the typed list; with the panel shown it does, and the byte list says so.
    static void choosePattern(TForm1 &f, int index)
    {
        // Steps through the list with the arrow keys, so that the change reaches the window as a
        // user's would. The index must be one that the list has, since the loop ends on reaching
        // it. The helper stands among the slots but is not run as a test, because it takes
        // parameters.
        QComboBox *source = f.panel()->ByteSource;
        while (source->currentIndex() != index)
            QTest::keyClick(source, source->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }
    void aRememberedPatternNeverHidesBehindTheForm_data()
    {
        QTest::addColumn<bool>("panelShown");
        QTest::newRow("panel closed") << false;
        QTest::newRow("panel shown") << true;
    }
    void aRememberedPatternNeverHidesBehindTheForm()
    {
        QFETCH(bool, panelShown);
        PtyPair pty;
        QTemporaryDir config;
        const QString settings = config.path() + u"/window.conf"_s;
        {
            auto f = fx.start(pty.path());
            f->setSettingsFile(settings);
            f->Edit1->setText(u"1 2 3"_s);
            f->showPanel(true);
            choosePattern(*f, 3); // the byte list, 0x55, counting, PRBS-7
            QCOMPARE(f->Edit1->text(),
                     u"pattern PRBS-7 \u00d7 127"_s); // shown, not hidden in a tooltip
            QVERIFY(f->Edit1->isReadOnly());
            // The row decides whether the panel is open at the time of closing. With it closed,
            // the pattern must not come back; with it open, it must.
            f->showPanel(panelShown);
            f->FormClose();
            fx.finish();
        }
        auto f = fx.start(pty.path());
        f->setSettingsFile(settings);
        if (panelShown) {
            QCOMPARE(f->Edit1->text(), u"pattern PRBS-7 \u00d7 127"_s);
            QVERIFY(f->Edit1->isReadOnly());
            choosePattern(*f, 0); // back to the byte list: the typed one
        }
        // Both rows meet here: with the panel closed the typed list is back by itself, with the
        // panel shown after the source is switched to the byte list.
        QCOMPARE(f->Edit1->text(), u"1 2 3"_s);
        QVERIFY(!f->Edit1->isReadOnly());
        f->ComboBox3->setCurrentIndex(0);
        f->Button1->click();
        QTRY_VERIFY_WITH_TIMEOUT(FormFixture::isIdle(*f), 3000);
        // Reads at the master what went down the line. Exactly the typed values have to arrive,
        // which rules out a pattern still at work behind a field that shows "1 2 3".
        QCOMPARE(pty.read(3, 1000), (std::vector<unsigned char>{1, 2, 3}));
        QCOMPARE(f->Label1->text(), u"Transmitting byte(s): 3"_s);
    }

    // window.conf is the window's own: anything else found under its name (a link to a file or
    // a device, a FIFO, a huge file, another user's file) is left alone, never waited on and
    // never written through, and a file is not written at all when nothing changed.
    void theSettingsFileIsTheWindowsOwnOrLeftAlone_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("used");
        QTest::newRow("regular file") << u"file"_s << true;
        QTest::newRow("link to a file") << u"link"_s << false;
        QTest::newRow("link to a device") << u"device link"_s << false;
        QTest::newRow("FIFO") << u"fifo"_s << false;
        QTest::newRow("80 MB") << u"huge"_s << false;
        QTest::newRow("another user's") << u"other"_s << false;
    }
    // Puts one kind of object under the settings file's name, lets the window load and close
    // several times, and then looks at the object itself. For the rows not used, it must come out
    // with the same inode, mode and size.
    void theSettingsFileIsTheWindowsOwnOrLeftAlone()
    {
        QFETCH(QString, what);
        QFETCH(bool, used);
        if (what == u"other" && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        PtyPair pty;
        QTemporaryDir config;
        const QString settings = config.path() + u"/window.conf"_s;
        // The link's target holds valid settings with bytes 7 8. If the link were followed on
        // loading, the field would show "7 8" and not "0", and if it were followed on saving,
        // these bytes would change.
        const QString victim = config.path() + u"/victim.txt"_s;
        const QByteArray kept = "[run]\nbytes=7 8\n";
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(write(victim, kept));
        const QByteArray path = QFile::encodeName(settings);
        if (what == u"file" || what == u"other") {
            QVERIFY(write(settings, kept));
            if (what == u"other")
                QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        } else if (what == u"link") {
            QVERIFY(QFile::link(victim, settings));
        } else if (what == u"device link") {
            QVERIFY(QFile::link(u"/dev/null"_s, settings));
        } else if (what == u"fifo") {
            // Opening a FIFO for reading normally blocks until somebody writes to it, and nobody
            // does here. The time limit around setSettingsFile() below is there for this row.
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (what == u"huge") {
            // The file starts with valid settings before it is stretched, so its size is the one
            // reason left to refuse it.
            QVERIFY(write(settings, kept));
            QVERIFY(QFile::resize(settings, 80 * 1024 * 1024)); // sparse: made at once
        }
        struct stat original
        {
        };
        // lstat() looks at the link itself, where stat() would go on to its target. Taken before
        // the window sees the file, this is what the rows not used are compared with at the end.
        QCOMPARE(::lstat(path.constData(), &original), 0);

        auto f = fx.start(pty.path());
        const double t0 = NowMs();
        f->setSettingsFile(settings);
        QVERIFY(NowMs() - t0 < 1000.0);
        QCOMPARE(f->Edit1->text(), used ? u"7 8"_s : u"0"_s);
        f->FormClose(); // the first close keeps what the file lacked
        struct stat before
        {
        };
        // Taken after the first close, because that one may still write the entries the file
        // lacked. From here on a close without a change must leave the file as it is.
        QCOMPARE(::lstat(path.constData(), &before), 0);
        f->setSettingsFile(settings);
        f->FormClose(); // nothing changed: nothing is written
        struct stat after
        {
        };
        QCOMPARE(::lstat(path.constData(), &after), 0);
        // The two checks cover two ways of writing: a file replaced by a new one gets another
        // inode, and one written in place gets another modification time.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        // Now there is something to save, so a window ready to write through a link or over a
        // foreign file would do it at this close.
        f->Edit1->setText(u"9"_s);
        f->FormClose();
        fx.finish();
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), kept); // a link's target is never written
        QCOMPARE(::lstat(path.constData(), &after), 0);
        if (used) {
            auto again = fx.start(pty.path());
            again->setSettingsFile(settings);
            QCOMPARE(again->Edit1->text(), u"9"_s);
        } else {
            // Not replaced by a file of ours: still the link, FIFO or file that was there.
            QCOMPARE(after.st_ino, original.st_ino);
            QCOMPARE(after.st_mode, original.st_mode);
            QCOMPARE(after.st_size, original.st_size);
        }
    }

    // On a port without modem lines (a pty, the real ioctls) a pulse and a BREAK say that
    // nothing happened, never that they were done.
    void pulseAndBreakSayWhenNothingHappened()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        // Takes the recorder out, so that the requests reach the pty itself and are refused by the
        // system, as they would be for a user.
        LineRecorder::uninstall();
        f->show();
        f->showPanel(true);
        f->panel()->PulseButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(f->panel()->Result->text(),
                                  u"This port has no modem lines: nothing was pulsed"_s, 2000);
        f->panel()->BreakButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(f->panel()->Result->text(),
                                  u"This port cannot send a BREAK (a pseudo-terminal or a raw TCP "
                                  "line has no line to hold): nothing was sent"_s,
                                  2000);
    }

    // The inputs follow the boxes through a loopback plug, also while a run waits for a reply;
    // the BREAK and the check run without the window waiting.
    void thePanelShowsTheLinesAndDrivesThem()
    {
        PtyPair pty; // silent: a reply wait lasts 4 s
        auto f = fx.start(pty.path());
        // Plays a loopback plug: RTS comes back as CTS, and DTR as DSR and CD. The outputs are
        // taken from the recorder, so each switch of a box changes the inputs at the next reading.
        // The 0 returned means success, as with an ioctl.
        SetModemInputsForTesting([](int, int *bits) {
            const int out = LineRecorder::state();
            *bits
                = (out & TIOCM_RTS ? TIOCM_CTS : 0) | (out & TIOCM_DTR ? TIOCM_DSR | TIOCM_CD : 0);
            return 0;
        });
        f->show();
        f->showPanel(true);
        const auto description = [&](int i) {
            return QAccessible::queryAccessibleInterface(f->panel()->Inputs[i])
                ->text(QAccessible::Description);
        };
        QTRY_COMPARE_WITH_TIMEOUT(description(0), u"off"_s, 1000);
        f->ComboBox3->setCurrentIndex(1); // Single Transmit and Receive
        f->Button1->click();
        QVERIFY(FormFixture::isRunning(*f));
        QTest::qWait(100);
        // The limit of 200 ms below is far shorter than the reply wait of 4 s, so the input can
        // turn on in time only if the lines are read while the run is still waiting.
        f->CheckBox2->click(); // RTS on, in the middle of the reply wait
        QTRY_COMPARE_WITH_TIMEOUT(description(0), u"on"_s, 200);
        QCOMPARE(description(1), u"off"_s);
        // The check switches the lines itself and would disturb a run, so its button is disabled
        // until the run has ended.
        QVERIFY(!f->panel()->CheckButton->isEnabled()); // the run has the line
        f->Button2->click();
        QTRY_VERIFY_WITH_TIMEOUT(!FormFixture::isRunning(*f), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(f->panel()->CheckButton->isEnabled(), 1000);

        // Cleared so that the first and last calls recorded belong to the BREAK. It has to begin
        // with TIOCSBRK and end with TIOCCBRK; without the second the line would stay held.
        LineRecorder::clear();
        f->panel()->BreakMs->setValue(50);
        f->panel()->BreakButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(f->panel()->Result->text(), u"BREAK of 50 ms sent"_s, 2000);
        QCOMPARE(LineRecorder::calls().front().first, static_cast<unsigned long>(TIOCSBRK));
        QCOMPARE(LineRecorder::calls().back().first, static_cast<unsigned long>(TIOCCBRK));

        // The check has to switch the outputs to see whether the inputs follow, so the state is
        // noted first and must be the same afterwards.
        const int before = LineRecorder::state();
        f->panel()->CheckButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(f->panel()->Result->text().startsWith(u"Every input followed."_s),
                                 3000);
        QCOMPARE(LineRecorder::state(), before); // the lines as the boxes say
        SetModemInputsForTesting(nullptr);
    }

    // The console is shown marked in the port dialog and can neither be picked nor be where
    // the keyboard lands first.
    void thePortDialogMarksTheSystemConsole()
    {
        FoundPort console{u"/dev/ttyS0"_s, {}, {}, {}};
        console.systemConsole = true;
        const FoundPort usb{u"/dev/ttyUSB0"_s, u"/dev/serial/by-id/usb-Lab_1"_s, {}, {}};
        PortMap::Given given;
        PortMap map(given, [&] { return QList<FoundPort>{console, usb}; });
        PortDialog dialog(0, map);
        // The console comes first in the found ports, so it would be the natural place for the
        // keyboard to land. The current item has to be the second one instead.
        QTreeWidgetItem *first = dialog.Ports->topLevelItem(0);
        QCOMPARE(first->text(2), u"system console, not usable"_s);
        QVERIFY(!(first->flags() & Qt::ItemIsEnabled));
        QCOMPARE(dialog.Ports->currentItem(), dialog.Ports->topLevelItem(1));
        QVERIFY(dialog.Path->text().isEmpty()); // landing there chose nothing
    }

    // OK with a device that is no terminal asks first; No keeps the dialog open as it was.
    void thePortDialogAsksBeforeKeepingWhatIsNoDevice_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("problem"); // empty: nothing is asked
        // The path of a pty is not known until one is made, so the row carries a marker that the
        // test replaces.
        QTest::newRow("a pty") << u"<pty>"_s << QString();
        // Nothing in the test listens at the network addresses: the dialog has to accept them for
        // their form, without a question.
        QTest::newRow("an RFC 2217 line") << u"rfc2217://127.0.0.1:2000"_s << QString();
        QTest::newRow("an IPv6 raw line") << u"tcp://[::1]:7000"_s << QString();
        QTest::newRow("absent") << u"/dev/orvane-absent"_s << u"does not exist"_s;
        QTest::newRow("not a terminal") << u"/dev/null"_s << u"is not a terminal device"_s;
        QTest::newRow("a regular file") << u"/etc/hostname"_s << u"is not a terminal device"_s;
        QTest::newRow("no port") << u"rfc2217://lab-server"_s << u"needs a host and a port"_s;
    }
    void thePortDialogAsksBeforeKeepingWhatIsNoDevice()
    {
        QFETCH(QString, device);
        QFETCH(QString, problem);
        PtyPair pty;
        if (device == u"<pty>")
            device = QString::fromStdString(pty.path());
        PortMap::Given given;
        PortMap map(given, [] { return QList<FoundPort>{}; });
        QList<TroubleMessage> asked;
        bool answer = false;
        // Both variables are captured by reference. Setting answer to true later makes the same
        // sink say Yes at the second accept().
        SetQuestionSinkForTesting([&](const TroubleMessage &m) {
            asked << m;
            return answer;
        });
        PortDialog dialog(1, map);
        dialog.show();
        dialog.Path->setText(device);
        dialog.accept();
        if (problem.isEmpty()) {
            QVERIFY(asked.isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        } else {
            // Exactly one question for each accept(), naming the device as typed. Com2 follows
            // from the index 1 given to the dialog, since the Coms are counted from zero there.
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked.front().text, u"Keep %1 for Com2 anyway?"_s.arg(device));
            QVERIFY2(asked.front().detail.contains(problem), qPrintable(asked.front().detail));
            QVERIFY(dialog.isVisible()); // No: still open, the text kept
            QCOMPARE(dialog.Path->text(), device);
            answer = true;
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        SetQuestionSinkForTesting({});
    }

    // Assistive technology reads the port list's descriptions: they exist without a hover and
    // follow the ports as they come and go.
    void portDescriptionsAreKeptCurrentForAssistiveTechnology()
    {
        PtyPair pty;
        QTemporaryDir config;
        PortMap::Given given;
        given.configFile = config.path() + QStringLiteral("/orvane-rs232c/ports.conf");
        given.commandLine[0] = QString::fromStdString(pty.path());
        // Empty at first and captured by reference, so assigning to it later changes what the map
        // finds, like an adapter being plugged in.
        QList<FoundPort> found;
        PortMap map(given, [&] { return found; });
        auto f = fx.start(pty.path());
        f->setPortMap(&map);
        f->show();
        const auto description = [&](int item) {
            return f->ComboBox1->itemData(item, Qt::AccessibleDescriptionRole).toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!f->ComboBox1->accessibleDescription().isEmpty(), 2000);
        QVERIFY(f->ComboBox1->accessibleDescription().startsWith(
            u"Com1 \u2014 "_s + QString::fromStdString(pty.path()) + u", 1200 8N1"_s));
        QVERIFY2(description(1).contains(u"no device stands behind it"_s),
                 qPrintable(description(1)));

        found = {{u"/dev/ttyUSB0"_s, u"/dev/serial/by-id/usb-Lab_2"_s, u"Lab adapter"_s, {}}};
        auto *watcher = f->findChild<PortWatcher *>();
        QVERIFY(watcher);
        // The change of the list alone tells the window nothing; this signal makes it look again.
        // The descriptions must be right as soon as the signal returns, as no waiting follows.
        Q_EMIT watcher->changed(); // as udev tells of an adapter plugged in
        QVERIFY2(description(1).contains(u"/dev/serial/by-id/usb-Lab_2"_s),
                 qPrintable(description(1)));
    }

    // The port list describes the Com it shows, however it was picked: Ctrl+2 without
    // opening the list too.
    void thePortListDescribesTheComItShows()
    {
        PtyPair first, second;
        // Both Coms come from the command line, so each has a known device for the description and
        // tooltip to name.
        PortMap::Given given;
        given.commandLine[0] = QString::fromStdString(first.path());
        given.commandLine[1] = QString::fromStdString(second.path());
        PortMap map(given, [] { return QList<FoundPort>{}; });
        auto f = fx.start(first.path());
        f->setPortMap(&map);
        f->show();
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        QTRY_VERIFY_WITH_TIMEOUT(f->ComboBox1->accessibleDescription().startsWith(u"Com1 "_s),
                                 3000);
        // The key changes the list without opening it, so a description refreshed just when the
        // list drops down would still speak of Com1.
        QTest::keySequence(f.get(), QKeySequence(Qt::CTRL | Qt::Key_2));
        QCOMPARE(f->ComboBox1->currentIndex(), 1);
        QVERIFY2(f->ComboBox1->accessibleDescription().startsWith(u"Com2 "_s),
                 qPrintable(f->ComboBox1->accessibleDescription()));
        QVERIFY(f->ComboBox1->toolTip().contains(QString::fromStdString(second.path())));
    }

    // Window-wide keys; each does nothing while its control is greyed.
    void shortcutKeys_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("effect");
        QTest::addColumn<bool>("whileRunning"); // pressed during a run instead of idle
        QTest::newRow("F5 starts") << QKeySequence(Qt::Key_F5) << u"running"_s << false;
        QTest::newRow("Ctrl+Return starts")
            << QKeySequence(Qt::CTRL | Qt::Key_Return) << u"running"_s << false;
        QTest::newRow("Esc stops") << QKeySequence(Qt::Key_Escape) << u"idle"_s << true;
        QTest::newRow("F6 stops") << QKeySequence(Qt::Key_F6) << u"idle"_s << true;
        QTest::newRow("F5 while running does nothing")
            << QKeySequence(Qt::Key_F5) << u"running"_s << true;
        QTest::newRow("F7 switches DTR") << QKeySequence(Qt::Key_F7) << u"dtr on"_s << false;
        QTest::newRow("F8 switches RTS") << QKeySequence(Qt::Key_F8) << u"rts on"_s << true;
        QTest::newRow("Ctrl+L goes to the byte list")
            << QKeySequence(Qt::CTRL | Qt::Key_L) << u"byte list"_s << false;
        QTest::newRow("Ctrl+2 picks Com2")
            << QKeySequence(Qt::CTRL | Qt::Key_2) << u"com2"_s << false;
        QTest::newRow("Ctrl+2 while running does nothing")
            << QKeySequence(Qt::CTRL | Qt::Key_2) << u"com1"_s << true;
        QTest::newRow("Ctrl+M opens the mode list")
            << QKeySequence(Qt::CTRL | Qt::Key_M) << u"mode list"_s << false;
        QTest::newRow("Ctrl+B opens the rate list")
            << QKeySequence(Qt::CTRL | Qt::Key_B) << u"rate list"_s << false;
        QTest::newRow("F1 shows About") << QKeySequence(Qt::Key_F1) << u"about"_s << false;
    }
    // Presses one key in an idle or a running window and checks the one effect named in the row.
    // The rows marked as running also show what is locked during a run, the port list and Start,
    // and what is not, such as the RTS box.
    void shortcutKeys()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, effect);
        QFETCH(bool, whileRunning);
        PtyPair pty;
        auto f = fx.start(pty.path());
        TForm2 about(f.get());
        f->setAboutWindow(&about);
        f->show();
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        if (whileRunning) {
            // A pause of 100000 ms after the first cycle keeps the run alive far longer than the
            // test takes, so a window found idle afterwards was stopped by the key.
            f->Edit3->setText(QStringLiteral("100000"));
            f->ComboBox3->setCurrentIndex(2); // Continuous Transmit: stays running
            f->Button1->click();
            QVERIFY(FormFixture::isRunning(*f));
        }
        LineRecorder::clear();
        QTest::keySequence(f.get(), keys);
        if (effect == u"running")
            QVERIFY(FormFixture::isRunning(*f));
        else if (effect == u"idle")
            QVERIFY(FormFixture::isIdle(*f));
        else if (effect == u"dtr on")
            QCOMPARE(LineRecorder::state(), TIOCM_DTR);
        else if (effect == u"rts on")
            QCOMPARE(LineRecorder::state(), TIOCM_RTS);
        else if (effect == u"byte list")
            QCOMPARE(QApplication::focusWidget(), f->Edit1);
        else if (effect == u"com2")
            QCOMPARE(f->ComboBox1->currentIndex(), 1);
        else if (effect == u"com1")
            QCOMPARE(f->ComboBox1->currentIndex(), 0);
        else if (effect == u"mode list")
            QTRY_VERIFY(f->ComboBox3->view()->isVisible());
        else if (effect == u"rate list")
            QTRY_VERIFY(f->ComboBox2->view()->isVisible());
        else if (effect == u"about")
            QVERIFY(about.isVisible());
        // No shortcut adds a tab stop or changes a text.
        QCOMPARE(f->Button1->text(), QStringLiteral("Start"));
        // With click focus alone the button is left out of the Tab order, shortcut or not.
        QCOMPARE(f->Button1->focusPolicy(), Qt::ClickFocus);
        // Ends the run that some rows start or leave going, before the window is destroyed.
        f->Button2->click();
    }

    void theAboutWindowHidesOnEscAndReturn()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        TForm2 about(f.get());
        f->setAboutWindow(&about);
        f->show();
        // The second key needs the window shown again, so each round starts with FormClick(), and
        // a key is sent once the About window is active and would receive it.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            f->FormClick();
            QVERIFY(QTest::qWaitForWindowActive(&about));
            QTest::keyClick(&about, key);
            QVERIFY(!about.isVisible());
        }
    }

    // Scrolling with the pointer over a list must not change the port, rate or mode by accident. A
    // list reacts to the wheel once it has the keyboard focus.
    void theWheelTurnsOnlyAListWithTheKeyboard()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        const auto wheel = [](QWidget *w) {
            // One notch towards the user: 120 units of angle are a standard wheel step, and a
            // negative value moves a focused list to its next item. The event is sent straight to
            // the widget, so the pointer's place does not matter.
            QWheelEvent notch(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(w, &notch);
        };
        for (QComboBox *list : {f->ComboBox1, f->ComboBox2, f->ComboBox3}) {
            wheel(list);
            QCOMPARE(list->currentIndex(), 0);
        }
        f->ComboBox2->setFocus();
        QTRY_VERIFY(f->ComboBox2->hasFocus());
        wheel(f->ComboBox2);
        QCOMPARE(f->ComboBox2->currentIndex(), 1);
    }

    void altLettersAreNotTyped()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        f->Edit3->setFocus();
        // The cursor goes to the end first, so that the 5 typed later makes "1005" and not some
        // other number. That last key also shows that the field was accepting keys all along.
        QTest::keyClick(f->Edit3, Qt::Key_End);
        QTest::keyClick(f->Edit3, Qt::Key_S, Qt::AltModifier);
        QCOMPARE(f->Edit3->text(), QStringLiteral("100"));
        QTest::keyClick(f->Edit3, Qt::Key_5);
        QCOMPARE(f->Edit3->text(), QStringLiteral("1005"));
    }

    // WCAG contrast of the received values against their field, in light and dark styles.
    void theReceivedValuesAreReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theReceivedValuesAreReadable()
    {
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        if (dark) {
            QPalette p;
            p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
            p.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
            p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
            // The disabled colours are made hard to read on purpose: luminance is about 0.117 for
            // 0x60 and 0.030 for 0x30, which gives (0.117 + 0.05) / (0.030 + 0.05), near 2.1. A
            // field that just took them over would miss the 4.5 asked for below.
            p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x60, 0x60, 0x60));
            p.setColor(QPalette::Disabled, QPalette::Base, QColor(0x30, 0x30, 0x30));
            // Set before the window is created, so that the window meets this palette from the
            // start.
            QApplication::setPalette(p);
        }
        PtyPair pty;
        auto f = fx.start(pty.path());
        // Relative luminance as WCAG defines it: each channel is made linear, then weighted. The
        // weights add up to 1, so for a grey the result is the value of its single channel.
        const auto luminance = [](const QColor &c) {
            const auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
                + 0.0722 * channel(c.blueF());
        };
        const QPalette p = f->Edit2->palette();
        const double a = luminance(p.color(QPalette::Disabled, QPalette::Text));
        const double b = luminance(p.color(QPalette::Disabled, QPalette::Base));
        // The lighter colour goes on top, whichever it is, so one formula serves both styles. The
        // result runs from 1 for equal colours to 21 for black on white, 1.05 / 0.05.
        const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        // Put back before the checks, because a failing check returns at once and would leave the
        // dark palette to the tests that follow.
        QApplication::setPalette(before);
        QVERIFY(!f->Edit2->isEnabled());
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    }

    // The descriptions have to state what a tick means, since here it stands for a line that is
    // off, the opposite of what one would expect. The roles let a screen reader tell the main
    // window from a dialog.
    void describedForAssistiveTechnology()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        TForm2 about(f.get());
        f->show();
        QVERIFY(f->CheckBox2->accessibleDescription().contains(u"Ticked: the RTS line is off"));
        QVERIFY(f->CheckBox3->accessibleDescription().contains(u"Ticked: the DTR line is off"));
        QVERIFY(f->CheckBox2->toolTip().contains(u"F8"));
        QCOMPARE(QAccessible::queryAccessibleInterface(f.get())->role(), QAccessible::Window);
        QCOMPARE(QAccessible::queryAccessibleInterface(&about)->role(), QAccessible::Dialog);
    }

    void onlyTheBackgroundShowsAbout()
    {
        PtyPair pty;
        auto f = fx.start(pty.path());
        TForm2 about(f.get());
        f->setAboutWindow(&about);
        f->show();
        // The received field is always greyed; a click on it is not a click on the window.
        QTest::mouseClick(f->Edit2, Qt::LeftButton);
        // This click is delivered to the form itself, at a point covered by the greyed field. The
        // form therefore has to compare the position with the field and cannot go by having
        // received the click.
        QTest::mouseClick(f.get(), Qt::LeftButton, {}, f->Edit2->geometry().center());
        QVERIFY(!about.isVisible());
        QTest::mouseClick(f.get(), Qt::LeftButton, {}, QPoint(f->width() - 3, f->height() - 3));
        QVERIFY(about.isVisible());
    }

    // A larger desktop font scales the whole window, and it still fits the screen.
    void aLargerFontScalesTheWholeWindow()
    {
        const QFont before = QApplication::font();
        QFont large = before;
        large.setPointSize(14);
        // The font has to be in place before the window is built. It is put back before the first
        // check on the scale, so that a failure cannot pass it on to other tests.
        QApplication::setFont(large);
        PtyPair pty;
        auto f = fx.start(pty.path());
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        QApplication::setFont(before);
        QCOMPARE(f->layoutScale(), 1.4);
        // The form's 498 by 151 times 1.4 is 697.2 by 211.4, rounded to the nearest pixel. The
        // button's 248, 120, 57 and 21 become 347.2, 168, 79.8 and 29.4 in the same way.
        QCOMPARE(f->size(), QSize(697, 211));
        QCOMPARE(f->Button1->geometry(), QRect(347, 168, 80, 29));
        // The checks for clipped text are repeated at this size, because text does not grow in
        // exact proportion to the layout and each position is rounded separately.
        QVERIFY(f->Label6->geometry().right() < f->Label3->x());
        for (QLabel *l : {f->Label1, f->Label2, f->Label3, f->Label4, f->Label5, f->Label6})
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
        for (QPushButton *b : {f->Button1, f->Button2})
            QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) < b->width() - 8,
                     qPrintable(b->text()));
        // The frame is included, since a window whose inner area just fits could still have its
        // title bar or border off the screen.
        const QRect screen = f->screen()->availableGeometry();
        QVERIFY2(screen.contains(f->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                .arg(f->frameGeometry().x())
                                .arg(f->frameGeometry().y())
                                .arg(f->frameGeometry().width())
                                .arg(f->frameGeometry().height())
                                .arg(screen.width())
                                .arg(screen.height())));
    }
};

// Supplies main() with a QApplication and runs the slots above. The moc file has to be included
// after it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(FormTest)
#include "test_form.moc"
