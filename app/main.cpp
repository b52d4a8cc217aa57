// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/main.h"

#include "app/single_instance.h"
#include "serial/port.h"
#include "ui/Unit1.h"
#include "ui/vcl/trouble.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWindow>

#include <csignal>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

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

void onTerminate(int)
{
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
}

void closeOnTerminate(QWidget *window)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) { }
        window->close();
    });
    struct sigaction sa
    {
    };
    sa.sa_handler = &onTerminate;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

// Com1..Com4: ORVANE_COM1..ORVANE_COM4 when set and not empty, otherwise /dev/ttyS0..3.
std::string devicePath(int portIndex)
{
    const QByteArray var = "ORVANE_COM" + QByteArray::number(portIndex + 1);
    if (const QByteArray value = qgetenv(var.constData()); !value.isEmpty())
        return value.toStdString();
    return "/dev/ttyS" + std::to_string(portIndex);
}

} // namespace

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvane-rs232c"));
    QApplication::setDesktopFileName(QStringLiteral("org.orvane.rs232c"));

    SetDeviceResolver(&devicePath);
    TForm1 *form1 = nullptr;
    SingleInstance guard;
    if (!guard.claim([&form1] {
            if (form1)
                form1->bringToFront();
        }))
        return 0; // the running copy has been brought forward; touch no port

    try {
        TForm1 mainWindow; // opens the first port as it is created
        form1 = &mainWindow;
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
    return 0;
}
