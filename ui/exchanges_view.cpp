// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/exchanges_view.h"

#include "engine/trace.h"
#include "ui/byte_list.h"
#include "ui/lines_panel.h"
#include "ui/port_text.h"
#include "ui/settings_file.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <algorithm>
#include <cstdio>

namespace ui {

namespace {

// The verdict's colour, readable on the table's base (contrast at least 4.5:1 on white for
// a light palette, on a near-black base for a dark one); the word says it too.
QColor verdictColour(engine::Exchange::Verdict v, bool dark)
{
    using V = engine::Exchange::Verdict;
    // NotJudged leaves the switch and yields an invalid QColor. data() tests for that and then
    // sets no colour, so the view uses its normal text colour.
    switch (v) {
    case V::AsExpected:
        return dark ? QColor(0xA5, 0xD6, 0xA7) : QColor(0x1B, 0x5E, 0x20);
    case V::NotAsExpected:
        return dark ? QColor(0xEF, 0x9A, 0x9A) : QColor(0xB7, 0x1C, 0x1C);
    case V::Missing:
        return dark ? QColor(0xCE, 0x93, 0xD8) : QColor(0x6A, 0x1B, 0x9A);
    case V::Damaged:
        return dark ? QColor(0xFF, 0xAB, 0x91) : QColor(0xBF, 0x36, 0x0C);
    case V::Lost:
        return dark ? QColor(0xBC, 0xAA, 0xA4) : QColor(0x4E, 0x34, 0x2E);
    case V::NotJudged:
        break;
    }
    return {};
}

// The words are translated in the context of ExchangesModel, although this is a free function. A
// row that is not judged gives an empty string and so a blank cell.
QString verdictWords(engine::Exchange::Verdict v)
{
    using V = engine::Exchange::Verdict;
    switch (v) {
    case V::AsExpected:
        return ExchangesModel::tr("as expected");
    case V::NotAsExpected:
        return ExchangesModel::tr("not as expected");
    case V::Missing:
        return ExchangesModel::tr("missing");
    case V::Damaged:
        return ExchangesModel::tr("damaged");
    case V::Lost:
        return ExchangesModel::tr("lost with the line");
    case V::NotJudged:
        break;
    }
    return {};
}

// Only the rows a user looking for trouble wants.
class ProblemsOnly final : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // The cast relies on the source being an ExchangesModel, the one kind of model
    // showOnlyProblems() attaches. The row is a row of that source, not of the filtered table.
    bool filterAcceptsRow(int row, const QModelIndex &) const override
    {
        return static_cast<const ExchangesModel *>(sourceModel())->at(row).problem();
    }
};

} // namespace

void ExchangesModel::setFormat(engine::ByteFormat format)
{
    if (format == m_format)
        return;
    m_format = format;
    // An empty table has no last row to name (rowCount() - 1 would be -1), so nothing is
    // signalled.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, Sent), index(rowCount() - 1, Reply));
}

void ExchangesModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Merges a batch whose numbers ascend: rows already held are overwritten in place, later ones are
// appended, and the oldest make room. A table holding 10 to 14 that gets 13 to 16 rewrites 13 and
// 14 and appends 15 and 16.
void ExchangesModel::take(const std::vector<engine::Exchange> &rows)
{
    auto from = rows.begin();
    // Rows already here: their replies may have come since.
    int firstChanged = -1, lastChanged = -1;
    // The walk stops at the first number beyond the newest row, and from then marks the start of
    // the new rows. With an empty table it stops at once and the whole batch is new.
    for (; from != rows.end() && !m_rows.empty() && from->number <= m_rows.back().number; ++from) {
        // The rows here are numbered without a gap: a row is found by its number.
        if (from->number < m_rows.front().number
            || from->number - m_rows.front().number >= m_rows.size())
            continue;
        // Numbers below the front row were skipped above, so the difference is not negative. With
        // 10 at the front, number 13 is row 3.
        const int at = static_cast<int>(from->number - m_rows.front().number);
        m_rows[static_cast<std::size_t>(at)] = *from;
        firstChanged = firstChanged < 0 ? at : firstChanged;
        lastChanged = at;
    }
    // One signal covers the span from the first to the last rewritten row, rather than one signal
    // for each reply.
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged, 0), index(lastChanged, ColumnCount - 1));
    // More new rows than are kept: only the newest of them come in.
    const auto fresh = static_cast<std::size_t>(rows.end() - from);
    // With a limit of 100 and 130 new rows, from moves on by 30 and the newest 100 remain.
    if (fresh > engine::ExchangeLog::kKept)
        from += static_cast<std::ptrdiff_t>(fresh - engine::ExchangeLog::kKept);
    // An empty batch must not reach beginInsertRows(), whose last row would then lie before its
    // first.
    if (from == rows.end())
        return;
    // The oldest go first, so the table never holds more than it keeps.
    const std::size_t coming = static_cast<std::size_t>(rows.end() - from);
    // coming is at most kKept by now, so the subtraction cannot wrap. When new rows were skipped
    // above, room is 0 and the whole old table goes, so the skipped numbers leave no gap between
    // old and new rows.
    const std::size_t room = engine::ExchangeLog::kKept - coming;
    if (m_rows.size() > room) {
        const auto gone = static_cast<int>(m_rows.size() - room);
        // The last row is inclusive. The vector may change only between the begin and end calls,
        // because attached views and the filter adjust their own row numbers around them.
        beginRemoveRows({}, 0, gone - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + gone);
        endRemoveRows();
    }
    // Taken after the removal, as the rows have moved up by then.
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(coming) - 1);
    m_rows.insert(m_rows.end(), from, rows.end());
    endInsertRows();
}

QString ExchangesModel::valueText(std::uint8_t value) const
{
    return QString::fromStdString(engine::ByteText(value, m_format));
}

QString ExchangesModel::replyText(const engine::Exchange &row) const
{
    using R = engine::Exchange::Reply;
    switch (row.outcome) {
    case R::Waiting:
        return tr("waiting");
    case R::NotAwaited:
        return tr("not awaited");
    case R::Came:
        return valueText(row.reply);
    case R::Missing:
        return tr("none");
    case R::Damaged:
        // A BREAK is named instead of a value; other damage shows the byte that was read.
        return row.brk ? tr("damaged: BREAK") : tr("damaged: %1").arg(valueText(row.reply));
    case R::Lost:
        return tr("lost");
    case R::Stopped:
        return tr("stopped");
    }
    return {};
}

// The plain words of a cell, used both by data() for the screen and by selectedText() for the
// clipboard. The tick or cross is added in data(), so it does not get into copied text.
QString ExchangesModel::cellText(int r, int column) const
{
    const engine::Exchange &row = at(r);
    switch (column) {
    case Time:
        // wallNs is in nanoseconds and Qt takes milliseconds, hence the division by 1000000.
        return QDateTime::fromMSecsSinceEpoch(row.wallNs / 1000000).toString(u"HH:mm:ss.zzz");
    case Sent:
        return valueText(row.sent);
    case Reply:
        return replyText(row);
    case ReplyTime:
        // A negative replyNs means there is no reply time, and the cell stays empty; 0 is still
        // shown as a time.
        return row.replyNs >= 0 ? MsText(row.replyNs) : QString();
    case Verdict: {
        const engine::Exchange::Verdict v = row.verdict();
        if (v == engine::Exchange::Verdict::NotAsExpected)
            return tr("not as expected: %1 expected").arg(valueText(row.expected));
        return verdictWords(v);
    }
    default:
        return {};
    }
}

