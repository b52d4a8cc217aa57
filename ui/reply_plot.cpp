// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/reply_plot.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace ui {

ReplyPlot::ReplyPlot(QWidget *parent) : QWidget(parent), m_bins(kBins, 0)
{
    setObjectName(QStringLiteral("ReplyPlot"));
    setAccessibleName(tr("Plot of reply times"));
    setAccessibleDescription(tr("Histogram of the run's reply times up to the 4 s limit, and "
                                "the last replies one after the other"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::TabFocus); // reachable by Tab, so a screen reader can say what it shows
}

void ReplyPlot::setData(std::vector<std::uint64_t> bins, std::vector<long long> recentNs)
{
    m_bins = std::move(bins);
    m_bins.resize(kBins, 0);
    m_recent = std::move(recentNs);
    update();
}

bool ReplyPlot::savePng(const QString &path)
{
    return grab().save(path, "PNG");
}

void ReplyPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette &pal = palette();
    const int half = width() / 2;
    const QRect hist(4, 14, half - 8, height() - 18);
    const QRect strip(half + 4, 14, width() - half - 8, height() - 18);
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRect(4, 0, half - 8, 14), Qt::AlignLeft, tr("reply times, 1 µs to 4 s"));
    p.drawText(QRect(half + 4, 0, width() - half - 8, 14), Qt::AlignLeft,
               tr("the last %1 replies").arg(m_recent.size()));
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(hist.adjusted(0, 0, -1, -1));
    p.drawRect(strip.adjusted(0, 0, -1, -1));

    // The histogram: bar heights relative to the highest bin.
    const std::uint64_t most = *std::max_element(m_bins.begin(), m_bins.end());
    const double barWidth = static_cast<double>(hist.width()) / kBins;
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(QPalette::Highlight));
    for (int i = 0; i < kBins && most > 0; ++i) {
        const int h
            = static_cast<int>(std::lround(static_cast<double>(m_bins[static_cast<std::size_t>(i)])
                                           / static_cast<double>(most) * (hist.height() - 2)));
        if (h > 0)
            p.drawRect(QRectF(hist.left() + i * barWidth, hist.bottom() - h, barWidth - 1, h));
    }
    // The limit: the right edge is 4 s.
    p.setPen(QPen(pal.color(QPalette::LinkVisited), 2));
    p.drawLine(hist.right() - 1, hist.top(), hist.right() - 1, hist.bottom());

    // The strip: each reply a point, on the same log scale, left to right in order.
    if (m_recent.empty())
        return;
    const double span = std::log(kTopUs);
    const double step = static_cast<double>(strip.width() - 2)
        / static_cast<double>(std::max<std::size_t>(m_recent.size(), 2) - 1);
    p.setPen(QPen(pal.color(QPalette::Highlight), 2));
    for (std::size_t i = 0; i < m_recent.size(); ++i) {
        const double us = std::max(1.0, static_cast<double>(m_recent[i]) / 1000.0);
        const double y = std::clamp(std::log(us) / span, 0.0, 1.0);
        p.drawPoint(QPointF(strip.left() + 1 + step * static_cast<double>(i),
                            strip.bottom() - 1 - y * (strip.height() - 2)));
    }
}

} // namespace ui
