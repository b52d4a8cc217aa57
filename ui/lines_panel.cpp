// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/lines_panel.h"

#include "engine/pattern.h"
#include "serial/port.h"
#include "ui/exchanges_view.h"
#include "ui/port_text.h"
#include "ui/reply_plot.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ui {

namespace {

// A one-row label whose text may not fit: drawn cut with an ellipsis (in the middle for a
// path, where the file name is what matters), while text(), the tooltip and the accessible
// description keep all of it.
class ElidedLabel final : public QLabel
{
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QLabel(parent), m_mode(mode) { }

protected:
    // Takes the place of QLabel's own painting, so alignment, word wrap or a frame set on such a
    // label has no effect: the text is one row, left-aligned and vertically centred. The cut is
    // worked out afresh at each paint from the width at hand, so a resize needs no extra code and
    // the stored text is not shortened.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), m_mode, room.width()));
    }

private:
    Qt::TextElideMode m_mode;
};

// The text as a wrapping label shows it: spaces kept from breaking except after ',' and ';'.
QString keepClausesWhole(const QString &text)
{
    // Each replacement swaps one character for one, so the length and the positions still to be
    // visited stay valid. In "3 sent, 2 answered" only the space after the comma remains a place
    // to break. With two spaces after a comma the second becomes a no-break space, since its
    // neighbour on the left is no longer the comma.
    QString shown = text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == u' ' && (i == 0 || (shown[i - 1] != u',' && shown[i - 1] != u';')))
            shown[i] = QChar(0x00A0); // no-break space
    }
    return shown;
}

} // namespace

// 1234567 ns is divided to 1.234567 and shown as "1.235", rounded at the third decimal.
// QString::number ignores the user's locale, so the decimal sign is a point everywhere.
QString MsText(long long ns)
{
    return QString::number(static_cast<double>(ns) / 1e6, 'f', 3);
}