int ExchangesModel::rowCount(const QModelIndex &parent) const
{
    // A table has no rows below its cells, so a valid parent gets 0. The views and the filter
    // expect this of a flat model.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ExchangesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ExchangesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const engine::Exchange &row = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        QString text = cellText(index.row(), index.column());
        // A mark beside the words for the eye that skims the column; the words alone are
        // read out.
        if (role == Qt::DisplayRole && index.column() == Verdict
            && row.verdict() != engine::Exchange::Verdict::NotJudged)
            text.prepend(row.problem() ? QStringLiteral("\u2717 ") : QStringLiteral("\u2713 "));
        return text;
    }
    case Qt::ToolTipRole:
        if (index.column() == Verdict)
            return cellText(index.row(), Verdict); // the column may be too narrow for it
        // The cell shows the time of day only; the tooltip adds the date, which matters for a run
        // that passes midnight.
        if (index.column() == Time)
            return QDateTime::fromMSecsSinceEpoch(row.wallNs / 1000000).toString(Qt::ISODateWithMs);
        if (index.column() == Sent
            || (index.column() == Reply
                && (row.outcome == engine::Exchange::Reply::Came
                    || row.outcome == engine::Exchange::Reply::Damaged))) {
            const std::uint8_t v = index.column() == Sent ? row.sent : row.reply;
            // The byte is given in all three notations, whatever format the table uses, so one
            // value can be read another way without switching the table.
            return tr("%1, %2, %3")
                .arg(QString::fromStdString(engine::ByteText(v, engine::ByteFormat::Hex)),
                     QString::fromStdString(engine::ByteText(v, engine::ByteFormat::Dec)),
                     QString::fromStdString(engine::ByteText(v, engine::ByteFormat::Ascii)));
        }
        return {};
    case Qt::ForegroundRole:
        if (index.column() == Reply || index.column() == Verdict) {
            // The palette is read at each call, so the colours follow a change between a light and
            // a dark theme. A base lightness below 128 of 255 counts as dark.
            const QColor c = verdictColour(
                row.verdict(), QApplication::palette().color(QPalette::Base).lightness() < 128);
            if (c.isValid())
                return c;
        }
        return {};
    case Qt::TextAlignmentRole:
        return index.column() == ReplyTime ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                           : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ExchangesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other roles and the hidden row header get nothing. selectedText() asks for the display role
    // too, so copied text has the same headings as the table.
    if (orientation != Qt::Horizontal
        || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    switch (section) {
    case Time:
        return tr("Time");
    case Sent:
        return tr("Sent");
    case Reply:
        return tr("Reply");
    case ReplyTime:
        return tr("Reply ms");
    case Verdict:
        return tr("Verdict");
    default:
        return {};
    }
}

