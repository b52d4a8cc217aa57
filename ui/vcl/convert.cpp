// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/vcl/convert.h"

namespace {

// Maps one hexadecimal digit to 0 to 15 and everything else to -1, so the caller can refuse a
// letter beyond F or a non-ASCII digit with one sign check.
int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> StrToInt(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    if (i == n)
        return std::nullopt;

    const char16_t first = text[i].unicode();
    // A leading 0 counts as a prefix only when an x follows: "0x1F" is 31, while "012" goes on as
    // decimal 12.
    const bool hex = first == u'$' || first == u'x' || first == u'X'
        || (first == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X'));
    if (hex) {
        i += first == u'0' ? 2 : 1;
        if (i == n)
            return std::nullopt;
        std::uint64_t value = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(text[i].unicode());
            if (d < 0)
                return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(d);
            // Tested after each digit, so the value is at most 0xFFFFFFFF before the next
            // multiplication and 64 bits cannot overflow, however long the text is.
            if (value > 0xFFFFFFFFull)
                return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (first == u'+' || first == u'-') {
        negative = first == u'-';
        ++i;
    }
    if (i == n)
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // The sign is not applied yet, so 2147483648 must pass here for "-2147483648" to be
        // accepted; without the minus the INT32_MAX test below refuses it.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

QString IntToStr(std::int64_t value)
{
    return QString::number(value);
}
