// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/main.h"

#include "engine/runner.h"
#include "engine/trace.h"
#include "serial/port.h"
#include "serial/system.h"
#include "ui/byte_list.h"
#include "ui/exchanges_view.h"
#include "ui/lines_panel.h"
#include "ui/port_dialog.h"
#include "ui/port_map.h"
#include "ui/port_text.h"
#include "ui/port_watcher.h"
#include "ui/reply_plot.h"
#include "ui/settings_file.h"
#include "ui/vcl/convert.h"
#include "ui/vcl/timer.h"
#include "ui/vcl/trouble.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/ioctl.h>
#include <utility>

std::array<std::uint32_t, kByteValuesCapacity> ByteValues{};
std::uint32_t ByteCount = 0;
std::int32_t Interval = 0;
std::uint32_t SentTotal = 0;
std::uint32_t ReceivedCount = 0;
std::uint8_t ReceivedByte = 0;

namespace {

const char *const kPortTrouble
    = QT_TRANSLATE_NOOP("TForm1", "It is impossible to open serial port.");
const char *const kReplyTrouble = QT_TRANSLATE_NOOP("TForm1", "There is no received byte.");

// Looking for ports costs time that start-up need not spend: the port list's descriptions
// follow shortly after the window is on screen, before anyone can hover or listen.
constexpr int kFirstDescriptionsMs = 200;
// At most this often a running run's progress is shown: a person cannot read faster, and
// every look costs the window's thread a relayout.
constexpr int kProgressPaceMs = 50;
} // namespace

TForm1::TForm1(ui::PortMap *ports, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_portMap(ports)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvane_RS-232C"));
    buildControls();
    buildPanel();
    notePattern();
    addShortcuts();
    m_record = std::make_unique<engine::RunRecorder>(nullptr, false);
    m_record->keepExchanges();
    m_runner = std::make_unique<engine::Runner>();
    m_news = new QSocketNotifier(m_runner->notifyFd(), QSocketNotifier::Read, this);
    connect(m_news, &QSocketNotifier::activated, this, &TForm1::takeNews);
    m_progressPace = new QTimer(this);
    m_progressPace->setSingleShot(true);
    m_progressPace->setInterval(kProgressPaceMs);
    connect(m_progressPace, &QTimer::timeout, this, [this] {
        if (m_run != 0)
            m_runner->wantProgress();
        // A script reading --trace sees the run as it goes.
        std::lock_guard<std::mutex> lock(m_runner->recordLock());
        m_record->flushTrace();
    });
    if (m_portMap)
        watchPorts();
    FormCreate();
}

TForm1::~TForm1()
{
    // A run still under way ends before the line it uses goes.
    if (m_run != 0)
        endRunNow();
    // The panel goes after the recorder: it must not log into it any more.
    if (m_panel) {
        m_panel->stopLog();
        m_panel->attach(nullptr, nullptr);
    }
}

void TForm1::setTrace(std::FILE *to, bool json)
{
    endRunNow();
    m_record = std::make_unique<engine::RunRecorder>(to, json);
    m_record->keepExchanges();
    if (m_panel)
        m_panel->attach(m_record.get(), &m_runner->recordLock());
}

// Line errors the adapter's driver does not count, said so ("not reported by ch341"), or
// empty; `countersRead`: the run read counters after all.
QString TForm1::unseenLineErrors(const engine::Adapter &a, bool countersRead)
{
    const engine::DriverFacts *f = a.facts;
    if (f && f->errors == engine::ErrorReports::No)
        return tr("not reported by %1").arg(QString::fromLatin1(f->shown));
    if (f && f->errors == engine::ErrorReports::NoCounters && !countersRead)
        return tr("not counted by %1").arg(QString::fromLatin1(f->shown));
    return {};
}

// What the adapter cannot report or do, as the panel says it beside the adapter's name: a
// counter it does not keep is said unseen, as the received counter's tooltip says it.
QString TForm1::adapterLimits(const engine::Adapter &a)
{
    QStringList out;
    const engine::DriverFacts *f = a.facts;
    if (const QString unseen = unseenLineErrors(a, false); !unseen.isEmpty())
        out << tr("line errors: %1").arg(unseen);
    else if (f && f->errors == engine::ErrorReports::WithInpck)
        out << tr("line errors: reported with input parity checking, which is on");
    if (const std::string rest = engine::AdapterLimits(a, false); !rest.empty())
        out << QString::fromStdString(rest);
    return out.join(QStringLiteral("; "));
}

