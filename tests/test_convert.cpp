// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Whole-number conversion and byte-list splitting: the rules users type by.

#include "ui/byte_list.h"
#include "ui/vcl/convert.h"
#include "ui/vcl/wayland.h"

#include <QTest>

// The parts under test, by their plain names.
using namespace ui;

using namespace Qt::Literals::StringLiterals;

// Table-driven tests: each _data slot fills rows that the slot of the same name fetches one at a
// time. The functions under test take text and return a value, an empty optional or views into the
// text, so no row depends on another. Number rows pin down what is accepted and what is refused;
// byte-list rows pin down first the splitting and then the cutting, which builds on it.
class ConvertTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What comes over the single-instance socket reaches the compositor only as a token:
    // printable ASCII without blanks, 1 to 256 characters.
    void activationTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("plausible");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("one character") << u"a"_s << true;
        // The longest token allowed; the next row is one character too long.
        QTest::newRow("256 characters") << QString(256, u'x') << true;
        QTest::newRow("257 characters") << QString(257, u'x') << false;
        QTest::newRow("a blank inside") << u"abc def"_s << false;
        QTest::newRow("a control character") << u"abc\tdef"_s << false;
        // DEL is ASCII but not printable, and comes directly after the last printable character.
        QTest::newRow("DEL") << u"abc\x7f"_s << false;
        QTest::newRow("non-ASCII") << u"abc\u00e9"_s << false;
        QTest::newRow("as compositors make them") << u"weston-3f0a_b/c=d:e"_s << true;
    }
    void activationTokens()
    {
        QFETCH(QString, token);
        QFETCH(bool, plausible);
        QCOMPARE(vcl::wayland::PlausibleToken(token), plausible);
    }

    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        // Refused rows leave the value out; the default 0 is never compared, since strToInt()
        // looks at the value only when `ok` is true.
        const auto row = [](const char *name, const QString &text, bool ok, qint64 value = 0) {
            QTest::newRow(name) << text << ok << value;
        };
        row("zero", QStringLiteral("0"), true, 0);
        row("plain", QStringLiteral("255"), true, 255);
        row("leading zeros", QStringLiteral("007"), true, 7);
        row("plus", QStringLiteral("+7"), true, 7);
        row("minus", QStringLiteral("-7"), true, -7);
        row("max", QStringLiteral("2147483647"), true, 2147483647);
        // Decimal text must fit a signed 32-bit integer, so this is refused although the same
        // number written as $80000000 is accepted below.
        row("max+1", QStringLiteral("2147483648"), false);
        // The LL makes the literal 64 bits wide before the minus is applied.
        row("min", QStringLiteral("-2147483648"), true, -2147483648LL);
        row("min-1", QStringLiteral("-2147483649"), false);
        row("huge", QStringLiteral("99999999999999999999999"), false);
        // Blanks are skipped only in front of the number, and a tab does not count as a blank.
        row("leading blanks", QStringLiteral("  12"), true, 12);
        row("trailing blank", QStringLiteral("12 "), false);
        row("tab", QStringLiteral("\t12"), false);
        row("empty", QString(), false);
        row("blanks only", QStringLiteral("   "), false);
        row("sign only", QStringLiteral("+"), false);
        row("minus only", QStringLiteral("-"), false);
        row("double sign", QStringLiteral("--1"), false);
        row("sign then blank", QStringLiteral("- 1"), false);
        row("decimal point", QStringLiteral("1.5"), false);
        row("letters after", QStringLiteral("12a"), false);
        // Hex may start with $, x or 0x, in either case, with digits in either case too.
        row("dollar hex", QStringLiteral("$FF"), true, 255);
        row("dollar lower", QStringLiteral("$ff"), true, 255);
        row("x hex", QStringLiteral("x10"), true, 16);
        row("X hex", QStringLiteral("X1f"), true, 31);
        row("0x hex", QStringLiteral("0x10"), true, 16);
        row("0X hex", QStringLiteral("0X10"), true, 16);
        row("blanks then hex", QStringLiteral(" $1"), true, 1);
        row("hex max positive", QStringLiteral("$7FFFFFFF"), true, 2147483647);
        // Hex is taken as a 32-bit pattern: 2147483648 - 4294967296 gives -2147483648, and in the
        // same way $FFFFFFFF becomes -1.
        row("hex wraps to negative", QStringLiteral("$80000000"), true, -2147483648LL);
        row("hex all ones", QStringLiteral("$FFFFFFFF"), true, -1);
        // The limit is on the value, not on the number of digits: eleven digits pass here, while
        // the nine of $100000000 need a 33rd bit and fail.
        row("hex leading zeros", QStringLiteral("$000000000FF"), true, 255);
        row("hex 33 bits", QStringLiteral("$100000000"), false);
        row("dollar only", QStringLiteral("$"), false);
        row("0x only", QStringLiteral("0x"), false);
        // A sign and a hex prefix do not go together, whichever sign it is and whichever comes
        // first.
        row("signed hex", QStringLiteral("-$1"), false);
        row("plus hex", QStringLiteral("+$1"), false);
        row("hex sign inside", QStringLiteral("$-1"), false);
        row("hex bad digit", QStringLiteral("$FG"), false);
        row("double prefix", QStringLiteral("$0x1"), false);
        // Unicode gives these three characters a digit value, but only ASCII digits may count.
        row("arabic-indic digit", QString(QChar(0x0663)), false);
        row("fullwidth digit", QString(QChar(0xFF11)), false);
        row("superscript digit", QString(QChar(0x00B2)), false);
        // A QString can hold a NUL, so this text is two characters long; a conversion that stopped
        // at the NUL would wrongly return 1.
        row("digit then NUL", QStringLiteral("1") + QChar(0), false);
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        const auto got = StrToInt(text);
        // A mismatch ends the test here, so an empty result is never dereferenced below.
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(qint64(*got), value);
    }

    void intToStr()
    {
        QCOMPARE(IntToStr(0), QStringLiteral("0"));
        // Too large for 32 bits: it must come out as it is and not wrap to -1.
        QCOMPARE(IntToStr(4294967295LL), QStringLiteral("4294967295"));
        QCOMPARE(IntToStr(-5), QStringLiteral("-5"));
    }

    void splitByteList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        const QStringList oneTwoThree{QStringLiteral("1"), QStringLiteral("2"),
                                      QStringLiteral("3")};
        QTest::newRow("blanks") << QStringLiteral("1 2 3") << oneTwoThree;
        QTest::newRow("commas") << QStringLiteral("1,2,3") << oneTwoThree;
        QTest::newRow("mixed") << QStringLiteral("1.2/3") << oneTwoThree;
        // Because the hyphen separates, a byte list cannot hold a negative value: "-3" yields "3".
        QTest::newRow("hyphens are separators") << QStringLiteral("1--2 -3") << oneTwoThree;
        // Runs of separators, and those at either end, produce no empty tokens.
        QTest::newRow("runs and ends") << QStringLiteral(" ,1 ,/ 2.-3- ") << oneTwoThree;
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("separators only") << QStringLiteral(" ,./-") << QStringList();
        // The semicolon stays inside the token, so "10;20" is a single token and not two values.
        QTest::newRow("semicolon is no separator")
            << QStringLiteral("10;20") << QStringList{QStringLiteral("10;20")};
        QTest::newRow("plus stays")
            << QStringLiteral("$FF 0x10 +7")
            << QStringList{QStringLiteral("$FF"), QStringLiteral("0x10"), QStringLiteral("+7")};
        QTest::newRow("tab is no separator")
            << QStringLiteral("1\t2") << QStringList{QStringLiteral("1\t2")};
    }
    void splitByteList()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QStringList got;
        // The tokens are views into `text`, which must outlive them; toString() makes the copies
        // that are compared.
        for (QStringView t : SplitByteList(text))
            got << t.toString();
        QCOMPARE(got, tokens);
    }

    // A long list is cut between values, never inside one: nothing is sent that the user
    // did not type.
    void byteListLongerThanTheLimit_data()
    {
        QTest::addColumn<QString>("before"); // "|" marks the cursor where the paste goes
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("kept"); // "|" marks the cursor afterwards
        // The rows fit a limit of 255 characters, so one more character still fits after these
        // 254.
        const QString ones = QStringLiteral("1 ").repeated(127); // 254 characters
        QTest::newRow("paste that fits") << u"|"_s << u"1 2 3"_s << u"1 2 3|"_s;
        // 257 characters in all. A plain cut at 255 would leave "2", a value nobody typed, so the
        // whole 255 goes.
        QTest::newRow("cut inside the last value") << u"|"_s << ones + u"255"_s << ones + u"|"_s;
        // Here the cut at 255 falls right behind the 7, which is therefore whole and stays; " 8"
        // is dropped.
        QTest::newRow("cut on a separator") << u"|"_s << ones + u"7 8"_s << ones + u"7|"_s;
        // The 256th character would turn the last 1 into 12. The edit is dropped entirely and the
        // cursor stays where it was.
        QTest::newRow("typing past the limit") << ones + u"1|"_s << u"2"_s << ones + u"1|"_s;
        // 248 characters before the cursor and one after it leave room for 6: "22 33 " fits
        // exactly, and its blank keeps 33 apart from the 9.
        QTest::newRow("paste in the middle keeps what follows")
            << QStringLiteral("1 ").repeated(124) + u"|9"_s << u"22 33 44"_s
            << QStringLiteral("1 ").repeated(124) + u"22 33 |9"_s;
        // With 253 characters present there is room for "22", but it would join the 9 into 229, so
        // nothing of the paste is kept.
        QTest::newRow("a value glued to what follows is not kept")
            << QStringLiteral("1 ").repeated(126) + u"|9"_s << u"22 33"_s
            << QStringLiteral("1 ").repeated(126) + u"|9"_s;
    }
    void byteListLongerThanTheLimit()
    {
        QFETCH(QString, before);
        QFETCH(QString, pasted);
        QFETCH(QString, kept);
        // The marker's index is the cursor position once the marker itself has been taken out.
        const qsizetype at = before.indexOf(u'|');
        before.remove(at, 1);
        // The text as the edit would leave it if there were no limit.
        const QString after = before.left(at) + pasted + before.mid(at);
        const qsizetype cursor = kept.indexOf(u'|');
        kept.remove(cursor, 1);
        const auto fitted = FitByteListEdit(before, after);
        // No result means that nothing had to be cut, and the edit stands as it is.
        QCOMPARE(fitted ? fitted->text : after, kept);
        if (fitted)
            QCOMPARE(fitted->cursor, cursor);
        QVERIFY(kept.size() <= kByteListMaxChars);
        // Whatever is kept, each of its values was typed (as a whole) by the user.
        const QList<QStringView> typed = SplitByteList(before) + SplitByteList(pasted);
        // Catches values made by cutting or joining: a 229 built from 22 and 9 would be in neither
        // list.
        for (QStringView value : SplitByteList(kept))
            QVERIFY2(typed.contains(value), qPrintable(value.toString()));
        // A text that got too long by other means is cut the same way.
        const QString ones = QStringLiteral("1 ").repeated(127);
        // CutByteList() knows no cursor or earlier text, yet must reach the same results as the
        // paste rows above.
        QCOMPARE(CutByteList(ones + u"255"_s).toString(), ones);
        QCOMPARE(CutByteList(ones + u"7 8"_s).toString(), ones + u"7"_s);
    }
};

QTEST_GUILESS_MAIN(ConvertTest)
#include "test_convert.moc"
