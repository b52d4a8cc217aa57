// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/Unit1.h"

#include "ui/vcl/wayland.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

namespace {

QLabel *staticText(QWidget *parent, const char *name, const QString &text, int x, int y, int w,
                   int h)
{
    auto *t = new QLabel(text, parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setGeometry(x, y, w, h);
    t->setAlignment(Qt::AlignCenter);
    t->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return t;
}

// Fonts differ between desktops; a fixed-size box keeps its size and the text gets smaller.
// Widths grow in proportion to the size, so one measurement finds the size; the loop only
// corrects for hinting.
void fitText(QLabel *label, int largestPx)
{
    QFont f = label->font();
    const int room = label->width() - 2 * label->frameWidth() - 4;
    f.setPixelSize(largestPx);
    const int wide = QFontMetrics(f).horizontalAdvance(label->text());
    int px = wide <= room ? largestPx : std::max(6, largestPx * room / std::max(1, wide));
    for (f.setPixelSize(px); px > 6 && QFontMetrics(f).horizontalAdvance(label->text()) > room;)
        f.setPixelSize(--px);
    label->setFont(f);
}

} // namespace

TForm2::TForm2(QWidget *mainWindow)
    : QWidget(mainWindow,
              // A tool window of the main one, with a title but no system menu: no close box.
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(tr("About Orvane_RS-232C"));
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(210, 203);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 8, 33, 33);
    Image1->setAccessibleName(tr("Program icon"));

    StaticText1 = staticText(this, "StaticText1", QStringLiteral("Orvane_RS-232C"), 48, 8, 153, 33);
    StaticText1->setAutoFillBackground(true);
    StaticText1->setBackgroundRole(QPalette::ToolTipBase);
    StaticText1->setForegroundRole(QPalette::ToolTipText);
    StaticText2
        = staticText(this, "StaticText2", tr("RS-232C Debugger. Version 2.0"), 8, 56, 193, 17);
    StaticText3
        = staticText(this, "StaticText3", tr("The author: the Orvane team"), 8, 88, 193, 17);
    StaticText4
        = staticText(this, "StaticText4", tr("Internet: orvane.example.org"), 8, 120, 193, 17);
    StaticText5
        = staticText(this, "StaticText5", tr("E-mail: team@orvane.example.org"), 8, 152, 193, 17);
    Button1 = new QPushButton(tr("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(152, 176, 51, 21);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    // Esc and Return close it as "Ok" does; it has no close box of its own.
    for (const QKeySequence &seq :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(seq, this), &QShortcut::activated, this, &TForm2::Button1Click);
    // Where the compositor draws no frames, the stand-in frame would add a close box.
    vcl::wayland::OwnTitleBar(this);
}

void TForm2::Button1Click()
{
    close();
}

void TForm2::prepare()
{
    // Fonts and the picture are settled on the first showing: each font size costs a font
    // engine, and the window stays hidden for most runs of the program.
    if (m_prepared)
        return;
    m_prepared = true;
    QIcon icon;
    for (const char *size : {"16", "32", "64"})
        icon.addFile(QStringLiteral(":/orvane/orvane-rs232c-%1.png").arg(QLatin1String(size)));
    // Sharp on high-DPI screens: the 64-pixel drawing serves a scale of 2.
    Image1->setPixmap(icon.pixmap(QSize(32, 32), qApp->devicePixelRatio()));
    fitText(StaticText1, 20);
    for (QLabel *t : {StaticText2, StaticText3, StaticText4, StaticText5})
        fitText(t, 11);
}

void TForm2::showEvent(QShowEvent *event)
{
    prepare();
    // Centred over the main window the first time; afterwards where the user left it.
    if (!m_placed && m_mainWindow) {
        const QRect main = m_mainWindow->frameGeometry();
        move(main.center() - QPoint(width() / 2, height() / 2));
        m_placed = true;
    }
    QWidget::showEvent(event);
}

void TForm2::closeEvent(QCloseEvent *event)
{
    // Closing only hides: the window lives as long as the program.
    hide();
    event->ignore();
}