void TForm1::showReplyTimes(const engine::Outcome &o)
{
    // The counter of replies says how long they took, for the run as a whole, and what came
    // damaged on the wire.
    {
        std::lock_guard<std::mutex> lock(m_runner->recordLock());
        const engine::ReplyStats &r = m_record->judge().replies();
        QStringList tip;
        if (r.count() > 0)
            tip << tr("Reply times of this run: min %1 ms, median %2 ms, max %3 ms (%4 replies)")
                       .arg(ui::MsText(r.minNs()), ui::MsText(r.quantileNs(0.5)),
                            ui::MsText(r.maxNs()))
                       .arg(r.count());
        if (o.damaged > 0)
            tip << tr("Replies damaged on the wire (parity or framing error, break): %1")
                       .arg(o.damaged);
        // A counter the driver does not keep is said to be unseen, never 0.
        if (const QString unseen = unseenLineErrors(m_adapter, o.lineErrors.has_value());
            !unseen.isEmpty())
            tip << tr("Line errors: %1").arg(unseen);
        else if (const auto &e = o.lineErrors;
                 e && (e->frame || e->parity || e->overrun || e->brk || e->bufferOverrun))
            tip << tr("Line errors during the run: frame %1, parity %2, overrun %3, break %4, "
                      "buffer overrun %5")
                       .arg(e->frame)
                       .arg(e->parity)
                       .arg(e->overrun)
                       .arg(e->brk)
                       .arg(e->bufferOverrun);
        Label2->setToolTip(tip.join(u'\n'));
    }
    m_lastOutcome = o;
    if (m_panel) {
        m_panel->showWaiting({}, {});
        m_panel->showRun(engine::modeInfo(static_cast<engine::Mode>(m_runMode)).receives, &o);
    }
}

// The panel is built when it is first wanted: most runs never show it, and its widgets are a
// good part of the window's start-up and memory.
ui::LinesPanel *TForm1::panel()
{
    if (m_panel)
        return m_panel;
    m_panel = new ui::LinesPanel(
        this, [this] { return m_run == 0 && m_opening == 0 && PortOpen; },
        [this] {
            return (CheckBox2->isChecked() ? 0 : TIOCM_RTS)
                | (CheckBox3->isChecked() ? 0 : TIOCM_DTR);
        },
        [this] {
            const int port = ComboBox1->currentIndex();
            return ui::FormFacts{port + 1, QString::fromStdString(serial::DevicePath(port)),
                                 lineText(port), ComboBox3->currentText(), typedBytes()};
        });
    m_panel->move(0, px(151));
    m_panel->hide();
    m_panel->attach(m_record.get(), &m_runner->recordLock());
    if (m_lastOutcome) // the last run, as it would have shown
        m_panel->showRun(engine::modeInfo(static_cast<engine::Mode>(m_runMode)).receives,
                         &*m_lastOutcome);
    m_panel->lockRunChoices(m_run != 0);
    connect(m_panel, &ui::LinesPanel::sourceChanged, this, [this] {
        notePattern();
        rememberSettings();
    });
    connect(m_panel->WaitForReturn, &QCheckBox::toggled, this, [this] { rememberSettings(); });
    connect(m_panel->LowLatency, &QCheckBox::toggled, this, [this] { rememberSettings(); });
    connect(m_panel->Exchanges, &ui::ExchangesView::formatChanged, this,
            [this] { rememberSettings(); });
    return m_panel;
}

void TForm1::showPanel(bool shown)
{
    if (PanelButton->isChecked() != shown) {
        PanelButton->setChecked(shown); // comes back here through toggled
        return;
    }
    if (shown) {
        panel()->show();
    } else if (m_panel) {
        m_panel->hide();
    }
    setFixedSize(px(498), px(151) + (shown ? m_panel->height() : 0));
    // The panel grows the window downwards: on a short screen it is moved up to stay whole.
    if (shown && isVisible())
        placeOnScreen();
    if (!m_settingsFile.isEmpty()) {
        ui::SettingsFile settings(m_settingsFile);
        settings.setValue(QStringLiteral("panel/shown"), shown);
        saveSettings(settings);
    }
}

void TForm1::saveSettings(ui::SettingsFile &settings)
{
    QString error;
    if (!settings.save(&error) && m_settingsTrouble != error) {
        m_settingsTrouble = error; // said once, not at every change
        std::fprintf(stderr, "orvane-rs232c: %s\n", qPrintable(error));
    }
}

void TForm1::setSettingsFile(const QString &path)
{
    // Known only once restored: putting back what was kept writes nothing (a write at every
    // start took 3 to 10 ms of it).
    m_settingsFile.clear();
    if (path.isEmpty())
        return;
    // What the user left: the byte list, the pause, the mode and the expectation as typed
    // (checked again at Start like anything typed), and the panel.
    const ui::SettingsFile settings(path);
    if (!settings.problem().isEmpty()) {
        // Left alone, and never written: what the window remembers starts afresh.
        std::fprintf(stderr, "orvane-rs232c: %s\n", qPrintable(settings.problem()));
        return;
    }
    const auto text = [&settings](const char *key, QLineEdit *edit) {
        const QVariant v = settings.value(QLatin1String(key));
        if (v.isValid())
            edit->setText(v.toString().left(ui::kByteListMaxChars));
    };
    text("run/bytes", Edit1);
    text("run/pause", Edit3);
    // What lives in the panel builds it only when there is something to put there.
    if (m_panel || ui::LinesPanel::HasRemembered(settings)) {
        panel()->restoreFrom(settings);
        notePattern();
    }
    if (const int mode = settings.value(QStringLiteral("run/mode"), -1).toInt();
        mode >= 0 && mode < ComboBox3->count())
        ComboBox3->setCurrentIndex(mode);
    // The rate last used, unless the shown Com has its own (command line, environment,
    // ports.conf).
    if (const int rate = settings.value(QStringLiteral("run/rate"), 0).toInt();
        rate > 0 && !(m_portMap && m_portMap->lineChoice(ComboBox1->currentIndex()).rate)) {
        selectRate(rate);
        if (ComboBox2->currentIndex() != m_openedRate)
            reopen();
    }
    showPanel(settings.value(QStringLiteral("panel/shown")).toBool());
    m_settingsFile = path;
}

