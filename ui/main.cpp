// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/main.h"

#include "serial/port.h"
#include "serial/system.h"
#include "ui/byte_list.h"
#include "ui/cycles.h"
#include "ui/port_dialog.h"
#include "ui/port_map.h"
#include "ui/port_text.h"
#include "ui/port_watcher.h"
#include "ui/trace.h"
#include "ui/vcl/convert.h"
#include "ui/vcl/timer.h"
#include "ui/vcl/trouble.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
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

// The cycle timer's interval as the window defines it: the delay of a run's first cycle.
constexpr int kFirstCycleMs = 50;
// A continuous run with nothing to send still cycles, but not faster than this: with a pause
// of 0 it would otherwise keep a core busy doing nothing.
constexpr int kEmptyCycleMs = 50;
// Looking for ports costs time that start-up need not spend: the port list's descriptions
// follow shortly after the window is on screen, before anyone can hover or listen.
constexpr int kFirstDescriptionsMs = 200;
// A cycle that has held the thread this long shows the busy pointer.
constexpr long long kBusyAfterNs = 100 * 1000000LL;
// The layout was drawn for an 8-point font; desktops' usual 9 and 10 points keep it as it is,
// larger ones scale the whole window.
constexpr double kBasePointSize = 10.0;

long long monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Qt reports a plain widget as a "client" area; assistive technology should hear that the
// main window is a window and the About window a dialog.
QAccessibleInterface *windowRoles(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("TForm1"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("TForm2"))
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    return nullptr;
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvane_RS-232C"));
    static const bool roles = (QAccessible::installFactory(&windowRoles), true);
    (void)roles;
    buildControls();
    addShortcuts();
    m_run = std::make_unique<RunRecorder>(nullptr, false);
    FormCreate();
}

TForm1::~TForm1()
{
    // m_run is destroyed after this body; its type is complete here.
    if (m_inCycle)
        SetWaitHook({});
}

void TForm1::setTrace(std::FILE *to, bool json)
{
    m_run = std::make_unique<RunRecorder>(to, json);
}

void TForm1::showReplyTimes()
{
    // The counter of replies says how long they took, for the run as a whole.
    const ReplyStats &r = m_run->replies();
    if (r.count() == 0) {
        Label2->setToolTip({});
        return;
    }
    const auto ms = [](long long ns) {
        return QString::number(static_cast<double>(ns) / 1e6, 'f', 3);
    };
    Label2->setToolTip(
        tr("Reply times of this run: min %1 ms, median %2 ms, max %3 ms (%4 replies)")
            .arg(ms(r.minNs()), ms(r.quantileNs(0.5)), ms(r.maxNs()))
            .arg(r.count()));
}

int TForm1::px(int designPixels) const
{
    return static_cast<int>(std::lround(designPixels * m_scale));
}

