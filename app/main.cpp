// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/main.h"

#include "app/single_instance.h"
#include "ui/Unit1.h"
#include "ui/vcl/trouble.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QWindow>

#include <exception>
#include <functional>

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

} // namespace

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvane-rs232c"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvane_RS-232C"));
    QApplication::setDesktopFileName(QStringLiteral("org.orvane.rs232c"));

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
