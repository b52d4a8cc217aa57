// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The panel's view of the runs: the verdict, the reply times and their plot, the log, and what
// it remembers. The window hands it the recorder and says when a run moved on or ended.

#include "engine/adapter.h"
#include "engine/runner.h"
#include "engine/trace.h"
#include "serial/port.h"
#include "ui/byte_list.h"
#include "ui/exchanges_view.h"
#include "ui/lines_panel.h"
#include "ui/port_text.h"
#include "ui/reply_plot.h"
#include "ui/settings_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace ui {

namespace {

// Turns what the recorder has gathered about a run into the panel's texts, plot and log file. A
// report of the run enters at showRun, which composes the texts and copies the exchanges under the
// recorder's mutex, then updates the widgets, the gaps line and the plot. The texts it stores are
// used again by updatePlot for the caption, so they have to be set first. The log file is opened
// and closed here but written by the recorder too, so setLog under the mutex marks where the
// recorder may use it. The choices for a run are saved and restored under the same settings keys.
bool isJsonLog(const QString &path)
{
    return path.endsWith(u".jsonl") || path.endsWith(u".json");
}

} // namespace

// A log may have been opened while there was no recorder; startLog could not pass it on then, so
// it is handed over here. The lock has to be valid whenever the recorder is, because every use of
// it below checks only the recorder.
void LinesPanel::attach(engine::RunRecorder *record, std::mutex *lock)
{
    m_record = record;
    m_recordLock = lock;
    if (m_logFile && m_record) {
        std::lock_guard<std::mutex> held(*m_recordLock);
        m_record->setLog(m_logFile, isJsonLog(m_logPath));
    }
}

namespace {

// What was judged and how: a pass only when every byte got its reply and each was the one
// expected, in a run that ended by itself. Empty where nothing was judged.
QString verdictOf(const engine::Judge &j, bool receives, const engine::Outcome *ended)
{
    // A run that did not start (no line) leaves no verdict; nothing was judged.
    if (j.expectation().kind == engine::Expectation::Kind::Any || (ended && ended->noLine))
        return {};
    // An expectation is set but the mode reads nothing back, so the reason is given instead of
    // figures about replies that were never read.
    if (!receives)
        return LinesPanel::tr("not judged: this mode reads no replies");
    // Damage comes from the outcome once the run has ended and from the judge until then.
    const engine::ReplyStats &r = j.replies();
    const std::uint64_t damaged = ended ? ended->damaged : j.damaged();
    const std::uint64_t sent = j.sent(), replies = r.count();
    const std::uint64_t wrong = j.mismatched(), missing = j.missing();
    // Each reply counts as eight bits: 2 wrong bits in 1000 replies are 2 / 8000, shown as
    // 0.00025. With no replies the division would be by zero, so that case has its own text.
    const QString bitRate = replies == 0
        ? LinesPanel::tr("bit error rate not measured")
        : LinesPanel::tr("bit error rate %1")
              .arg(static_cast<double>(j.bitErrors()) / (8.0 * static_cast<double>(replies)), 0,
                   'g', 3);
    // While the run goes on, the byte whose reply is awaited is not judged yet.
    const std::uint64_t judged = ended ? sent : replies + damaged + missing;
    // With 100 sent, 98 replies, 1 of them wrong and 2 missing, an ended run reads "97 of 100".
    // The subtraction is unsigned and relies on each mismatch being counted among the replies.
    const QString asExpected
        = LinesPanel::tr("%1 of %2 as expected, %3").arg(replies - wrong).arg(judged).arg(bitRate);
    // Only these two flags depend on how the run ended. Finished and Missed set neither, so for
    // them the counts below decide the verdict.
    bool cutShort = false, lost = false;
    if (ended) {
        switch (ended->ending) {
        case engine::Ending::Finished:
        case engine::Ending::Missed:
            break;
        case engine::Ending::Stopped:
        case engine::Ending::Interrupted:
            cutShort = true;
            break;
        case engine::Ending::Stalled:
            lost = true;
            break;
        }
    }
    // The order of the branches matters: an early end is reported before the counts are weighed,
    // so good figures cannot turn it into a pass. Replies lost in a gap are added to those
    // received: in an ended run of 100 sent, 97 replies and 3 lost in one gap make 100, and with
    // nothing wrong, missing or damaged it "passed across 1 gap".
    QString verdict;
    if (cutShort) {
        // However well it went, a run cut short is no pass.
        verdict = LinesPanel::tr("stopped: %1 sent, %2 replies").arg(sent).arg(replies);
        if (wrong > 0 || missing > 0 || damaged > 0)
            verdict += LinesPanel::tr("; %1 not as expected, %2 missing, %3 damaged")
                           .arg(wrong)
                           .arg(missing)
                           .arg(damaged);
    } else if (lost) {
        verdict = LinesPanel::tr("the line was lost: %1 sent, %2 replies").arg(sent).arg(replies);
    } else if (const std::uint64_t gaps = j.gaps().count; wrong == 0 && missing == 0 && damaged == 0
               && sent > 0 && replies + j.gaps().repliesLost == judged) {
        // Every byte got its reply, and each was the one expected; a run the line dropped out
        // of says so, and never plainly passes.
        verdict = !ended ? LinesPanel::tr("so far: %1").arg(asExpected)
            : gaps == 0  ? LinesPanel::tr("pass: %1").arg(asExpected)
            : gaps == 1  ? LinesPanel::tr("passed across 1 gap: %1").arg(asExpected)
                         : LinesPanel::tr("passed across %1 gaps: %2").arg(gaps).arg(asExpected);
    } else if (sent == 0) {
        // A run that has only just begun shows no verdict, while one that ended without sending
        // says so.
        verdict = ended ? LinesPanel::tr("nothing was sent") : QString();
    } else {
        // This is also reached when all three counts are zero but the replies, with those lost in
        // gaps, do not add up to the bytes judged. The "of" figures at the end then show the
        // shortfall.
        verdict = LinesPanel::tr("%1 not as expected, %2 missing, %3 damaged; %4")
                      .arg(wrong)
                      .arg(missing)
                      .arg(damaged)
                      .arg(asExpected);
    }
    // Added to whichever verdict was chosen, including that of a stopped run. The casts to int
    // give a number that is formatted in base 16 with two digits, so 5 appears as 0x05.
    if (const auto &f = j.firstMismatch())
        verdict += LinesPanel::tr(
                       "; the first: value %1 in cycle %2, expected %3 (0x%4), received %5 (0x%6)")
                       .arg(f->position)
                       .arg(f->cycle)
                       .arg(f->expected)
                       .arg(int(f->expected), 2, 16, QChar(u'0'))
                       .arg(f->received)
                       .arg(int(f->received), 2, 16, QChar(u'0'));
    return verdict;
}

} // namespace

