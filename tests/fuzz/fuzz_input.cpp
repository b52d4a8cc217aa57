// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// libFuzzer target: whole-number conversion and byte-list splitting against a small model
// of the same rules, written the other way round (digit counting instead of overflow
// checks, replace-then-split instead of a scanner). Any disagreement aborts.

#include "serial/kinds.h"
#include "serial/lockfile.h"
#include "serial/telnet.h"
#include "ui/byte_list.h"
#include "ui/vcl/convert.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// The code under test, by its plain names.
using namespace serial;
using namespace ui;

namespace model {

bool isDec(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
bool isHex(char16_t c)
{
    return isDec(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
int hexValue(char16_t c)
{
    return isDec(c) ? c - u'0' : (c | 0x20) - u'a' + 10;
}

std::optional<std::int64_t> strToInt(std::u16string s)
{
    std::size_t lead = 0;
    while (lead < s.size() && s[lead] == u' ')
        ++lead;
    s.erase(0, lead);
    std::size_t prefix = 0;
    if (s.rfind(u"0x", 0) == 0 || s.rfind(u"0X", 0) == 0)
        prefix = 2;
    else if (!s.empty() && (s[0] == u'$' || s[0] == u'x' || s[0] == u'X'))
        prefix = 1;
    if (prefix) {
        std::u16string digits = s.substr(prefix);
        if (digits.empty())
            return std::nullopt;
        for (char16_t c : digits) {
            if (!isHex(c))
                return std::nullopt;
        }
        const std::size_t nz = digits.find_first_not_of(u'0');
        const std::u16string significant = nz == std::u16string::npos ? u"" : digits.substr(nz);
        if (significant.size() > 8)
            return std::nullopt;
        std::int64_t v = 0;
        for (char16_t c : significant)
            v = v * 16 + hexValue(c);
        return v >= 0x80000000LL ? v - 0x100000000LL : v;
    }
    bool negative = false;
    if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
        negative = s[0] == u'-';
        s.erase(0, 1);
    }
    if (s.empty())
        return std::nullopt;
    for (char16_t c : s) {
        if (!isDec(c))
            return std::nullopt;
    }
    const std::size_t nz = s.find_first_not_of(u'0');
    const std::u16string significant = nz == std::u16string::npos ? u"" : s.substr(nz);
    if (significant.size() > 10)
        return std::nullopt;
    std::int64_t v = 0;
    for (char16_t c : significant)
        v = v * 10 + (c - u'0');
    if (negative)
        v = -v;
    if (v < -2147483648LL || v > 2147483647LL)
        return std::nullopt;
    return v;
}

std::vector<std::u16string> split(std::u16string s)
{
    for (char16_t &c : s) {
        if (c == u',' || c == u'.' || c == u'/' || c == u'-')
            c = u' ';
    }
    std::vector<std::u16string> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t end = s.find(u' ', pos);
        const std::size_t stop = end == std::u16string::npos ? s.size() : end;
        if (stop > pos)
            out.push_back(s.substr(pos, stop - pos));
        pos = stop + 1;
    }
    return out;
}

// Lock file content: digits after blanks, nothing glued to them; or 4 raw bytes.
long long lockPid(const std::string &s)
{
    const auto text = [](char c) {
        return c == ' ' || c == '\n' || c == '\t' || (c >= '0' && c <= '9');
    };
    if (s.size() == 4 && !(text(s[0]) && text(s[1]) && text(s[2]) && text(s[3]))) {
        std::int32_t v = 0;
        std::memcpy(&v, s.data(), 4);
        return v > 0 ? v : 0;
    }
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return 0;
    std::size_t end = first;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9')
        ++end;
    if (end == first)
        return 0;
    if (end < s.size() && std::string(" \t\n", 3).find(s[end]) == std::string::npos
        && s[end] != '\0')
        return 0;
    std::string digits = s.substr(first, end - first);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 10)
        return 0;
    const long long v = digits.empty() ? 0 : std::stoll(digits);
    return v > 2147483647LL ? 0 : v;
}

} // namespace model

