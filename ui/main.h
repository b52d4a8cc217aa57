// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include "engine/trace.h"
#include "serial/line.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSocketNotifier;
class QTimer;
class TTimer;

namespace engine {
class RunRecorder;
class Runner;
struct Outcome;
struct Progress;
} // namespace engine

namespace ui {
class PortMap;
class LinesPanel;
class SettingsFile;
} // namespace ui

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
// the GUI thread, one after another, and none waits on the line: the runs go on a runner of
// the window's own (engine::Runner, a thread), which reports what to show, and a network
// line is opened there too. Stop, Esc, a close act at once, in any state.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Builds the window and runs FormCreate, which opens the first port. `ports`: what Com1
    // to Com4 stand for and their line settings (see setPortMap); owned by the program.
    explicit TForm1(ui::PortMap *ports = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

    // The About window that a click on the background shows; owned by the application.
    void setAboutWindow(QWidget *about) { m_about = about; }

    // Brings the window forward when a second start of the program asks for it.
    void bringToFront();

    // What Com1..Com4 stand for, for the port list's descriptions and its right-click choice;
    // owned by the program. Without one the list has neither. The descriptions are kept
    // current from then on: shortly after the window shows, and whenever a port comes or
    // goes or the configuration file changes.
    void setPortMap(ui::PortMap *map);

    // The right-click choice: asks which device Com `index` stands for, keeps the answer in
    // the configuration file and, for the shown Com, re-opens the port as a pick would.
    void chooseDevice(int index);

    // Closes the window as a close request does (a signal asks for it): a run or an open in
    // progress ends at once, the port is given back.
    void requestClose();

    // --trace: one line per byte to `to` (text or JSON lines) while the window runs.
    void setTrace(std::FILE *to, bool json);

    // Where the window keeps what it remembers across restarts (the panel shown or not); none:
    // nothing is remembered.
    void setSettingsFile(const QString &path);
    // The panel below the form (the lines, a BREAK, a pulse, the check) shown or hidden, as
    // its button and F9 do.
    void showPanel(bool shown);
    // Built on first use.
    ui::LinesPanel *panel();
    QPushButton *PanelButton = nullptr;

    // The scale of the layout: 1 for the 11-pixel layout, more for a larger desktop font.
    double layoutScale() const { return m_scale; }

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

    // Whether a run is under way on the runner (started and not yet reported ended).
    bool running() const { return m_run != 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The cycle timer's interval as the window defines it: the delay of a run's first cycle.
    static constexpr int kFirstCycleMs = 50;
    // Rates past the table's eight that the list offers ready, for RS-232 transceivers that
    // go faster.
    static constexpr int kMoreRates[] = {230400, 460800, 921600};

    void buildControls();
    void buildPanel();
    void rememberSettings();
    void saveSettings(ui::SettingsFile &settings);
    void notePattern();
    QString typedBytes() const;
    void addShortcuts();
    void applyControlSet(bool idle);
    void restoreIdle();
    void reopen();
    void openLine(int portIndex, int rateIndex);
    void selectRate(int rate);
    void selectOwnRate(int portIndex);
    serial::LineSettings settingsFor(int portIndex, int rateIndex) const;
    void applyLineBoxes();
    void switchLine(int bits, bool off);
    void reportLater(const QString &detail = {});
    void reportOpenFailure();
    void noteLockScan();
    void offerToClearExclusive();
    void setLabel(QLabel *label, const QString &text);
    void refreshPortTips();
    void showPortTip();
    void watchPorts();
    QString lineText(int portIndex) const;
    void showPortMenu(const QPoint &at);
    void keepReceivedReadable();
    void placeOnScreen();
    void showReplyTimes(const engine::Outcome &outcome);
    static QString unseenLineErrors(const engine::Adapter &adapter, bool countersRead);
    static QString adapterLimits(const engine::Adapter &adapter);
    int px(int designPixels) const;

    void takeNews();
    void present(const engine::Progress &progress);
    void finishRun(const engine::Outcome &outcome);
    void endRunNow();
    void noteTraceTrouble();

    ui::LinesPanel *m_panel = nullptr; // none until first wanted
    std::optional<engine::Outcome> m_lastOutcome; // the last run's, for a panel built later
    engine::Adapter m_adapter; // the driver behind the open line, as the last run found it
    bool m_lowLatency = false; // the run under way asked for low latency, and got it
    engine::Expectation m_expectation; // what the replies of the run should be
    engine::ByteSource m_runBytes; // what each cycle sends: the list or the pattern
    std::optional<QString> m_typedBytes; // the typed list while a pattern shows in its place
    QString m_settingsFile;
    QString m_settingsTrouble; // why they could not be written, said once
    QWidget *m_about = nullptr;
    ui::PortMap *m_portMap = nullptr;
    QWidget *m_portView = nullptr; // the port list's drop-down
    QString m_reportDetail;
    QString m_lockScanNote; // the last open could not read every lock file
    std::string m_offerClear; // a device root may free of a flag left behind
    QString m_byteListText; // the byte list as it last fitted
    int m_openedPort = 0;
    int m_openedRate = 0;
    double m_scale = 1.0;
    bool m_placed = false;
    bool m_traceLost = false;

    std::unique_ptr<engine::Runner> m_runner;
    QSocketNotifier *m_news = nullptr; // the runner has news
    QTimer *m_progressPace = nullptr; // at most one look at a run's progress per interval
    std::unique_ptr<engine::RunRecorder> m_record; // what the runs did, byte by byte
    std::uint64_t m_run = 0; // the run under way, 0 for none
    std::uint64_t m_stoppedRun = 0; // the run Stop ended last
    int m_runMode = 0;
    std::uint32_t m_sentBase = 0; // SentTotal when the run began
    int m_opening = 0; // network opens under way on the runner
};
