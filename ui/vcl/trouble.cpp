// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/vcl/trouble.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

namespace vcl {

namespace {

std::function<void(const TroubleMessage &)> g_sink;
std::function<bool(const TroubleMessage &)> g_questionSink;

// A detail names a device, and a device path can be thousands of characters long: a word
// wider than half the screen is shortened in the middle, so the box stays on the screen
// and the word wraps like any other.
QString fitToScreen(const QString &detail, const QWidget *parent)
{
    const QScreen *screen = parent && parent->screen() ? parent->screen() : nullptr;
    const int room = screen ? screen->availableGeometry().width() / 2 : 480;
    const QFontMetrics metrics(parent ? parent->font() : QFont());
    QStringList words = detail.split(u' ');
    for (QString &word : words) {
        if (metrics.horizontalAdvance(word) > room)
            word = metrics.elidedText(word, Qt::ElideMiddle, room);
    }
    return words.join(u' ');
}

// Modal to its window only. QMessageBox's own setWindowModality makes the box a sheet, a
// window type that Wayland's frames know nothing of: the box came without title or frame.
void windowModal(QMessageBox &box)
{
    static_cast<QWidget &>(box).setWindowModality(Qt::WindowModal);
}

} // namespace

void ShowTrouble(QWidget *parent, const TroubleMessage &message)
{
    if (g_sink) {
        g_sink(message);
        return;
    }
    QMessageBox box(
        message.icon == TroubleIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
        QCoreApplication::translate("Trouble", "Trouble"), message.text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("TroubleBox"));
    windowModal(box);
    if (!message.detail.isEmpty())
        box.setInformativeText(fitToScreen(message.detail, parent));
    box.exec();
}

void SetTroubleSinkForTesting(std::function<void(const TroubleMessage &)> sink)
{
    g_sink = std::move(sink);
}

bool AskTrouble(QWidget *parent, const TroubleMessage &message)
{
    if (g_questionSink)
        return g_questionSink(message);
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("Trouble", "Trouble"),
                    message.text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("TroubleQuestion"));
    windowModal(box);
    box.setDefaultButton(QMessageBox::No);
    if (!message.detail.isEmpty())
        box.setInformativeText(fitToScreen(message.detail, parent));
    return box.exec() == QMessageBox::Yes;
}

void SetQuestionSinkForTesting(std::function<bool(const TroubleMessage &)> sink)
{
    g_questionSink = std::move(sink);
}

} // namespace vcl