ExchangesView::ExchangesView(QWidget *parent) : QWidget(parent)
{
    // Seven rows or so: with the rest of the panel the window still fits a 768-pixel screen.
    constexpr int kTableHeight = 150;
    constexpr int kWidth = 482; // the panel's rows end 8 pixels short of its edge
    setObjectName(QStringLiteral("Exchanges"));
    // The row height follows the font: a font 16 pixels high gives rows of 26 and controls of 24.
    const int row = fontMetrics().height() + 10;
    auto *formatLabel = new QLabel(tr("Fo&rmat:"), this);
    formatLabel->move(0, 4);
    Format = new QComboBox(this);
    Format->setObjectName(QStringLiteral("ExchangeFormat"));
    Format->addItem(tr("Hex"), QStringLiteral("hex"));
    Format->addItem(tr("Decimal"), QStringLiteral("dec"));
    Format->addItem(tr("ASCII"), QStringLiteral("ascii"));
    Format->setAccessibleName(tr("How the exchanges show values"));
    formatLabel->setBuddy(Format);
    // x is the left edge of the next control and grows by each width plus a small gap. The label's
    // width depends on the translation, so it is asked for rather than fixed. The save button
    // takes what is left: with a label 46 pixels wide, x ends at 392 and the button gets 90.
    int x = formatLabel->sizeHint().width() + 4;
    Format->setGeometry(x, 0, 76, row - 2);
    x += 80;
    OnlyProblems = new QCheckBox(tr("&Only problems"), this);
    OnlyProblems->setObjectName(QStringLiteral("OnlyProblems"));
    OnlyProblems->setAccessibleDescription(
        tr("Shows only the exchanges whose reply was not as expected, missing, damaged or lost"));
    OnlyProblems->setGeometry(x, 0, 112, row - 2);
    x += 114;
    Find = new QLineEdit(this);
    Find->setObjectName(QStringLiteral("ExchangeFind"));
    Find->setAccessibleName(tr("A value to find, written as in the byte list"));
    Find->setPlaceholderText(tr("value"));
    Find->setMaxLength(16);
    Find->setGeometry(x, 0, 52, row - 2);
    x += 54;
    FindButton = new QPushButton(tr("F&ind"), this);
    FindButton->setObjectName(QStringLiteral("ExchangeFindNext"));
    FindButton->setAccessibleDescription(
        tr("Selects the next exchange that sent or got the value"));
    FindButton->setGeometry(x, 0, 44, row - 2);
    x += 46;
    CopyButton = new QPushButton(tr("Cop&y"), this);
    CopyButton->setObjectName(QStringLiteral("ExchangeCopy"));
    CopyButton->setAccessibleDescription(tr("Copies the selected exchanges as text"));
    CopyButton->setGeometry(x, 0, 46, row - 2);
    x += 48;
    SaveButton = new QPushButton(tr("Sa&ve..."), this);
    SaveButton->setObjectName(QStringLiteral("ExchangeSave"));
    SaveButton->setAccessibleDescription(tr("Writes the kept exchanges into a CSV file"));
    SaveButton->setGeometry(x, 0, kWidth - x, row - 2);

    Model = new ExchangesModel(this);
    // Attached only while it is shown: a filter following every row costs a fast run.
    m_problems = new ProblemsOnly(this);
    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("ExchangesTable"));
    Table->setAccessibleName(tr("Exchanges"));
    Table->setModel(Model);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setTabKeyNavigation(false); // Tab leaves the table, the arrows move in it
    Table->setWordWrap(false);
    Table->verticalHeader()->hide();
    // Rows of one height: a long run's table is laid out without measuring each row.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Table->setColumnWidth(ExchangesModel::Time, 92);
    Table->setColumnWidth(ExchangesModel::Sent, 48);
    Table->setColumnWidth(ExchangesModel::Reply, 96);
    Table->setColumnWidth(ExchangesModel::ReplyTime, 64);
    Table->setGeometry(0, row, kWidth, kTableHeight);
    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("ExchangesStatus"));
    Status->setAccessibleName(tr("The exchanges kept"));
    // A label takes no focus by default; with it, keyboard and screen reader users can reach the
    // status line.
    Status->setFocusPolicy(Qt::TabFocus);
    Status->setGeometry(0, row + kTableHeight + 2, kWidth, row - 4);
    resize(kWidth, 2 * row + kTableHeight);
    // showCount() reads Model, OnlyProblems and Status, so it has to come after all three are
    // made.
    showCount();

    auto *copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table itself has the focus, so the copy key in the Find
    // field still copies the text typed there.
    copy->setShortcutContext(Qt::WidgetShortcut);
    Table->addAction(copy);
    const auto copyRows = [this] {
        const QString text = selectedText();
        if (text.isEmpty()) {
            ShowResult(Status, tr("Nothing selected to copy"));
            return;
        }
        QApplication::clipboard()->setText(text);
        // Each line ends in a newline, the heading included: four newlines mean three exchanges.
        const int rows = static_cast<int>(text.count(u'\n')) - 1;
        ShowResult(Status, tr("%n exchange(s) copied", nullptr, rows));
    };
    connect(copy, &QAction::triggered, this, copyRows);
    connect(CopyButton, &QPushButton::clicked, this, copyRows);
    // Connected after the items were added: adding the first one already changes the current
    // index, and that must not emit formatChanged() during construction.
    connect(Format, &QComboBox::currentIndexChanged, this, [this] {
        const auto f = engine::ByteFormatNamed(Format->currentData().toString().toStdString());
        // A name that is no known format falls back to hex.
        Model->setFormat(f ? *f : engine::ByteFormat::Hex);
        Q_EMIT formatChanged();
    });
    connect(OnlyProblems, &QCheckBox::toggled, this, &ExchangesView::showOnlyProblems);
    connect(FindButton, &QPushButton::clicked, this, &ExchangesView::findNext);
    connect(Find, &QLineEdit::returnPressed, this, &ExchangesView::findNext);
    connect(SaveButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, tr("Save exchanges"), QStringLiteral("exchanges.csv"), tr("CSV files (*.csv)"));
        if (!path.isEmpty())
            save(path);
    });
    // The newest row stays in sight while the user is at the bottom; scrolled up, it stays put.
    connect(Table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { m_follow = value >= Table->verticalScrollBar()->maximum(); });
}

// Following is switched on again, so a new run scrolls along even if the user had scrolled up in
// the last one.
void ExchangesView::clear()
{
    Model->clear();
    m_total = m_dropped = 0;
    m_follow = true;
    showCount();
}

