// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The panel below the main window's own controls: the input lines shown live, a BREAK, a
// pulse on RTS or DTR, the check of the inputs against a wiring, what a cycle sends, and what
// the replies should be with the verdict, the reply times and their plot, and a log of the
// runs. Whatever takes time (a BREAK, a pulse, the check) runs on a thread of its own with
// the line borrowed, so the window never waits on the line; a close or another open ends it
// at once. The window hands the panel its runs as data (showRun) and never reaches into it.

#include "engine/exchanges.h"
#include "engine/pattern.h"
#include "serial/modem_lines.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace engine {
class RunRecorder;
struct Outcome;
} // namespace engine

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace ui {

class ExchangesView;
class ReplyPlot;
class SettingsFile;

// What the window says of itself, for a log's header and a saved plot's caption.
struct FormFacts
{
    int com = 1; // Com1..Com4
    QString device; // what that Com stands for
    QString line; // its line settings in short form
    QString mode; // as the mode list shows it
    QString byteList; // the byte list as typed
};

// A result shown in one of the panel's labels: the text, the same as its tooltip (the label
// may be too narrow for all of it) and as its accessible description, which a screen reader
// is told has changed. A label that wraps breaks the text only after a comma or a semicolon,
// so no figure is parted from what it counts.
void ShowResult(QLabel *label, const QString &text);

// A time in nanoseconds as the window shows reply times: milliseconds to the microsecond.
QString MsText(long long ns);

class LinesPanel : public QWidget
{
    Q_OBJECT

public:
    // `idle` says whether the window may lend the line now (no run, no open under way);
    // `lineState` whether RTS / DTR are asserted now (TIOCM_RTS / TIOCM_DTR bits); `facts`
    // what the window shows now.
    LinesPanel(QWidget *parent, std::function<bool()> idle, std::function<int()> lineState,
               std::function<FormFacts()> facts);
    ~LinesPanel() override;

    // The recorder the runs report to, and the lock it is read under (the runner's): the
    // panel judges from it and logs into it. Called again when the window makes a new one.
    void attach(engine::RunRecorder *record, std::mutex *lock);
    // The run of a mode that reads replies (`receives`) or not, as judged so far (`ended`
    // nullptr: shown at most ten times a second, and only while the panel shows) or at its
    // end: the verdict, the reply times and the plot.
    void showRun(bool receives, const engine::Outcome *ended);
    // The plot as the recorder has it now.
    void updatePlot();

    // The per-byte lines of the runs also into `path` (JSON lines for a name ending in .jsonl
    // or .json), from now on, also in the middle of a run; false with the reason shown when it
    // cannot be opened. stopLog() ends it, saying `why` when given.
    bool startLog(const QString &path, bool append);
    void stopLog(const QString &why = {});
    // A log the disk cannot take any more stops; the run goes on.
    void checkLog();
    // Each run in the log ends with its summary, as a run without a window prints it.
    void logRunEnd(const engine::Outcome &outcome, const std::optional<serial::Applied> &applied);

    // What the panel remembers across restarts: the expectation, whether to wait for a lost
    // line, and the pattern, which comes back only with the panel shown (it goes out instead
    // of the byte list). `HasRemembered`:
    // whether restoring would put anything in the panel.
    static bool HasRemembered(const SettingsFile &settings);
    void restoreFrom(const SettingsFile &settings);
    void rememberIn(SettingsFile &settings) const;

    // What a run sends and expects is fixed at Start, as the byte list is.
    void lockRunChoices(bool locked);

    // What the replies should be, as typed.
    QString expectText() const;
    // The pattern's name as the list shows it ("PRBS-7") and its bytes a cycle.
    QString patternName() const;
    int patternCount() const;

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
    // A lost line waited for rather than ending the run, and how that goes.
    QCheckBox *WaitForReturn;
    QLabel *Gaps;
    // The adapter's latency timer at 1 ms while a run lasts, and what the adapter behind the
    // line can and cannot report.
    QCheckBox *LowLatency;
    QLabel *AdapterFacts;
    // Every exchange of the run, a row per byte.
    ExchangesView *Exchanges;
    // A new run: its exchanges start from none.
    void clearExchanges();
    // Says what the run's figures come from; `note` what became of low latency, if asked for.
    void showAdapter(const QString &name, const QString &limits, const QString &note);
    // While the run waits for its device (`since`, CLOCK_MONOTONIC; nothing: it does not),
    // what for; and the gaps of the run so far.
    void showWaiting(const std::optional<timespec> &since, const QString &what);

    // Shows the input lines as the port reports them now (the window calls this often).
    void showInputs();

Q_SIGNALS:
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
    void chooseLog();

    std::function<bool()> m_idle;
    std::function<int()> m_lineState;
    std::function<FormFacts()> m_facts;
    engine::RunRecorder *m_record = nullptr;
    std::mutex *m_recordLock = nullptr;
    QString m_replyTimesText;
    std::vector<engine::Exchange> m_exchangeRows; // what the run made since the last look
    QString m_verdictText;
    QElapsedTimer m_plotPace; // the plot is drawn at most ten times a second
    std::FILE *m_logFile = nullptr;
    QString m_logPath;
    QTimer *m_poll;
    QTimer *m_waitClock; // the seconds of a wait, counted while it lasts
    std::optional<timespec> m_waitingSince;
    QString m_waitingFor;
    void showGaps();
    std::thread m_job;
    int m_cancel = -1; // eventfd: ends the job's waits
    int m_shown[4] = {-1, -1, -1, -1}; // -1 unknown, 0 off, 1 on, 2 not available
};

} // namespace ui
