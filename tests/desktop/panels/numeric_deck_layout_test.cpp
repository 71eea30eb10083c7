/*
 * Checks where a NumericDeck puts its cards and how dragging, resizing and new readings change
 * that. Some tests compare the rectangles computeLayout returns for an order and a width; others
 * show a deck, feed it snapshots or hand-made mouse events, and read back its frames, its cards
 * and the stored configuration. A deck built with true already has the three cards its tests
 * index, while one built with false gets its cards from restoreConfiguration, after a first
 * updateSnapshot has named the channels. Default cards are 280 by 100 pixels with gaps of 8, and
 * the expected numbers build on that.
 */
#include "numeric_deck_fixture.h"

#include "desktop/foundation/theme.h"
#include "desktop/panels/numeric_card_parts.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <numeric>

namespace mirast::desktop {
namespace {

using namespace test;

// GoogleTest builds a new fixture object for each test, so a layout stored by one test is not
// found by the next; checks that nothing was stored rely on this.
class NumericDeckLayout : public ::testing::Test {
protected:
    // Built before the test body runs, so the settings path is already redirected when the body
    // creates a deck, and destroyed only after the body's decks are gone.
    IsolatedSettings settings;

    // A live deck with a layout key, so that user changes are stored.
    void liveCards(NumericDeck& deck, std::vector<NumericDeck::Card> cards, int width)
    {
        deck.resize(width, 300);
        deck.show();
        deck.updateSnapshot({}, {channel("a", "A")}, "a", false);
        // ASSERT_TRUE leaves only this helper, not the calling test, and compiles only because the
        // helper returns void. A caller that must stop on a failed restore wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(deck.restoreConfiguration(configurationOf(cards)));
    }
    static QFrame* frame(NumericDeck& deck, int i)
    {
        // The lookup goes by object name, which follows a card's current place: after a drop the
        // same index can yield another frame. The result is null when no card has that index.
        return deck.findChild<QFrame*>(QStringLiteral("numericCard_%1").arg(i));
    }
    static bool send(QWidget* target, QEvent::Type type, QPoint local, QPoint global)
    {
        // In Qt, buttons() lists what is still held after the event, so a release carries no
        // button while a press or move carries the left one.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(local), QPointF(global), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        // The acceptance left after synchronous delivery tells the tests whether a press was taken
        // or refused.
        return event.isAccepted();
    }
    // The unchanged order, 0 to n - 1: each card stays in its own place when passed to
    // computeLayout.
    static std::vector<std::size_t> identity(std::size_t n)
    {
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        return order;
    }
};

TEST_F(NumericDeckLayout, CardsFlowInRowsAndNarrowCardsTakeHalfTheWidth)
{
    struct Case {
        int width;
        std::vector<QRect> rects;
        int height;
    };
    // At 600 two cards take 280 + 8 + 280 = 568 pixels and a third would need 856, so it wraps. At
    // 408 two full cards no longer fit, but half the width is (408 - 8) / 2 = 200, which is still
    // allowed. At 407 the half would fall below 200, so the cards return to 280 and stand one to a
    // row, 3 * 100 + 2 * 8 = 316 high.
    const Case cases[] = {
        {600, {QRect(0, 0, 280, 100), QRect(288, 0, 280, 100), QRect(0, 108, 280, 100)}, 208},
        {407, {QRect(0, 0, 280, 100), QRect(0, 108, 280, 100), QRect(0, 216, 280, 100)}, 316},
        {408, {QRect(0, 0, 200, 100), QRect(208, 0, 200, 100), QRect(0, 108, 200, 100)}, 208},
    };
    for (const Case& c : cases) {
        NumericDeck deck(nullptr, true);
        const auto layout = deck.computeLayout(identity(3), c.width);
        EXPECT_EQ(layout.rects, c.rects) << c.width;
        EXPECT_EQ(layout.height, c.height) << c.width;
    }
    NumericDeck deck(nullptr, true);
    // The rectangles come back by place, not by card: in the order 1, 2, 0 entry 2 is the third
    // place, now taken by card 0. Indexed by card, entry 2 would be card 2 at x 288 in the first
    // row.
    const auto moved = deck.computeLayout(deck.previewOrder(0, 2), 600);
    EXPECT_EQ(deck.previewOrder(0, 2), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(moved.rects[2], QRect(0, 108, 280, 100));
}

// In one row the cards shrink alike to share the deck's width, down to the
// narrowest card a user can make; only when even that is too wide do they
// wrap, filling their rows, and never ask for more than the widest card.
TEST_F(NumericDeckLayout, CardsInOneRowShareItsWidthThenWrap)
{
    struct Case {
        int width;
        std::vector<QRect> rects;
        int height;
    };
    // Three full cards need 3 * 280 + 2 * 8 = 856. At 700 each gets (700 - 16) / 3 = 228, and at
    // 616 exactly 200. One pixel less falls under that limit, so the row breaks into two columns
    // of (615 - 8) / 2 = 303, rounded down, and the lone last card keeps that width.
    const Case cases[] = {
        {860, {QRect(0, 0, 280, 100), QRect(288, 0, 280, 100), QRect(576, 0, 280, 100)}, 100},
        {700, {QRect(0, 0, 228, 100), QRect(236, 0, 228, 100), QRect(472, 0, 228, 100)}, 100},
        {616, {QRect(0, 0, 200, 100), QRect(208, 0, 200, 100), QRect(416, 0, 200, 100)}, 100},
        {615, {QRect(0, 0, 303, 100), QRect(311, 0, 303, 100), QRect(0, 108, 303, 100)}, 208},
    };
    for (const Case& c : cases) {
        NumericDeck deck(nullptr, true);
        deck.setSingleRow(true);
        const auto layout = deck.computeLayout(identity(3), c.width);
        EXPECT_EQ(layout.rects, c.rects) << c.width;
        EXPECT_EQ(layout.height, c.height) << c.width;
    }
    NumericDeck deck(nullptr, true);
    deck.setSingleRow(true);
    deck.resize(615, 300);
    deck.show();
    // The minimum is one narrowest card, not the sum of the row, because cards can wrap instead of
    // forcing the deck wider.
    EXPECT_EQ(deck.minimumWidth(), 200) << "the row never scrolls sideways for its cards' sake";
    EXPECT_EQ(deck.preferredHeight(), 208);
    // Widening the shown deck must undo the wrap: the third card returns to the first row and the
    // height drops back to one card.
    deck.resize(700, 300);
    EXPECT_EQ(frame(deck, 2)->geometry(), QRect(472, 0, 228, 100));
    EXPECT_EQ(deck.preferredHeight(), 100);
}

// Cards too many for one row take as few rows as hold them, the same number
// in each, and each row's cards share its width as three cards share one
// row: no row is left with a third of it empty. A last row of fewer cards
// keeps the columns of the rows above.
TEST_F(NumericDeckLayout, CardsTooManyForOneRowFillEqualRows)
{
    struct Case {
        int cards;
        int width;
        int perRow;
        std::vector<int> rowWidths; // of the cards in each row
    };
    // Six cards at 840 could stand four to a row at (840 - 24) / 4 = 204, which already means two
    // rows; sharing them evenly gives three per row at (840 - 16) / 3 = 274. Seven cards also need
    // two rows, and rounding up gives four columns. At 600 a third column would leave only 194
    // pixels, so two columns of 296 make three rows.
    const Case cases[] = {
        {6, 840, 3, {274, 274}},
        {7, 840, 4, {204, 204}},
        {8, 840, 4, {204, 204}},
        {6, 1200, 3, {394, 394}},
        {8, 1200, 4, {294, 294}},
        {6, 600, 2, {296, 296, 296}},
        {4, 720, 2, {356, 356}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cards << " cards in " << c.width << " px");
        NumericDeck deck(nullptr, false);
        deck.setSingleRow(true);
        ASSERT_NO_FATAL_FAILURE(liveCards(deck, std::vector<NumericDeck::Card>(c.cards, card("a", 0)), c.width));
        const auto layout = deck.computeLayout(identity(c.cards), c.width);
        ASSERT_EQ(layout.rects.size(), static_cast<std::size_t>(c.cards));
        // The height comes from the result, so this test fixes columns, rows and gaps but not how
        // tall a card is.
        const int h = layout.rects.front().height();
        std::vector<QRect> expected;
        for (int k = 0; k < c.cards; ++k) {
            const int w = c.rowWidths[k / c.perRow];
            // Column and row are the remainder and quotient of the place. For seven cards at 840,
            // place 6 is column 2 of row 1, so x is 2 * 212 = 424 and y is h + 8.
            expected.emplace_back((k % c.perRow) * (w + 8), (k / c.perRow) * (h + 8), w, h);
        }
        EXPECT_EQ(layout.rects, expected);
        // Every row adds its height and a gap; the final 8 removes the gap after the last row.
        EXPECT_EQ(layout.height, static_cast<int>(c.rowWidths.size()) * (h + 8) - 8);
    }
}

// The page's scroll bar coming or going never moves a card to another row:
// with the bar shown the rows are those of the deck without it, the cards a
// little narrower, and still inside the deck.
TEST_F(NumericDeckLayout, RowsDoNotDependOnThePageScrollBar)
{
    constexpr int kBar = 14;
    for (const int cards : {3, 4, 5, 7, 8}) {
        // Some widths lie where losing the bar's 14 pixels could break a row: four cards get 200
        // pixels each at 826 but only 197 at 812, on either side of the limit at which the plain
        // row test wraps.
        for (const int width : {720, 826, 832, 846, 1000}) {
            SCOPED_TRACE(testing::Message() << cards << " cards in " << width << " px");
            NumericDeck deck(nullptr, false);
            deck.setSingleRow(true);
            ASSERT_NO_FATAL_FAILURE(liveCards(deck, std::vector<NumericDeck::Card>(cards, card("a", 0)), width));
            const auto withoutBar = deck.computeLayout(identity(cards), width);
            // The allowance has to be set before the narrower layout is computed, since it lets
            // the deck keep the rows of the full width. The first layout was computed without one
            // and serves as the reference.
            deck.setScrollBarAllowance(kBar);
            const auto withBar = deck.computeLayout(identity(cards), width - kBar);
            ASSERT_EQ(withBar.rects.size(), withoutBar.rects.size());
            for (std::size_t k = 0; k < withBar.rects.size(); ++k) {
                EXPECT_EQ(withBar.rects[k].y(), withoutBar.rects[k].y()) << "card " << k;
                // QRect::right() is the last pixel inside the rectangle, x + width - 1, so the
                // limit is one less than the width that remains.
                EXPECT_LE(withBar.rects[k].right(), width - kBar - 1) << "card " << k;
                EXPECT_GE(withBar.rects[k].width(), withoutBar.rects[k].width() - kBar) << "card " << k;
            }
            EXPECT_EQ(withBar.height, withoutBar.height);
        }
    }
}

// On the live page the readings yield before the rows do: four cards share a
// row of the deck a 1440 px window leaves, with or without the page's scroll
// bar, each reading in the largest font its card holds and cut nowhere; where
// there is room the readings keep their full size.
TEST_F(NumericDeckLayout, ReadingsShrinkSoFourCardsShareARow)
{
    const int kinds[] = {0, 2, 5, 1, 3, 4, 6, 9};
    struct Case {
        int cards;
        int width;
        int scrollBar;
        int perRow;
        bool fullSize;
    };
    // The widths 849 without a bar and 835 with a bar of 14 stand for the same space, so both must
    // give four columns. The last two cases leave enough room that no reading may shrink.
    const Case cases[] = {
        {8, 849, 0, 4, false}, {8, 835, 14, 4, false}, {7, 849, 0, 4, false},
        {7, 835, 14, 4, false}, {4, 720, 0, 2, true},   {3, 860, 0, 3, true},
    };
    ChannelSnapshot values = reading("a", 46.854);
    values.mean = 47.469;
    values.rms = 47.47;
    values.std = 0.402;
    values.min = 45.966;
    values.max = 47.834;
    values.time = 1.161;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cards << " cards in " << c.width << " px, a bar of " << c.scrollBar);
        NumericDeck deck(nullptr, false);
        deck.setProperty("precisionTheme", true);
        deck.setSingleRow(true);
        deck.setScrollBarAllowance(c.scrollBar);
        std::vector<NumericDeck::Card> list;
        for (int k = 0; k < c.cards; ++k) list.push_back(card("a", kinds[k]));
        deck.resize(c.width, 300);
        deck.show();
        const std::vector<ChannelDescriptor> channels{channel("a", "AI1", "N")};
        deck.updateSnapshot({}, channels, "a", false);
        ASSERT_TRUE(deck.restoreConfiguration(configurationOf(list)));
        deck.updateSnapshot(running({values}), channels, "a", true);
        // Delivers pending layout events before any label is measured; otherwise the sizes below
        // could be stale.
        QApplication::processEvents();
        for (int k = 0; k < c.cards; ++k) {
            QFrame* shown = frame(deck, k);
            // Integer division finds the first card of this card's row: with four per row, card 6
            // is compared with card 6 / 4 * 4 = 4.
            EXPECT_EQ(shown->y(), frame(deck, k / c.perRow * c.perRow)->y()) << "card " << k;
            if (k >= c.perRow) EXPECT_GT(shown->y(), frame(deck, k - c.perRow)->y()) << "card " << k;
            EXPECT_LE(shown->geometry().right(), c.width - 1) << "card " << k;
            const QString n = QString::number(k);
            // The first card's value label has a name of its own; the others are numbered by
            // place.
            auto* value = shown->findChild<QLabel*>(k == 0 ? QStringLiteral("currentReading") : "numericValue_" + n);
            auto* unit = shown->findChild<QLabel*>("numericUnit_" + n);
            ASSERT_TRUE(value && unit);
            // The text is measured in the font the label now has, so a shrunken reading passes
            // only if its font really fits.
            EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(value->text()))
                << "card " << k << " cuts \"" << value->text().toStdString() << '"';
            EXPECT_GE(unit->width(), unit->fontMetrics().horizontalAdvance(unit->text())) << "card " << k;
            // The label's right edge is mapped into the card's coordinates, since the label's own
            // position is relative to its direct parent. It must stay clear of the layout's right
            // margin.
            const int unitRight = unit->mapTo(shown, QPoint(unit->width(), 0)).x();
            EXPECT_LE(unitRight, shown->width() - shown->layout()->contentsMargins().right()) << "card " << k;
            // Type 9 shows its value at 20 pixels, the other types used here at 34. Where
            // shrinking is allowed, integer arithmetic sets the floors at 15 and 25.
            const int full = kinds[k] == 9 ? 20 : 34;
            if (c.fullSize)
                EXPECT_EQ(value->font().pixelSize(), full) << "card " << k;
            else
                EXPECT_GE(value->font().pixelSize(), full * 3 / 4) << "card " << k;
        }
    }
}

