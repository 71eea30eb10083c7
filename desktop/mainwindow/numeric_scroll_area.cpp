#include "desktop/mainwindow/numeric_scroll_area.h"

namespace mirast::desktop {
namespace {

constexpr int kMinimumHeight = 64;
constexpr int kMaximumHeight = 240;

} // namespace

NumericScrollArea::NumericScrollArea(QWidget* deck, const char* objectName) : deck_(deck)
{
    setObjectName(QString::fromLatin1(objectName));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(kMinimumHeight);
    setWidget(deck_);
    setMaximumHeight(heightFor(deck_->sizeHint().height()));
}

int NumericScrollArea::heightFor(int deckHint)
{
    if (deckHint < 60)
        return kMinimumHeight;
    if (deckHint < 236)
        return deckHint + 4;
    return kMaximumHeight;
}

void NumericScrollArea::updateHeight()
{
    setMaximumHeight(heightFor(deck_->sizeHint().height()));
    updateGeometry();
}

QSize NumericScrollArea::sizeHint() const
{
    const QSize hint = deck_->sizeHint();
    return {hint.width(), heightFor(hint.height())};
}

} // namespace mirast::desktop
