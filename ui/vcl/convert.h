// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// Whole-number conversion with the rules users of the tool type by: optional leading
// blanks, then either decimal digits with an optional + or - (signed 32-bit range), or
// hexadecimal digits of either case behind $, x, X, 0x or 0X with no sign, all 32 bits
// read as signed ($FFFFFFFF is -1). Empty text, anything after the digits, non-ASCII digits
// or a value too large for 32 bits: no value.
std::optional<std::int32_t> StrToInt(QStringView text);

// Plain decimal, no leading zeros.
QString IntToStr(std::int64_t value);