// The refresh plans the rows again on a tick whose readings need it: a
// reading grown by digits widens its card's floor and the row wraps; a
// changed activity line is laid out at its new size.
TEST_F(NumericDeckLayout, ATickReplansTheRowsWhenItsReadingsNeedIt)
{
    NumericDeck deck(nullptr, false);
    deck.setProperty("precisionTheme", true);
    deck.setSingleRow(true);
    deck.resize(646, 300);
    deck.show();
    const std::vector<ChannelDescriptor> channels{channel("a", "A")};
    deck.updateSnapshot({}, channels, "a", false);
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({card("a", 0), card("a", 0), card("a", 0)})));
    EngineSnapshot stopped = running({reading("a", 1.0)});
    stopped.running = false;
    deck.updateSnapshot(stopped, channels, "a", true);
    // Guards the starting state: unless all three cards share the first row here, the wrap checked
    // at the end would prove nothing.
    for (int k = 1; k < 3; ++k) ASSERT_EQ(frame(deck, k)->y(), 0) << "card " << k;
    auto* activity = deck.findChild<QLabel*>(QStringLiteral("numericActivity_0"));
    ASSERT_TRUE(activity);
    const int stoppedWidth = activity->width();

    // The reading stays the same and only the running state changes, so the new width of the
    // activity line comes from its text alone.
    deck.updateSnapshot(running({reading("a", 1.0)}), channels, "a", false);
    EXPECT_NE(activity->width(), stoppedWidth);
    EXPECT_EQ(activity->size(), activity->sizeHint()) << "the running line at its own size";
    EXPECT_LE(activity->geometry().right(), frame(deck, 0)->width() - 12);

    // At 646 each card gets (646 - 16) / 3 = 210 pixels, enough for the short reading but not for
    // this one. The deck must replan within this call, as no event loop runs before the checks.
    deck.updateSnapshot(running({reading("a", 12345.678)}), channels, "a", true);
    EXPECT_GT(frame(deck, 2)->y(), 0) << "five digits no longer fit three cards to a row";
    for (int k = 0; k < 3; ++k) {
        auto* value = frame(deck, k)->findChild<QLabel*>(k == 0 ? QStringLiteral("currentReading")
                                                                : QStringLiteral("numericValue_%1").arg(k));
        ASSERT_TRUE(value);
        EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(value->text())) << "card " << k;
    }
}