// Asks for the newest row again, not for the one after it, because its reply may have come since;
// ExchangesModel::take() then overwrites the row it holds. The result is at least 1, also for an
// empty table.
std::uint64_t ExchangesView::wantedFrom() const
{
    return std::max<std::uint64_t>(Model->newest(), 1);
}

void ExchangesView::take(const std::vector<engine::Exchange> &rows, std::uint64_t total,
                         std::uint64_t dropped)
{
    // A run that started anew behind the table's back (its numbers begin again).
    if (total < Model->newest())
        Model->clear();
    Model->take(rows);
    // With the filter on, the line is redone even if the totals stand still: a late reply can turn
    // a row already held into a problem and change the number shown.
    if (total != m_total || dropped != m_dropped || OnlyProblems->isChecked()) {
        m_total = total;
        m_dropped = dropped;
        showCount();
    }
    // New rows raise the scroll bar's maximum but not its value, so the handler does not take them
    // for the user scrolling up, and m_follow still holds here.
    if (m_follow && !rows.empty())
        Table->scrollToBottom();
}

// Combines two sources: the totals last handed to take(), and the row count of the model for what
// is kept. A total of 12000 with 2000 dropped and 10000 rows in the table uses all three numbers.
void ExchangesView::showCount()
{
    const QString kept = QLocale().toString(static_cast<qulonglong>(Model->rowCount()));
    QString text;
    if (m_total == 0)
        text = tr("No exchanges yet");
    else if (m_dropped == 0)
        text = tr("%1 exchanges").arg(kept);
    else
        text = tr("%1 exchanges, %2 dropped: the newest %3 are kept")
                   .arg(QLocale().toString(static_cast<qulonglong>(m_total)),
                        QLocale().toString(static_cast<qulonglong>(m_dropped)), kept);
    // The filter has its source attached while the box is checked, so its row count is the number
    // of problems.
    if (OnlyProblems->isChecked() && m_total > 0)
        text += tr("; %n shown as problems", nullptr, m_problems->rowCount());
    ShowResult(Status, text);
}

// The order matters: the filter gets its source before the table shows it, and loses it only after
// the table has gone back to the full model. Without a source it does no work for incoming rows.
void ExchangesView::showOnlyProblems(bool only)
{
    if (only)
        m_problems->setSourceModel(Model);
    // setModel() gives the table a new selection model and does not delete the old one, so the
    // pointer is fetched before the switch and deleted after it.
    QItemSelectionModel *old = Table->selectionModel(); // the view leaves it to us
    Table->setModel(only ? static_cast<QAbstractItemModel *>(m_problems)
                         : static_cast<QAbstractItemModel *>(Model));
    delete old;
    if (!only)
        m_problems->setSourceModel(nullptr);
    if (only) {
        // The first problem is where the user starts reading.
        if (m_problems->rowCount() > 0) {
            Table->selectRow(0);
            Table->scrollToTop();
            // Set after the scrolling, since the scroll bar's handler may switch following on when
            // the top is also the bottom, as in a list short enough to fit.
            m_follow = false;
            showCount();
        } else {
            // This message stands until the next take(), which calls showCount() whenever the box
            // is checked.
            ShowResult(Status,
                       tr("No problems among the %n kept exchange(s)", nullptr, Model->rowCount()));
        }
    } else {
        showCount();
    }
}

void ExchangesView::restoreFrom(const SettingsFile &settings)
{
    const int i = Format->findData(settings.value(QStringLiteral("exchanges/format")).toString());
    // findData() gives -1 for a missing or unknown name, and the current format then stays.
    // Otherwise a changed index runs the same handler as a choice by the user, which passes the
    // format to the model.
    if (i >= 0)
        Format->setCurrentIndex(i);
}

void ExchangesView::rememberIn(SettingsFile &settings) const
{
    // Stores the fixed word, such as "hex", not the label or the index, so the setting survives
    // another language or another order of the list.
    settings.setValue(QStringLiteral("exchanges/format"), Format->currentData());
}