void TForm1::rememberSettings()
{
    if (m_settingsFile.isEmpty())
        return;
    ui::SettingsFile settings(m_settingsFile);
    settings.setValue(QStringLiteral("run/bytes"), typedBytes());
    settings.setValue(QStringLiteral("run/pause"), Edit3->text());
    settings.setValue(QStringLiteral("run/mode"), ComboBox3->currentIndex());
    settings.setValue(QStringLiteral("run/rate"), ComboBox2->currentData());
    if (m_panel)
        m_panel->rememberIn(settings);
    saveSettings(settings);
}

QString TForm1::typedBytes() const
{
    return m_typedBytes ? *m_typedBytes : Edit1->text();
}

// The form says what goes out: while a pattern chosen in the panel goes out instead of the
// typed list, the byte list shows the pattern, greyed and read-only, to the eye and to a
// screen reader; the typed list comes back when the pattern is given up.
void TForm1::notePattern()
{
    const QString normal = tr("Byte values from 0 to 255, such as 1 2 3 or $FF 0x10 (Ctrl+L)");
    if (!m_panel || !m_panel->pattern()) {
        if (m_typedBytes) {
            const QString typed = *m_typedBytes;
            m_typedBytes.reset();
            Edit1->setReadOnly(false);
            Edit1->setPalette(QPalette());
            Edit1->setText(typed);
        }
        Edit1->setToolTip(normal);
        Edit1->setAccessibleDescription(QString());
        return;
    }
    if (!m_typedBytes)
        m_typedBytes = Edit1->text();
    const QString shown
        = tr("%1 \u00d7 %2").arg(m_panel->patternName()).arg(m_panel->patternCount());
    Edit1->setReadOnly(true);
    QPalette greyed = Edit1->palette();
    greyed.setColor(QPalette::Text, greyed.color(QPalette::Disabled, QPalette::Text));
    Edit1->setPalette(greyed);
    Edit1->setText(shown);
    const QString note = tr("The panel's %1 of %2 bytes goes out instead of the byte list "
                            "(\"Send\" in the panel, F9)")
                             .arg(m_panel->patternName())
                             .arg(m_panel->patternCount());
    Edit1->setToolTip(note);
    Edit1->setAccessibleDescription(note);
}

void TForm1::setLabel(QLabel *l, const QString &text)
{
    l->setText(text);
    l->adjustSize();
}

// The two control sets differ only in which of these seven controls are enabled; Stop is
// the one that is enabled exactly when the others are not.
void TForm1::applyControlSet(bool idle)
{
    for (QWidget *w :
         std::initializer_list<QWidget *>{Button1, Edit1, Edit3, ComboBox1, ComboBox2, ComboBox3})
        w->setEnabled(idle);
    Button2->setEnabled(!idle);
    if (m_panel)
        m_panel->lockRunChoices(!idle);
}

void TForm1::restoreIdle()
{
    applyControlSet(true);
}

void TForm1::reportLater(const QString &detail)
{
    m_reportDetail = detail;
    Timer2->setEnabled(true);
}

// A lock directory stuffed past the scan's bounds is worth knowing about, also when the open
// worked: it is said on standard error and kept in the port list's description.
void TForm1::noteLockScan()
{
    m_lockScanNote
        = ui::DescribeLockScan(serial::LastOpenError(), serial::CurrentSystemPaths().lockDir);
    if (!m_lockScanNote.isEmpty()) {
        std::fprintf(stderr, "orvane-rs232c: %s\n", qPrintable(m_lockScanNote));
        refreshPortTips();
    }
}

void TForm1::reportOpenFailure()
{
    const serial::OpenError &e = serial::LastOpenError();
    m_offerClear = e.kind == serial::OpenFailure::Exclusive && e.holderPid == 0 && e.mayClear
        ? e.device
        : std::string();
    QString detail = ui::DescribeOpenError(e);
    // A setting the line refuses is undone where it was made: say where.
    if (e.kind == serial::OpenFailure::SettingsRefused && m_portMap) {
        const int port = ComboBox1->currentIndex();
        const ui::LineChoice choice = m_portMap->lineChoice(port);
        const QString from = e.refused == serial::Setting::Rate ? choice.rateFrom
            : e.refused == serial::Setting::Flow                ? choice.flowFrom
                                                                : choice.framingFrom;
        if (!from.isEmpty())
            detail += u' '
                + tr("It comes from %1; \"Device for Com%2...\" (a right click on the port "
                     "list) changes what ports.conf says.")
                      .arg(from)
                      .arg(port + 1);
    }
    reportLater(detail);
}

void TForm1::applyLineBoxes()
{
    switchLine(TIOCM_RTS, CheckBox2->isChecked());
    switchLine(TIOCM_DTR, CheckBox3->isChecked());
}

// A line box acts at once: on the line itself when idle, through the runner while a run uses
// the line (also in the middle of a reply wait).
void TForm1::switchLine(int bits, bool off)
{
    if (m_run != 0)
        m_runner->setModemLines(bits, !off);
    else if (bits == TIOCM_RTS)
        SetRtsLine(off);
    else
        SetDtrLine(off);
}