TEST_F(NumericDeckLayout, ArrangePlacesCardsAndReportsItsHeight)
{
    NumericDeck deck(nullptr, true);
    deck.resize(600, 300);
    deck.show();
    EXPECT_EQ(frame(deck, 1)->geometry(), QRect(288, 0, 280, 100));
    EXPECT_EQ(deck.preferredHeight(), 208);
    EXPECT_EQ(deck.sizeHint(), QSize(280, 208));
    // Positions are relative to the card, not the deck: the grip sits 18 pixels in from the right
    // and bottom edges, the edit button 24 from the right and 2 from the top.
    EXPECT_EQ(deck.findChild<QWidget*>(QStringLiteral("numericResize_1"))->pos(), QPoint(262, 82));
    EXPECT_EQ(deck.findChild<QWidget*>(QStringLiteral("editNumeric_1"))->pos(), QPoint(256, 2));
    QSignalSpy heights(&deck, &NumericDeck::preferredHeightChanged);
    deck.resize(407, 300);
    ASSERT_EQ(heights.size(), 1);
    EXPECT_EQ(heights.last().at(0).toInt(), 316);
    EXPECT_EQ(deck.minimumHeight(), 316);
    EXPECT_EQ(frame(deck, 1)->geometry(), QRect(0, 108, 280, 100));
    // Only the height of the deck changes, the rows stay as they are, and so no second signal may
    // be sent.
    deck.resize(407, 500);
    EXPECT_EQ(heights.size(), 1);
}