QString ExchangesView::selectedText() const
{
    const QAbstractItemModel *shown = Table->model();
    QList<int> rows;
    // The table's rows are those of the filter while it is on, so they are mapped back to rows of
    // Model, which cellText() expects.
    for (const QModelIndex &i : Table->selectionModel()->selectedRows())
        rows << (shown == Model ? i.row() : m_problems->mapToSource(i).row());
    if (rows.isEmpty())
        return {};
    // The selection comes in no useful order, for instance after single rows were added to it by
    // clicks; sorting puts the exchanges back in the order they were sent.
    std::sort(rows.begin(), rows.end());
    QStringList header;
    for (int c = 0; c < ExchangesModel::ColumnCount; ++c)
        header << Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QString text = header.join(u'\t') + u'\n';
    for (const int r : rows) {
        QStringList cells;
        for (int c = 0; c < ExchangesModel::ColumnCount; ++c)
            cells << Model->cellText(r, c);
        text += cells.join(u'\t') + u'\n';
    }
    return text;
}

bool ExchangesView::save(const QString &path)
{
    // Never through a link, never into a FIFO, never over someone else's file.
    engine::LogOpenError err;
    std::FILE *f = engine::OpenLog(QFile::encodeName(path).toStdString(), false, false, err);
    if (!f) {
        ShowResult(
            Status,
            tr("The exchanges could not be saved as %1: %2").arg(path, DescribeLogError(err)));
        return false;
    }
    bool ok = std::fputs(engine::CsvHeader().c_str(), f) != EOF;
    // Writes every kept row from Model, even while the table shows only problems. The first failed
    // write ends the loop.
    for (int r = 0; ok && r < Model->rowCount(); ++r)
        ok = std::fputs(engine::CsvRow(Model->at(r)).c_str(), f) != EOF;
    // fclose() stands first so that the file is closed even after a failed write. Its result
    // counts as well, because buffered data may reach the disk only here and a full disk may show
    // only now.
    ok = std::fclose(f) == 0 && ok;
    ShowResult(Status,
               ok ? tr("%n exchange(s) saved as %1", nullptr, Model->rowCount()).arg(path)
                  : tr("The exchanges could not be saved as %1: the disk took only part "
                       "of them")
                        .arg(path));
    return ok;
}

bool ExchangesView::findNext()
{
    // The pause "0" is a filler that passes, which lets the field accept the same notations as the
    // byte list. Two values or none are refused below.
    const StartInput in = ReadStartInput(u"0", Find->text());
    if (!in.troubles.empty() || in.values.size() != 1) {
        ShowResult(Status,
                   tr("Type one value to find, as in the byte list (such as 65, $41 or "
                      "0x41)"));
        return false;
    }
    const auto value = static_cast<std::uint8_t>(in.values.front());
    const QAbstractItemModel *shown = Table->model();
    const int rows = shown->rowCount();
    const QModelIndex current = Table->currentIndex();
    // The search begins after the current row, so pressing Find again moves on to the next match.
    const int start = current.isValid() ? current.row() + 1 : 0;
    for (int k = 0; k < rows; ++k) {
        // Wraps past the end: with 5 rows and row 3 current, the order is 4, 0, 1, 2, 3. The
        // current row comes last, so a lone match is found again. Without rows the loop does not
        // run and there is no division by zero.
        const int r = (start + k) % rows;
        const int source
            = shown == Model ? r : m_problems->mapToSource(m_problems->index(r, 0)).row();
        const engine::Exchange &e = Model->at(source);
        // The reply field is compared only when a byte was read. Otherwise a row that is still
        // waiting or got a BREAK could match on a value that is not a reply.
        const bool replied = e.outcome == engine::Exchange::Reply::Came
            || (e.outcome == engine::Exchange::Reply::Damaged && !e.brk);
        if (e.sent == value || (replied && e.reply == value)) {
            // r is the row as the table shows it, while source is the row in Model; with the
            // filter on the two differ, and the table needs r.
            Table->selectRow(r);
            Table->scrollTo(shown->index(r, 0));
            // Stops the following, or the next take() would scroll the found row out of sight.
            m_follow = false;
            ShowResult(Status,
                       tr("%1 found in exchange %2").arg(Model->valueText(value)).arg(e.number));
            return true;
        }
    }
    ShowResult(Status, tr("No kept exchange sent or got %1").arg(Model->valueText(value)));
    return false;
}

} // namespace ui
