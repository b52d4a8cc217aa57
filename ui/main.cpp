// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/main.h"

#include "serial/port.h"
#include "ui/byte_list.h"
#include "ui/port_dialog.h"
#include "ui/port_map.h"
#include "ui/port_text.h"
#include "ui/vcl/convert.h"
#include "ui/vcl/timer.h"
#include "ui/vcl/trouble.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

std::array<std::uint32_t, kByteValuesCapacity> ByteValues{};
std::uint32_t ByteCount = 0;
std::int32_t Interval = 0;
std::uint32_t SentTotal = 0;
std::uint32_t ReceivedCount = 0;
std::uint8_t ReceivedByte = 0;

namespace {

const QString kPortTrouble = QStringLiteral("It is impossible to open serial port.");
const QString kReplyTrouble = QStringLiteral("There is no received byte.");
const QString kIntervalTrouble = QStringLiteral(
    "Incorrect input. The Interval between sendings should be unsigned integer value.");
const QString kByteTrouble
    = QStringLiteral("Incorrect input. The byte(s) values should be in a range 0 - 255.");

enum Mode { SingleTransmit, SingleTransmitReceive, ContinuousTransmit, ContinuousTransmitReceive };

// The cycle timer's interval as the window defines it: the delay of a run's first cycle.
constexpr int kFirstCycleMs = 50;
// A continuous run with nothing to send still cycles, but not faster than this: with a pause
// of 0 it would otherwise keep a core busy doing nothing.
constexpr int kEmptyCycleMs = 50;

template<typename W>
W *place(W *widget, const char *name, int x, int y, int w, int h)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x, y);
    // The label grows with its text (counters get wider than the caption they replace).
    l->adjustSize();
    return l;
}