// A null outcome means the run is still going on. That decides whether the report may be skipped
// and how the verdict is worded.
void LinesPanel::showRun(bool receives, const engine::Outcome *ended)
{
    if (!m_record)
        return;
    if (!ended) {
        // Reports during a run are dropped while the panel is hidden or within 100 ms of the last
        // one drawn: of reports at 0, 40 and 110 ms the second is skipped. The report of the end
        // never comes through here, so the final figures are shown even if one was drawn just
        // before.
        if (!isVisible() || (m_plotPace.isValid() && m_plotPace.elapsed() < 100))
            return;
        m_plotPace.start();
    }
    // Null when there are no exchanges to show; the list is then left as it is.
    const engine::ExchangeLog *exchanges = m_record->exchanges();
    std::uint64_t exchangesTotal = 0, exchangesDropped = 0;
    {
        // The block ends before any widget is updated. showGaps and updatePlot lock this same
        // mutex, and a std::mutex locked twice by one thread would hang.
        std::lock_guard<std::mutex> lock(*m_recordLock);
        const engine::ReplyStats &r = m_record->judge().replies();
        m_replyTimesText = r.count() == 0
            ? tr("Reply times: no replies")
            : tr("Reply times: min %1, median %2, p95 %3, p99 %4, max %5 ms (%6 replies)")
                  .arg(MsText(r.minNs()), MsText(r.quantileNs(0.5)), MsText(r.quantileNs(0.95)),
                       MsText(r.quantileNs(0.99)), MsText(r.maxNs()))
                  .arg(r.count());
        // An adapter that holds small replies back makes every reply time that much longer.
        if (const int timer = m_record->adapter().latencyTimerMs; timer > 1 && r.count() > 0)
            m_replyTimesText
                += tr("; they include up to %1 ms of the adapter's latency timer").arg(timer);
        m_verdictText = verdictOf(m_record->judge(), receives, ended);
        if (exchanges) {
            // Only the rows from the one the view asks for are copied, which shortens the time the
            // lock is held. The two totals are read under the same lock, so they match the rows.
            m_exchangeRows.clear();
            exchanges->copyFrom(Exchanges->wantedFrom(), m_exchangeRows);
            exchangesTotal = exchanges->total();
            exchangesDropped = exchanges->dropped();
        }
    }
    if (exchanges)
        Exchanges->take(m_exchangeRows, exchangesTotal, exchangesDropped);
    ShowResult(ReplyTimes, m_replyTimesText);
    ShowResult(Verdict, m_verdictText);
    showGaps();
    updatePlot();
}

