// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include "engine/trace.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace ui {

inline constexpr int kByteListMaxChars = 255;

// Splits a typed byte list into its tokens. Blank, comma, full stop, slash and hyphen all
// separate; runs of them make no empty tokens. A hyphen is never a sign, so "1--2 -3" is
// 1, 2, 3. The views point into `text`.
QList<QStringView> SplitByteList(QStringView text);

// The longest start of `text` of at most kByteListMaxChars characters that cuts no value in
// two: where the limit falls inside a value, the cut falls before that value.
QStringView CutByteList(QStringView text);

// An edit of the byte list (typing, a paste) that made it longer than kByteListMaxChars,
// fitted back: of what the edit inserted, as much is kept as fits without a value being cut
// or two values being joined. `before` is the text the edit started from. No value when
// `after` fits as it is.
struct FittedEdit
{
    QString text;
    qsizetype cursor;
};
std::optional<FittedEdit> FitByteListEdit(QStringView before, QStringView after);

// Start's input rules, shared by the window and the run without a window. The troubles are
// listed in the order the window shows them: the pause's, then one for each byte value
// that fails (the values after a failing first one are not looked at).
enum class StartTrouble { Pause, ByteValue };

// What exactly failed: the text as typed and, for a byte value, its place in the list (1 for
// the first value).
struct StartCulprit
{
    QString text;
    qsizetype position = 0;
};

struct StartInput
{
    std::optional<std::int32_t> interval; // the pause as converted, even when negative
    std::vector<std::uint32_t> values; // every value that passed
    std::vector<StartTrouble> troubles;
    std::vector<StartCulprit> culprits; // one for each trouble, in the same order
};

StartInput ReadStartInput(QStringView pauseText, QStringView byteListText);

// The texts of the troubles, as the window shows them (translated).
QString StartTroubleText(StartTrouble trouble);

// What the culprit of a trouble was, in a sentence that names it ("'300', value 2 of the
// list, is not a whole number from 0 to 255.").
QString StartCulpritText(StartTrouble trouble, const StartCulprit &culprit);

// What each byte should get back, as typed: "echo", "any" (or nothing), one value for every
// byte, or a list of `listSize` values written like the byte list. Nothing when it is none
// of these.
std::optional<engine::Expectation> ParseExpectation(QStringView text, std::size_t listSize);

} // namespace ui