QComboBox *pickList(QWidget *parent, const char *name, const QStringList &items, int x, int y,
                    int w, int rows)
{
    auto *c = place(new QComboBox(parent), name, x, y, w, 21);
    c->addItems(items);
    c->setEditable(false);
    c->setMaxVisibleItems(rows);
    c->setFocusPolicy(Qt::ClickFocus);
    return c;
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvane_RS-232C"));
    buildControls();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::buildControls()
{
    // 11 pixels high is what the layout was drawn for; a wider font than that gets a smaller
    // size until the widest caption ends before the port column. Widths grow in proportion
    // to the size, so the likely size is measured first and a larger one only tried when the
    // estimate says it fits: every size measured costs a font engine at start-up. Pixel
    // sizes still scale with the device pixel ratio on high-DPI screens.
    const QString widest = QStringLiteral("Time between sendings, ms.");
    constexpr int room = 400 - 248 - 6;
    QFont f = font();
    const auto widthAt = [&](int px) {
        f.setPixelSize(px);
        return QFontMetrics(f).horizontalAdvance(widest);
    };
    int px = 10;
    if (widthAt(px) * 11 <= room * 10 && widthAt(11) <= room) {
        px = 11;
    } else {
        while (px > 8 && widthAt(px) > room)
            --px;
    }
    f.setPixelSize(px);
    setFont(f);
    setFixedSize(498, 151);
    move(219, 285);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    Label1 = label(this, "Label1", QStringLiteral("Transmitting byte(s)"), 8, 8);
    Edit1 = place(new QLineEdit(QStringLiteral("0"), this), "Edit1", 8, 24, 225, 21);
    Label2 = label(this, "Label2", QStringLiteral("Receiving byte(s)"), 8, 56);
    Edit2 = place(new QLineEdit(this), "Edit2", 8, 72, 225, 21);
    Edit2->setEnabled(false);
    Label5 = label(this, "Label5", QStringLiteral("What to do"), 8, 104);
    ComboBox3 = pickList(
        this, "ComboBox3",
        {QStringLiteral("Single Transmit"), QStringLiteral("Single Transmit and Receive"),
         QStringLiteral("Continuous Transmit"), QStringLiteral("Continuous Transmit and Receive")},
        8, 120, 225, 4);
    Label6 = label(this, "Label6", QStringLiteral("Time between sendings, ms."), 248, 8);
    Edit3 = place(new QLineEdit(QStringLiteral("100"), this), "Edit3", 248, 24, 137, 21);
    Button1 = place(new QPushButton(QStringLiteral("Start"), this), "Button1", 248, 120, 57, 21);
    Button2 = place(new QPushButton(QStringLiteral("Stop"), this), "Button2", 328, 120, 57, 21);
    Button2->setEnabled(false);
    Label3 = label(this, "Label3", QStringLiteral("ComPort"), 400, 8);
    ComboBox1 = pickList(this, "ComboBox1",
                         {QStringLiteral("Com1"), QStringLiteral("Com2"), QStringLiteral("Com3"),
                          QStringLiteral("Com4")},
                         400, 24, 89, 4);
    Label4 = label(this, "Label4", QStringLiteral("Baud Rate"), 400, 56);
    QStringList rates;
    for (int i = 0; i < kRateCount; ++i)
        rates << IntToStr(RateForIndex(i));
    ComboBox2 = pickList(this, "ComboBox2", rates, 400, 72, 89, 8);
    CheckBox2 = place(new QCheckBox(QStringLiteral("RTS"), this), "CheckBox2", 400, 120, 49, 17);
    CheckBox3 = place(new QCheckBox(QStringLiteral("DTR"), this), "CheckBox3", 448, 120, 49, 17);
    CheckBox2->setChecked(true);
    CheckBox3->setChecked(true);

    // Only the pause edit is reached with Tab; everything else is taken by the mouse.
    for (QWidget *w :
         std::initializer_list<QWidget *>{Edit1, Edit2, Button1, Button2, CheckBox2, CheckBox3})
        w->setFocusPolicy(Qt::ClickFocus);
    Edit3->setFocusPolicy(Qt::StrongFocus);

    // Screen readers read labels, buttons and boxes by their text; the edits and lists show
    // none of their own, so they get names and the label above them as buddy.
    Edit1->setAccessibleName(QStringLiteral("Byte values to send"));
    Edit2->setAccessibleName(QStringLiteral("Received byte values"));
    Edit3->setAccessibleName(QStringLiteral("Pause between cycles in milliseconds"));
    ComboBox1->setAccessibleName(QStringLiteral("Serial port"));
    ComboBox2->setAccessibleName(QStringLiteral("Line rate in bits per second"));
    ComboBox3->setAccessibleName(QStringLiteral("What to do"));
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    Label5->setBuddy(ComboBox3);
    Label6->setBuddy(Edit3);
    Label3->setBuddy(ComboBox1);
    Label4->setBuddy(ComboBox2);

    Timer1 = new TTimer(50, this);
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
    ComboBox1->installEventFilter(this);
    m_portView->installEventFilter(this);
    ComboBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ComboBox1, &QComboBox::customContextMenuRequested, this, &TForm1::showPortMenu);
    connect(CheckBox2, &QCheckBox::clicked, this, &TForm1::CheckBox2Click);
    connect(CheckBox3, &QCheckBox::clicked, this, &TForm1::CheckBox3Click);
    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::Edit1Change);
    // The byte list holds at most 255 characters. A paste that would pass that keeps only
    // whole values, so nothing is sent that the user did not type.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.size() <= kByteListMaxChars)
            m_byteListText = text;
    });
    connect(Edit1, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (const auto fitted = FitByteListEdit(m_byteListText, text)) {
            Edit1->setText(fitted->text);
            Edit1->setCursorPosition(static_cast<int>(fitted->cursor));
        }
    });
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

void TForm1::applyLineBoxes()
{
    SetRtsLine(CheckBox2->isChecked());
    SetDtrLine(CheckBox3->isChecked());
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == ComboBox1 && event->type() == QEvent::ToolTip)
        || (watched == m_portView && event->type() == QEvent::Show))
        refreshPortTips();
    return QWidget::eventFilter(watched, event);
}

