// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// The exchanges in the real window: runs against the loopback device and the simulated
// device, the table read as a screen reader reads it (its cells through the accessibility
// interface AT-SPI is fed from), "Only problems", find, copy and the saved file.

#include "tests/form_fixture.h"
#include "tests/pty_fixture.h"
#include "ui/exchanges_view.h"
#include "ui/lines_panel.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>

#include <cmath>

using namespace ui;
using namespace vcl;

using namespace Qt::Literals::StringLiterals;

namespace {

using enum FormFixture::Mode;

// The table as a screen reader gets it: the column names, then each row's cells.
QStringList columnsRead(QTableView *table)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(table);
    QStringList names;
    if (!a || a->role() != QAccessible::Table || !a->tableInterface())
        return names;
    for (int c = 0; c < a->tableInterface()->columnCount(); ++c)
        names << a->tableInterface()->columnDescription(c);
    return names;
}

QStringList rowRead(QTableView *table, int row)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(table);
    QStringList cells;
    if (!a || !a->tableInterface())
        return cells;
    QAccessibleTableInterface *t = a->tableInterface();
    for (int c = 0; c < t->columnCount(); ++c) {
        QAccessibleInterface *cell = t->cellAt(row, c);
        cells << (cell ? cell->text(QAccessible::Name) : u"?"_s);
    }
    return cells;
}

// The reply, the reply time present or not, and the verdict of each row, as read out.
QStringList outcomesRead(QTableView *table)
{
    QStringList out;
    const int rows = table->model()->rowCount();
    for (int r = 0; r < rows; ++r) {
        const QStringList cells = rowRead(table, r);
        out << cells.value(1) + u" -> "_s + cells.value(2) + u" / "_s
                + (cells.value(3).isEmpty() ? u"-"_s : u"t"_s) + u" / "_s + cells.value(4);
    }
    return out;
}

} // namespace

class ExchangesViewTest : public QObject
{
    Q_OBJECT

    FormFixture fx;

    // The window shown with its panel, echoes expected.
    static ExchangesView *showExchanges(TForm1 &f)
    {
        f.show();
        f.PanelButton->setChecked(true);
        f.panel()->Expect->setText(u"echo"_s);
        return f.panel()->Exchanges;
    }

private Q_SLOTS:
    void cleanup() { fx.finish(); }

