// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/vcl/trouble.h"

#include <QMessageBox>

namespace {
std::function<void(const TroubleMessage &)> g_sink;
}

void ShowTrouble(QWidget *parent, const TroubleMessage &message)
{
    if (g_sink) {
        g_sink(message);
        return;
    }
    QMessageBox box(message.icon == TroubleIcon::Warning ? QMessageBox::Warning
                                                         : QMessageBox::NoIcon,
                    QStringLiteral("Trouble"), message.text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("TroubleBox"));
    box.setWindowModality(Qt::WindowModal);
    if (!message.detail.isEmpty())
        box.setInformativeText(message.detail);
    box.exec();
}

void SetTroubleSinkForTesting(std::function<void(const TroubleMessage &)> sink)
{
    g_sink = std::move(sink);
}