void TForm1::buildControls()
{
    // The layout is in the pixels of an 8-point font. A larger desktop font scales all of it
    // (positions, sizes, font), so message boxes and this window agree.
    const QFont desktop = QApplication::font();
    const double points = desktop.pointSizeF() > 0
        ? desktop.pointSizeF()
        : desktop.pixelSize() * 72.0 / std::max(1, logicalDpiY());
    m_scale = std::max(1.0, points / kBasePointSize);

    // 11 pixels high is what the layout was drawn for; a wider font than that gets a smaller
    // size until the widest caption ends before the port column. Widths grow in proportion
    // to the size, so the likely size is measured first and a larger one only tried when the
    // estimate says it fits: every size measured costs a font engine at start-up. Pixel
    // sizes still scale with the device pixel ratio on high-DPI screens.
    const QString widest = tr("Time between sendings, ms.");
    const int room = px(400 - 248 - 6);
    QFont f = font();
    const auto widthAt = [&](int size) {
        f.setPixelSize(size);
        return QFontMetrics(f).horizontalAdvance(widest);
    };
    const int likely = px(11);
    int size = px(10);
    if (widthAt(size) * likely <= room * size && widthAt(likely) <= room) {
        size = likely;
    } else {
        while (size > 8 && widthAt(size) > room)
            --size;
    }
    f.setPixelSize(size);
    setFont(f);
    setFixedSize(px(498), px(151));
    move(219, 285);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    const auto place = [this](QWidget *w, const char *name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(px(x), px(y), px(width), px(height));
    };
    const auto label = [this](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->move(px(x), px(y));
        // The label grows with its text (counters get wider than the caption they replace).
        l->adjustSize();
        return l;
    };
    const auto pickList
        = [&](const char *name, const QStringList &items, int x, int y, int w, int rows) {
              auto *c = new QComboBox(this);
              place(c, name, x, y, w, 21);
              c->addItems(items);
              c->setEditable(false);
              c->setMaxVisibleItems(rows);
              c->setFocusPolicy(Qt::ClickFocus);
              // The wheel turns a list only when the list has the keyboard: a notch while the
              // pointer passes over it must not re-open the port at another rate.
              c->installEventFilter(this);
              return c;
          };

    Label1 = label("Label1", tr("Transmitting byte(s)"), 8, 8);
    Edit1 = new QLineEdit(QStringLiteral("0"), this);
    place(Edit1, "Edit1", 8, 24, 225, 21);
    Label2 = label("Label2", tr("Receiving byte(s)"), 8, 56);
    Edit2 = new QLineEdit(this);
    place(Edit2, "Edit2", 8, 72, 225, 21);
    Edit2->setEnabled(false);
    keepReceivedReadable();
    Label5 = label("Label5", tr("What to do"), 8, 104);
    QStringList modes;
    for (const ModeInfo &m : kModes)
        modes << tr(m.caption);
    ComboBox3 = pickList("ComboBox3", modes, 8, 120, 225, 4);
    Label6 = label("Label6", widest, 248, 8);
    Edit3 = new QLineEdit(QStringLiteral("100"), this);
    place(Edit3, "Edit3", 248, 24, 137, 21);
    Button1 = new QPushButton(tr("Start"), this);
    place(Button1, "Button1", 248, 120, 57, 21);
    Button2 = new QPushButton(tr("Stop"), this);
    place(Button2, "Button2", 328, 120, 57, 21);
    Button2->setEnabled(false);
    Label3 = label("Label3", tr("ComPort"), 400, 8);
    ComboBox1
        = pickList("ComboBox1", {tr("Com1"), tr("Com2"), tr("Com3"), tr("Com4")}, 400, 24, 89, 4);
    Label4 = label("Label4", tr("Baud Rate"), 400, 56);
    QStringList rates;
    for (int i = 0; i < kRateCount; ++i)
        rates << IntToStr(RateForIndex(i));
    ComboBox2 = pickList("ComboBox2", rates, 400, 72, 89, 8);
    CheckBox2 = new QCheckBox(tr("RTS"), this);
    place(CheckBox2, "CheckBox2", 400, 120, 49, 17);
    CheckBox3 = new QCheckBox(tr("DTR"), this);
    place(CheckBox3, "CheckBox3", 448, 120, 49, 17);
    CheckBox2->setChecked(true);
    CheckBox3->setChecked(true);

    // Only the pause edit is reached with Tab; everything else is taken by the mouse or by
    // the window's shortcut keys, which add no tab stops.
    for (QWidget *w :
         std::initializer_list<QWidget *>{Edit1, Edit2, Button1, Button2, CheckBox2, CheckBox3})
        w->setFocusPolicy(Qt::ClickFocus);
    Edit3->setFocusPolicy(Qt::StrongFocus);
    // Alt+letter belongs to menus and shortcuts; typed into an edit it would leave a letter
    // that makes the next Start fail.
    Edit1->installEventFilter(this);
    Edit3->installEventFilter(this);

    // Screen readers read labels, buttons and boxes by their text; the edits and lists show
    // none of their own, so they get names and the label above them as buddy.
    Edit1->setAccessibleName(tr("Byte values to send"));
    Edit2->setAccessibleName(tr("Received byte values"));
    Edit3->setAccessibleName(tr("Pause between cycles in milliseconds"));
    ComboBox1->setAccessibleName(tr("Serial port"));
    ComboBox2->setAccessibleName(tr("Line rate in bits per second"));
    ComboBox3->setAccessibleName(tr("What to do"));
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    Label5->setBuddy(ComboBox3);
    Label6->setBuddy(Edit3);
    Label3->setBuddy(ComboBox1);
    Label4->setBuddy(ComboBox2);
    // "Ticked" reads as "on" to most people; here it means the line is off.
    CheckBox2->setAccessibleDescription(tr("Ticked: the RTS line is off. Clear it to assert RTS."));
    CheckBox3->setAccessibleDescription(tr("Ticked: the DTR line is off. Clear it to assert DTR."));
    Edit1->setToolTip(tr("Byte values from 0 to 255, such as 1 2 3 or $FF 0x10 (Ctrl+L)"));
    ComboBox3->setToolTip(tr("What to do (Ctrl+M)"));
    ComboBox2->setToolTip(tr("Line rate: 8 data bits, no parity, 1 stop bit (Ctrl+B)"));
    Button1->setToolTip(tr("Start (F5, Ctrl+Return)"));
    Button2->setToolTip(tr("Stop (Esc, F6)"));
    CheckBox2->setToolTip(tr("Ticked: RTS is off. Clear the box to assert RTS (F8)."));
    CheckBox3->setToolTip(tr("Ticked: DTR is off. Clear the box to assert DTR (F7)."));

    Timer1 = new TTimer(kFirstCycleMs, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new TTimer(100, this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer1->OnTimer = [this] {
        Timer1Timer();
    };
    Timer2->OnTimer = [this] {
        Timer2Timer();
    };

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    // activated, not currentIndexChanged: only a pick by the user re-opens, and picking the
    // same port again is how a user retries after plugging the adapter back in.
    connect(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Change);
    connect(ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Change);
    // What each Com stands for is looked up when the user asks (a tooltip, the open list),
    // not at start-up: finding the ports costs time that start-up does not need to spend.
    m_portView = ComboBox1->view();
    m_portView->installEventFilter(this);
    ComboBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ComboBox1, &QComboBox::customContextMenuRequested, this, &TForm1::showPortMenu);
    // toggled, not clicked: the line must follow the box however it changes (a screen
    // reader's Toggle action emits no click).
    connect(CheckBox2, &QCheckBox::toggled, this, &TForm1::CheckBox2Click);
    connect(CheckBox3, &QCheckBox::toggled, this, &TForm1::CheckBox3Click);
    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::Edit1Change);
    // The byte list holds at most 255 characters, however its text changes (typing, a paste,
    // code, the accessibility interface). What would pass that keeps only whole values, so
    // nothing is sent that the user did not type.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.size() <= kByteListMaxChars) {
            m_byteListText = text;
            return;
        }
        const auto fitted = FitByteListEdit(m_byteListText, text);
        const QString keep = fitted ? fitted->text : CutByteList(text).toString();
        const qsizetype cursor = fitted ? fitted->cursor : keep.size();
        Edit1->setText(keep); // comes back here with a text that fits
        Edit1->setCursorPosition(static_cast<int>(cursor));
    });
    // Return in either field starts, as the Start button would.
    connect(Edit1, &QLineEdit::returnPressed, Button1, &QPushButton::click);
    connect(Edit3, &QLineEdit::returnPressed, Button1, &QPushButton::click);
}