// The tooltip and the description get the text as passed in, while a wrapping label's text() holds
// no-break spaces in place of most ordinary ones. Code that compares or searches the shown text
// must allow for that.
void ShowResult(QLabel *label, const QString &text)
{
    label->setText(label->wordWrap() ? keepClausesWhole(text) : text);
    label->setToolTip(text);
    label->setAccessibleDescription(text);
    // Sent after all three copies are in place, so a screen reader that asks for the description
    // on this event finds the new one.
    QAccessibleEvent changed(label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

namespace {

// The inputs are read this often while the panel shows: a change is on screen within 50 ms.
constexpr int kPollMs = 20;

} // namespace

// Lays the panel out by hand from top to bottom: heights follow the font, while horizontal
// positions are fixed pixels. The callbacks are kept for later, but `idle` is already called from
// here through showInputs(), so it must work before the constructor returns.
LinesPanel::LinesPanel(QWidget *parent, std::function<bool()> idle, std::function<int()> lineState,
                       std::function<FormFacts()> facts)
    : QWidget(parent)
    , m_idle(std::move(idle))
    , m_lineState(std::move(lineState))
    , m_facts(std::move(facts))
{
    setObjectName(QStringLiteral("LinesPanel"));
    setAccessibleName(tr("Lines, break and checks"));
    // One descriptor serves every job in turn. Non-blocking matters for startJob(), which reads it
    // when there is usually nothing to read and would otherwise hang the window. Close-on-exec
    // keeps it out of programs started from this process.
    m_cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    // The unit for all the vertical positions below. With a font 17 pixels high a row is 27, which
    // puts the BREAK row at 31, the check at 60, the expectation at 89, the verdict at 116 and the
    // plot at 222.
    const int row = fontMetrics().height() + 10;
    int x = 8;
    auto *inputsLabel = new QLabel(tr("Inputs:"), this);
    inputsLabel->move(x, 4);
    x += inputsLabel->sizeHint().width() + 8;
    // The four share the row: "DCD not available" must fit.
    const int step = (490 - x) / 4;
    // The boxes follow the order of serial::kInputLines, and showInputs() relies on the same index
    // for Inputs, m_shown and that table. If the caption is 42 pixels wide, x is 58 and the step
    // 108, so each box is 102 wide and the fourth step ends at 490.
    for (int i = 0; i < 4; ++i) {
        auto *l = new QLabel(this);
        l->setObjectName(QStringLiteral("Input%1").arg(
            QLatin1String(serial::InputName(serial::kInputLines[static_cast<std::size_t>(i)]))));
        l->setAccessibleName(QString::fromLatin1(
            serial::InputName(serial::kInputLines[static_cast<std::size_t>(i)])));
        l->setFrameShape(QFrame::StyledPanel);
        l->setAlignment(Qt::AlignCenter);
        l->setGeometry(x, 2, step - 6, row - 4);
        l->setFocusPolicy(Qt::TabFocus); // reachable by keyboard, read by screen readers
        x += step;
        Inputs[i] = l;
    }

    x = 8;
    const int y2 = row + 4;
    BreakButton = new QPushButton(tr("&Break"), this);
    BreakButton->setObjectName(QStringLiteral("BreakButton"));
    BreakButton->setGeometry(x, y2, 64, row - 2);
    BreakButton->setAccessibleDescription(tr("Sends a BREAK of the length beside it"));
    BreakMs = new QSpinBox(this);
    BreakMs->setObjectName(QStringLiteral("BreakMs"));
    BreakMs->setRange(serial::kMinBreakMs, serial::kMaxBreakMs);
    BreakMs->setValue(serial::kDefaultBreakMs);
    BreakMs->setSuffix(tr(" ms"));
    BreakMs->setAccessibleName(tr("Break length in milliseconds"));
    BreakMs->setGeometry(x + 68, y2, 90, row - 2);
    PulseButton = new QPushButton(tr("&Pulse"), this);
    PulseButton->setObjectName(QStringLiteral("PulseButton"));
    PulseButton->setGeometry(x + 180, y2, 64, row - 2);
    PulseButton->setAccessibleDescription(
        tr("Switches the chosen line the other way for the width beside it, then back"));
    PulseLine = new QComboBox(this);
    PulseLine->setObjectName(QStringLiteral("PulseLine"));
    // The item data is the modem line's bit, which the click handler passes to the pulse and tests
    // against the state of the lines. The text also appears in the result, so it serves as the
    // line's name there.
    PulseLine->addItem(QStringLiteral("DTR"), TIOCM_DTR);
    PulseLine->addItem(QStringLiteral("RTS"), TIOCM_RTS);
    PulseLine->setAccessibleName(tr("Line to pulse"));
    PulseLine->setGeometry(x + 248, y2, 64, row - 2);
    PulseMs = new QSpinBox(this);
    PulseMs->setObjectName(QStringLiteral("PulseMs"));
    // The range has to come before the value: a new spin box stops at 99 and would cut the 100 set
    // next.
    PulseMs->setRange(serial::kMinPulseMs, serial::kMaxPulseMs);
    PulseMs->setValue(100);
    PulseMs->setSuffix(tr(" ms"));
    PulseMs->setAccessibleName(tr("Pulse width in milliseconds"));
    PulseMs->setGeometry(x + 316, y2, 90, row - 2);

    const int y3 = 2 * row + 6;
    CheckButton = new QPushButton(tr("&Check lines..."), this);
    CheckButton->setObjectName(QStringLiteral("CheckButton"));
    CheckButton->setGeometry(x, y3, 100, row - 2);
    CheckButton->setAccessibleDescription(
        tr("Switches RTS and DTR through their four states and says which input followed"));
    CheckWiring = new QComboBox(this);
    CheckWiring->setObjectName(QStringLiteral("CheckWiring"));
    // The data is the enum value as an int, and the check's click handler casts it back. The order
    // and the wording of the items can therefore change without touching the handler.
    CheckWiring->addItem(tr("loopback plug"), static_cast<int>(serial::Wiring::LoopbackPlug));
    CheckWiring->addItem(tr("DTR to DSR only"), static_cast<int>(serial::Wiring::DtrDsr));
    CheckWiring->addItem(tr("no wiring, report only"), static_cast<int>(serial::Wiring::None));
    CheckWiring->setAccessibleName(tr("Wiring the check expects"));
    CheckWiring->setGeometry(x + 104, y3, 150, row - 2);
    Result = new ElidedLabel(Qt::ElideRight, this);
    Result->setObjectName(QStringLiteral("Result"));
    Result->setAccessibleName(tr("Result of the last break, pulse or check"));
    Result->setGeometry(x + 260, y3, 230, row - 2);
    Result->setFocusPolicy(Qt::TabFocus); // reachable by keyboard, read by screen readers
    const int y4 = 3 * row + 8;
    auto *expectLabel = new QLabel(tr("E&xpect:"), this);
    expectLabel->move(x, y4 + 3);
    Expect = new QLineEdit(this);
    Expect->setObjectName(QStringLiteral("Expect"));
    Expect->setPlaceholderText(tr("any"));
    Expect->setMaxLength(255);
    Expect->setAccessibleName(tr("Expected replies"));
    Expect->setToolTip(tr("What each byte should get back: echo, one value for every byte, a list "
                          "as long as the byte list, or any"));
    expectLabel->setBuddy(Expect);
    Expect->setGeometry(x + 60, y4, 170, row - 2);
    // A line-quality run sends a pattern instead of the typed list, which stays as it is.
    auto *sourceLabel = new QLabel(tr("Se&nd:"), this);
    sourceLabel->move(x + 238, y4 + 3);
    ByteSource = new QComboBox(this);
    ByteSource->setObjectName(QStringLiteral("ByteSource"));
    // The data is the name that pattern() hands to engine::ParsePattern and that setPattern()
    // searches for. An empty name stands for the byte list. A new pattern needs a name the parser
    // accepts, or choosing it counts as having no pattern.
    ByteSource->addItem(tr("the byte list"), QString());
    ByteSource->addItem(tr("pattern 0x55"), QStringLiteral("0x55"));
    ByteSource->addItem(tr("pattern 0..255"), QStringLiteral("counting"));
    ByteSource->addItem(tr("pattern PRBS-7"), QStringLiteral("prbs7"));
    ByteSource->addItem(tr("pattern PRBS-15"), QStringLiteral("prbs15"));
    ByteSource->setAccessibleName(tr("What a cycle sends: the byte list or a pattern"));
    ByteSource->setToolTip(tr("The byte list, or a pattern in its place: 0x55 (alternating "
                              "bits), counting 0 to 255, PRBS-7 or PRBS-15"));
    sourceLabel->setBuddy(ByteSource);
    ByteSource->setGeometry(x + 276, y4, 120, row - 2);
    PatternCount = new QSpinBox(this);
    PatternCount->setObjectName(QStringLiteral("PatternCount"));
    PatternCount->setRange(1, kMaxPatternBytes);
    PatternCount->setSuffix(tr(" bytes"));
    PatternCount->setAccessibleName(tr("Bytes of the pattern in a cycle"));
    PatternCount->setGeometry(x + 400, y4, 82, row - 2); // clear of the panel's edge
    PatternCount->hide(); // only a pattern has a length to choose
    // `activated` comes from the user's choice and not from setCurrentIndex(), so setPattern() can
    // move the list without ending up here again. It also silences the length box, so one choice
    // gives one sourceChanged().
    connect(ByteSource, &QComboBox::activated, this, [this] {
        // One period is the natural length of a pattern; the user may ask for more or less.
        setPattern(ByteSource->currentData().toString(), 0);
        Q_EMIT sourceChanged();
    });
    connect(PatternCount, &QSpinBox::valueChanged, this, &LinesPanel::sourceChanged);
    // The verdict has a row of its own: the first mismatch takes a sentence to name.
    const int y5 = y4 + row;
    Verdict = new QLabel(this);
    Verdict->setObjectName(QStringLiteral("Verdict"));
    Verdict->setAccessibleName(tr("Verdict of the last run"));
    Verdict->setGeometry(x, y5, 490, 2 * row - 4);
    // Beyond wrapping, this makes ShowResult() use the text with no-break spaces, so it should be
    // set before a result is shown here.
    Verdict->setWordWrap(true);
    Verdict->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Verdict->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ReplyTimes = new QLabel(this);
    ReplyTimes->setObjectName(QStringLiteral("ReplyTimes"));
    ReplyTimes->setAccessibleName(tr("Reply times of the last run"));
    // Four figures to the microsecond and a count of a long run take more than a row.
    ReplyTimes->setGeometry(x, y5 + 2 * row - 2, 490, 2 * row - 4);
    ReplyTimes->setWordWrap(true);
    ReplyTimes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ReplyTimes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const int y6 = y5 + 4 * row - 2;
    Plot = new ReplyPlot(this);
    Plot->setGeometry(x, y6, 400, 110);
    SavePlot = new QPushButton(tr("&Save plot..."), this);
    SavePlot->setObjectName(QStringLiteral("SavePlot"));
    SavePlot->setAccessibleName(tr("Save the plot of reply times as a PNG picture"));
    SavePlot->setGeometry(x + 406, y6, 76, row - 2);
    SavePlot->setEnabled(false); // nothing to save before a reply came
    // What became of a save: beside the plot, not in the lines' result.
    SaveResult = new ElidedLabel(Qt::ElideMiddle, this);
    SaveResult->setObjectName(QStringLiteral("SaveResult"));
    SaveResult->setAccessibleName(tr("Where the plot was saved"));
    SaveResult->setGeometry(x + 404, y6 + row, 84, row - 2);
    SaveResult->setFocusPolicy(Qt::TabFocus);
    connect(SavePlot, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, tr("Save plot"), QStringLiteral("reply-times.png"), tr("PNG pictures (*.png)"));
        // An empty path means the dialog was cancelled; the outcome of an earlier save then stays
        // on show.
        if (path.isEmpty())
            return;
        ShowResult(SaveResult,
                   Plot->savePng(path) ? tr("Saved as %1").arg(path)
                                       : tr("The plot could not be saved as %1").arg(path));
    });
    const int y7 = y6 + 114;
    LogButton = new QPushButton(tr("&Log to file..."), this);
    LogButton->setObjectName(QStringLiteral("LogButton"));
    LogButton->setGeometry(x, y7, 100, row - 2);
    LogButton->setAccessibleDescription(
        tr("Writes the per-byte lines of the runs into a file, or stops doing so"));
    LogAppend = new QCheckBox(tr("Append"), this);
    LogAppend->setObjectName(QStringLiteral("LogAppend"));
    LogAppend->setAccessibleName(tr("Append to the log file instead of replacing it"));
    LogAppend->setGeometry(x + 106, y7, 70, row - 2);
    LogFile = new ElidedLabel(Qt::ElideMiddle, this);
    ShowResult(LogFile, tr("No log"));
    LogFile->setObjectName(QStringLiteral("LogFile"));
    LogFile->setAccessibleName(tr("The log file"));
    LogFile->setGeometry(x + 180, y7, 310, row - 2);
    LogFile->setFocusPolicy(Qt::TabFocus);
    connect(LogButton, &QPushButton::clicked, this, &LinesPanel::chooseLog);
    const int y8 = y7 + row;
    WaitForReturn = new QCheckBox(tr("&Wait for the device to come back"), this);
    WaitForReturn->setObjectName(QStringLiteral("WaitForReturn"));
    WaitForReturn->setAccessibleDescription(
        tr("A device lost during a run (unplugged, hung up, a dropped connection) is waited for "
           "and the run goes on once the same device is back; the gap is counted"));
    WaitForReturn->setGeometry(x, y8, 230, row - 2);
    Gaps = new QLabel(this);
    Gaps->setObjectName(QStringLiteral("Gaps"));
    Gaps->setAccessibleName(tr("Gaps in the run"));
    Gaps->setGeometry(x + 234, y8, 256, row - 2);
    Gaps->setFocusPolicy(Qt::TabFocus);
    m_waitClock = new QTimer(this);
    // Only prepared here, not started: it has work to do while a run waits for its device, and
    // calls showGaps() once a second then.
    m_waitClock->setInterval(1000);
    connect(m_waitClock, &QTimer::timeout, this, &LinesPanel::showGaps);
    const int y9 = y8 + row;
    LowLatency = new QCheckBox(tr("Low la&tency during runs"), this);
    LowLatency->setObjectName(QStringLiteral("LowLatency"));
    LowLatency->setAccessibleDescription(
        tr("Asks the adapter's driver to hand replies over at once (an FTDI adapter's latency "
           "timer goes to 1 ms) while a run lasts; the setting goes back as it was after it"));
    LowLatency->setGeometry(x, y9, 230, row - 2);
    AdapterFacts = new ElidedLabel(Qt::ElideRight, this);
    AdapterFacts->setObjectName(QStringLiteral("AdapterFacts"));
    AdapterFacts->setAccessibleName(tr("The adapter behind the line"));
    AdapterFacts->setGeometry(x + 234, y9, 256, row - 2);
    AdapterFacts->setFocusPolicy(Qt::TabFocus);
    const int y10 = y9 + row;
    Exchanges = new ExchangesView(this);
    Exchanges->move(x, y10);
    // The height comes from the exchanges view, which therefore has to have its size by the end of
    // its own constructor. The width is the 490 used by the rows plus a margin of 8.
    resize(498, y10 + Exchanges->height() + 4);

    // The length is read here, on the window's thread, and copied into the job, because the job
    // runs on another thread and must not touch widgets. The same holds for the pulse and the
    // check below. The job answers with the text to show; a failure leaves the switch for the last
    // return.
    connect(BreakButton, &QPushButton::clicked, this, [this] {
        const int ms = BreakMs->value();
        startJob([ms](serial::Line &line, int cancel) {
            switch (serial::SendBreak(line, ms, cancel)) {
            case serial::Done::Done:
                return tr("BREAK of %1 ms sent").arg(ms);
            case serial::Done::Cancelled:
                return tr("BREAK ended early");
            case serial::Done::Failed:
                break;
            }
            return tr("This port cannot send a BREAK (a pseudo-terminal or a raw TCP line has "
                      "no line to hold): nothing was sent");
        });
    });
    connect(PulseButton, &QPushButton::clicked, this, [this] {
        const int bit = PulseLine->currentData().toInt();
        const int ms = PulseMs->value();
        // Taken before the job starts, as it decides both the direction of the pulse and the
        // wording. With RTS asserted and 100 ms chosen, the result reads "RTS off for 100 ms, then
        // on again".
        const bool asserted = (m_lineState() & bit) != 0;
        const QString name = PulseLine->currentText();
        startJob([bit, ms, asserted, name](serial::Line &line, int cancel) {
            switch (serial::Pulse(line, bit, asserted, ms, cancel)) {
            case serial::Done::Done:
                return (asserted ? tr("%1 off for %2 ms, then on again")
                                 : tr("%1 on for %2 ms, then off again"))
                    .arg(name)
                    .arg(ms);
            case serial::Done::Cancelled:
                return tr("Pulse ended early");
            case serial::Done::Failed:
                break;
            }
            return tr("This port has no modem lines: nothing was pulsed");
        });
    });
    connect(CheckButton, &QPushButton::clicked, this, [this] {
        const auto wiring = static_cast<serial::Wiring>(CheckWiring->currentData().toInt());
        // The state of both outputs before the check changes them. The job restores it before
        // looking at the outcome, so a check that failed or was ended early puts RTS and DTR back
        // as well.
        const int state = m_lineState();
        startJob([wiring, state](serial::Line &line, int cancel) {
            const serial::LineCheck check = serial::CheckLines(line, wiring, cancel);
            // The boxes say what the lines are: put them back as the boxes have them.
            line.setModemLines(TIOCM_RTS, (state & TIOCM_RTS) != 0);
            line.setModemLines(TIOCM_DTR, (state & TIOCM_DTR) != 0);
            if (check.done == serial::Done::Failed)
                return tr("This port cannot report its input lines");
            if (check.done == serial::Done::Cancelled)
                return tr("Check ended early");
            // Faults lead the text when there are any, each closed by a full stop, and the report
            // follows with its parts set apart by semicolons. The label may cut the end off, so
            // what went wrong has to come first.
            const LineCheckText text = DescribeLineCheck(check);
            return (check.passed() ? tr("Every input followed. ")
                                   : text.faults.join(QStringLiteral(". ")) + QStringLiteral(". "))
                + text.report.join(QStringLiteral("; "));
        });
    });

    // Runs only between showEvent() and hideEvent(), so a hidden panel does not poll the port.
    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &LinesPanel::showInputs);
    // Fills the four boxes before the first tick: m_shown starts at -1, which matches no state, so
    // each box counts as changed.
    showInputs();
}

