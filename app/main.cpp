// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/main.h"

#include "app/command_line.h"
#include "app/headless.h"
#include "app/single_instance.h"
#include "engine/adapter.h"
#include "serial/port.h"
#include "ui/Unit1.h"
#include "ui/port_map.h"
#include "ui/port_text.h"
#include "ui/vcl/trouble.h"
#include "ui/vcl/wayland.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTranslator>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

// The entry point puts the program's parts together; their names read plainly here.
using namespace app;
using namespace serial;
using namespace ui;

namespace {

// An exception escaping a handler is shown and the event loop goes on, as users of the tool
// expect from a desktop program; Qt itself would terminate.
class Application : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            showException(e);
        }
        return false;
    }

    static void showException(const std::exception &e)
    {
        QMessageBox::critical(activeWindow(), QStringLiteral("Orvane_RS-232C"),
                              QString::fromLocal8Bit(e.what()));
    }
};

// Runs a function once, the first time a window is exposed (mapped and ready to paint).
class ExposeOnce : public QObject
{
public:
    static void after(QWindow *window, std::function<void()> fn)
    {
        if (window)
            window->installEventFilter(new ExposeOnce(window, std::move(fn)));
        else
            fn();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && m_fn) {
            auto fn = std::move(m_fn);
            m_fn = nullptr;
            watched->removeEventFilter(this);
            deleteLater();
            fn();
        }
        return false;
    }

private:
    ExposeOnce(QObject *parent, std::function<void()> fn) : QObject(parent), m_fn(std::move(fn)) { }
    std::function<void()> m_fn;
};

// SIGTERM (logout, kill), SIGINT (Ctrl+C in the terminal that started us) and SIGHUP (that
// terminal closed) close the main window the ordinary way, so the port's lines are dropped
// and its exclusivity given back. The handler only writes a byte; the event loop does the
// rest.
int g_signalPipe[2] = {-1, -1};
int g_endSignal = 0; // the signal that ended the program, for its exit code

void onTerminate(int signal)
{
    const auto byte = static_cast<char>(signal);
    (void)!::write(g_signalPipe[1], &byte, 1);
}

void closeOnTerminate(TForm1 *window)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The window's thread never waits on the line (runs go on a thread of their own), so
    // the signal is answered at once: a run in progress is stopped as Stop would, then closed.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char buf[16];
        for (ssize_t n; (n = ::read(g_signalPipe[0], buf, sizeof buf)) > 0;) {
            if (g_endSignal == 0)
                g_endSignal = buf[0];
        }
        window->requestClose();
    });
    struct sigaction sa
    {
    };
    sa.sa_handler = &onTerminate;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    // --trace into a pipe that closes must not kill the program with the port still taken;
    // the trace sees the write error instead.
    ::signal(SIGPIPE, SIG_IGN);
}

// What the program was given about its ports: the command line, the environment, and where
// the configuration file lives.
PortMap::Given portsGiven(const CommandLine &cl)
{
    PortMap::Given given;
    for (std::size_t i = 0; i < given.commandLine.size(); ++i) {
        given.commandLine[i] = cl.com[i].trimmed();
        given.environment[i]
            = qEnvironmentVariable(QStringLiteral("ORVANE_COM%1").arg(i + 1).toLatin1().constData())
                  .trimmed();
    }
    given.commandLineLine = cl.line;
    given.environmentLine
        = ReadGivenLine(qEnvironmentVariable("ORVANE_RATE"), qEnvironmentVariable("ORVANE_FRAMING"),
                        qEnvironmentVariable("ORVANE_FLOW"));
    given.configFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/orvane-rs232c/ports.conf");
    return given;
}

