// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// How the main window is built: its controls in their places and sizes, its keys, the panel
// below it, and where it first shows. What the controls do is in main.cpp.

#include "engine/runner.h"
#include "serial/port.h"
#include "ui/byte_list.h"
#include "ui/lines_panel.h"
#include "ui/main.h"
#include "ui/vcl/convert.h"
#include "ui/vcl/timer.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <cmath>

namespace {

// The layout was drawn for an 8-point font; desktops' usual 9 and 10 points keep it as it is,
// larger ones scale the whole window.
constexpr double kBasePointSize = 10.0;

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

int TForm1::px(int designPixels) const
{
    return static_cast<int>(std::lround(designPixels * m_scale));
}

void TForm1::buildControls()
{
    static const bool roles = (QAccessible::installFactory(&windowRoles), true);
    (void)roles;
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
    for (const engine::ModeInfo &m : engine::kModes)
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
    ComboBox2 = pickList("ComboBox2", {}, 400, 72, 89, 8);
    // The eight rates of the table first, then the usual faster ones; every item carries its
    // rate, so one typed or given later is just another item.
    for (int i = 0; i < serial::kRateCount; ++i)
        ComboBox2->addItem(IntToStr(serial::RateForIndex(i)), serial::RateForIndex(i));
    for (int rate : kMoreRates)
        ComboBox2->addItem(IntToStr(rate), rate);
    // A pick-only list, as the form's others: a rate of one's own (250000, 3840) comes from
    // the Com's line settings and is added to it as an item.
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
    ComboBox3->setToolTip(tr("What to do (Ctrl+M)"));
    ComboBox2->setToolTip(tr("Line rate in bits per second: pick one, or type any from %1 to "
                             "%2 and press Return (Ctrl+B)")
                              .arg(serial::kMinRate)
                              .arg(serial::kMaxRate));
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
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm1::showPortTip);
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
        if (text.size() <= ui::kByteListMaxChars) {
            m_byteListText = text;
            return;
        }
        const auto fitted = ui::FitByteListEdit(m_byteListText, text);
        const QString keep = fitted ? fitted->text : ui::CutByteList(text).toString();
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
        (key(seq, [this] { Button2->click(); }));
    (key(QKeySequence(Qt::Key_F7), [this] { CheckBox3->click(); }));
    (key(QKeySequence(Qt::Key_F8), [this] { CheckBox2->click(); }));
    (key(QKeySequence(Qt::Key_F9), [this] { PanelButton->click(); }));
    key(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        if (Edit1->isEnabled()) {
            Edit1->setFocus(Qt::ShortcutFocusReason);
            Edit1->selectAll();
        }
    });
    for (int i = 0; i < serial::kPortCount; ++i) {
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

// The panel sits below the form's own controls, which keep their places; the window grows by
// its height while it shows.
void TForm1::buildPanel()
{
    PanelButton = new QPushButton(tr("More... (F9)"), this);
    PanelButton->setObjectName(QStringLiteral("PanelButton"));
    PanelButton->setGeometry(px(248), px(92), px(137), px(21));
    PanelButton->setCheckable(true);
    PanelButton->setAccessibleName(tr("Show the panel of lines, checks and expected replies"));
    PanelButton->setToolTip(tr("The input lines, a BREAK, a pulse, the check of the lines, the "
                               "expected replies and the reply times (F9)"));
    connect(PanelButton, &QPushButton::toggled, this, &TForm1::showPanel);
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