void LinesPanel::clearExchanges()
{
    Exchanges->clear();
}

void LinesPanel::showAdapter(const QString &name, const QString &limits, const QString &note)
{
    // Empty limits or an empty note are left out, so the joined text has no stray separators. An
    // empty name still gives a part, saying that the adapter is not known.
    QStringList parts;
    parts << (name.isEmpty() ? tr("Adapter: not known") : tr("Adapter: %1").arg(name));
    if (!limits.isEmpty())
        parts << limits;
    if (!note.isEmpty())
        parts << note;
    ShowResult(AdapterFacts, parts.join(QStringLiteral("; ")));
}

void LinesPanel::updatePlot()
{
    if (!m_record)
        return;
    std::vector<std::uint64_t> bins;
    std::vector<long long> recent;
    std::vector<bool> mismatched;
    {
        // The figures are copied under the lock and drawn after it is released, so the plot never
        // reads the judge's data while a run may be changing it. All three are taken in one go and
        // so belong to the same moment.
        std::lock_guard<std::mutex> lock(*m_recordLock);
        const engine::Judge &j = m_record->judge();
        bins = j.replies().histogram(ReplyPlot::kBins, ReplyPlot::kTopUs);
        recent = j.recentReplyNs();
        mismatched = j.recentMismatches();
    }
    Plot->setData(std::move(bins), std::move(recent), std::move(mismatched));
    SavePlot->setEnabled(Plot->hasData());
    // A saved picture says what it is of.
    const FormFacts f = m_facts();
    // The Com number is filled in first and the five strings in a single call. A percent sign
    // followed by a digit in a device name or a verdict is therefore not taken for a placeholder.
    Plot->setCaption(tr("Com%1 %2, %3; %4; %5; %6")
                         .arg(f.com)
                         .arg(f.device, f.line, QDateTime::currentDateTime().toString(Qt::ISODate),
                              m_replyTimesText,
                              m_verdictText.isEmpty() ? tr("no verdict") : m_verdictText));
}

void LinesPanel::chooseLog()
{
    // One button starts and stops the log, so with a log open the click closes it and no dialog
    // appears.
    if (m_logFile) {
        stopLog();
        return;
    }
    // Where logs go unless the user says otherwise: the state folder of the XDG layout.
    QString dir = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable and one set to nothing both lead to the usual folder below the home
    // directory.
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/state");
    dir += QStringLiteral("/orvane-rs232c");
    // The result is not looked at here: FolderProblem, asked next, decides whether the folder can
    // be used, and otherwise the home directory is suggested.
    QDir().mkpath(dir);
    if (const QString why = FolderProblem(dir); !why.isEmpty()) {
        ShowResult(LogFile, tr("%1 is not used for logs: %2").arg(dir, why));
        dir = QDir::homePath();
    }
    // The quoted parts of the format are copied as they stand. The time goes down to seconds, so
    // logs begun in different seconds get different names.
    const QString suggested = dir + u'/'
        + QDateTime::currentDateTime().toString(QStringLiteral("'run-'yyyyMMdd-HHmmss'.log'"));
    // When appending, an existing file is kept, so the question about overwriting it is turned
    // off.
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Log to file"), suggested,
        tr("Trace lines (*.log *.txt);;JSON lines (*.jsonl);;All files (*)"), nullptr,
        LogAppend->isChecked() ? QFileDialog::DontConfirmOverwrite : QFileDialog::Options());
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        startLog(path, LogAppend->isChecked());
}