void TForm1::addShortcuts()
{
    // Window-wide keys. Each acts through its control, so it does nothing while the control
    // is disabled, exactly as a click would.
    const auto key = [this](const QKeySequence &seq, auto action) {
        auto *s = new QShortcut(seq, this);
        connect(s, &QShortcut::activated, this, action);
        return s;
    };
    for (const QKeySequence &seq :
         {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_Return),
          QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        key(seq, [this] { Button1->click(); });
    for (const QKeySequence &seq : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_F6)})
        m_stopKeys.push_back(key(seq, [this] { Button2->click(); }));
    m_dtrKeys.push_back(key(QKeySequence(Qt::Key_F7), [this] { CheckBox3->click(); }));
    m_rtsKeys.push_back(key(QKeySequence(Qt::Key_F8), [this] { CheckBox2->click(); }));
    key(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        if (Edit1->isEnabled()) {
            Edit1->setFocus(Qt::ShortcutFocusReason);
            Edit1->selectAll();
        }
    });
    for (int i = 0; i < kPortCount; ++i) {
        key(QKeySequence(static_cast<int>(Qt::CTRL) | (Qt::Key_1 + i)), [this, i] {
            if (!ComboBox1->isEnabled())
                return;
            // The same path as a pick with the mouse.
            ComboBox1->setCurrentIndex(i);
            Q_EMIT ComboBox1->activated(i);
        });
    }
    key(QKeySequence(Qt::CTRL | Qt::Key_M), [this] {
        if (ComboBox3->isEnabled())
            ComboBox3->showPopup();
    });
    key(QKeySequence(Qt::CTRL | Qt::Key_B), [this] {
        if (ComboBox2->isEnabled())
            ComboBox2->showPopup();
    });
    key(QKeySequence(Qt::Key_F1), [this] { FormClick(); });
}

