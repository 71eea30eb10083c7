#pragma once

#include <QScrollArea>

namespace mirast::desktop {

// Hosts a numeric deck in one row of cards that share the area's width,
// wrapping only when they cannot shrink enough: exactly as tall as the deck
// wants (with room for a sideways scroll bar, which only a card wider than the
// area needs), so no layout squeezes the cards and no row of them is hidden,
// but never a sliver.
class NumericScrollArea : public QScrollArea {
    Q_OBJECT
public:
    NumericScrollArea(QWidget* deck, const char* objectName);

    // The height for a deck whose size hint is `deckHint` pixels tall.
    static int heightFor(int deckHint);
    // Follows the deck's wish; connected to the deck's preferred-height signal.
    void updateHeight();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int wantedHeight() const;

    QWidget* deck_ = nullptr;
};

} // namespace mirast::desktop