    // A run against each kind of far end: every byte's row, its reply in the format chosen,
    // and the verdict in words.
    void eachExchangeIsARow_data()
    {
        QTest::addColumn<QStringList>("device"); // loopback options
        QTest::addColumn<QString>("expect");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("rows"); // sent -> reply / time / verdict
        QTest::newRow("echo, hex")
            << QStringList{} << u"echo"_s << u"Hex"_s
            << QStringList{u"0x01 -> 0x01 / t / as expected"_s, u"0x02 -> 0x02 / t / as expected"_s,
                           u"0x03 -> 0x03 / t / as expected"_s,
                           u"0xFF -> 0xFF / t / as expected"_s};
        QTest::newRow("echo, decimal")
            << QStringList{} << u"echo"_s << u"Decimal"_s
            << QStringList{u"1 -> 1 / t / as expected"_s, u"2 -> 2 / t / as expected"_s,
                           u"3 -> 3 / t / as expected"_s, u"255 -> 255 / t / as expected"_s};
        QTest::newRow("echo, ASCII, no expectation")
            << QStringList{} << QString() << u"ASCII"_s
            << QStringList{u"SOH -> SOH / t / "_s, u"STX -> STX / t / "_s, u"ETX -> ETX / t / "_s,
                           u". -> . / t / "_s};
        // Every second echo has bit 0 flipped.
        QTest::newRow("noisy") << QStringList{u"--corrupt"_s, u"2"_s} << u"echo"_s << u"Hex"_s
                               << QStringList{
                                      u"0x01 -> 0x01 / t / as expected"_s,
                                      u"0x02 -> 0x03 / t / not as expected: 0x02 expected"_s,
                                      u"0x03 -> 0x03 / t / as expected"_s,
                                      u"0xFF -> 0xFE / t / not as expected: 0xFF expected"_s};
        QTest::newRow("silent") << QStringList{u"--silent"_s} << u"echo"_s << u"Hex"_s
                                << QStringList{u"0x01 -> none / - / missing"_s};
        // The simulated device runs at 9600, the window at another rate: every reply comes
        // back with a framing error.
        QTest::newRow("damaged, the simulated device")
            << QStringList{u"--rfc2217"_s, u"0"_s, u"--rate"_s, u"19200"_s} << u"echo"_s << u"Hex"_s
            << QStringList{
                   u"0x01 -> damaged: * / - / damaged"_s, u"0x02 -> damaged: * / - / damaged"_s,
                   u"0x03 -> damaged: * / - / damaged"_s, u"0xFF -> damaged: * / - / damaged"_s};
    }
    void eachExchangeIsARow()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, expect);
        QFETCH(QString, format);
        QFETCH(QStringList, rows);
        std::vector<std::string> args;
        for (const QString &a : device)
            args.push_back(a.toStdString());
        LoopbackPeer peer(args);
        QVERIFY(peer.ok());
        auto f = fx.start(peer.path());
        f->show();
        f->panel()->Expect->setText(expect);
        f->panel()->Exchanges->Format->setCurrentText(format);
        f->PanelButton->setChecked(true);
        // A continuous run ends at the first reply missing; the others are single runs.
        FormFixture::startRun(*f, u"1 2 3 255"_s, rows.size() == 1 ? ContinuousTxRx : SingleTxRx,
                              u"0"_s);
        QVERIFY(FormFixture::waitIdle(*f, 8000));
        QTableView *table = f->panel()->Exchanges->Table;
        QCOMPARE(columnsRead(table),
                 (QStringList{u"Time"_s, u"Sent"_s, u"Reply"_s, u"Reply ms"_s, u"Verdict"_s}));
        // What a device at another rate makes of a byte is its own business: '*'.
        const QStringList read = outcomesRead(table);
        QCOMPARE(read.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            QVERIFY2(QRegularExpression::fromWildcard(rows[i]).match(read[i]).hasMatch(),
                     qPrintable(read[i] + u" is not "_s + rows[i]));
        // The time of the first row is the time it went out, to the millisecond.
        static const QRegularExpression time(u"^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"_s);
        QVERIFY2(time.match(rowRead(table, 0).value(0)).hasMatch(),
                 qPrintable(rowRead(table, 0).value(0)));
        // Colour is not the only sign: a problem's verdict is in its own words, coloured.
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            const QModelIndex v = table->model()->index(r, ExchangesModel::Verdict);
            if (!f->panel()->Exchanges->Model->at(r).problem())
                continue;
            const QColor c = table->model()->data(v, Qt::ForegroundRole).value<QColor>();
            QVERIFY(c.isValid());
            // At least 4.5:1 against white.
            const auto lum = [](const QColor &q) {
                const auto ch = [](double x) {
                    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
                };
                return 0.2126 * ch(q.redF()) + 0.7152 * ch(q.greenF()) + 0.0722 * ch(q.blueF());
            };
            QVERIFY2(1.05 / (lum(c) + 0.05) >= 4.5, qPrintable(c.name()));
        }
    }

    // A continuous run against the noisy loopback: "Only problems" shows just the damaged
    // echoes, the first of them selected; find goes from match to match; three rows copy
    // as readable text; the format is remembered.
    void workWithTheRows()
    {
        LoopbackPeer peer({"--corrupt", "3"});
        QVERIFY(peer.ok());
        auto f = fx.start(peer.path());
        ExchangesView *view = showExchanges(*f);
        FormFixture::startRun(*f, u"1 2 3 255"_s, ContinuousTxRx, u"0"_s);
        // Rows come while the run goes on.
        QTRY_VERIFY_WITH_TIMEOUT(view->Model->rowCount() >= 40, 5000);
        QVERIFY(FormFixture::isRunning(*f));
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        const int all = view->Model->rowCount();
        int problems = 0;
        for (int r = 0; r < all; ++r)
            problems += view->Model->at(r).problem() ? 1 : 0;
        QVERIFY(problems >= all / 3 - 1 && problems <= all / 3 + 1);

        view->OnlyProblems->setChecked(true);
        QTableView *table = view->Table;
        QCOMPARE(table->model()->rowCount(), problems);
        for (int r = 0; r < problems; ++r)
            QVERIFY2(rowRead(table, r).value(4).startsWith(u"not as expected"_s),
                     qPrintable(rowRead(table, r).join(u" | ")));
        QCOMPARE(table->currentIndex().row(), 0);
        QVERIFY(table->selectionModel()->isRowSelected(0, {}));

        // Find a value typed as in the byte list: $FF, then the next match further down.
        view->OnlyProblems->setChecked(false);
        table->clearSelection();
        table->setCurrentIndex({});
        view->Find->setText(u"$FF"_s);
        QVERIFY(view->findNext());
        const int first = table->currentIndex().row();
        QCOMPARE(view->Model->at(first).sent, std::uint8_t(0xFF));
        QVERIFY(view->findNext());
        QVERIFY(table->currentIndex().row() > first);
        view->Find->setText(u"300"_s);
        QVERIFY(!view->findNext());
        QVERIFY2(view->Status->accessibleDescription().startsWith(u"Type one value to find"_s),
                 qPrintable(view->Status->accessibleDescription()));

        // Three rows, copied: a header and three lines with their verdicts.
        table->clearSelection();
        for (int r = 0; r < 3; ++r)
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select
                                                | QItemSelectionModel::Rows);
        view->CopyButton->click();
        const QStringList lines
            = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], u"Time\tSent\tReply\tReply ms\tVerdict"_s);
        QVERIFY2(lines[1].endsWith(u"\t0x01\t0x01\t"_s + view->Model->cellText(0, 3)
                                   + u"\tas expected"_s),
                 qPrintable(lines[1]));
        QVERIFY2(lines[3].contains(u"\tnot as expected: 0x03 expected"_s), qPrintable(lines[3]));

        // The arrow keys move from row to row.
        table->setFocus();
        table->setCurrentIndex(table->model()->index(0, 0));
        QTest::keyClick(table, Qt::Key_Down);
        QCOMPARE(table->currentIndex().row(), 1);
        QVERIFY(table->focusPolicy() & Qt::TabFocus);
    }

    // The table catches up with a run it did not see for a while (the panel hidden): the
    // rows since, or the run's newest 10 000 when it dropped some; a row shown waiting gets
    // its reply in place.
    void theTableCatchesUp()
    {
        const auto rows = [](std::uint64_t first, std::uint64_t last) {
            std::vector<engine::Exchange> out;
            for (std::uint64_t n = first; n <= last; ++n) {
                engine::Exchange e;
                e.number = n;
                e.sent = static_cast<std::uint8_t>(n);
                e.outcome = engine::Exchange::Reply::Came;
                out.push_back(e);
            }
            return out;
        };
        ExchangesModel model;
        std::vector<engine::Exchange> first = rows(1, 100);
        first.back().outcome = engine::Exchange::Reply::Waiting;
        model.take(first);
        model.take(rows(100, 5100));
        QCOMPARE(model.rowCount(), 5100);
        QCOMPARE(model.at(99).outcome, engine::Exchange::Reply::Came);
        QCOMPARE(model.at(5099).number, std::uint64_t(5100));
        // The run went on past what it keeps: what it has left replaces all.
        model.take(rows(40001, 50000));
        QCOMPARE(model.rowCount(), 10000);
        QCOMPARE(model.at(0).number, std::uint64_t(40001));
        QCOMPARE(model.at(9999).number, std::uint64_t(50000));
        // More than it keeps at once: only the newest come in.
        model.take(rows(50000, 70000));
        QCOMPARE(model.rowCount(), 10000);
        QCOMPARE(model.at(0).number, std::uint64_t(60001));
    }

    // 20 000 exchanges: the newest 10 000 kept, "10 000 dropped" said; the file saved reads
    // back with the same rows.
    void theNewestAreKeptAndSaved()
    {
        LoopbackPeer peer;
        QVERIFY(peer.ok());
        auto f = fx.start(peer.path());
        ExchangesView *view = showExchanges(*f);
        // As many values a cycle as the list takes; stopped once the run is past 20 000.
        QStringList values;
        for (int i = 0; i < 250; ++i)
            values << QString::number(i);
        FormFixture::startRun(*f, values.join(u' ').left(255), ContinuousTxRx, u"0"_s);
        QTRY_VERIFY_WITH_TIMEOUT(view->Model->rowCount() > 0
                                     && view->Model->at(view->Model->rowCount() - 1).number > 20000,
                                 60000);
        f->Button2->click();
        QVERIFY(FormFixture::waitIdle(*f, 3000));
        // The run's end reaches the table a moment after the buttons.
        QTRY_VERIFY_WITH_TIMEOUT(view->Model->at(view->Model->rowCount() - 1).outcome
                                     != engine::Exchange::Reply::Waiting,
                                 3000);
        QCOMPARE(view->Model->rowCount(), 10000);
        const std::uint64_t newest = view->Model->at(9999).number;
        QCOMPARE(view->Model->at(0).number, newest - 9999);
        const QString status = view->Status->accessibleDescription();
        QCOMPARE(status,
                 u"%1 exchanges, %2 dropped: the newest %3 are kept"_s.arg(
                     QLocale().toString(qulonglong(newest)),
                     QLocale().toString(qulonglong(newest - 10000)), QLocale().toString(10000)));

        QTemporaryDir dir;
        const QString path = dir.filePath(u"exchanges.csv"_s);
        QVERIFY(view->save(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 10002); // the header, 10 000 rows, and the last line's end
        QCOMPARE(lines[0],
                 QByteArray("n,time,value,hex,reply,reply_hex,reply_ms,expected,verdict"));
        const QList<QByteArray> last = lines[10000].split(',');
        QCOMPARE(last[0].toULongLong(), newest);
        QCOMPARE(last[2].toInt(), int(view->Model->at(9999).sent));
        // Stop came while the last byte's reply was awaited, or just after it came.
        QVERIFY2(last[8] == "stopped" || last[8] == "as expected", last[8].constData());
        QCOMPARE(last[8],
                 QByteArray(view->Model->at(9999).outcome == engine::Exchange::Reply::Stopped
                                ? "stopped"
                                : "as expected"));
        QCOMPARE(lines[9999].split(',')[8], QByteArray("as expected"));
        // A name that is a link is not followed.
        const QString link = dir.filePath(u"link.csv"_s);
        QVERIFY(QFile::link(dir.filePath(u"elsewhere"_s), link));
        QVERIFY(!view->save(link));
        QVERIFY(!QFile::exists(dir.filePath(u"elsewhere"_s)));
    }
};

QTEST_MAIN(ExchangesViewTest)
#include "test_exchanges_view.moc"
