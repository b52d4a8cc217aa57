// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QStringView>

// Splits a typed byte list into its tokens. Blank, comma, full stop, slash and hyphen all
// separate; runs of them make no empty tokens. A hyphen is never a sign, so "1--2 -3" is
// 1, 2, 3. The views point into `text`.
QList<QStringView> SplitByteList(QStringView text);

inline constexpr int kByteListMaxChars = 255;