void TForm1::keepReceivedReadable()
{
    // The received field stays disabled (it is no input), but its values are what the user
    // came for: they keep the full contrast of enabled text, in light and dark styles.
    QPalette p = Edit2->palette();
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    p.setColor(QPalette::Disabled, QPalette::Base, p.color(QPalette::Active, QPalette::Base));
    Edit2->setPalette(p);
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
    m_lockScanNote = DescribeLockScan(LastOpenError(), CurrentSystemPaths().lockDir);
    if (!m_lockScanNote.isEmpty()) {
        std::fprintf(stderr, "orvane-rs232c: %s\n", qPrintable(m_lockScanNote));
        refreshPortTips();
    }
}

void TForm1::reportOpenFailure()
{
    const OpenError &e = LastOpenError();
    m_offerClear = e.kind == OpenFailure::Exclusive && e.holderPid == 0 && e.mayClear
        ? e.device
        : std::string();
    reportLater(DescribeOpenError(e));
}

void TForm1::applyLineBoxes()
{
    SetRtsLine(CheckBox2->isChecked());
    SetDtrLine(CheckBox3->isChecked());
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
    if (m_inCycle && judgeInputDuringCycle(watched, event))
        return true;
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

void TForm1::setPortMap(PortMap *map)
{
    m_portMap = map;
    if (!map)
        return;
    auto *watcher = new PortWatcher(map->given().configFile, this);
    connect(watcher, &PortWatcher::changed, this, &TForm1::refreshPortTips);
    if (isVisible())
        refreshPortTips();
}

void TForm1::refreshPortTips()
{
    if (!m_portMap)
        return;
    const auto coms = m_portMap->resolveAll();
    for (int i = 0; i < kComCount; ++i) {
        const QString text
            = DescribeCom(i, coms[static_cast<std::size_t>(i)], m_portMap->given().configFile);
        // The tooltip for the pointer, the description for assistive technology.
        ComboBox1->setItemData(i, text, Qt::ToolTipRole);
        ComboBox1->setItemData(i, text, Qt::AccessibleDescriptionRole);
    }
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
    PortDialog dialog(index, *m_portMap, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString error;
    if (!m_portMap->choose(index, dialog.device(), &error)) {
        ShowTrouble(this, {tr("The choice could not be kept."), error, TroubleIcon::Warning});
        return;
    }
    refreshPortTips();
    if (index == ComboBox1->currentIndex() && ComboBox1->isEnabled())
        reopen();
}

void TForm1::bringToFront()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::placeOnScreen()
{
    // The fixed start position, moved as little as needed for the whole window (with its
    // frame) to be on the screen it opens on.
    const QScreen *screen = QGuiApplication::screenAt(pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const int margin = frame.height() > height() ? 0 : px(30); // a frame not drawn yet
    QPoint at = pos();
    at.setX(
        std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - frame.width())));
    at.setY(std::clamp(at.y(), room.top(),
                       std::max(room.top(), room.bottom() + 1 - frame.height() - margin)));
    if (at != pos())
        move(at);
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
    m_openedPort = 0;
    m_openedRate = 0;
    OpenPort(0, 0);
    noteLockScan();
    if (Status != kStatusOk) {
        reportOpenFailure();
    } else {
        applyLineBoxes();
        PortOpen = true;
    }
}

void TForm1::FormClose()
{
    if (PortOpen)
        ClosePort();
}

void TForm1::requestClose()
{
    if (m_inCycle)
        m_closeRequested = true; // the wait gives up; the window closes after the cycle
    else
        close();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_inCycle) {
        // Never under a cycle that still holds the port: it ends first, promptly.
        m_closeRequested = true;
        event->ignore();
        return;
    }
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
        ShowTrouble(this, {tr(kPortTrouble), m_reportDetail, TroubleIcon::None});
    else if (Status == kStatusNoReply)
        ShowTrouble(this, {tr(kReplyTrouble), {}, TroubleIcon::None});
    restoreIdle();
    Edit2->clear();
    offerToClearExclusive();
}

