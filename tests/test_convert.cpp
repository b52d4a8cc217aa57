// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// Whole-number conversion and byte-list splitting: the rules users type by.

#include "ui/byte_list.h"
#include "ui/vcl/convert.h"

#include <QTest>

class ConvertTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        const auto row = [](const char *name, const QString &text, bool ok, qint64 value = 0) {
            QTest::newRow(name) << text << ok << value;
        };
        row("zero", QStringLiteral("0"), true, 0);
        row("plain", QStringLiteral("255"), true, 255);
        row("leading zeros", QStringLiteral("007"), true, 7);
        row("plus", QStringLiteral("+7"), true, 7);
        row("minus", QStringLiteral("-7"), true, -7);
        row("max", QStringLiteral("2147483647"), true, 2147483647);
        row("max+1", QStringLiteral("2147483648"), false);
        row("min", QStringLiteral("-2147483648"), true, -2147483648LL);
        row("min-1", QStringLiteral("-2147483649"), false);
        row("huge", QStringLiteral("99999999999999999999999"), false);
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
        row("dollar hex", QStringLiteral("$FF"), true, 255);
        row("dollar lower", QStringLiteral("$ff"), true, 255);
        row("x hex", QStringLiteral("x10"), true, 16);
        row("X hex", QStringLiteral("X1f"), true, 31);
        row("0x hex", QStringLiteral("0x10"), true, 16);
        row("0X hex", QStringLiteral("0X10"), true, 16);
        row("blanks then hex", QStringLiteral(" $1"), true, 1);
        row("hex max positive", QStringLiteral("$7FFFFFFF"), true, 2147483647);
        row("hex wraps to negative", QStringLiteral("$80000000"), true, -2147483648LL);
        row("hex all ones", QStringLiteral("$FFFFFFFF"), true, -1);
        row("hex leading zeros", QStringLiteral("$000000000FF"), true, 255);
        row("hex 33 bits", QStringLiteral("$100000000"), false);
        row("dollar only", QStringLiteral("$"), false);
        row("0x only", QStringLiteral("0x"), false);
        row("signed hex", QStringLiteral("-$1"), false);
        row("plus hex", QStringLiteral("+$1"), false);
        row("hex sign inside", QStringLiteral("$-1"), false);
        row("hex bad digit", QStringLiteral("$FG"), false);
        row("double prefix", QStringLiteral("$0x1"), false);
        row("arabic-indic digit", QString(QChar(0x0663)), false);
        row("fullwidth digit", QString(QChar(0xFF11)), false);
        row("superscript digit", QString(QChar(0x00B2)), false);
        row("digit then NUL", QStringLiteral("1") + QChar(0), false);
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        const auto got = StrToInt(text);
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(qint64(*got), value);
    }

    void intToStr()
    {
        QCOMPARE(IntToStr(0), QStringLiteral("0"));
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
        QTest::newRow("hyphens are separators") << QStringLiteral("1--2 -3") << oneTwoThree;
        QTest::newRow("runs and ends") << QStringLiteral(" ,1 ,/ 2.-3- ") << oneTwoThree;
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("separators only") << QStringLiteral(" ,./-") << QStringList();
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
        for (QStringView t : SplitByteList(text))
            got << t.toString();
        QCOMPARE(got, tokens);
    }
};

QTEST_GUILESS_MAIN(ConvertTest)
#include "test_convert.moc"
