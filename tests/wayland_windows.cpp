// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The real windows side by side for a compositor test: the main window (its Com1 absent, so
// the Trouble box comes up over it) and the About window, which has no key to open it on a
// compositor without input devices. Quits after the milliseconds given.

#include "serial/port.h"
#include "ui/Unit1.h"
#include "ui/main.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("org.orvane.rs232c"));
    const int ms = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    serial::SetDeviceResolver([](int) { return std::string("/dev/orvane-absent"); });
    TForm1 mainWindow;
    TForm2 about(&mainWindow);
    mainWindow.setAboutWindow(&about);
    mainWindow.show();
    QTimer::singleShot(200, &about, [&about] { about.show(); });
    QTimer::singleShot(ms, &app, [] { QApplication::exit(0); });
    return QApplication::exec();
}