void print(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

struct Tr
{
    Q_DECLARE_TR_FUNCTIONS(Main)
};

// A configuration file that is not read must not be skipped without a word.
void warnAboutConfigFile(const PortMap &map)
{
    if (const QString problem = map.configProblem(); !problem.isEmpty())
        print(stderr, QStringLiteral("orvane-rs232c: %1\n").arg(problem));
}

int listPorts(const PortMap &map)
{
    const char *const sources[] = {
        QT_TRANSLATE_NOOP("Main", "no device"), QT_TRANSLATE_NOOP("Main", "command line"),
        QT_TRANSLATE_NOOP("Main", "environment"), QT_TRANSLATE_NOOP("Main", "configuration file"),
        QT_TRANSLATE_NOOP("Main", "found on this machine")};
    const auto coms = map.resolveAll();
    for (int i = 0; i < serial::kPortCount; ++i) {
        const ComAssignment &a = coms[static_cast<std::size_t>(i)];
        print(stdout,
              QStringLiteral("Com%1\t%2\t(%3)\n")
                  .arg(i + 1)
                  .arg(a.device.isEmpty() ? QStringLiteral("-") : a.device)
                  .arg(Tr::tr(sources[static_cast<int>(a.source)])));
    }
    const QList<FoundPort> found = map.found();
    print(stdout,
          found.isEmpty() ? Tr::tr("No serial port found on this machine.\n")
                          : Tr::tr("Serial ports found on this machine:\n"));
    for (const FoundPort &p : found) {
        QStringList fields{p.device};
        for (const QString &f : {p.stableName, p.description, p.serialNumber})
            fields << (f.isEmpty() ? QStringLiteral("-") : f);
        if (p.systemConsole) {
            fields << Tr::tr("(system console, not usable)");
        } else {
            // The driver's facts are read from sysfs; the device itself is never opened.
            const engine::Adapter a = engine::AdapterOf(p.device.toStdString());
            if (const std::string name = engine::AdapterName(a); !name.empty()) {
                const std::string limits = engine::AdapterLimits(a);
                fields << QString::fromStdString(limits.empty() ? name : name + ": " + limits);
            }
        }
        print(stdout, QStringLiteral("  ") + fields.join(u'\t') + u'\n');
    }
    print(stdout, Tr::tr("Configuration file: %1\n").arg(map.given().configFile));
    if (const QString problem = map.configProblem(); !problem.isEmpty())
        print(stdout, Tr::tr("  skipped: %1\n").arg(problem));
    return 0;
}

// Before a window exists: --help, --version and --list-ports need no display, and a bad
// option opens nothing. Returns the exit code, or -1 to go on with the window.
int answerWithoutWindow(int argc, char *argv[], const CommandLine &cl)
{
    if (cl.action == CommandLine::Action::Window)
        return -1;
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-rs232c"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    switch (cl.action) {
    case CommandLine::Action::Error:
        print(stderr,
              cl.errorSaysAll ? cl.error + u'\n'
                              : QStringLiteral("orvane-rs232c: %1\nTry 'orvane-rs232c "
                                               "--help'.\n")
                                    .arg(cl.error));
        return kUsageExitCode;
    case CommandLine::Action::Help:
        print(stdout, CommandLineHelp());
        return 0;
    case CommandLine::Action::Version:
        print(stdout, QStringLiteral("orvane-rs232c %1\n").arg(QStringLiteral(ORVANE_VERSION)));
        return 0;
    case CommandLine::Action::ListPorts:
        return listPorts(PortMap(portsGiven(cl)));
    case CommandLine::Action::ClearExclusive: {
        int error = 0;
        pid_t holder = 0;
        const std::string path = cl.clearExclusive.toStdString();
        const ClearResult result = ClearExclusive(path, error, holder);
        const bool ok = result == ClearResult::Cleared || result == ClearResult::NotExclusive;
        print(ok ? stdout : stderr, DescribeClearResult(path, result, error, holder) + u'\n');
        return ok ? 0 : kRunPortTrouble;
    }
    case CommandLine::Action::Headless: {
        const PortMap ports(portsGiven(cl));
        warnAboutConfigFile(ports);
        return RunHeadless(cl, ports);
    }
    case CommandLine::Action::Window:
        break;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(args);
    if (const int code = answerWithoutWindow(argc, argv, cl); code >= 0)
        return code;
    if (!cl.qtPlatformGiven && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        print(stderr,
              Tr::tr("orvane-rs232c: no graphical session here (DISPLAY is not set). "
                     "Start it from a terminal of your desktop; --help and "
                     "--list-ports work without one.\n"));
        return 1;
    }

    Application app(argc, argv);
    // The user's language where a translation exists; English (the source) otherwise.
    QTranslator translator;
    if (translator.load(QLocale(), QStringLiteral("orvane-rs232c"), QStringLiteral("_"),
                        QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(&translator);
    QApplication::setApplicationName(QStringLiteral("orvane-rs232c"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.orvane.rs232c"));

    TForm1 *form1 = nullptr;
    SingleInstance guard;
    // Wayland lets a window come forward only with a token from the compositor: a later copy
    // gets one and hands it over; where the compositor has none to give, the running copy
    // can only ask for attention, and this copy says why nothing came forward.
    const bool wayland = vcl::wayland::Native();
    const QString token = wayland ? vcl::wayland::ActivationToken() : QString();
    if (!guard.claim(
            [&form1](const QString &handedOver) {
                if (!form1)
                    return;
                form1->bringToFront();
                if (vcl::wayland::Native()
                    && !vcl::wayland::Activate(form1->windowHandle(), handedOver))
                    QApplication::alert(form1);
            },
            token)) {
        // The running copy has been asked to come forward; touch no port.
        if (!guard.runningCopyAnswered())
            print(stderr,
                  Tr::tr("orvane-rs232c: a copy is already running on this display, but it "
                         "did not answer within a second; its window was not brought "
                         "forward.\n"));
        else if (wayland && token.isEmpty())
            print(stderr,
                  Tr::tr("orvane-rs232c: a copy is already running on this display, and this "
                         "desktop does not let it come forward (it offers no window "
                         "activation): look for its window, which asks for attention.\n"));
        if (cl.anyCom())
            print(stderr,
                  QStringLiteral("orvane-rs232c: a copy is already running on this "
                                 "display and was brought to the front; the --com "
                                 "options given here were not applied to it.\n"));
        return 0;
    }

    // Asked again at every open, so an adapter plugged in later is found when picked.
    PortMap ports(portsGiven(cl));
    warnAboutConfigFile(ports);
    SetDeviceResolver([&ports](int index) { return ports.resolve(index).device.toStdString(); });

    try {
        TForm1 mainWindow(&ports); // opens the first port as it is created
        form1 = &mainWindow;
        if (cl.trace)
            mainWindow.setTrace(stdout, cl.json);
        // Next to ports.conf: what the window remembers across restarts.
        mainWindow.setSettingsFile(
            QFileInfo(ports.given().configFile).dir().filePath(QStringLiteral("window.conf")));
        TForm2 about(&mainWindow);
        mainWindow.setAboutWindow(&about);
        closeOnTerminate(&mainWindow);
        mainWindow.show();
        // Decoding the icon looks through the image plugins; done once the window is on
        // screen, it no longer delays the window. Desktops take a new icon at once.
        ExposeOnce::after(mainWindow.windowHandle(), [] {
            QIcon icon;
            icon.addFile(QStringLiteral(":/orvane/orvane-rs232c-16.png"));
            icon.addFile(QStringLiteral(":/orvane/orvane-rs232c-32.png"));
            QApplication::setWindowIcon(icon);
        });
        QApplication::exec();
        form1 = nullptr;
    } catch (const std::exception &e) {
        Application::showException(e);
    }
    // Closed by a signal: the shell's code for it, so a script sees the program did not end
    // of its own accord.
    return g_endSignal != 0 ? InterruptedExitCode(g_endSignal) : 0;
}