bool TForm1::event(QEvent *event)
{
    // A desktop switching between light and dark gives the field a new palette.
    if (event->type() == QEvent::ApplicationPaletteChange && Edit2) {
        Edit2->setPalette(QPalette());
        keepReceivedReadable();
    }
    return QWidget::event(event);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The list about to open shows the freshest descriptions.
    if (watched == m_portView && type == QEvent::Show)
        refreshPortTips();
    if (type == QEvent::Wheel
        && (watched == ComboBox1 || watched == ComboBox2 || watched == ComboBox3)
        && !static_cast<QWidget *>(watched)->hasFocus())
        return true;
    if (type == QEvent::KeyPress && (watched == Edit1 || watched == Edit3)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->modifiers() & Qt::AltModifier) && !key->text().isEmpty())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::setPortMap(ui::PortMap *map)
{
    m_portMap = map;
    if (!map)
        return;
    watchPorts();
    if (isVisible())
        refreshPortTips();
}

// A Com's line settings in short form: what the open line runs at for the Com that is open
// (saying so when the driver rounded the rate), what it would open with for the others.
QString TForm1::lineText(int portIndex) const
{
    serial::LineSettings s = settingsFor(portIndex, ComboBox2->currentIndex());
    if (portIndex != m_openedPort && m_portMap) {
        if (const auto own = m_portMap->lineChoice(portIndex).rate)
            s.bitsPerSecond = *own;
    }
    QString text = QString::fromStdString(serial::SettingsText(s));
    if (portIndex == m_openedPort && PortOpen) {
        const std::optional<serial::Applied> applied = serial::PortApplied();
        if (applied && applied->bitsPerSecond > 0 && applied->bitsPerSecond != s.bitsPerSecond)
            text += tr(" (the line runs at %1)").arg(applied->bitsPerSecond);
    }
    return text;
}

void TForm1::watchPorts()
{
    if (findChild<ui::PortWatcher *>())
        return;
    auto *watcher = new ui::PortWatcher(m_portMap->given().configFile, this);
    connect(watcher, &ui::PortWatcher::changed, this, &TForm1::refreshPortTips);
}

void TForm1::refreshPortTips()
{
    if (!m_portMap)
        return;
    const auto coms = m_portMap->resolveAll();
    for (int i = 0; i < serial::kPortCount; ++i) {
        const QString text = ui::DescribeCom(i, coms[static_cast<std::size_t>(i)],
                                             m_portMap->given().configFile, lineText(i));
        // The tooltip for the pointer, the description for assistive technology.
        ComboBox1->setItemData(i, text, Qt::ToolTipRole);
        ComboBox1->setItemData(i, text, Qt::AccessibleDescriptionRole);
    }
    showPortTip();
}

// The list's own tooltip and description are those of the Com it shows, however it was
// picked (the keys pick without opening the list).
void TForm1::showPortTip()
{
    QString tip = ComboBox1->itemData(ComboBox1->currentIndex(), Qt::ToolTipRole).toString();
    if (!m_lockScanNote.isEmpty())
        tip += u'\n' + m_lockScanNote;
    ComboBox1->setAccessibleDescription(tip);
    ComboBox1->setToolTip(tip + tr("\n(Ctrl+1 to Ctrl+4 pick a port)"));
}

void TForm1::showPortMenu(const QPoint &at)
{
    if (!m_portMap)
        return;
    const int index = ComboBox1->currentIndex();
    QMenu menu(this);
    menu.addAction(tr("Device for Com%1...").arg(index + 1), this,
                   [this, index] { chooseDevice(index); });
    menu.exec(ComboBox1->mapToGlobal(at));
}