// Root may clear the exclusive flag that a program killed with the port left behind: asked,
// never done unasked, and only for the port still shown.
void TForm1::offerToClearExclusive()
{
    const std::string path = std::exchange(m_offerClear, {});
    if (path.empty() || Status != kStatusOpenFailed || PortOpen || !ComboBox1->isEnabled())
        return;
    if (!AskTrouble(
            this,
            {tr("Clear the exclusive flag of %1 and open it?").arg(QString::fromStdString(path)),
             tr("No program is seen holding it; one that ended abruptly left it."),
             TroubleIcon::None}))
        return;
    int error = 0;
    pid_t holder = 0;
    const ClearResult result = ClearExclusive(path, error, holder);
    if (result != ClearResult::Cleared && result != ClearResult::NotExclusive) {
        ShowTrouble(this,
                    {tr(kPortTrouble), DescribeClearResult(path, result, error, holder),
                     TroubleIcon::None});
        return;
    }
    reopen();
}

void TForm1::reopen()
{
    Status = kStatusOk;
    if (PortOpen)
        ClosePort();
    m_openedPort = ComboBox1->currentIndex();
    m_openedRate = ComboBox2->currentIndex();
    OpenPort(m_openedPort, m_openedRate);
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

// A pick of the item already open re-opens only a dead connection: the adapter was
// unplugged while idle, or its name now stands for another device. That is how a user
// retries after plugging it back in.
void TForm1::ComboBox1Change()
{
    if (ComboBox1->currentIndex() != m_openedPort || !PortOpen || !PortAlive())
        reopen();
}

void TForm1::ComboBox2Change()
{
    if (ComboBox2->currentIndex() != m_openedRate || !PortOpen || !PortAlive())
        reopen();
}

void TForm1::CheckBox2Click()
{
    if (m_inCycle) {
        m_intents.push_back(Intent::ApplyRts);
        return;
    }
    SetRtsLine(CheckBox2->isChecked());
}

void TForm1::CheckBox3Click()
{
    if (m_inCycle) {
        m_intents.push_back(Intent::ApplyDtr);
        return;
    }
    SetDtrLine(CheckBox3->isChecked());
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
    const StartInput in = ReadStartInput(Edit3->text(), Edit1->text());
    if (in.interval)
        Interval = *in.interval;
    for (StartTrouble trouble : in.troubles) {
        Status = trouble == StartTrouble::Pause ? kStatusBadInterval : kStatusBadByte;
        ShowTrouble(this, {StartTroubleText(trouble), {}, TroubleIcon::Warning});
        reenableInput();
    }
    const std::size_t fill = std::min(in.values.size(), ByteValues.size());
    std::copy_n(in.values.begin(), fill, ByteValues.begin());

    if (Status != kStatusOk)
        return;
    ByteCount = static_cast<std::uint32_t>(fill);
    m_run->reset();
    applyControlSet(false);
    // Replies that arrived while nobody was waiting would be taken for this run's replies.
    DiscardInput();
    // The first cycle comes promptly, whatever pause an earlier continuous run left behind.
    Timer1->setInterval(kFirstCycleMs);
    Timer1->setEnabled(true);
}

void TForm1::Button2Click()
{
    if (m_inCycle) {
        m_intents.push_back(Intent::Stop); // Stop falls between two cycles
        return;
    }
    Timer1->setEnabled(false);
    // Bytes still queued in the driver would go on reaching the device long after Stop (a
    // 4 KiB queue is 34 s at 1200 baud). They are dropped, and the counter then shows what
    // really left the port.
    if (const std::uint32_t dropped = DiscardOutput(); dropped > 0) {
        SentTotal -= std::min(dropped, SentTotal);
        setLabel(Label1, tr("Transmitting byte(s): ") + IntToStr(SentTotal));
    }
    restoreIdle();
    SentTotal = 0;
}

void TForm1::Timer1Timer()
{
    if (m_inCycle)
        return; // cannot happen: timers are held back during a cycle
    runCycle(ComboBox3->currentIndex());
    actOnIntents();
}

void TForm1::runCycle(int modeIndex)
{
    Status = kStatusOk;
    ReceivedCount = 0;
    Timer1->setEnabled(false);
    if (modeIndex < 0 || modeIndex >= kModeCount)
        return;
    const ModeInfo &mode = kModes[modeIndex];
    const auto transmitting = [this](std::uint32_t n) {
        return tr("Transmitting byte(s): ") + IntToStr(n);
    };
    const auto receiving = [this](std::uint32_t n) {
        return tr("Receiving byte(s): ") + IntToStr(n);
    };
    if (mode.continuous)
        Timer1->setInterval(ByteCount > 0 ? Interval : std::max(Interval, kEmptyCycleMs));
    // Said when bytes did not go out; PortOpen is read before the walk, since a device that
    // vanishes during it closes the connection.
    const QString stalled = PortOpen ? tr("The device stopped taking bytes (disconnected?).")
                                     : tr("No port is open: pick a port that works.");

    // While the cycle waits, the window is drawn and answers the desktop (see
    // serveDuringWait); no handler of ours runs until it is over.
    m_inCycle = true;
    m_cycleStartNs = monotonicNs();
    qApp->installEventFilter(this);
    SetWaitHook([this] { return serveDuringWait(); });
    // Records each byte (the reply times, the trace) and ends the cycle at the next byte
    // when the window is asked to close.
    struct Watch : CycleObserver
    {
        RunRecorder &run;
        const bool &closing;
        Watch(RunRecorder &r, const bool &c) : run(r), closing(c) { }
        void byteSent(std::uint8_t v, const timespec &at) override { run.byteSent(v, at); }
        void replyReceived(std::uint8_t v, const timespec &at, long long ns) override
        {
            run.replyReceived(v, at, ns);
        }
        void replyMissed(const timespec &at) override { run.replyMissed(at); }
        bool keepGoing() override { return !closing; }
    } watch(*m_run, m_closeRequested);
    const CycleResult r = mode.run(ByteValues.data(), ByteCount, &watch);
    SetWaitHook({});
    qApp->removeEventFilter(this);
    m_inCycle = false;
    if (m_busyCursor) {
        QApplication::restoreOverrideCursor();
        m_busyCursor = false;
    }
    if (m_closeRequested) {
        // Quitting: the run is simply over, nothing more about it is reported.
        Timer1->setEnabled(false);
        return;
    }

    showReplyTimes();
    if (const int error = m_run->writeError(); error != 0 && !m_traceLost) {
        // The window goes on; only the trace, which nobody can read any more, stops.
        m_traceLost = true;
        std::fprintf(stderr, "%s\n",
                     qPrintable(tr("orvane-rs232c: the trace cannot be written (%1); it stopped.")
                                    .arg(QString::fromLocal8Bit(std::strerror(error)))));
    }
    // Nothing was painted for each byte: the widgets are brought up to date once, with what
    // per-byte updates would have left them showing.
    ReceivedCount = r.received;
    ReceivedByte = r.lastReply;
    switch (static_cast<Mode>(modeIndex)) {
    case Mode::SingleTransmit:
        setLabel(Label1, transmitting(r.sent));
        restoreIdle();
        Edit2->clear();
        if (r.stalled) {
            Status = kStatusOpenFailed;
            reportLater(stalled);
        }
        break;
    case Mode::SingleTransmitReceive:
        if (ByteCount > 0)
            setLabel(Label1, transmitting(r.sent));
        if (r.received > 0) {
            Edit2->setText(IntToStr(r.replies.back()));
            setLabel(Label2, receiving(r.received));
        }
        restoreIdle();
        if (r.stalled) {
            Status = kStatusOpenFailed;
            reportLater(stalled);
        } else if (r.missed) {
            Status = kStatusNoReply;
            reportLater();
        }
        break;
    case Mode::ContinuousTransmit:
        SentTotal += r.sent;
        if (r.sent > 0)
            setLabel(Label1, transmitting(SentTotal));
        if (r.stalled) {
            Status = kStatusOpenFailed;
            reportLater(stalled);
        } else {
            Timer1->setEnabled(true);
        }
        break;
    case Mode::ContinuousTransmitReceive: {
        SentTotal += r.sent;
        if (r.sent > 0)
            setLabel(Label1, transmitting(SentTotal));
        if (r.received > 0) {
            QString text;
            for (std::uint8_t b : r.replies)
                text += IntToStr(b) + u' ';
            Edit2->setText(text);
            setLabel(Label2, receiving(r.received));
        }
        if (r.stalled) {
            Status = kStatusOpenFailed;
            reportLater(stalled);
        } else if (r.missed) {
            Status = kStatusNoReply;
            reportLater();
        } else {
            Timer1->setEnabled(true);
        }
        break;
    }
    }
}

// Runs at least every kWaitServiceMs while a cycle waits on the port. Window-system events
// are served (expose, the window manager's ping, a close request) but timers are held back,
// and user input never reaches a handler: judgeInputDuringCycle decides what it meant.
bool TForm1::serveDuringWait()
{
    if (!m_busyCursor && monotonicNs() - m_cycleStartNs > kBusyAfterNs) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_busyCursor = true;
    }
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    return !m_closeRequested;
}