bool LinesPanel::startLog(const QString &path, bool append)
{
    // The current log is closed before the new one is opened. If the opening then fails, no log is
    // left running and the recorder no longer holds a file.
    stopLog();
    // A device (a terminal, /dev/full) is written as it is.
    engine::LogOpenError err;
    std::FILE *file = engine::OpenLog(QFile::encodeName(path).toStdString(), append, true, err);
    if (!file) {
        ShowResult(LogFile,
                   tr("The log %1 cannot be written: %2").arg(path, DescribeLogError(err)));
        return false;
    }
    m_logFile = file;
    m_logPath = path;
    // The name alone selects the format, and case counts: "run.jsonl" gives JSON lines, while
    // "run.log" and "run.JSON" give text.
    const bool json = isJsonLog(path);
    // What the lines that follow came from, so that the log reads back on its own.
    const FormFacts f = m_facts();
    const std::optional<engine::Pattern> p = pattern();
    const QString expect = expectText().trimmed();
    // With a pattern chosen, the header names it and its length in place of the byte list. An
    // empty expectation is written as "any".
    const engine::LogHeader header{
        QCoreApplication::applicationVersion().toStdString(),
        f.device.toStdString(),
        f.line.toStdString(),
        f.mode.toStdString(),
        (p ? tr("%1 of %2 bytes").arg(patternName()).arg(patternCount())
           : tr("the byte list %1").arg(f.byteList))
            .toStdString(),
        (expect.isEmpty() ? QStringLiteral("any") : expect).toStdString(),
        engine::AdapterOf(f.device.toStdString())};
    // The header goes in before the recorder gets the file, so no line of a run can come ahead of
    // it.
    std::fputs(engine::FormatLogHeader(header, json).c_str(), file);
    if (m_record) {
        std::lock_guard<std::mutex> lock(*m_recordLock);
        m_record->setLog(file, json);
    }
    ShowResult(LogFile, tr("Logging to %1").arg(path));
    LogButton->setText(tr("Stop &log"));
    return true;
}

void LinesPanel::stopLog(const QString &why)
{
    if (!m_logFile)
        return;
    // The recorder has to let go of the file before it is closed, or its next line would go to a
    // closed stream.
    if (m_record) {
        std::lock_guard<std::mutex> lock(*m_recordLock);
        m_record->setLog(nullptr, false);
    }
    const bool flushed = std::fflush(m_logFile) == 0;
    // Saved at once, because fclose and the calls after it may change errno. It is used only when
    // the flush failed.
    const int err = errno;
    std::fclose(m_logFile);
    m_logFile = nullptr;
    // A reason given by the caller takes precedence over a failed flush. With neither, the log is
    // reported as written.
    QString said = why;
    if (said.isEmpty() && !flushed)
        said = QString::fromLocal8Bit(std::strerror(err));
    ShowResult(LogFile,
               said.isEmpty() ? tr("Log written to %1").arg(m_logPath)
                              : tr("Log %1 stopped: %2").arg(m_logPath, said));
    LogButton->setText(tr("&Log to file..."));
}

void LinesPanel::checkLog()
{
    if (!m_logFile || !m_record)
        return;
    // An error the recorder has already met is kept. Otherwise the flush pushes buffered lines
    // out, so that a full disk shows up at this check and not only when the log is closed.
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(*m_recordLock);
        err = m_record->logError();
        if (err == 0 && std::fflush(m_logFile) != 0)
            err = errno;
    }
    // Called after the block above has released the lock, since stopLog takes it again.
    if (err != 0)
        stopLog(QString::fromLocal8Bit(std::strerror(err)));
}

void LinesPanel::logRunEnd(const engine::Outcome &o, const std::optional<serial::Applied> &applied)
{
    if (m_logFile && m_record) {
        std::lock_guard<std::mutex> lock(*m_recordLock);
        // The exit code a run without a window would end with.
        const int code = o.ending == engine::Ending::Stalled ? 2
            : m_record->judge().mismatched() > 0             ? 3
            : o.missed || o.damaged > 0                      ? 1
            : m_record->judge().gaps().count > 0             ? 4
                                                             : 0;
        // The code is chosen by the first condition that holds: a run with both a mismatch and a
        // gap gets 3, not 4. That the run was stopped or interrupted is passed separately, as the
        // code does not show it.
        m_record->logSummary(o.cycles, o.seconds, code,
                             o.ending == engine::Ending::Stopped
                                 || o.ending == engine::Ending::Interrupted,
                             o.lineErrors, applied);
    }
    // Outside the lock, which checkLog takes itself. It also flushes, so the summary does not
    // linger in the buffer.
    checkLog();
}

void LinesPanel::showWaiting(const std::optional<timespec> &since, const QString &what)
{
    // Two empty times are equal. Once both are known to be set or unset alike, testing a is enough
    // before reading b. The fields are compared one by one because timespec has no comparison of
    // its own.
    const auto same = [](const std::optional<timespec> &a, const std::optional<timespec> &b) {
        return a.has_value() == b.has_value()
            && (!a || (a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec));
    };
    if (same(since, m_waitingSince) && what == m_waitingFor)
        return; // told again with every report of the run
    m_waitingSince = since;
    m_waitingFor = what;
    // The timer runs only while there is a waiting time to count; showGaps is called either way,
    // to show the new state at once.
    if (since)
        m_waitClock->start();
    else
        m_waitClock->stop();
    showGaps();
}

