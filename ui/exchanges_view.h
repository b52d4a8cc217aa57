// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The exchanges of the run in a table, a row per byte sent: when it went out, the value, the
// reply (or why there was none), the reply time and the verdict, in colour and in words.
// It is fed at most ten times a second with the rows the run made since, and keeps the
// newest ExchangeLog::kKept of them, as the run does.

#include "engine/exchanges.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <deque>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace ui {

class SettingsFile;

class ExchangesModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Sent, Reply, ReplyTime, Verdict, ColumnCount };

    explicit ExchangesModel(QObject *parent = nullptr) : QAbstractTableModel(parent) { }

    void setFormat(engine::ByteFormat format);
    engine::ByteFormat format() const { return m_format; }
    void clear();
    // Rows of the run, oldest first: a row already here is updated (its reply came since),
    // a new one is added, and beyond ExchangeLog::kKept the oldest go.
    void take(const std::vector<engine::Exchange> &rows);
    // The number of the newest row here, 0 when there is none.
    std::uint64_t newest() const { return m_rows.empty() ? 0 : m_rows.back().number; }
    const engine::Exchange &at(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    // A value as the table shows it, and the reply column's text of a row.
    QString valueText(std::uint8_t value) const;
    QString replyText(const engine::Exchange &row) const;
    QString cellText(int row, int column) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::deque<engine::Exchange> m_rows;
    engine::ByteFormat m_format = engine::ByteFormat::Hex;
};

class ExchangesView final : public QWidget
{
    Q_OBJECT

public:
    explicit ExchangesView(QWidget *parent);

    // A new run: the table empties.
    void clear();
    // The run's rows from this number on are wanted next (the newest shown again: its reply
    // may have come since).
    std::uint64_t wantedFrom() const;
    // The rows the run made since, and how many it made in all and dropped.
    void take(const std::vector<engine::Exchange> &rows, std::uint64_t total,
              std::uint64_t dropped);

    void restoreFrom(const SettingsFile &settings);
    void rememberIn(SettingsFile &settings) const;

    // The selected rows as text: a header, then a line a row, the columns apart by tabs.
    QString selectedText() const;
    // Writes the kept rows as CSV into `path`; the result, said in the status line.
    bool save(const QString &path);
    // Selects the next row whose value or reply is the value typed in Find; false when none.
    bool findNext();

    QComboBox *Format;
    QCheckBox *OnlyProblems;
    QLineEdit *Find;
    QPushButton *FindButton;
    QPushButton *CopyButton;
    QPushButton *SaveButton;
    QLabel *Status;
    QTableView *Table;
    ExchangesModel *Model;

Q_SIGNALS:
    // The format changed: the window remembers it.
    void formatChanged();

private:
    void showCount();
    void showOnlyProblems(bool only);

    QSortFilterProxyModel *m_problems;
    std::uint64_t m_total = 0, m_dropped = 0;
    bool m_follow = true; // the view keeps the newest row in sight until the user scrolls away
};

} // namespace ui
