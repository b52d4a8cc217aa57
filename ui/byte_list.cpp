// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/byte_list.h"

#include "ui/vcl/convert.h"

#include <QCoreApplication>

#include <algorithm>

namespace ui {

namespace {
// Turns the typed pause, byte list and expected reply into checked numbers, and shortens list text
// that is over the length limit. FitByteListEdit trims what an edit inserted, while CutByteList
// trims from the end. ReadStartInput cuts, splits and converts, and records failures in two
// parallel vectors whose entries StartTroubleText and StartCulpritText put into words.
// ParseExpectation goes through ReadStartInput too, so expected replies follow the same rules as
// the bytes to send.
bool isSeparator(QChar c)
{
    return c == u' ' || c == u',' || c == u'.' || c == u'/' || c == u'-';
}
} // namespace

QList<QStringView> SplitByteList(QStringView text)
{
    QList<QStringView> tokens;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The end of the text counts as a separator, so a value that runs up to the last character
        // is still added. It is tested first because text[i] is out of range there.
        const bool sep = i == text.size() || isSeparator(text[i]);
        if (sep && start >= 0) {
            tokens.append(text.mid(start, i - start));
            start = -1;
        } else if (!sep && start < 0) {
            start = i;
        }
    }
    return tokens;
}

QStringView CutByteList(QStringView text)
{
    if (text.size() <= kByteListMaxChars)
        return text;
    qsizetype k = kByteListMaxChars;
    // Text this long has a text[255], which tells whether the first 255 characters end on a whole
    // value. If not, k moves back to where that value starts: digits at 254 to 256 give k = 254.
    // Text without a separator gives an empty result.
    if (!isSeparator(text[k])) {
        while (k > 0 && !isSeparator(text[k - 1]))
            --k;
    }
    return text.left(k);
}

std::optional<FittedEdit> FitByteListEdit(QStringView before, QStringView after)
{
    if (after.size() <= kByteListMaxChars)
        return std::nullopt;
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // The cap of shorter - prefix keeps the two parts from sharing characters: from "11" to "111"
    // prefix is 2, so suffix must stay 0 and one character counts as inserted.
    while (suffix < shorter - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    if (prefix + suffix > kByteListMaxChars) // already too long before this edit
        return FittedEdit{CutByteList(after).toString(), 0};

    const QStringView inserted = after.mid(prefix, after.size() - prefix - suffix);
    const QStringView tail = after.right(suffix);
    const bool tailStartsClean = tail.isEmpty() || isSeparator(tail.front());
    // Keep the first k inserted characters: the kept part must end between two values,
    // and must not glue a value of its own to the value that follows the insertion.
    qsizetype k = kByteListMaxChars - prefix - suffix;
    // inserted is longer than k here, so inserted[k] is in range. With room for 5 characters of
    // "12,34,56", "12,34" is kept when the tail is empty, but only "12," when the tail starts with
    // a digit, which 34 would run into.
    while (k > 0 && !isSeparator(inserted[k - 1]) && !(isSeparator(inserted[k]) && tailStartsClean))
        --k;
    if (k == 0) // nothing fits: the edit is refused, the text stays as it was
        return FittedEdit{before.toString(), prefix};
    return FittedEdit{after.left(prefix).toString() + inserted.left(k).toString() + tail.toString(),
                      prefix + k};
}

StartInput ReadStartInput(QStringView pauseText, QStringView byteListText)
{
    StartInput in;
    in.interval = StrToInt(pauseText);
    if (!in.interval || *in.interval < 0) {
        in.troubles.push_back(StartTrouble::Pause);
        in.culprits.push_back({pauseText.toString(), 0});
    }
    const QList<QStringView> tokens = SplitByteList(CutByteList(byteListText));
    // The first value is looked at whatever the pause was; the others only when nothing has
    // failed so far, and then each failing one is a trouble of its own.
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (i == 1 && !in.troubles.empty())
            break;
        const std::optional<std::int32_t> v = StrToInt(tokens[i]);
        // The cast turns a negative number into a very large one (-1 becomes 4294967295), so one
        // comparison rejects both ends.
        if (!v || static_cast<std::uint32_t>(*v) > 255u) {
            in.troubles.push_back(StartTrouble::ByteValue);
            in.culprits.push_back({tokens[i].toString(), i + 1});
            continue;
        }
        in.values.push_back(static_cast<std::uint32_t>(*v));
    }
    return in;
}

QString StartTroubleText(StartTrouble trouble)
{
    return trouble == StartTrouble::Pause
        ? QCoreApplication::translate(
            "TForm1",
            "Incorrect input. The Interval between sendings should be unsigned integer value.")
        : QCoreApplication::translate(
            "TForm1", "Incorrect input. The byte(s) values should be in a range 0 - 255.");
}

QString StartCulpritText(StartTrouble trouble, const StartCulprit &culprit)
{
    if (trouble == StartTrouble::Pause)
        return QCoreApplication::translate("ByteList",
                                           "The pause '%1' is not a whole number of at least 0.")
            .arg(culprit.text);
    return QCoreApplication::translate(
               "ByteList", "'%1', value %2 of the list, is not a whole number from 0 to 255.")
        .arg(culprit.text)
        .arg(culprit.position);
}

std::optional<engine::Expectation> ParseExpectation(QStringView text, std::size_t listSize)
{
    engine::Expectation e;
    const QStringView t = text.trimmed();
    if (t.isEmpty() || t == u"any")
        return e;
    if (t == u"echo") {
        e.kind = engine::Expectation::Kind::Echo;
        return e;
    }
    const StartInput given = ReadStartInput(u"0", t);
    if (!given.troubles.empty() || given.values.empty()
        || (given.values.size() != 1 && given.values.size() != listSize))
        return std::nullopt;
    e.kind = engine::Expectation::Kind::Values;
    // ReadStartInput let nothing above 255 through, so the narrowing keeps each value intact.
    for (std::uint32_t v : given.values)
        e.values.push_back(static_cast<std::uint8_t>(v));
    return e;
}

} // namespace ui