void TForm1::refreshPortTips()
{
    if (!m_portMap)
        return;
    const auto coms = m_portMap->resolveAll();
    for (int i = 0; i < kComCount; ++i)
        ComboBox1->setItemData(
            i, DescribeCom(i, coms[static_cast<std::size_t>(i)], m_portMap->given().configFile),
            Qt::ToolTipRole);
    ComboBox1->setToolTip(
        ComboBox1->itemData(ComboBox1->currentIndex(), Qt::ToolTipRole).toString());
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

void TForm1::FormCreate()
{
    Status = kStatusOk;
    ComboBox1->setCurrentIndex(0);
    ComboBox2->setCurrentIndex(0);
    ComboBox3->setCurrentIndex(0);
    m_openedPort = 0;
    m_openedRate = 0;
    OpenPort(0, 0);
    if (Status != kStatusOk) {
        reportLater(DescribeOpenError(LastOpenError()));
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

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
    // The About window may still be open; closing the main window ends the program anyway.
    QCoreApplication::quit();
}

void TForm1::mousePressEvent(QMouseEvent *event)
{
    // Clicks on controls never get here: only the window's own background.
    if (event->button() == Qt::LeftButton)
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
        ShowTrouble(this, {kPortTrouble, m_reportDetail, TroubleIcon::None});
    else if (Status == kStatusNoReply)
        ShowTrouble(this, {kReplyTrouble, {}, TroubleIcon::None});
    restoreIdle();
    Edit2->clear();
}

void TForm1::reopen()
{
    Status = kStatusOk;
    if (PortOpen)
        ClosePort();
    m_openedPort = ComboBox1->currentIndex();
    m_openedRate = ComboBox2->currentIndex();
    OpenPort(m_openedPort, m_openedRate);
    if (Status != kStatusOk) {
        reportLater(DescribeOpenError(LastOpenError()));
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
    SetRtsLine(CheckBox2->isChecked());
}

void TForm1::CheckBox3Click()
{
    SetDtrLine(CheckBox3->isChecked());
}

void TForm1::Button1Click()
{
    Status = kStatusOk;
    std::size_t fill = 0;
    // A report still pending from the last run must not restore idle under this one.
    Timer2->setEnabled(false);

    Edit1->setEnabled(false);
    Edit2->clear();
    Edit3->setEnabled(false);
    Button1->setEnabled(false);
    setLabel(Label1, QStringLiteral("Transmitting byte(s):"));
    setLabel(Label2, QStringLiteral("Receiving byte(s):"));

    const auto reenableInput = [this] {
        Edit1->setEnabled(true);
        Edit3->setEnabled(true);
        Button1->setEnabled(true);
    };

    const std::optional<std::int32_t> interval = StrToInt(Edit3->text());
    if (interval)
        Interval = *interval;
    if (!interval || Interval < 0) {
        Status = kStatusBadInterval;
        ShowTrouble(this, {kIntervalTrouble, {}, TroubleIcon::Warning});
        reenableInput();
    }

    const QString text = CutByteList(Edit1->text()).toString();
    const QList<QStringView> tokens = SplitByteList(text);
    const auto take = [&](QStringView token) {
        const std::optional<std::int32_t> v = StrToInt(token);
        if (!v || static_cast<std::uint32_t>(*v) > 255u) {
            ShowTrouble(this, {kByteTrouble, {}, TroubleIcon::Warning});
            Status = kStatusBadByte;
            reenableInput();
            return;
        }
        if (fill < ByteValues.size())
            ByteValues[fill++] = static_cast<std::uint32_t>(*v);
    };
    if (!tokens.isEmpty()) {
        take(tokens.first());
        if (Status == kStatusOk) {
            for (qsizetype i = 1; i < tokens.size(); ++i)
                take(tokens[i]);
        }
    }

    if (Status != kStatusOk)
        return;
    ByteCount = static_cast<std::uint32_t>(fill);
    applyControlSet(false);
    // Replies that arrived while nobody was waiting would be taken for this run's replies.
    DiscardInput();
    // The first cycle comes promptly, whatever pause an earlier continuous run left behind.
    Timer1->setInterval(kFirstCycleMs);
    Timer1->setEnabled(true);
}

void TForm1::Button2Click()
{
    Timer1->setEnabled(false);
    // Bytes still queued in the driver would go on reaching the device long after Stop (a
    // 4 KiB queue is 34 s at 1200 baud). They are dropped, and the counter then shows what
    // really left the port.
    if (const std::uint32_t dropped = DiscardOutput(); dropped > 0) {
        SentTotal -= std::min(dropped, SentTotal);
        setLabel(Label1, QStringLiteral("Transmitting byte(s): ") + IntToStr(SentTotal));
    }
    restoreIdle();
    SentTotal = 0;
}

void TForm1::Timer1Timer()
{
    Status = kStatusOk;
    ReceivedCount = 0;
    const int mode = ComboBox3->currentIndex();
    const auto transmitting = [](std::uint32_t n) {
        return QStringLiteral("Transmitting byte(s): ") + IntToStr(n);
    };
    const auto receiving = [](std::uint32_t n) {
        return QStringLiteral("Receiving byte(s): ") + IntToStr(n);
    };
    const auto byteAt = [](std::uint32_t i) {
        return static_cast<std::uint8_t>(ByteValues[i]);
    };
    // Said when bytes did not go out; PortOpen is read before the walk, since a device that
    // vanishes during it closes the connection.
    const QString stalled = PortOpen
        ? QStringLiteral("The device stopped taking bytes (disconnected?).")
        : QStringLiteral("No port is open: pick a port that works.");

    switch (mode) {
    case SingleTransmit: {
        Timer1->setEnabled(false);
        // Only bytes that really went out are claimed as sent.
        std::uint32_t sent = 0;
        while (sent < ByteCount && SendByte(byteAt(sent)))
            ++sent;
        setLabel(Label1, transmitting(sent));
        restoreIdle();
        Edit2->clear();
        if (sent < ByteCount) {
            Status = kStatusOpenFailed;
            reportLater(stalled);
        }
        break;
    }
    case SingleTransmitReceive: {
        Timer1->setEnabled(false);
        bool missed = false;
        std::uint32_t sent = 0; // only bytes that really went out are claimed as sent
        for (std::uint32_t i = 0; i < ByteCount; ++i) {
            if (SendByte(byteAt(i)))
                ++sent;
            // Each read decides for itself: a reply after an earlier miss is still a reply.
            Status = kStatusOk;
            ReceivedByte = ReceiveByte();
            if (Status != kStatusOk) {
                missed = true;
                continue;
            }
            ++ReceivedCount;
        }
        // Nothing is painted while a cycle holds the thread, so the widgets are brought up
        // to date once, with what per-byte updates would have left them showing.
        if (ByteCount > 0)
            setLabel(Label1, transmitting(sent));
        if (ReceivedCount > 0) {
            Edit2->setText(IntToStr(ReceivedByte));
            setLabel(Label2, receiving(ReceivedCount));
        }
        restoreIdle();
        if (missed) {
            Status = kStatusNoReply;
            reportLater();
        }
        break;
    }
    case ContinuousTransmit: {
        Timer1->setEnabled(false);
        Timer1->setInterval(ByteCount > 0 ? Interval : std::max(Interval, kEmptyCycleMs));
        std::uint32_t sent = 0;
        for (; sent < ByteCount; ++sent) {
            if (!SendByte(byteAt(sent))) {
                Status = kStatusOpenFailed;
                break;
            }
        }
        SentTotal += sent;
        if (sent > 0)
            setLabel(Label1, transmitting(SentTotal));
        if (Status == kStatusOk)
            Timer1->setEnabled(true);
        else
            reportLater(stalled);
        break;
    }
    case ContinuousTransmitReceive: {
        Timer1->setEnabled(false);
        Timer1->setInterval(ByteCount > 0 ? Interval : std::max(Interval, kEmptyCycleMs));
        QString received;
        bool sentAny = false;
        for (std::uint32_t i = 0; i < ByteCount; ++i) {
            if (SendByte(byteAt(i))) {
                ++SentTotal;
                sentAny = true;
            }
            ReceivedByte = ReceiveByte();
            if (Status != kStatusOk) {
                reportLater();
                break;
            }
            ++ReceivedCount;
            received += IntToStr(ReceivedByte) + u' ';
        }
        if (sentAny)
            setLabel(Label1, transmitting(SentTotal));
        if (ReceivedCount > 0) {
            Edit2->setText(received);
            setLabel(Label2, receiving(ReceivedCount));
        }
        if (Status == kStatusOk)
            Timer1->setEnabled(true);
        break;
    }
    default:
        Timer1->setEnabled(false);
        break;
    }
}
