// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The baseline for start-up figures: the least a Qt 6 Widgets program does to show a window.

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("A bare Qt 6 window"));
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.resize(498, 151);
    window.show();
    return QApplication::exec();
}
