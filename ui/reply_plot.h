// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The reply times drawn: a histogram of the whole run on a log scale up to the 4 s limit
// (marked), and a strip of the last few hundred. Painted with QPainter from fixed-size data,
// so a run of any length costs the same memory and the same time to draw.

#include <QWidget>

#include <cstdint>
#include <vector>

namespace ui {

class ReplyPlot : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBins = 60;
    static constexpr double kTopUs = 4.0e6; // the reply time-out

    explicit ReplyPlot(QWidget *parent = nullptr);

    // The run so far: counts per bin (kBins of them), the last reply times in ns and which of
    // them were not as expected (drawn marked).
    void setData(std::vector<std::uint64_t> bins, std::vector<long long> recentNs,
                 std::vector<bool> mismatched = {});
    const std::vector<std::uint64_t> &bins() const { return m_bins; }
    const std::vector<long long> &recent() const { return m_recent; }
    const std::vector<bool> &mismatched() const { return m_mismatched; }
    // Whether there is anything to draw (and so to save).
    bool hasData() const;
    // What a saved picture says under the plot: the port, its settings, the date, the count,
    // the verdict.
    void setCaption(const QString &caption) { m_caption = caption; }
    // Writes the plot as it shows, with its caption below, to a PNG file; false when it
    // cannot be written.
    bool savePng(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<std::uint64_t> m_bins;
    std::vector<long long> m_recent;
    std::vector<bool> m_mismatched;
    QString m_caption;
};

} // namespace ui