namespace {

[[noreturn]] void disagree(const char *what, const QString &text)
{
    std::fprintf(stderr, "%s disagrees on \"%s\"\n", what, text.toUtf8().constData());
    std::abort();
}

void check(const QString &text)
{
    const std::u16string u = text.toStdU16String();
    const auto got = StrToInt(text);
    const auto want = model::strToInt(u);
    if (got.has_value() != want.has_value() || (got && *got != *want))
        disagree("StrToInt", text);

    const QList<QStringView> tokens = SplitByteList(text);
    const std::vector<std::u16string> wantTokens = model::split(u);
    if (static_cast<std::size_t>(tokens.size()) != wantTokens.size())
        disagree("SplitByteList", text);
    for (std::size_t i = 0; i < wantTokens.size(); ++i) {
        if (tokens[static_cast<qsizetype>(i)].toString().toStdU16String() != wantTokens[i])
            disagree("SplitByteList", text);
    }
}

// A long byte list, however it got long, keeps only values the user typed whole.
void checkFit(const QString &text)
{
    const qsizetype at = text.size() / 3;
    const QString before = text.left(at).left(kByteListMaxChars);
    const QString pasted = text.mid(at);
    const QString after = before + pasted;
    const auto fitted = FitByteListEdit(before, after);
    const QString kept = fitted ? fitted->text : after;
    if (kept.size() > kByteListMaxChars)
        disagree("FitByteListEdit (length)", text);
    // Values of the text as it was, or as the edit made it: never one made by the cut.
    const QList<QStringView> typed = SplitByteList(before) + SplitByteList(after);
    for (QStringView value : SplitByteList(kept)) {
        if (!typed.contains(value))
            disagree("FitByteListEdit (a value nobody typed)", text);
    }
    const QStringView cut = CutByteList(after);
    if (cut.size() > kByteListMaxChars || !after.startsWith(cut))
        disagree("CutByteList", text);
}

void checkLockFile(const std::string &content)
{
    if (ParseLockPid(content) != model::lockPid(content))
        disagree("ParseLockPid",
                 QString::fromLatin1(content.data(), static_cast<qsizetype>(content.size())));
}

// Whatever a server sends: memory stays bounded, and the same bytes give the same data and
// the same answers however the network cut them into pieces.
void checkTelnet(const std::uint8_t *bytes, std::size_t size)
{
    telnet::Client whole, pieces;
    whole.greeting();
    pieces.greeting();
    std::string a, b;
    whole.feed(bytes, size, a);
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = std::min<std::size_t>(1 + bytes[i] % 7, size - i);
        pieces.feed(bytes + i, n, b);
        i += n;
    }
    if (whole.data() != pieces.data() || a != b)
        disagree("telnet::Client (pieces)", QString::number(static_cast<qulonglong>(size)));
    // Each answer (three bytes) answers one three-byte option command of the server's, and a
    // server may go back and forth on an option as often as it likes: the answers are
    // bounded by what was fed, not by the number of options.
    if (whole.data().size() > telnet::Client::kDataLimit || a.size() > size)
        disagree("telnet::Client (bounds)", QString::number(static_cast<qulonglong>(size)));
    // Whatever a server answers, the open takes only the rate asked for (within 2 %) and
    // names any other as the number it was sent as.
    const LineSettings asked{9600, Framing{}, Flow::None};
    Applied applied;
    const std::optional<OpenResult> refused
        = kinds::JudgeRfc2217Answers(whole, asked, "rfc2217://x:1", applied);
    if (refused && refused->error.refused == Setting::Rate
        && (refused->error.gotRate < 0 || refused->error.gotRate > 0xFFFFFFFFLL))
        disagree("rate answer (sign)", QString::number(refused->error.gotRate));
    if (!refused && applied.bitsPerSecond != 0
        && (applied.bitsPerSecond < 9408 || applied.bitsPerSecond > 9792))
        disagree("rate answer (taken)", QString::number(applied.bitsPerSecond));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    checkLockFile(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    checkTelnet(data + 1, size - 1);
    const auto *rest = reinterpret_cast<const char *>(data + 1);
    const auto n = static_cast<qsizetype>(size - 1);
    // Mostly text as typed; sometimes raw UTF-16 so that any code unit shows up.
    const QString text = data[0] & 1
        ? QString::fromUtf16(reinterpret_cast<const char16_t *>(rest), n / 2)
        : QString::fromUtf8(rest, n);
    check(text);
    checkFit(text);
    return 0;
}
