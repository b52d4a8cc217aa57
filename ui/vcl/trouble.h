// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vcl {

// The program's one message box: title "Trouble", one OK button, modal over `parent`. It
// runs a nested event loop, so window timers keep ticking while it is open.
enum class TroubleIcon { None, Warning };

struct TroubleMessage
{
    QString text; // the fixed message
    QString detail; // optional second line (which device, what the system said)
    TroubleIcon icon = TroubleIcon::None;
};

void ShowTrouble(QWidget *parent, const TroubleMessage &message);

// Tests replace the modal box with a recorder; an empty function restores the real box.
void SetTroubleSinkForTesting(std::function<void(const TroubleMessage &)> sink);

// A question in the same box, with Yes and No; true for Yes. For the few places where the
// tool may mend what it reports (root clearing a flag left behind).
bool AskTrouble(QWidget *parent, const TroubleMessage &message);

// Tests answer the question themselves; an empty function restores the real box.
void SetQuestionSinkForTesting(std::function<bool(const TroubleMessage &)> sink);

} // namespace vcl