// Input that arrives during a cycle is judged against the controls as they are shown now,
// in the running control set: a click or key on Stop or a line box is kept for when the
// cycle ends; anything aimed at a greyed control, or anywhere else, is dropped. Returns
// whether the event is taken out of the normal delivery.
bool TForm1::judgeInputDuringCycle(QObject *watched, QEvent *event)
{
    // Everything but user input goes on: drawing, the desktop's requests (a close request
    // becomes closeEvent's), the signal pipe.
    if (!isUserInput(event->type()))
        return false;
    // A window hands input on to the widget it is for: judge it there, where its target is
    // known (eaten at the window, a click on Stop would never be seen as one).
    if (watched->isWindowType())
        return false;
    const auto enabledTarget = [watched](QWidget *w) {
        return watched == w && w->isEnabled() && w->isVisible();
    };
    // A click whose press came between two cycles and whose release comes inside one is a
    // click all the same: the button is down, as the user saw it.
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        for (auto [button, intent] : {std::pair<QAbstractButton *, Intent>{Button2, Intent::Stop},
                                      {CheckBox2, Intent::ToggleRts},
                                      {CheckBox3, Intent::ToggleDtr}}) {
            if (enabledTarget(button) && button->isDown()) {
                button->setDown(false);
                m_intents.push_back(intent);
            }
        }
    } else if (event->type() == QEvent::MouseButtonPress
               && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (enabledTarget(Button2))
            m_intents.push_back(Intent::Stop);
        else if (enabledTarget(CheckBox2))
            m_intents.push_back(Intent::ToggleRts);
        else if (enabledTarget(CheckBox3))
            m_intents.push_back(Intent::ToggleDtr);
        else if (m_about && m_about->isVisible() && watched->isWidgetType()
                 && static_cast<QWidget *>(watched)->window() == m_about
                 && watched->inherits("QPushButton"))
            m_intents.push_back(Intent::HideAbout);
    } else if (event->type() == QEvent::Shortcut) {
        const auto is = [watched](const std::vector<QShortcut *> &keys) {
            return std::find(keys.begin(), keys.end(), watched) != keys.end();
        };
        if (is(m_stopKeys) && Button2->isEnabled())
            m_intents.push_back(Intent::Stop);
        else if (is(m_rtsKeys) && CheckBox2->isEnabled())
            m_intents.push_back(Intent::ToggleRts);
        else if (is(m_dtrKeys) && CheckBox3->isEnabled())
            m_intents.push_back(Intent::ToggleDtr);
    }
    return true;
}

void TForm1::actOnIntents()
{
    if (m_closeRequested) {
        m_intents.clear();
        m_closeRequested = false;
        close();
        return;
    }
    const std::vector<Intent> intents = std::move(m_intents);
    m_intents.clear();
    for (Intent i : intents) {
        switch (i) {
        case Intent::Stop:
            Button2->click(); // nothing if the run has ended meanwhile
            break;
        case Intent::ToggleRts:
            CheckBox2->click();
            break;
        case Intent::ToggleDtr:
            CheckBox3->click();
            break;
        case Intent::ApplyRts:
            CheckBox2Click();
            break;
        case Intent::ApplyDtr:
            CheckBox3Click();
            break;
        case Intent::HideAbout:
            if (m_about)
                m_about->hide();
            break;
        }
    }
}
