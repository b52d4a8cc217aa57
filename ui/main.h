// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class PortMap;
class TTimer;

// What the last accepted Start stored, and the counters of the run. Program-wide: the
// handlers of the window share them, tests read them.
inline constexpr std::size_t kByteValuesCapacity = 1024;
extern std::array<std::uint32_t, kByteValuesCapacity> ByteValues;
extern std::uint32_t ByteCount;
extern std::int32_t Interval;
extern std::uint32_t SentTotal; // bytes sent by continuous runs since the last Stop
extern std::uint32_t ReceivedCount; // replies in the current cycle
extern std::uint8_t ReceivedByte;

// The main window: byte list, pause, mode, port, rate and line boxes. Every handler runs on
// the GUI thread; a cycle that waits for replies holds the window until it ends.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Builds the window and runs FormCreate, which opens the first port.
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The About window that a click on the background shows; owned by the application.
    void setAboutWindow(QWidget *about) { m_about = about; }

    // Brings the window forward when a second start of the program asks for it.
    void bringToFront();

    // What Com1..Com4 stand for, for the port list's tooltips and its right-click choice;
    // owned by the program. Without one the list has neither.
    void setPortMap(PortMap *map) { m_portMap = map; }

    // The right-click choice: asks which device Com `index` stands for, keeps the answer in
    // the configuration file and, for the shown Com, re-opens the port as a pick would.
    void chooseDevice(int index);

    QLabel *Label1;
    QLineEdit *Edit1;
    QLabel *Label2;
    QLineEdit *Edit2;
    QLabel *Label5;
    QComboBox *ComboBox3;
    QLabel *Label6;
    QLineEdit *Edit3;
    QPushButton *Button1;
    QPushButton *Button2;
    QLabel *Label3;
    QComboBox *ComboBox1;
    QLabel *Label4;
    QComboBox *ComboBox2;
    QCheckBox *CheckBox2;
    QCheckBox *CheckBox3;
    TTimer *Timer1;
    TTimer *Timer2;

    void FormCreate();
    void FormClose();
    void FormClick();
    void Timer1Timer();
    void Timer2Timer();
    void Button1Click();
    void Button2Click();
    void ComboBox1Change();
    void ComboBox2Change();
    void CheckBox2Click();
    void CheckBox3Click();
    void Edit1Change() { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void buildControls();
    void applyControlSet(bool idle);
    void restoreIdle();
    void reopen();
    void applyLineBoxes();
    void reportLater(const QString &detail = {});
    void setLabel(QLabel *label, const QString &text);
    void refreshPortTips();
    void showPortMenu(const QPoint &at);

    QWidget *m_about = nullptr;
    PortMap *m_portMap = nullptr;
    QWidget *m_portView = nullptr; // the port list's drop-down
    QString m_reportDetail;
    QString m_byteListText; // the byte list as it last fitted
    int m_openedPort = 0;
    int m_openedRate = 0;
};
