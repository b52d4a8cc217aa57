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

void ReplyPlot::setData(std::vector<std::uint64_t> bins, std::vector<long long> recentNs,
                        std::vector<bool> mismatched)
{
    m_bins = std::move(bins);
    m_bins.resize(kBins, 0);
    m_recent = std::move(recentNs);
    m_mismatched = std::move(mismatched);
    m_mismatched.resize(m_recent.size(), false);
    update();
}

bool ReplyPlot::hasData() const
{
    return !m_recent.empty()
        || std::any_of(m_bins.begin(), m_bins.end(), [](std::uint64_t n) { return n > 0; });
}

bool ReplyPlot::savePng(const QString &path)
{
    // The plot, and under it what it is of: a picture found later says so itself.
    const QPixmap plot = grab();
    const qreal ratio = plot.devicePixelRatio();
    const QFontMetrics fm = fontMetrics();
    const QRect text(4, 0, width() - 8, 0);
    const QRect needed = fm.boundingRect(text, Qt::TextWordWrap, m_caption);
    const int captionHeight = m_caption.isEmpty() ? 0 : needed.height() + 8;
    QPixmap picture(QSize(width(), height() + captionHeight) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(palette().color(QPalette::Base));
    QPainter p(&picture);
    p.drawPixmap(0, 0, plot);
    p.setPen(palette().color(QPalette::Text));
    p.setFont(font());
    p.drawText(QRect(4, height() + 4, width() - 8, captionHeight), Qt::TextWordWrap, m_caption);
    p.end();
    return picture.save(path, "PNG");
}

void ReplyPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette &pal = palette();
    const int half = width() / 2;
    const QRect hist(4, 14, half - 8, height() - 18);
    const QRect strip(half + 4, 14, width() - half - 8, height() - 18);
    const std::uint64_t most = *std::max_element(m_bins.begin(), m_bins.end());
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRect(4, 0, half - 8, 14), Qt::AlignLeft,
               most > 0 ? tr("reply times (highest bar %1)").arg(most) : tr("reply times"));
    p.drawText(QRect(half + 4, 0, width() - half - 8, 14), Qt::AlignLeft,
               tr("the last %1 replies").arg(m_recent.size()));
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(hist.adjusted(0, 0, -1, -1));
    p.drawRect(strip.adjusted(0, 0, -1, -1));

    // The scale, the same log scale on both: decades at 1 us, 1 ms and 1 s, and the 4 s
    // limit, across the histogram and up the strip.
    const double span = std::log(kTopUs);
    struct Tick
    {
        double us;
        const char *label;
    };
    QFont small = p.font();
    small.setPixelSize(std::max(8, small.pixelSize() > 0 ? small.pixelSize() - 2 : 9));
    p.setFont(small);
    for (const Tick &t : {Tick{1.0, "1 µs"}, Tick{1e3, "1 ms"}, Tick{1e6, "1 s"}}) {
        const double at = std::log(t.us) / span;
        const int x = hist.left() + static_cast<int>(std::lround(at * (hist.width() - 2)));
        const int y = strip.bottom() - 1 - static_cast<int>(std::lround(at * (strip.height() - 2)));
        p.setPen(QPen(pal.color(QPalette::Mid), 1, Qt::DotLine));
        p.drawLine(x, hist.top(), x, hist.bottom());
        p.drawLine(strip.left(), y, strip.right(), y);
        p.setPen(pal.color(QPalette::Text));
        p.drawText(QRect(x + 2, hist.top() + 1, 40, 12), Qt::AlignLeft, QString::fromUtf8(t.label));
        p.drawText(QRect(strip.left() + 2, y - 12, 40, 12), Qt::AlignLeft,
                   QString::fromUtf8(t.label));
    }

    // The histogram: bar heights relative to the highest bin.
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
    // The limit: the right edge is 4 s, where a reply no longer counts.
    p.setPen(QPen(pal.color(QPalette::LinkVisited), 2));
    p.drawLine(hist.right() - 1, hist.top(), hist.right() - 1, hist.bottom());
    p.drawText(QRect(hist.right() - 64, hist.top() + 14, 60, 12), Qt::AlignRight, tr("4 s limit"));

    // The strip: each reply a point, on the same log scale, left to right in order.
    if (m_recent.empty())
        return;
    const double step = static_cast<double>(strip.width() - 2)
        / static_cast<double>(std::max<std::size_t>(m_recent.size(), 2) - 1);
    p.setPen(QPen(pal.color(QPalette::Highlight), 2));
    std::vector<QPointF> marked;
    for (std::size_t i = 0; i < m_recent.size(); ++i) {
        const double us = std::max(1.0, static_cast<double>(m_recent[i]) / 1000.0);
        const double y = std::clamp(std::log(us) / span, 0.0, 1.0);
        const QPointF at(strip.left() + 1 + step * static_cast<double>(i),
                         strip.bottom() - 1 - y * (strip.height() - 2));
        if (m_mismatched[i])
            marked.push_back(at);
        else
            p.drawPoint(at);
    }
    // A reply not as expected: a cross in the plot's second colour, seen without colour too.
    p.setPen(QPen(pal.color(QPalette::LinkVisited), 1.5));
    for (const QPointF &at : marked) {
        p.drawLine(at + QPointF(-3, -3), at + QPointF(3, 3));
        p.drawLine(at + QPointF(-3, 3), at + QPointF(3, -3));
    }
    if (!marked.empty())
        p.drawText(QRect(strip.right() - 124, strip.top() + 1, 120, 12), Qt::AlignRight,
                   tr("× not as expected"));
}

} // namespace ui
