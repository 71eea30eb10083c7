/*
 * Keeps a scroll area's fixed height in step with its deck's size hint. Construction, resizes and
 * outside calls all go through updateHeight, and the size hints use the same wantedHeight, so
 * layout and fixed height agree.
 */
#include "desktop/mainwindow/numeric_scroll_area.h"

#include "desktop/panels/numeric_deck.h"

#include <QScrollBar>

namespace mirast::desktop {
namespace {

constexpr int kMinimumHeight = 64;

} // namespace

NumericScrollArea::NumericScrollArea(QWidget* deck, const char* objectName) : deck_(deck)
{
    setObjectName(QString::fromLatin1(objectName));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(deck_);
    if (auto* numeric = qobject_cast<NumericDeck*>(deck_))
        numeric->setSingleRow(true);
    updateHeight();
}

int NumericScrollArea::heightFor(int deckHint)
{
    // The two branches meet without a jump: a hint of 59 or 60 gives 64, and 120 gives 124.
    if (deckHint < 60)
        return kMinimumHeight;
    // Every row of cards is in view: the page scrolls, never the cards.
    return deckHint + 4;
}

int NumericScrollArea::wantedHeight() const
{
    const int height = heightFor(deck_->sizeHint().height());
    // The sideways bar takes its height from the viewport, so that height is added once the deck's
    // minimum width exceeds the inner width.
    const bool sideways = deck_->minimumWidth() > width() - 2 * frameWidth();
    return sideways ? height + horizontalScrollBar()->sizeHint().height() : height;
}

void NumericScrollArea::updateHeight()
{
    const int height = wantedHeight();
    // setFixedHeight can trigger another resizeEvent, which calls back here; this return ends the
    // cycle.
    if (minimumHeight() == height && maximumHeight() == height)
        return;
    setFixedHeight(height);
    updateGeometry();
}

void NumericScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    updateHeight();
}

QSize NumericScrollArea::sizeHint() const
{
    return {deck_->sizeHint().width(), wantedHeight()};
}

QSize NumericScrollArea::minimumSizeHint() const
{
    return {0, wantedHeight()};
}

} // namespace mirast::desktop
