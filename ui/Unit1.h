// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The About window: created hidden at start-up, shown by a click on the main window's
// background, hidden again by "Ok". It has no close box of its own.
class TForm2 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm2(QWidget *mainWindow = nullptr);

    QLabel *Image1;
    QLabel *StaticText1;
    QLabel *StaticText2;
    QLabel *StaticText3;
    QLabel *StaticText4;
    QLabel *StaticText5;
    QPushButton *Button1;

    void Button1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void prepare();

    QWidget *m_mainWindow;
    bool m_placed = false;
    bool m_prepared = false;
};