TEST_F(NumericDeckLayout, DraggingReordersSavesAndAnnounces)
{
    NumericDeck deck(nullptr, false);
    liveCards(deck, {card("a", 0), card("a", 5), card("a", 2)}, 600);
    QSignalSpy edited(&deck, &NumericDeck::configurationEdited);
    QFrame* first = frame(deck, 0);
    EXPECT_EQ(first->cursor().shape(), Qt::OpenHandCursor);

    EXPECT_TRUE(send(first, QEvent::MouseButtonPress, {50, 50}, {1050, 1050}));
    // The pointer has moved 3 + 2 = 5 pixels, below the distance that starts a drag; the press is
    // still accepted and keeps waiting.
    EXPECT_TRUE(send(first, QEvent::MouseMove, {53, 52}, {1053, 1052}));
    EXPECT_EQ(first->cursor().shape(), Qt::OpenHandCursor) << "5 pixels start no drag";
    // Moving down by 110 puts the card at (0, 110), nearest to the third place at (0, 108), where
    // the placeholder must appear.
    EXPECT_TRUE(send(first, QEvent::MouseMove, {50, 160}, {1050, 1160}));
    EXPECT_EQ(first->cursor().shape(), Qt::ClosedHandCursor);
    EXPECT_EQ(first->styleSheet(), draggingCardStyleSheet(0, currentTheme()));
    auto* placeholder = deck.findChild<QWidget*>(QStringLiteral("numericDropPlaceholder"));
    EXPECT_TRUE(placeholder->isVisibleTo(&deck));
    EXPECT_EQ(placeholder->geometry(), QRect(0, 108, 280, 100));
    EXPECT_TRUE(send(first, QEvent::MouseButtonRelease, {50, 160}, {1050, 1160}));

    ASSERT_EQ(edited.size(), 1);
    EXPECT_FALSE(placeholder->isVisibleTo(&deck));
    EXPECT_EQ(deck.cards()[2].type, 0);
    EXPECT_EQ(deck.cards()[0].type, 5);
    // The drop keeps the same QFrame and renames it and its children for the new place. The value
    // label loses the special first name, which passes to the card now in front.
    EXPECT_EQ(frame(deck, 2), first);
    EXPECT_EQ(first->styleSheet(), numericCardStyleSheet(2, currentTheme()));
    EXPECT_NE(first->findChild<QWidget*>(QStringLiteral("editNumeric_2")), nullptr);
    EXPECT_NE(first->findChild<QWidget*>(QStringLiteral("numericValue_2")), nullptr);
    EXPECT_NE(frame(deck, 0)->findChild<QWidget*>(QStringLiteral("currentReading")), nullptr);
    EXPECT_EQ(storedConfiguration(deck.layoutKey()), deck.configuration());
}

