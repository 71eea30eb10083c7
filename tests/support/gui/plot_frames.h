#pragma once

#include "desktop/plots/plot_canvas.h"
#include "desktop/plots/plot_deck.h"

#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace mirast::testing {

// The deck's frames from top to bottom.
inline std::vector<QRect> frameGeometries(const desktop::PlotDeck& deck)
{
    std::vector<QRect> rects;
    for (const desktop::PlotCanvas::Item& item : deck.canvas()->items())
        rects.push_back(item.frame->geometry());
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    return rects;
}

// Frames stacked over the whole canvas height leave no band wider than the
// default rule's 1 % between them (2 % with rounding).
inline void expectFramesFillTheCanvas(const desktop::PlotDeck& deck)
{
    const std::vector<QRect> rects = frameGeometries(deck);
    ASSERT_FALSE(rects.empty());
    const int height = deck.canvas()->height();
    const int slack = height / 50 + 2;
    EXPECT_EQ(rects.front().top(), 0);
    for (std::size_t i = 1; i < rects.size(); ++i)
        EXPECT_LE(rects[i].top() - rects[i - 1].bottom(), slack) << "band above frame " << i;
    EXPECT_GE(rects.back().bottom(), height - 1 - slack);
}

} // namespace mirast::testing