void LinesPanel::showGaps()
{
    QString text;
    if (m_waitingSince) {
        // The start time must come from this same monotonic clock. Only whole seconds are
        // subtracted, so the figure can be almost a second ahead: from 10.9 to 11.0 shows 1 s.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long s = static_cast<long long>(now.tv_sec) - m_waitingSince->tv_sec;
        text = tr("Waiting for %1 to come back \u2014 %2 s").arg(m_waitingFor).arg(s);
    } else if (m_record) {
        std::lock_guard<std::mutex> lock(*m_recordLock);
        // Totals appear only when nothing is being waited for and at least one gap was counted. A
        // total of 2500000000 ns is shown as 2.5 s.
        if (const engine::Gaps &g = m_record->judge().gaps(); g.count > 0)
            text = tr("gaps %1, without the line %2 s, bytes lost %3")
                       .arg(g.count)
                       .arg(static_cast<double>(g.totalNs) / 1e9, 0, 'f', 1)
                       .arg(g.bytesLost);
    }
    // An unchanged text is not shown again. This depends on ShowResult keeping the text it shows
    // as the accessible description.
    if (Gaps->accessibleDescription() != text)
        ShowResult(Gaps, text);
}

// True when some choice differs from its default. A pattern counts only if the panel was shown,
// the same condition under which restoreFrom brings it back; the two have to stay in step.
bool LinesPanel::HasRemembered(const SettingsFile &settings)
{
    return !settings.value(QStringLiteral("run/expect")).toString().isEmpty()
        || settings.value(QStringLiteral("run/wait_for_return")).toBool()
        || settings.value(QStringLiteral("run/low_latency")).toBool()
        || settings.value(QStringLiteral("exchanges/format"), QStringLiteral("hex")).toString()
        != u"hex"
        || (settings.value(QStringLiteral("panel/shown")).toBool()
            && !settings.value(QStringLiteral("run/pattern")).toString().isEmpty());
}

void LinesPanel::restoreFrom(const SettingsFile &settings)
{
    // Checked again at Start like anything typed.
    Expect->setText(
        settings.value(QStringLiteral("run/expect")).toString().left(kByteListMaxChars));
    // A key that is absent reads as false, which leaves the box unchecked.
    WaitForReturn->setChecked(settings.value(QStringLiteral("run/wait_for_return")).toBool());
    LowLatency->setChecked(settings.value(QStringLiteral("run/low_latency")).toBool());
    Exchanges->restoreFrom(settings);
    // A pattern goes out instead of the byte list: it comes back only with the panel that
    // shows it, never behind a closed one.
    const QString name = settings.value(QStringLiteral("panel/shown")).toBool()
        ? settings.value(QStringLiteral("run/pattern")).toString()
        : QString();
    // With no pattern to restore the name is empty, and an absent count reads as 0, so setPattern
    // has to accept both.
    setPattern(name, settings.value(QStringLiteral("run/pattern_count")).toInt());
}

// The keys must match those in restoreFrom and HasRemembered. The panel/shown key they also read
// is not set here.
void LinesPanel::rememberIn(SettingsFile &settings) const
{
    settings.setValue(QStringLiteral("run/expect"), Expect->text());
    settings.setValue(QStringLiteral("run/wait_for_return"), WaitForReturn->isChecked());
    settings.setValue(QStringLiteral("run/low_latency"), LowLatency->isChecked());
    Exchanges->rememberIn(settings);
    // The data behind the entry is saved, not its label, so the setting does not depend on the
    // wording shown.
    settings.setValue(QStringLiteral("run/pattern"), ByteSource->currentData());
    settings.setValue(QStringLiteral("run/pattern_count"), PatternCount->value());
}

void LinesPanel::lockRunChoices(bool locked)
{
    // The list's type is spelled out because the widgets are of different classes and are handled
    // here through their common base.
    for (QWidget *w : std::initializer_list<QWidget *>{Expect, ByteSource, PatternCount,
                                                       WaitForReturn, LowLatency})
        w->setEnabled(!locked);
}

QString LinesPanel::expectText() const
{
    return Expect->text();
}

QString LinesPanel::patternName() const
{
    // This is the label as the user sees it, which the log header quotes; it is not the value that
    // rememberIn saves.
    return ByteSource->currentText();
}

int LinesPanel::patternCount() const
{
    return PatternCount->value();
}

} // namespace ui