TEST_F(NumericDeckLayout, ReleasingOnItsOwnPlaceChangesNothing)
{
    NumericDeck deck(nullptr, false);
    liveCards(deck, {card("a", 0), card("a", 5)}, 600);
    QSignalSpy edited(&deck, &NumericDeck::configurationEdited);
    QFrame* first = frame(deck, 0);
    send(first, QEvent::MouseButtonPress, {50, 50}, {50, 50});
    // A move of 20 + 10 pixels does start a drag, but the card is still nearest to its own place,
    // so the release must neither announce nor store anything.
    send(first, QEvent::MouseMove, {70, 60}, {70, 60});
    EXPECT_EQ(first->styleSheet(), draggingCardStyleSheet(0, currentTheme()));
    send(first, QEvent::MouseButtonRelease, {70, 60}, {70, 60});
    EXPECT_EQ(edited.size(), 0);
    EXPECT_EQ(first->styleSheet(), numericCardStyleSheet(0, currentTheme()));
    // This also shows that restoring a configuration does not write it to the settings.
    EXPECT_FALSE(QSettings().contains(deck.layoutKey()));
}

TEST_F(NumericDeckLayout, SingleCardAndLockedDecksRefuseDrags)
{
    NumericDeck single(nullptr, false);
    liveCards(single, {card("a", 0)}, 600);
    EXPECT_EQ(frame(single, 0)->cursor().shape(), Qt::ArrowCursor);
    // An unset cursor also reads as an arrow; the attribute tells whether the frame sets one
    // itself.
    EXPECT_FALSE(frame(single, 0)->testAttribute(Qt::WA_SetCursor));
    EXPECT_FALSE(send(frame(single, 0), QEvent::MouseButtonPress, {50, 50}, {50, 50}));

    NumericDeck deck(nullptr, false);
    liveCards(deck, {card("a", 0), card("a", 5)}, 600);
    deck.setLayoutLocked(true);
    auto* grip = deck.findChild<QWidget*>(QStringLiteral("numericResize_0"));
    EXPECT_FALSE(grip->isVisibleTo(&deck));
    EXPECT_FALSE(grip->isEnabled());
    EXPECT_FALSE(frame(deck, 0)->testAttribute(Qt::WA_SetCursor));
    EXPECT_FALSE(send(frame(deck, 0), QEvent::MouseButtonPress, {50, 50}, {50, 50}));
    // The lock must hold for direct calls too, not just for the hidden grip, while editing a card
    // stays possible.
    deck.resizeCard(0, QSize(500, 300));
    EXPECT_EQ(deck.cards()[0].width, 280);
    EXPECT_TRUE(deck.findChild<QWidget*>(QStringLiteral("editNumeric_0"))->isEnabled());
    deck.setLayoutLocked(false);
    EXPECT_TRUE(grip->isVisibleTo(&deck));
    EXPECT_EQ(frame(deck, 0)->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(NumericDeckLayout, GripResizeClampsAndSnapsToOtherCards)
{
    struct Case {
        QSize asked;
        int otherHeight;
        QSize result;
    };
    // Width is capped at 1200 and height raised to at least 100, and a side close to the other
    // card's takes its size: 283 becomes 280 and 205 becomes 200, while a difference of 9 is left
    // alone. With another card 103 high, the request for 95 ends at 103 rather than at the
    // minimum.
    const Case cases[] = {
        {{1250, 95}, 200, {1200, 100}},
        {{1250, 95}, 103, {1200, 103}},
        {{283, 150}, 200, {280, 150}},
        {{289, 150}, 200, {289, 150}},
        {{500, 205}, 200, {500, 200}},
        {{500, 209}, 200, {500, 209}},
    };
    for (const Case& c : cases) {
        NumericDeck deck(nullptr, false);
        NumericDeck::Card other = card("a", 5);
        other.height = c.otherHeight;
        liveCards(deck, {card("a", 0), other}, 1400);
        QSignalSpy edited(&deck, &NumericDeck::configurationEdited);
        deck.resizeCard(0, c.asked);
        EXPECT_EQ(QSize(deck.cards()[0].width, deck.cards()[0].height), c.result) << c.asked.width() << "x" << c.asked.height();
        // A resize is stored but not announced through configurationEdited, unlike a reorder by
        // dragging.
        EXPECT_EQ(edited.size(), 0);
        EXPECT_EQ(storedConfiguration(deck.layoutKey()), deck.configuration());
    }
}

TEST_F(NumericDeckLayout, GripDragAsksForTheFrameSizePlusThePointerMove)
{
    NumericDeck deck(nullptr, false);
    liveCards(deck, {card("a", 0)}, 1400);
    auto* grip = deck.findChild<QWidget*>(QStringLiteral("numericResize_0"));
    send(grip, QEvent::MouseButtonPress, {5, 5}, {100, 100});
    // The local point stays at (5, 5) because the grip moves along with the corner; the size comes
    // from the global move: 280 + 120 by 100 + 50.
    send(grip, QEvent::MouseMove, {5, 5}, {220, 150});
    send(grip, QEvent::MouseButtonRelease, {5, 5}, {220, 150});
    // This move still reports the left button as held, so the size stays put only because the
    // release ended the drag.
    send(grip, QEvent::MouseMove, {5, 5}, {900, 900});
    EXPECT_EQ(deck.cards()[0].width, 400);
    EXPECT_EQ(deck.cards()[0].height, 150);
    EXPECT_EQ(frame(deck, 0)->size(), QSize(400, 150));
}

TEST_F(NumericDeckLayout, EqualDistancesPickTheLowerPlace)
{
    NumericDeck deck(nullptr, true);
    deck.resize(600, 300);
    deck.show();
    // The first card dragged: place 0 is (0,0,280,100), place 1 is (288,0,280,100).
    QFrame* first = frame(deck, 0);
    send(first, QEvent::MouseButtonPress, {10, 10}, {10, 10});
    // Twenty pixels are enough to start the drag, so the first card counts as the dragged one in
    // the calls below.
    send(first, QEvent::MouseMove, {30, 10}, {30, 10});
    // By QRect::center the two places are centred at x 139 and 427. The point 283 is 144 from
    // both, and the tie goes to the lower place; 284 is 145 and 143 away, so the second place
    // wins.
    EXPECT_EQ(deck.targetDropIndexFor(QPoint(283, 49), 600), 0u);
    EXPECT_EQ(deck.targetDropIndexFor(QPoint(284, 49), 600), 1u);
    send(first, QEvent::MouseButtonRelease, {30, 10}, {30, 10});
}

TEST_F(NumericDeckLayout, ResizingTheDeckStopsAnimationsAndPlacesCardsDirectly)
{
    NumericDeck deck(nullptr, true);
    deck.resize(600, 300);
    deck.show();
    QFrame* third = frame(deck, 2);
    QFrame* first = frame(deck, 0);
    send(first, QEvent::MouseButtonPress, {10, 10}, {10, 10});
    // Moved 320 to the right, the first card is nearest to the second place at x 288, so the card
    // there gives way and an animation is created.
    send(first, QEvent::MouseMove, {10, 10}, {330, 10});
    auto* animation = deck.findChild<QPropertyAnimation*>();
    ASSERT_NE(animation, nullptr);
    send(first, QEvent::MouseButtonRelease, {10, 10}, {330, 10});
    EXPECT_EQ(deck.cards()[1].frame, first);
    // No event loop has run since the release, so the animations have had no chance to finish by
    // themselves.
    const auto running = deck.findChildren<QPropertyAnimation*>();
    EXPECT_TRUE(std::any_of(running.begin(), running.end(),
                            [](auto* a) { return a->state() == QAbstractAnimation::Running; }));
    deck.resize(407, 300);
    for (auto* a : deck.findChildren<QPropertyAnimation*>()) EXPECT_NE(a->state(), QAbstractAnimation::Running);
    // The new order must survive the resize: the dragged card takes the second row and the
    // untouched third card the last one. An animation left running would pull them back towards
    // the places of the old width.
    EXPECT_EQ(third->geometry(), QRect(0, 216, 280, 100));
    EXPECT_EQ(first->geometry(), QRect(0, 108, 280, 100));
}

} // namespace
} // namespace mirast::desktop