void TForm1::chooseDevice(int index)
{
    if (!m_portMap)
        return;
    ui::PortDialog dialog(index, *m_portMap, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // What the file said before, to put back if the line refuses the new choice.
    ui::PortMap::Given fileOnly = m_portMap->given();
    fileOnly.commandLineLine = {};
    fileOnly.environmentLine = {};
    const ui::LineChoice before = ui::PortMap(fileOnly, {}).lineChoice(index);
    QString error;
    if (!m_portMap->choose(index, dialog.device(), &error)
        || !m_portMap->chooseLine(index, dialog.rate(), dialog.framing(), dialog.flow(), &error)) {
        vcl::ShowTrouble(this,
                         {tr("The choice could not be kept."), error, vcl::TroubleIcon::Warning});
        return;
    }
    if (index == ComboBox1->currentIndex() && dialog.rate())
        selectRate(*dialog.rate());
    refreshPortTips();
    if (index == ComboBox1->currentIndex() && ComboBox1->isEnabled()) {
        reopen();
        // A choice the line refused is not kept: every later pick would fail the same way.
        if (Status == kStatusOpenFailed
            && serial::LastOpenError().kind == serial::OpenFailure::SettingsRefused
            && m_portMap->chooseLine(index, before.rate, before.framing, before.flow, &error)) {
            m_reportDetail = ui::DescribeOpenError(serial::LastOpenError()) + u' '
                + tr("The line settings chosen for Com%1 were not kept.").arg(index + 1);
            refreshPortTips();
        }
    }
}

void TForm1::bringToFront()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::showEvent(QShowEvent *event)
{
    if (!m_placed) {
        m_placed = true;
        placeOnScreen();
        QTimer::singleShot(kFirstDescriptionsMs, this, &TForm1::refreshPortTips);
    }
    QWidget::showEvent(event);
}

void TForm1::FormCreate()
{
    Status = kStatusOk;
    ComboBox1->setCurrentIndex(0);
    ComboBox2->setCurrentIndex(0);
    ComboBox3->setCurrentIndex(0);
    selectOwnRate(0);
    openLine(0, ComboBox2->currentIndex());
}

// The rate item for `rate`, added after the others when the list has none yet.
void TForm1::selectRate(int rate)
{
    int index = ComboBox2->findData(rate);
    if (index < 0) {
        // After the ready rates, the added ones in ascending order.
        index = serial::kRateCount + static_cast<int>(std::size(kMoreRates));
        while (index < ComboBox2->count() && ComboBox2->itemData(index).toInt() < rate)
            ++index;
        ComboBox2->insertItem(index, IntToStr(rate), rate);
        if (index <= m_openedRate)
            ++m_openedRate; // the open line's item moved down by one
    }
    ComboBox2->setCurrentIndex(index);
}

// A Com with a rate of its own (the command line, the environment, ports.conf) opens at it:
// the list shows it, added if need be.
void TForm1::selectOwnRate(int portIndex)
{
    if (!m_portMap)
        return;
    const ui::LineChoice choice = m_portMap->lineChoice(portIndex);
    for (const QString &problem : choice.problems)
        std::fprintf(stderr, "orvane-rs232c: %s\n", qPrintable(problem));
    if (choice.rate)
        selectRate(*choice.rate);
}

serial::LineSettings TForm1::settingsFor(int portIndex, int rateIndex) const
{
    const int rate = ComboBox2->itemData(rateIndex).toInt();
    return m_portMap ? m_portMap->lineChoice(portIndex).at(rate) : ui::LineChoice{}.at(rate);
}

// Opens the port and rate of the lists' items. A local device opens here and now; a line on
// another machine opens on the runner (connect and negotiation take up to 3 s), and the
// window goes on meanwhile.
void TForm1::openLine(int portIndex, int rateIndex)
{
    m_openedPort = portIndex;
    m_openedRate = rateIndex;
    const std::string device = serial::DevicePath(portIndex);
    // A setting that makes no sense opens nothing: the line would run at what was not asked.
    if (m_portMap) {
        if (const ui::LineChoice choice = m_portMap->lineChoice(portIndex);
            !choice.problems.isEmpty()) {
            Status = kStatusOpenFailed;
            m_offerClear.clear();
            reportLater(tr("Com%1 was not opened: %2.")
                            .arg(portIndex + 1)
                            .arg(choice.problems.join(QStringLiteral("; "))));
            return;
        }
    }
    const serial::LineSettings settings = settingsFor(portIndex, rateIndex);
    // A driver that clamps a rate without saying so would run another rate than the one
    // shown and read back: such a rate opens nothing.
    const engine::Adapter adapter = engine::AdapterOf(device);
    if (const std::optional<int> clamped = engine::ClampedRate(adapter, settings.bitsPerSecond)) {
        Status = kStatusOpenFailed;
        m_offerClear.clear();
        reportLater(tr("The %1 driver cannot run %2 bits/s; it would clamp to %3 without a word.")
                        .arg(QString::fromLatin1(adapter.facts->shown))
                        .arg(settings.bitsPerSecond)
                        .arg(*clamped));
        return;
    }
    if (serial::KindOfLine(device).network) {
        ++m_opening;
        m_runner->openAsync(device, settings);
        return;
    }
    serial::OpenDevice(device, settings);
    noteLockScan();
    if (Status != kStatusOk) {
        reportOpenFailure();
        return;
    }
    PortOpen = true;
    // A fresh connection starts with both lines off; make them match what the boxes show,
    // so what the user sees is what the device gets.
    applyLineBoxes();
}

void TForm1::FormClose()
{
    rememberSettings();
    if (m_panel)
        m_panel->stopLog();
    endRunNow();
    if (PortOpen)
        ClosePort();
}

void TForm1::requestClose()
{
    close();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
    // The About window may still be open; closing the main window ends the program anyway.
    QCoreApplication::quit();
}

void TForm1::mousePressEvent(QMouseEvent *event)
{
    // Only the window's own background: a click on a control, disabled ones included (Qt
    // hands those to the parent), is not one.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint()))
        FormClick();
    QWidget::mousePressEvent(event);
}

void TForm1::FormClick()
{
    if (m_about && !m_about->isVisible())
        m_about->show();
}

void TForm1::Timer2Timer()
{
    Timer2->setEnabled(false);
    if (Status == kStatusOpenFailed)
        vcl::ShowTrouble(this, {tr(kPortTrouble), m_reportDetail, vcl::TroubleIcon::None});
    else if (Status == kStatusNoReply)
        vcl::ShowTrouble(this, {tr(kReplyTrouble), {}, vcl::TroubleIcon::None});
    restoreIdle();
    Edit2->clear();
    offerToClearExclusive();
}

// Root may clear the exclusive flag that a program killed with the port left behind, when no
// running program holds the port: asked, never done unasked, and only for the port still shown.
void TForm1::offerToClearExclusive()
{
    const std::string path = std::exchange(m_offerClear, {});
    if (path.empty() || Status != kStatusOpenFailed || PortOpen || !ComboBox1->isEnabled())
        return;
    if (!vcl::AskTrouble(
            this,
            {tr("Clear the exclusive flag of %1 and open it?").arg(QString::fromStdString(path)),
             tr("No program is seen holding it; one that ended abruptly left it."),
             vcl::TroubleIcon::None}))
        return;
    int error = 0;
    pid_t holder = 0;
    const serial::ClearResult result = serial::ClearExclusive(path, error, holder);
    if (result != serial::ClearResult::Cleared && result != serial::ClearResult::NotExclusive) {
        vcl::ShowTrouble(this,
                         {tr(kPortTrouble), ui::DescribeClearResult(path, result, error, holder),
                          vcl::TroubleIcon::None});
        return;
    }
    reopen();
}

void TForm1::reopen()
{
    Status = kStatusOk;
    if (PortOpen)
        ClosePort();
    if (m_opening > 0)
        m_runner->stop(); // a pick that comes while a network line opens replaces that open
    if (ComboBox1->currentIndex() != m_openedPort)
        selectOwnRate(ComboBox1->currentIndex()); // another Com: its own rate, if it has one
    openLine(ComboBox1->currentIndex(), ComboBox2->currentIndex());
}

// A pick of the item already open re-opens only a dead connection: the adapter was
// unplugged while idle, or its name now stands for another device. That is how a user
// retries after plugging it back in.
void TForm1::ComboBox1Change()
{
    if (ComboBox1->currentIndex() != m_openedPort || !PortOpen || !serial::PortAlive())
        reopen();
}

void TForm1::ComboBox2Change()
{
    if (ComboBox2->currentIndex() != m_openedRate || !PortOpen || !serial::PortAlive())
        reopen();
}

void TForm1::CheckBox2Click()
{
    switchLine(TIOCM_RTS, CheckBox2->isChecked());
}

void TForm1::CheckBox3Click()
{
    switchLine(TIOCM_DTR, CheckBox3->isChecked());
}

void TForm1::Button1Click()
{
    Status = kStatusOk;
    // A report still pending from the last run must not restore idle under this one.
    Timer2->setEnabled(false);

    Edit1->setEnabled(false);
    Edit2->clear();
    Edit3->setEnabled(false);
    Button1->setEnabled(false);
    setLabel(Label1, tr("Transmitting byte(s):"));
    setLabel(Label2, tr("Receiving byte(s):"));

    const auto reenableInput = [this] {
        Edit1->setEnabled(true);
        Edit3->setEnabled(true);
        Button1->setEnabled(true);
    };

    // Every message in the order the rules find them; after a failed conversion of the pause
    // Interval keeps its value, a negative one is stored and refused.
    // A pattern chosen in the panel is sent instead of the typed list, which is not looked at.
    const std::optional<engine::Pattern> pattern = m_panel ? m_panel->pattern() : std::nullopt;
    const QString expectText = m_panel ? m_panel->expectText() : QString();
    const ui::StartInput in
        = ui::ReadStartInput(Edit3->text(), pattern ? QString() : Edit1->text());
    if (in.interval)
        Interval = *in.interval;
    for (ui::StartTrouble trouble : in.troubles) {
        Status = trouble == ui::StartTrouble::Pause ? kStatusBadInterval : kStatusBadByte;
        vcl::ShowTrouble(this, {ui::StartTroubleText(trouble), {}, vcl::TroubleIcon::Warning});
        reenableInput();
    }
    engine::ByteSource bytes;
    if (pattern)
        bytes = engine::ByteSource(*pattern, static_cast<std::size_t>(m_panel->patternCount()));
    else
        bytes = std::vector<std::uint8_t>(
            in.values.begin(),
            in.values.begin()
                + static_cast<std::ptrdiff_t>(std::min(in.values.size(), ByteValues.size())));
    engine::ByteSource::Walk walk = bytes.walk();
    for (std::size_t i = 0; i < std::min(bytes.size(), ByteValues.size()); ++i)
        ByteValues[i] = walk.next();
    const std::size_t fill = bytes.size();

    if (Status != kStatusOk)
        return;
    const std::optional<engine::Expectation> expected = ui::ParseExpectation(expectText, fill);
    if (!expected) {
        vcl::ShowTrouble(this,
                         {tr("The expected replies are not understood."),
                          tr("Expect takes echo, any, one value for every byte or a list "
                             "of %1 values like the byte list, not '%2'.")
                              .arg(fill)
                              .arg(expectText.trimmed()),
                          vcl::TroubleIcon::Warning});
        reenableInput();
        return;
    }
    m_expectation = *expected;
    rememberSettings(); // what started a run is worth keeping, even if the program is killed
    ByteCount = static_cast<std::uint32_t>(fill);
    m_runBytes = std::move(bytes);
    applyControlSet(false);
    // The first cycle comes promptly, whatever pause an earlier continuous run left behind.
    Timer1->setInterval(kFirstCycleMs);
    Timer1->setEnabled(true);
}

void TForm1::Button2Click()
{
    Timer1->setEnabled(false);
    // The run ends at once, in any state; what the line still held is discarded there, and
    // the counter is set to what really left the port when the runner says how much that was.
    if (m_run != 0)
        m_runner->stop();
    m_stoppedRun = m_run; // its last reports may still come: they no longer count
    restoreIdle();
    SentTotal = 0;
}

void TForm1::Timer1Timer()
{
    Timer1->setEnabled(false);
    if (m_opening > 0) {
        Timer1->setEnabled(true); // the line is still being opened: the run waits for it
        return;
    }
    endRunNow(); // a run that Stop ended has handed the line back by now, or does so here
    Status = kStatusOk;
    ReceivedCount = 0;
    const int modeIndex = ComboBox3->currentIndex();
    if (modeIndex < 0 || modeIndex >= engine::kModeCount)
        return;
    engine::Plan plan;
    plan.mode = engine::kModes[modeIndex].mode;
    plan.values = m_runBytes;
    plan.pauseMs = Interval;
    plan.purgeFirst = true; // replies that arrived while nobody waited are not this run's
    plan.observer = m_record.get();
    if (m_panel && m_panel->WaitForReturn->isChecked() && PortOpen) {
        plan.waitForReturnMs = -1; // until Stop
        plan.device = serial::DevicePath(m_openedPort);
        plan.settings = settingsFor(m_openedPort, ComboBox2->currentIndex());
        plan.modemLines
            = (CheckBox2->isChecked() ? 0 : TIOCM_RTS) | (CheckBox3->isChecked() ? 0 : TIOCM_DTR);
    }
    if (m_panel)
        m_panel->endLineJob(); // a BREAK or a check still going gives way to the run
    // Low latency holds for the run only, and what became of it is said beside the adapter.
    QString lowLatencyNote;
    m_lowLatency = false;
    if (PortOpen && m_panel && m_panel->LowLatency->isChecked()) {
        const int err = serial::PortLowLatency(true);
        m_lowLatency = err == 0;
        lowLatencyNote = err == 0 ? tr("low latency on for the run")
            : err == EPERM || err == EACCES
            ? tr("low latency is not allowed on this port; the run goes on without it")
            : tr("this port's driver has no low latency setting; the run goes on without it");
    }
    // What the figures will come from: the summary in the log names it, and a counter its
    // driver cannot keep is said so.
    m_adapter = PortOpen ? engine::AdapterOf(serial::DevicePath(m_openedPort)) : engine::Adapter{};
    if (m_panel)
        m_panel->showAdapter(QString::fromStdString(engine::AdapterName(m_adapter)),
                             adapterLimits(m_adapter), lowLatencyNote);
    {
        std::lock_guard<std::mutex> lock(m_runner->recordLock());
        m_record->judge().reset();
        m_record->judge().setExpectation(m_expectation, ByteCount);
        m_record->setAdapter(m_adapter);
        m_record->exchanges()->reset(engine::modeInfo(plan.mode).receives,
                                     m_expectation.kind != engine::Expectation::Kind::Any);
    }
    if (m_panel)
        m_panel->clearExchanges();
    m_lastOutcome.reset(); // what the judge held of it is gone
    serial::Line *line = serial::BorrowLine([this] { endRunNow(); });
    m_runMode = modeIndex;
    m_sentBase = SentTotal;
    m_run = m_runner->start(line, std::move(plan));
    m_runner->wantProgress();
}

// Ends the run under way and waits for the runner to let go of the line: the runner answers
// a stop within its current wait, so this is a hand-over, not a wait on the line.
void TForm1::endRunNow()
{
    if (m_run == 0 && m_opening == 0)
        return;
    m_runner->stop();
    m_runner->waitIdle();
    takeNews();
}

void TForm1::takeNews()
{
    engine::Runner::News news = m_runner->take();
    for (serial::OpenResult &opened : news.opened) {
        if (--m_opening > 0 || opened.error.kind == serial::OpenFailure::Cancelled)
            continue; // a later open replaces this one, or it was given up
        Status = kStatusOk;
        serial::AdoptOpened(std::move(opened));
        noteLockScan();
        if (Status != kStatusOk) {
            // A run armed meanwhile does not go on: the report says why.
            if (Timer1->Enabled()) {
                Timer1->setEnabled(false);
                restoreIdle();
            }
            reportOpenFailure();
            continue;
        }
        PortOpen = true;
        applyLineBoxes();
    }
    if (news.progress && news.progress->run == m_run)
        present(*news.progress);
    for (const engine::Outcome &outcome : news.ended) {
        if (outcome.run == m_run)
            finishRun(outcome);
    }
    if (m_run != 0 && !m_progressPace->isActive())
        m_progressPace->start();
}

// What the runner did so far, shown as the modes' rules say: the window's fields change
// only here.
void TForm1::present(const engine::Progress &p)
{
    const auto transmitting = [this](std::uint64_t n) {
        return tr("Transmitting byte(s): ") + IntToStr(static_cast<std::int64_t>(n));
    };
    const auto receiving = [this](std::uint64_t n) {
        return tr("Receiving byte(s): ") + IntToStr(static_cast<std::int64_t>(n));
    };
    const engine::CycleResult &cycle = p.cycle;
    ReceivedCount = cycle.received;
    // A lost line waited for is shown, not boxed: the panel opens to say what is awaited.
    if (p.waitingSince && !PanelButton->isChecked())
        showPanel(true);
    if (m_panel)
        m_panel->showWaiting(p.waitingSince, QString::fromStdString(p.waitingFor));
    // The plot at most ten times a second, and only while it shows.
    if (m_panel) {
        m_panel->showRun(engine::modeInfo(static_cast<engine::Mode>(m_runMode)).receives, nullptr);
        m_panel->checkLog();
    }
    if (!cycle.replies.empty())
        ReceivedByte = cycle.replies.back();
    switch (static_cast<engine::Mode>(m_runMode)) {
    case engine::Mode::SingleTransmit:
        setLabel(Label1, transmitting(cycle.sent));
        break;
    case engine::Mode::SingleTransmitReceive:
        if (ByteCount > 0)
            setLabel(Label1, transmitting(cycle.sent));
        if (cycle.received > 0) {
            Edit2->setText(IntToStr(cycle.replies.back()));
            setLabel(Label2, receiving(cycle.received));
        }
        break;
    case engine::Mode::ContinuousTransmit:
    case engine::Mode::ContinuousTransmitReceive: {
        // The total falls back to 0 only through Stop, and stays there: a stopped run's late
        // report may show what left the port, but the next run counts from 0.
        const std::uint64_t total = m_sentBase + p.sentInRun;
        if (p.run != m_stoppedRun)
            SentTotal = static_cast<std::uint32_t>(total);
        if (p.sentInRun > 0)
            setLabel(Label1, transmitting(total));
        // The received field shows whole cycles: what a cycle brought, as it ended.
        if (p.lastWhole && p.lastWhole->received > 0) {
            // A pattern's cycle may be longer than a field can show: its last replies, after
            // a mark that there were more.
            QString text
                = p.lastWhole->replies.dropped() > 0 ? QStringLiteral("\u2026 ") : QString();
            p.lastWhole->replies.forEach([&text](std::uint8_t b) { text += IntToStr(b) + u' '; });
            Edit2->setText(text);
            setLabel(Label2, receiving(p.lastWhole->received));
            ReceivedCount = p.lastWhole->received;
        }
        break;
    }
    }
}

// How the run ended decides what follows: the end of a single run restores idle, a missing
// reply or a lost line is reported, Stop has done its part already.
void TForm1::finishRun(const engine::Outcome &o)
{
    m_run = 0;
    m_progressPace->stop();
    {
        std::lock_guard<std::mutex> lock(m_runner->recordLock());
        m_record->exchanges()->ended();
    }
    serial::GiveBackLine();
    if (m_lowLatency && PortOpen)
        serial::PortLowLatency(false);
    m_lowLatency = false;
    if (o.lineGone)
        ClosePort(); // the device vanished: holding its descriptor would keep its name taken
    showReplyTimes(o);
    if (m_panel)
        m_panel->logRunEnd(o, serial::PortApplied());
    {
        std::lock_guard<std::mutex> lock(m_runner->recordLock());
        m_record->flushTrace();
    }
    noteTraceTrouble();
    if (PortOpen)
        applyLineBoxes(); // a box switched as the run ended is what the line shows now
    const engine::Mode mode = static_cast<engine::Mode>(m_runMode);
    switch (o.ending) {
    case engine::Ending::Stopped:
        // Bytes still queued in the driver would go on reaching the device long after Stop
        // (a 4 KiB queue is 34 s at 1200 baud). They were dropped, and the counter shows what
        // really left the port.
        if (o.dropped > 0 && engine::modeInfo(mode).continuous) {
            const std::uint64_t total = m_sentBase + o.sentInRun;
            setLabel(Label1,
                     tr("Transmitting byte(s): ")
                         + IntToStr(static_cast<std::int64_t>(
                             total - std::min<std::uint64_t>(o.dropped, total))));
        }
        return;
    case engine::Ending::Interrupted:
        return;
    case engine::Ending::Stalled:
        Status = kStatusOpenFailed;
        if (!engine::modeInfo(mode).continuous)
            restoreIdle();
        if (mode == engine::Mode::SingleTransmit)
            Edit2->clear();
        reportLater(o.noLine ? tr("No port is open: pick a port that works.")
                             : tr("The device stopped taking bytes (disconnected?)."));
        return;
    case engine::Ending::Missed:
        Status = kStatusNoReply;
        reportLater();
        return;
    case engine::Ending::Finished:
        restoreIdle();
        if (mode == engine::Mode::SingleTransmit)
            Edit2->clear();
        if (o.missed) {
            Status = kStatusNoReply;
            reportLater();
        }
        return;
    }
}

void TForm1::noteTraceTrouble()
{
    const int error = m_record->writeError();
    if (error == 0 || m_traceLost)
        return;
    // The window goes on; only the trace, which nobody can read any more, stops.
    m_traceLost = true;
    std::fprintf(stderr, "%s\n",
                 qPrintable(tr("orvane-rs232c: the trace cannot be written (%1); it stopped.")
                                .arg(QString::fromLocal8Bit(std::strerror(error)))));
}
