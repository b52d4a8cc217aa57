// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/byte_list.h"

namespace {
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
