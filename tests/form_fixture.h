// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Drives the real main window on the offscreen platform. Trouble boxes are recorded rather
// than shown, since a modal box would wait for a click nobody makes.

#include "serial/port.h"
#include "tests/line_recorder.h"
#include "tests/pty_fixture.h"
#include "ui/main.h"
#include "ui/vcl/timer.h"
#include "ui/vcl/trouble.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class FormFixture
{
public:
    std::vector<vcl::TroubleMessage> messages;

    // Starts the window with Com1 mapped to `com1` (any path; an absent one fails to open),
    // the other ports to paths that do not exist.
    std::unique_ptr<TForm1> start(const std::string &com1)
    {
        UsePorts({com1});
        m_locks = std::make_unique<PrivateLockDir>();
        messages.clear();
        LineRecorder::install();
        vcl::SetTroubleSinkForTesting(
            [this](const vcl::TroubleMessage &m) { messages.push_back(m); });
        ResetGlobals();
        return std::make_unique<TForm1>();
    }

    void finish()
    {
        ClosePort();
        vcl::SetTroubleSinkForTesting({});
        LineRecorder::uninstall();
        serial::SetOutputDiscardForTesting(nullptr);
        m_locks.reset();
    }

    static void ResetGlobals()
    {
        Status = 0;
        PortOpen = false;
        ByteCount = 0;
        Interval = 0;
        SentTotal = 0;
        ReceivedCount = 0;
        ReceivedByte = 0;
    }

    static bool isIdle(const TForm1 &f)
    {
        return f.Button1->isEnabled() && !f.Button2->isEnabled() && f.Edit1->isEnabled()
            && f.Edit3->isEnabled() && f.ComboBox1->isEnabled() && f.ComboBox2->isEnabled()
            && f.ComboBox3->isEnabled();
    }

    static bool isRunning(const TForm1 &f)
    {
        return !f.Button1->isEnabled() && f.Button2->isEnabled() && !f.Edit1->isEnabled()
            && !f.Edit3->isEnabled() && !f.ComboBox1->isEnabled() && !f.ComboBox2->isEnabled()
            && !f.ComboBox3->isEnabled();
    }

    // Waits, with the event loop running, until the window is idle and its timers are off.
    static bool waitIdle(const TForm1 &f, int timeoutMs)
    {
        const double end = NowMs() + timeoutMs;
        while (NowMs() < end) {
            if (isIdle(f) && !f.Timer1->Enabled() && !f.Timer2->Enabled())
                return true;
            QTest::qWait(10);
        }
        return false;
    }

    // The modes by their place in the mode list.
    enum Mode { SingleTx = 0, SingleTxRx = 1, ContinuousTx = 2, ContinuousTxRx = 3 };

    // Types the byte list (and the pause, when given), picks the mode and presses Start.
    static void startRun(TForm1 &f, const QString &bytes, int mode, const QString &pause = {})
    {
        f.Edit1->setText(bytes);
        if (!pause.isNull())
            f.Edit3->setText(pause);
        f.ComboBox3->setCurrentIndex(mode);
        f.Button1->click();
    }

    // A pick by the user, as opposed to a selection made by code.
    static void pick(QComboBox *box, int index)
    {
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    QStringList texts() const
    {
        QStringList out;
        for (const auto &m : messages)
            out << m.text;
        return out;
    }

private:
    std::unique_ptr<PrivateLockDir> m_locks;
};