// The order matters. endLineJob() joins the worker, since destroying a std::thread that is still
// joinable terminates the program, and the descriptor may be closed only after that because the
// worker waits on it. The labels written to on the way still exist: child widgets go later, in
// QWidget's destructor.
LinesPanel::~LinesPanel()
{
    stopLog();
    endLineJob();
    if (m_cancel >= 0)
        ::close(m_cancel);
}

void LinesPanel::showEvent(QShowEvent *event)
{
    // Brings the boxes and buttons up to date at once; what they hold may date from before the
    // panel was hidden, and the timer's first tick is still to come.
    showInputs();
    updatePlot(); // the runs went on while it was hidden
    m_poll->start();
    QWidget::showEvent(event);
}

void LinesPanel::hideEvent(QHideEvent *event)
{
    m_poll->stop();
    QWidget::hideEvent(event);
}

// Runs about fifty times a second, so it touches a box only when its state differs from the one in
// m_shown. Without that check a screen reader would be told of a change at each tick.
void LinesPanel::showInputs()
{
    const std::optional<int> bits = serial::PortModemInputs();
    for (int i = 0; i < 4; ++i) {
        const int bit = serial::kInputLines[static_cast<std::size_t>(i)];
        // No value from the port gives 2 for all four boxes. Otherwise the line's bit decides: if
        // only the CTS bit is set, CTS gets 1 and the others 0.
        const int state = !bits ? 2 : (*bits & bit) ? 1 : 0;
        if (state == m_shown[i])
            continue;
        m_shown[i] = state;
        const QString name = QString::fromLatin1(serial::InputName(bit));
        const QString word = state == 2 ? tr("not available") : state == 1 ? tr("on") : tr("off");
        QLabel *l = Inputs[i];
        l->setText(state == 2 ? tr("%1 not available").arg(name) : tr("%1 %2").arg(name, word));
        l->setAccessibleDescription(word);
        l->setToolTip(tr("%1: %2").arg(name, word));
        l->setForegroundRole(state == 1 ? QPalette::HighlightedText : QPalette::WindowText);
        l->setBackgroundRole(state == 1 ? QPalette::Highlight : QPalette::Window);
        l->setAutoFillBackground(state == 1);
        QAccessibleEvent changed(l, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    // Outside the check for changes, because a run or a job can start or end while no input line
    // moves.
    const bool free = m_idle() && !busy();
    for (QWidget *w : {static_cast<QWidget *>(BreakButton), static_cast<QWidget *>(PulseButton),
                       static_cast<QWidget *>(CheckButton)})
        w->setEnabled(free);
}

// Starts `job` on a thread of its own with the line borrowed. It ends in one of two ways, both on
// the window's thread: finishJob() when the job is done, or endLineJob() when it has to stop
// early. Either one joins the thread and gives the line back.
void LinesPanel::startJob(std::function<QString(serial::Line &, int)> job)
{
    // The buttons follow the state only at the next poll, so a click can still arrive when the
    // line is taken. The check also protects m_job: assigning to a std::thread that is still
    // joinable terminates the program.
    if (busy() || !m_idle())
        return;
    // The callback lets the port's owner take the line back: it stops the job and returns once the
    // worker is done with the line.
    serial::Line *line = serial::BorrowLine([this] { endLineJob(); });
    if (!line) {
        ShowResult(Result, tr("No port is open"));
        return;
    }
    // endLineJob() may have signalled a job that was finishing anyway, which leaves the count in
    // the descriptor. Reading resets it to zero; otherwise the next job would find itself
    // cancelled as it starts.
    std::uint64_t drained = 0;
    (void)!::read(m_cancel, &drained, sizeof drained);
    ShowResult(Result, tr("Working..."));
    showInputs();
    m_job = std::thread([this, line, job = std::move(job)] {
        const QString text = job(*line, m_cancel);
        // Widgets belong to the window's thread, so the text travels there as a queued call. The
        // worker does not wait for it to be handled, which is why endLineJob() can block that
        // thread in join() without a deadlock.
        QMetaObject::invokeMethod(
            this, [this, text] { finishJob(text); }, Qt::QueuedConnection);
    });
}

void LinesPanel::finishJob(const QString &text)
{
    if (!m_job.joinable())
        return; // ended already by endLineJob()
    // Posting the text was the worker's last act, so this wait is short. It comes before the line
    // is given back, so no thread still holds the line, and it makes busy() false, which lets
    // showInputs() enable the buttons again.
    m_job.join();
    serial::GiveBackLine();
    ShowResult(Result, text);
    showInputs();
    Q_EMIT jobEnded(text);
}

// Blocks until the job has noticed the signal and returned, so the caller may close the port right
// after. With no job it does nothing. Unlike finishJob() it does not emit jobEnded(), and the
// job's own text is dropped for the one set here.
void LinesPanel::endLineJob()
{
    if (!m_job.joinable())
        return;
    // An eventfd takes writes of exactly eight bytes and adds the number to its count; any count
    // above zero makes it readable, which wakes a job waiting on it.
    const std::uint64_t one = 1;
    (void)!::write(m_cancel, &one, sizeof one);
    m_job.join();
    serial::GiveBackLine();
    ShowResult(Result, tr("Ended: the port closed"));
}

std::optional<engine::Pattern> LinesPanel::pattern() const
{
    const QString name = ByteSource->currentData().toString();
    return name.isEmpty() ? std::nullopt : engine::ParsePattern(name.toStdString());
}

void LinesPanel::setPattern(const QString &name, int count)
{
    const int index = ByteSource->findData(name);
    // findData() gives -1 for a name not in the list, and the maximum turns that into 0, the byte
    // list. An unknown name from the settings thus falls back to what the user typed.
    ByteSource->setCurrentIndex(std::max(0, index));
    // Read back from the list after the index has moved, so a fallback to the byte list hides the
    // length box too.
    const std::optional<engine::Pattern> p = pattern();
    PatternCount->setVisible(p.has_value());
    const QSignalBlocker quiet(PatternCount); // a choice restored is not a choice made
    // A count of 0 or less asks for one period of the pattern, and the box's range holds the
    // result between 1 and kMaxPatternBytes. For the byte list the hidden box keeps its old
    // number.
    if (p)
        PatternCount->setValue(count > 0 ? count : static_cast<int>(engine::PatternPeriod(*p)));
}

} // namespace ui
