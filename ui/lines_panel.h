// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The panel below the main window's own controls: the input lines shown live, a BREAK, a
// pulse on RTS or DTR, the check of the inputs against a wiring, and what the replies should
// be with the verdict and the reply times of the last run. Whatever takes time
// (a BREAK, a pulse, the check) runs on a thread of its own with the line borrowed, so the
// window never waits on the line; a close or another open ends it at once.

#include "serial/modem_lines.h"
#include "engine/pattern.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace ui {

class ReplyPlot;

// A result shown in one of the panel's labels: the text, the same as its tooltip (the label
// may be too narrow for all of it) and as its accessible description, which a screen reader
// is told has changed. A label that wraps breaks the text only after a comma or a semicolon,
// so no figure is parted from what it counts.
void ShowResult(QLabel *label, const QString &text);

// The text as a wrapping label shows it: spaces kept from breaking except after ',' and ';'.
QString KeepClausesWhole(const QString &text);

class LinesPanel : public QWidget
{
    Q_OBJECT

public:
    // `idle` says whether the window may lend the line now (no run, no open under way);
    // `lineState` whether RTS / DTR are asserted now (TIOCM_RTS / TIOCM_DTR bits).
    LinesPanel(QWidget *parent, std::function<bool()> idle, std::function<int()> lineState);
    ~LinesPanel() override;

    // Ends what runs on the line and waits for it: the port is about to close or reopen.
    void endLineJob();
    // Whether a BREAK, a pulse or a check has the line now.
    bool busy() const { return m_job.joinable(); }

    QLabel *Inputs[4]; // CTS, DSR, DCD, RI
    QPushButton *BreakButton;
    QSpinBox *BreakMs;
    QPushButton *PulseButton;
    QComboBox *PulseLine;
    QSpinBox *PulseMs;
    QPushButton *CheckButton;
    QComboBox *CheckWiring;
    QLabel *Result;
    // What each byte should get back (echo, any, a value, a list) and how the last run went.
    QLineEdit *Expect;
    QLabel *Verdict;
    // What a cycle sends: the byte list above, or a pattern of so many bytes.
    QComboBox *ByteSource;
    QSpinBox *PatternCount;
    static constexpr int kMaxPatternBytes = 1000000;
    // The chosen pattern; none: the byte list.
    std::optional<engine::Pattern> pattern() const;
    // Chooses the pattern by its name ("prbs7"...; empty: the byte list) and length (0: one
    // period).
    void setPattern(const QString &name, int count);
    QLabel *ReplyTimes;
    ReplyPlot *Plot;
    QPushButton *SavePlot;
    QLabel *SaveResult;
    // The per-byte lines into a file: started and stopped at any time, also during a run.
    QPushButton *LogButton;
    QCheckBox *LogAppend;
    QLabel *LogFile;

    // Shows the input lines as the port reports them now (the window calls this often).
    void showInputs();

Q_SIGNALS:
    // The log button: start one (the window asks where) or stop the one that runs.
    void logAsked();
    // The choice of what a cycle sends changed.
    void sourceChanged();
    // A job ended: the line is given back; `text` says how it went.
    void jobEnded(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startJob(std::function<QString(serial::Line &, int cancelFd)> job);
    void finishJob(const QString &text);

    std::function<bool()> m_idle;
    std::function<int()> m_lineState;
    QTimer *m_poll;
    std::thread m_job;
    int m_cancel = -1; // eventfd: ends the job's waits
    int m_shown[4] = {-1, -1, -1, -1}; // -1 unknown, 0 off, 1 on, 2 not available
};

} // namespace ui
