/*
 * Checks how a numeric deck reads, refuses, stores and carries over its card configuration. A
 * snapshot's channel list determines the settings key. Restoring replaces the cards in memory, and
 * saving writes them under that key with a growing stamp. When the channel set changes, the stamps
 * decide between the cards stored for the new set and those on screen. A change made by the user
 * must be announced with expectUserChannelSet before the snapshot that brings it, or the carried
 * cards are shown but not stored. The decks share QSettings, so a second deck built in a test
 * stands for a restart.
 */
#include "numeric_deck_fixture.h"

#include <QCryptographicHash>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace mirast::desktop {
namespace {

using namespace test;

// gtest builds a new fixture object for each test, so settings is constructed before the test body
// runs and outlives the decks that the body holds as locals.
class NumericDeckConfiguration : public ::testing::Test {
protected:
    IsolatedSettings settings;

    // A replay deck that knows channels a and b, with a hidden companion of a.
    void knowChannels(NumericDeck& deck)
    {
        // The companion has the id a/voltage. Listing it lets the tests tell a card of a known but
        // hidden channel, which is dropped, from a card of an unknown id, which makes the deck
        // refuse the whole configuration.
        deck.updateSnapshot({}, {channel("a", "A"), companion("a"), channel("b", "B")}, "", true);
    }
};

TEST_F(NumericDeckConfiguration, DefaultsAreThreeCardsFollowingTheSelection)
{
    // No snapshot is given, so these are the cards a deck has before it knows any channel. The
    // second constructor argument is false for a live deck and true for a replay.
    NumericDeck deck(nullptr, false);
    const QByteArray json = QJsonDocument(deck.configuration()).toJson(QJsonDocument::Compact);
    // QJsonObject keeps its members sorted by key, so the compact text is the same whatever order
    // the deck inserts them in and can be compared as bytes. An empty channel means that the card
    // follows the selection.
    EXPECT_EQ(json, QByteArray(R"({"cards":[)"
                               R"({"channel":"","decimals":3,"height":100,"intervalMs":100,"type":0,"width":280},)"
                               R"({"channel":"","decimals":3,"height":100,"intervalMs":100,"type":5,"width":280},)"
                               R"({"channel":"","decimals":3,"height":100,"intervalMs":100,"type":2,"width":280}],)"
                               R"("version":1})"));
    EXPECT_EQ(deck.objectName(), QStringLiteral("numericDeck"));
    EXPECT_EQ(deck.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(deck.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    // Object names carry the index of the card, counted from 0. The value label of the first card
    // is the exception: it is currentReading, while the third card has numericValue_2.
    for (const char* name : {"numericCard_0", "numericCaption_0", "numericSign_0", "currentReading", "numericUnit_0",
                             "editNumeric_0", "numericResize_0", "numericCard_2", "numericValue_2"})
        EXPECT_NE(deck.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(deck.findChild<QWidget*>(QStringLiteral("numericActivity_0")), nullptr);
    // A card stores its type as an index into this list, so 0 to 11 are valid and 12 is the first
    // value that the restore test below expects to be refused. Reordering the list would change
    // the meaning of stored cards.
    EXPECT_EQ(NumericDeck::types().size(), 12);
    EXPECT_EQ(NumericDeck::types().at(2), QStringLiteral("RMS"));
    EXPECT_EQ(NumericDeck::types().at(3), QStringLiteral("AC RMS"));
}

TEST_F(NumericDeckConfiguration, RestoreIsAllOrNothing)
{
    // Starts from a complete valid card and overwrites the members given, so a refused case
    // differs from a valid card in one respect. For example {"type", 12} keeps the interval of 500
    // and the two decimals.
    const auto cardObject = [](QJsonObject object) {
        QJsonObject full{{"channel", "a"}, {"type", 1}, {"intervalMs", 500}, {"decimals", 2}, {"width", 300}, {"height", 120}};
        for (auto it = object.begin(); it != object.end(); ++it) full.insert(it.key(), it.value());
        return full;
    };
    // Overwriting can't take a member away, so the cases with a missing member remove it from a
    // valid card instead.
    const auto without = [&](const char* member) {
        QJsonObject object = cardObject({});
        object.remove(QString::fromLatin1(member));
        return object;
    };
    // The version defaults to 1, the accepted one. An undefined value leaves the member out
    // altogether, which is a different case from a wrong version.
    const auto withCards = [](QJsonArray cards, QJsonValue version = 1) {
        QJsonObject json{{"cards", cards}};
        if (!version.isUndefined()) json.insert("version", version);
        return json;
    };
    // Each of the nine cards is valid by itself, so their number is the one thing left to refuse.
    QJsonArray nine;
    for (int i = 0; i < 9; ++i) nine.append(cardObject({}));
    struct Case {
        const char* what;
        QJsonObject json;
    };
    // The numeric cases sit just outside a bound: intervals of 99 and 60001 lie one beyond 100 and
    // 60000, which cards elsewhere in this file use. In "no interval" and "unknown channel" a
    // valid card comes first, so a deck that applied cards one by one until it met a bad one would
    // be caught.
    const Case refused[] = {
        {"version as text", withCards({cardObject({})}, "1")},
        {"version 2", withCards({cardObject({})}, 2)},
        {"no version", withCards({cardObject({})}, QJsonValue::Undefined)},
        {"nine cards", withCards(nine)},
        {"no cards", withCards({})},
        {"no interval", withCards({cardObject({}), without("intervalMs")})},
        {"no decimals", withCards({without("decimals")})},
        {"type 12", withCards({cardObject({{"type", 12}})})},
        {"type -1", withCards({cardObject({{"type", -1}})})},
        {"decimals 10", withCards({cardObject({{"decimals", 10}})})},
        {"interval 99", withCards({cardObject({{"intervalMs", 99}})})},
        {"interval 60001", withCards({cardObject({{"intervalMs", 60001}})})},
        {"interval 100.5", withCards({cardObject({{"intervalMs", 100.5}})})},
        {"width 199", withCards({cardObject({{"width", 199}})})},
        {"width 1201", withCards({cardObject({{"width", 1201}})})},
        {"height 99", withCards({cardObject({{"height", 99}})})},
        {"height 401", withCards({cardObject({{"height", 401}})})},
        {"unknown channel", withCards({cardObject({}), cardObject({{"channel", "gone"}})})},
        {"only hidden companions", withCards({cardObject({{"channel", "a/voltage"}})})},
    };
    for (const Case& c : refused) {
        // A new deck for each case keeps one wrongly accepted configuration from changing what the
        // next case starts with.
        NumericDeck deck(nullptr, true);
        knowChannels(deck);
        // Comparing the pointer afterwards shows that the card widget was not even rebuilt. The
        // count alone would not tell, since a rebuild of the default cards also gives three.
        QFrame* before = deck.findChild<QFrame*>(QStringLiteral("numericCard_0"));
        EXPECT_FALSE(deck.restoreConfiguration(c.json)) << c.what;
        EXPECT_EQ(deck.cards().size(), 3u) << c.what;
        EXPECT_EQ(deck.findChild<QFrame*>(QStringLiteral("numericCard_0")), before) << c.what;
    }

    NumericDeck deck(nullptr, true);
    knowChannels(deck);
    // Width and height may be missing, unlike the interval and the decimals. The card then gets
    // the default size of 280 by 100.
    QJsonObject sizeless = cardObject({{"channel", "b"}});
    sizeless.remove("width");
    sizeless.remove("height");
    // The companion's card is dropped and the other two move up, so index 0 is the second object
    // given and no numericCard_2 remains. Dropping is accepted here because cards are left over;
    // the case with nothing but a companion's card was refused above.
    ASSERT_TRUE(deck.restoreConfiguration(withCards({cardObject({{"channel", "a/voltage"}}), cardObject({}), sizeless})));
    ASSERT_EQ(deck.cards().size(), 2u);
    EXPECT_EQ(deck.cards()[0].channel, QStringLiteral("a"));
    EXPECT_EQ(deck.cards()[0].intervalMs, 500);
    EXPECT_EQ(deck.cards()[0].width, 300);
    EXPECT_EQ(deck.cards()[1].channel, QStringLiteral("b"));
    EXPECT_EQ(deck.cards()[1].width, 280);
    EXPECT_EQ(deck.cards()[1].height, 100);
    EXPECT_EQ(deck.findChild<QFrame*>(QStringLiteral("numericCard_2")), nullptr);
}

// Works out the settings key independently of the deck: the SHA-256 of the channel ids in their
// order, in hex, below numericLayouts. Callers must end each id with a newline, the last one
// included, so channels a and b are passed as "a\nb\n". A change to this scheme in the deck would
// orphan the configurations already stored.
QString keyOf(const char* ids)
{
    return QStringLiteral("numericLayouts/") +
           QString::fromLatin1(QCryptographicHash::hash(ids, QCryptographicHash::Sha256).toHex());
}

// Gives the same compact form the deck stores, so that stored bytes can be compared directly and
// entries can be written as if a deck had saved them.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// As a std::string, gtest prints a failed comparison as readable JSON.
std::string text(const QJsonObject& object)
{
    return compact(object).toStdString();
}

// Takes one deck from the order a, b to the order b, a. The two orders hash to different keys, so
// each has an entry of its own although the channels are the same.
TEST_F(NumericDeckConfiguration, LiveDeckKeepsOneConfigurationPerChannelSet)
{
    const std::vector<ChannelDescriptor> ab{channel("a", "A"), companion("a"), channel("b", "B")};
    const std::vector<ChannelDescriptor> ba{channel("b", "B"), channel("a", "A"), companion("a")};
    const QString keyAb = keyOf("a\na/voltage\nb\n");
    const QString keyBa = keyOf("b\na\na/voltage\n");

    NumericDeck deck(nullptr, false);
    deck.updateSnapshot({}, ab, "", false);
    EXPECT_EQ(deck.layoutKey(), keyAb);
    EXPECT_EQ(deck.cards().size(), 3u);
    EXPECT_FALSE(QSettings().contains(keyAb)) << "cards never arranged need no entry";
    // Restoring changes the cards in memory; the entry checked below is written by the save that
    // follows.
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({card("b", 4)})));
    deck.save();
    // The stamp is read back from the store rather than assumed, so the test depends on its growth
    // and not on its value. Adding the member last is harmless because the keys are sorted.
    QJsonObject stamped = configurationOf({card("b", 4)});
    stamped.insert("arranged", storedStamp(keyAb));
    EXPECT_GT(storedStamp(keyAb), 0);
    EXPECT_EQ(QSettings().value(keyAb).toByteArray(), compact(stamped))
        << "the configuration is stored with the stamp of its arrangement";
    // Saving the same cards again counts as arranging them again, so the stamp must grow although
    // the configuration has not changed.
    deck.save();
    EXPECT_GT(storedStamp(keyAb), stamped.value("arranged").toInteger()) << "every arrangement is stamped anew";

    // Written without an "arranged" member, so this entry counts as older than the cards saved
    // twice above, and those must replace it.
    const QJsonObject storedBa = configurationOf({card("a", 6), card("", 1)});
    QSettings().setValue(keyBa, compact(storedBa));
    // Has to come before the snapshot. Without it the deck would show the same cards but leave the
    // entry for the new set as it was.
    deck.expectUserChannelSet(ba);
    deck.updateSnapshot({}, ba, "", false);
    EXPECT_EQ(deck.layoutKey(), keyBa) << "another order is another channel set";
    EXPECT_EQ(deck.configuration(), configurationOf({card("b", 4)}))
        << "cards arranged later win over a configuration stored without a stamp";
    EXPECT_EQ(storedConfiguration(keyBa), deck.configuration()) << "and are stored in its place";

    // A replay deck has no key even after a snapshot with channels, so no entry in the settings
    // belongs to it.
    NumericDeck replay(nullptr, true);
    replay.updateSnapshot({}, ab, "", true);
    EXPECT_TRUE(replay.layoutKey().isEmpty());
}

// A channel set without stored cards (a formula added, or one deleted that
// had none of its own) keeps the cards on screen but those of channels that
// are gone, and stores them for a deck built afresh.
TEST_F(NumericDeckConfiguration, ChannelSetWithNothingStoredTakesTheCardsOnScreen)
{
    const std::vector<ChannelDescriptor> full{channel("a", "A"), channel("math/f", "F"), channel("math/g", "G")};
    const std::vector<ChannelDescriptor> withoutF{channel("a", "A"), channel("math/g", "G")};
    const std::vector<ChannelDescriptor> withH{channel("a", "A"), channel("math/f", "F"), channel("math/g", "G"),
                                               channel("math/h", "H")};
    // The vector is copied from a temporary deck, which is gone at the end of this statement. A
    // replay deck serves as the source because it has no stored cards to pick up.
    const std::vector<NumericDeck::Card> defaults = NumericDeck(nullptr, true).cards();
    struct Case {
        const char* what;
        std::vector<NumericDeck::Card> cards;
        const std::vector<ChannelDescriptor>* next;
        std::vector<NumericDeck::Card> kept; // empty: the defaults, neither arranged nor stored
    };
    // With math/f gone, {a, math/f, "", math/g} becomes {a, "", math/g}: cards that follow the
    // selection belong to no channel and stay. If nothing is left, the defaults come back and
    // nothing is stored. Defaults that were saved on purpose count as an arrangement like any
    // other and are carried to the new set.
    const std::vector<Case> cases{
        {"a channel deleted", {card("a", 4), card("math/f", 5), card("", 2), card("math/g", 1)}, &withoutF,
         {card("a", 4), card("", 2), card("math/g", 1)}},
        {"no card of the deleted channel", {card("math/g", 6)}, &withoutF, {card("math/g", 6)}},
        {"only cards of the deleted channel", {card("math/f", 5)}, &withoutF, {}},
        {"a channel added", {card("math/f", 5), card("", 2, 1000, 1)}, &withH, {card("math/f", 5), card("", 2, 1000, 1)}},
        {"the defaults arranged", defaults, &withH, defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the whole group, the stamp counter in it included, so that no case finds entries
        // left by the one before.
        QSettings().remove(QStringLiteral("numericLayouts"));
        NumericDeck deck(nullptr, false);
        deck.updateSnapshot({}, full, "a", false);
        ASSERT_TRUE(deck.restoreConfiguration(configurationOf(c.cards)));
        deck.save();
        // The key follows the channel set on screen, so the old one has to be kept before the next
        // snapshot replaces it.
        const QString oldKey = deck.layoutKey();

        deck.expectUserChannelSet(*c.next);
        deck.updateSnapshot({}, *c.next, "a", false);
        const QJsonObject expected = configurationOf(c.kept.empty() ? defaults : c.kept);
        EXPECT_EQ(deck.configuration(), expected);
        EXPECT_EQ(storedConfiguration(deck.layoutKey()), c.kept.empty() ? QJsonObject() : expected);
        // A carried arrangement must not look newer than it is. With a new stamp, a mere change of
        // channels would beat cards the user arranged in the meantime.
        EXPECT_EQ(storedStamp(deck.layoutKey()), c.kept.empty() ? 0 : storedStamp(oldKey))
            << "the carried cards keep the stamp of their arrangement";

        // This deck has never seen the old channel set, so it can show the carried cards only if
        // they were stored under the new key.
        NumericDeck rebuilt(nullptr, false);
        rebuilt.updateSnapshot({}, *c.next, "a", false);
        EXPECT_EQ(rebuilt.configuration(), expected);
        EXPECT_EQ(rebuilt.layoutKey(), deck.layoutKey());
        EXPECT_EQ(storedConfiguration(oldKey), configurationOf(c.cards)) << "the old channel set keeps its own";
    }

    NumericDeck replay(nullptr, true);
    replay.updateSnapshot({}, full, "a", true);
    ASSERT_TRUE(replay.restoreConfiguration(configurationOf({card("math/f", 5), card("a", 1)})));
    // The card of math/f survives here although its channel is no longer listed. A live deck would
    // have dropped it, as the first case above shows.
    replay.updateSnapshot({}, withoutF, "a", true);
    EXPECT_EQ(replay.cards().size(), 2u) << "a replay deck follows its recording, not deletions";
}

// Channel sets come and go as formulas are added, deleted or switched off and
// devices are chosen, lost and found again. Each time the deck shows the
// cards the user arranged last: those stored for the new set, or the cards on
// screen without those of channels that are gone; on a tie the stored ones,
// which hold the cards of channels that came back. What it shows after the
// user's own change is stored for that set; after a change the user did not
// make (a device lost, one found again) nothing is, and a deck built afresh
// (a restart) shows what the user stored for the set.
TEST_F(NumericDeckConfiguration, TheCardsArrangedLastWinAcrossChannelSets)
{
    // Uses each id as the name too. Channel a brings its hidden companion along, so the carrying
    // is also tried with a channel in the set that no card names.
    const auto set = [](std::initializer_list<const char*> ids) {
        std::vector<ChannelDescriptor> list;
        for (const char* id : ids) {
            list.push_back(channel(id, id));
            if (std::string(id) == "a") list.push_back(companion("a"));
        }
        return list;
    };
    const auto a = set({"a"});
    const auto af = set({"a", "math/f"});
    const auto afg = set({"a", "math/f", "math/g"});
    const auto filtered = set({"a", "math/lowpass/a"});
    const auto twoDevices = set({"a", "dev2/ai1"});
    const auto simulator = set({"sim/ai1", "sim/ai2"});
    const auto tqx500 = set({"tqx/ai1", "tqx/ai2"});
    const std::vector<NumericDeck::Card> defaults = NumericDeck(nullptr, true).cards();
    const std::vector<NumericDeck::Card> x{card("a", 4), card("", 7, 500, 1)};
    const std::vector<NumericDeck::Card> y{card("a", 6), card("", 1)};
    const std::vector<NumericDeck::Card> bothFormulas{card("math/f", 5), card("a", 4), card("math/g", 2)};
    const std::vector<NumericDeck::Card> withFilter{card("math/lowpass/a", 0), card("a", 4)};
    const std::vector<NumericDeck::Card> withF{card("math/f", 5), card("a", 1), card("", 2)};
    const std::vector<NumericDeck::Card> withDevice{card("dev2/ai1", 3), card("a", 4)};
    const std::vector<NumericDeck::Card> three{card("sim/ai1", 0), card("sim/ai2", 5), card("", 2, 500)};
    const std::vector<NumericDeck::Card> two{card("tqx/ai1", 0), card("", 5)};
    // What remains of two on the simulator's channels: the card of tqx/ai1 goes and the one that
    // follows the selection stays.
    const std::vector<NumericDeck::Card> carriedTwo{card("", 5)};
    constexpr bool byUser = true;
    constexpr bool byEvent = false;
    // One change of the channel set, what the user then arranges there, what the deck must show,
    // and what a new deck must show on the same set.
    struct Step {
        const std::vector<ChannelDescriptor>* channels;
        bool userMade;
        std::vector<NumericDeck::Card> arranged; // empty: the user arranges nothing there
        std::vector<NumericDeck::Card> shown;
        // Differs from shown where cards were carried by an event: they are on screen but not
        // stored, so a restart falls back to the set's own entry or to the defaults.
        std::optional<std::vector<NumericDeck::Card>> restarted; // none: what is shown
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Take the lost device. Without dev2 the card of a is carried but not stored, so a restart
    // shows the defaults. When dev2 returns, the stored and the carried cards have the same stamp;
    // the stored ones win and bring the dev2 card back. In the simulator case the device's cards
    // were arranged later, so the simulator shows them without the tqx/ai1 card, while a restart
    // still shows the simulator's own three.
    const std::vector<Case> cases{
        {"two formulas added, cards for both, one deleted",
         {{&a, byUser, x, x}, {&af, byUser, {}, x}, {&afg, byUser, {}, x}, {&afg, byUser, bothFormulas, bothFormulas},
          {&af, byUser, {}, {card("math/f", 5), card("a", 4)}}}},
        {"a filter switched on and off, the cards rearranged, switched on again",
         {{&a, byUser, x, x}, {&filtered, byUser, {}, x}, {&a, byUser, {}, x}, {&a, byUser, y, y},
          {&filtered, byUser, {}, y}}},
        {"a filter's cards arranged while it is on",
         {{&a, byUser, x, x}, {&filtered, byUser, withFilter, withFilter}, {&a, byUser, {}, {card("a", 4)}},
          {&filtered, byUser, {}, withFilter}}},
        {"a formula added and deleted", {{&a, byUser, x, x}, {&af, byUser, {}, x}, {&a, byUser, {}, x}}},
        {"cards arranged while the formula exists, then deleted",
         {{&a, byUser, x, x}, {&af, byUser, withF, withF}, {&a, byUser, {}, {card("a", 1), card("", 2)}}}},
        {"a second device lost and found again",
         {{&twoDevices, byUser, withDevice, withDevice}, {&a, byEvent, {}, {card("a", 4)}, defaults},
          {&twoDevices, byEvent, {}, withDevice}}},
        {"the simulator's cards, a device chosen and arranged, then lost and found again",
         {{&simulator, byUser, three, three}, {&tqx500, byUser, two, two}, {&simulator, byEvent, {}, carriedTwo, three},
          {&tqx500, byEvent, {}, two}, {&simulator, byEvent, {}, carriedTwo, three},
          {&simulator, byEvent, {card("sim/ai2", 6)}, {card("sim/ai2", 6)}}, {&tqx500, byEvent, {}, two}}},
    };
    // Runs each case with one deck kept throughout and again with a new deck before each later
    // step. Both must show the same cards, so the outcome can't depend on something a deck
    // remembers but has not stored.
    for (const bool restartEachStep : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (restartEachStep ? ", restarted at every step" : ""));
            // Clears the counter as well as the arrangements, so each case starts like a first
            // run.
            QSettings().clear();
            auto deck = std::make_unique<NumericDeck>(nullptr, false);
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                const Step& step = c.steps[i];
                if (restartEachStep && i > 0) {
                    deck = std::make_unique<NumericDeck>(nullptr, false);
                    // The new deck is first given the set of the previous step, without announcing
                    // a change by the user. The coming change then starts from what a restart
                    // would have on screen.
                    deck->updateSnapshot({}, *c.steps[i - 1].channels, "a", false);
                    ASSERT_EQ(text(deck->configuration()),
                              text(configurationOf(c.steps[i - 1].restarted.value_or(c.steps[i - 1].shown))));
                }
                // Told before the snapshot and just for this step; events are deliberately left
                // unannounced.
                if (step.userMade) deck->expectUserChannelSet(*step.channels);
                deck->updateSnapshot({}, *step.channels, "a", false);
                // Restoring and then saving is how the test plays the user arranging cards. Steps
                // without cards skip both, so what they show comes from the carrying alone.
                if (!step.arranged.empty()) {
                    ASSERT_TRUE(deck->restoreConfiguration(configurationOf(step.arranged)));
                    deck->save();
                }
                EXPECT_EQ(text(deck->configuration()), text(configurationOf(step.shown)));
                // Checks what was stored at each step and not just at the end. Its snapshot must
                // not write anything, or the steps that follow would start from altered settings.
                NumericDeck rebuilt(nullptr, false);
                rebuilt.updateSnapshot({}, *step.channels, "a", false);
                EXPECT_EQ(text(rebuilt.configuration()), text(configurationOf(step.restarted.value_or(step.shown))))
                    << "after a restart";
            }
        }
    }
}

// The user's own change is told for the channel set it brings: a change that
// comes otherwise before the deck reaches that set (a device lost while the
// display is frozen) leaves it a change the user did not make.
TEST_F(NumericDeckConfiguration, OnlyTheSetTheUsersChangeBringsIsStored)
{
    const std::vector<ChannelDescriptor> a{channel("a", "A")};
    const std::vector<ChannelDescriptor> af{channel("a", "A"), channel("math/f", "F")};
    const std::vector<ChannelDescriptor> b{channel("b", "B")};
    const QJsonObject arranged = configurationOf({card("a", 4), card("", 2)});
    NumericDeck deck(nullptr, false);
    deck.updateSnapshot({}, a, "a", false);
    ASSERT_TRUE(deck.restoreConfiguration(arranged));
    deck.save();

    // The user's change is to bring math/f, but the set b arrives first. That uses up the
    // announcement, so neither b nor the later af may be stored.
    deck.expectUserChannelSet(af);
    deck.updateSnapshot({}, b, "b", false);
    EXPECT_FALSE(QSettings().contains(keyOf("b\n")));
    deck.updateSnapshot({}, af, "a", false);
    // The card of a was dropped on the way through b, and nothing is stored for af that could
    // bring it back, so one card is left.
    EXPECT_EQ(deck.configuration(), configurationOf({card("", 2)})) << "the cards carried along are shown";
    EXPECT_FALSE(QSettings().contains(keyOf("a\nmath/f\n"))) << "the expected set was passed by another";

    deck.expectUserChannelSet(a);
    // Back on a, the stored and the carried cards have the same stamp, so the stored ones win and
    // the card of a returns. The next change therefore carries both cards.
    deck.updateSnapshot({}, a, "a", false);
    deck.expectUserChannelSet(af);
    deck.updateSnapshot({}, af, "a", false);
    EXPECT_EQ(storedConfiguration(keyOf("a\nmath/f\n")), arranged);
    // No new announcement was made, so this change counts as an event even though the one before
    // it was the user's.
    deck.updateSnapshot({}, b, "b", false);
    EXPECT_FALSE(QSettings().contains(keyOf("b\n"))) << "the user's change was used up on reaching its set";
}

// Arrangements stored before they carried stamps count as the oldest: they
// show as they were, win a tie with each other and give way to any
// arrangement made since.
TEST_F(NumericDeckConfiguration, ArrangementsStoredWithoutAStampCountAsTheOldest)
{
    const std::vector<ChannelDescriptor> a{channel("a", "A")};
    const std::vector<ChannelDescriptor> af{channel("a", "A"), channel("math/f", "F")};
    const std::vector<ChannelDescriptor> ag{channel("a", "A"), channel("math/g", "G")};
    const QJsonObject oldA = configurationOf({card("a", 4), card("", 7)});
    const QJsonObject oldAf = configurationOf({card("math/f", 5), card("a", 1)});
    // Written directly and without stamps, as a deck would no longer store them.
    QSettings().setValue(keyOf("a\n"), compact(oldA));
    QSettings().setValue(keyOf("a\nmath/f\n"), compact(oldAf));

    NumericDeck deck(nullptr, false);
    deck.updateSnapshot({}, a, "a", false);
    EXPECT_EQ(deck.configuration(), oldA);
    deck.updateSnapshot({}, af, "a", false);
    EXPECT_EQ(deck.configuration(), oldAf) << "a tie of two old arrangements: the stored one";
    // Nothing is stored for ag, so the cards of oldAf are carried without the one of math/f. The
    // copy is stored with stamp 0 and stays among the oldest instead of gaining age by being
    // copied.
    deck.expectUserChannelSet(ag);
    deck.updateSnapshot({}, ag, "a", false);
    EXPECT_EQ(deck.configuration(), configurationOf({card("a", 1)}));
    EXPECT_EQ(storedConfiguration(keyOf("a\nmath/g\n")), deck.configuration()) << "a carried copy is stored too";
    EXPECT_EQ(storedStamp(keyOf("a\nmath/g\n")), 0);
    EXPECT_EQ(QSettings().value(keyOf("a\n")).toByteArray(), compact(oldA)) << "only arranging stores";

    deck.updateSnapshot({}, af, "a", false);
    // This save gives the cards their first real stamp, which beats oldA, stored without one, when
    // the user returns to a.
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({card("a", 9)})));
    deck.save();
    deck.expectUserChannelSet(a);
    deck.updateSnapshot({}, a, "a", false);
    EXPECT_EQ(deck.configuration(), configurationOf({card("a", 9)})) << "an arrangement made since wins";
    NumericDeck rebuilt(nullptr, false);
    rebuilt.updateSnapshot({}, a, "a", false);
    EXPECT_EQ(rebuilt.configuration(), configurationOf({card("a", 9)}));
}

// The stamps come from a counter stored beside the arrangements, not from a
// clock that may be set back; a counter that went missing starts again above
// the arrangement on screen.
TEST_F(NumericDeckConfiguration, StampsGrowAcrossDecksAndALostCounter)
{
    const std::vector<ChannelDescriptor> a{channel("a", "A")};
    const std::vector<ChannelDescriptor> af{channel("a", "A"), channel("math/f", "F")};
    NumericDeck first(nullptr, false);
    first.updateSnapshot({}, a, "a", false);
    first.save();
    const qint64 stamp = storedStamp(keyOf("a\n"));
    // The second deck never meets the first one's channel set. Its stamp can be the higher one
    // only if the counter is read from the settings.
    NumericDeck second(nullptr, false);
    second.updateSnapshot({}, af, "a", false);
    second.save();
    EXPECT_GT(storedStamp(keyOf("a\nmath/f\n")), stamp) << "a later arrangement in another deck is newer";

    QSettings().remove(QStringLiteral("numericLayouts/lastArranged"));
    // The cards stored for af are newer than those of a, so they stay on screen. With the counter
    // gone, their stamp is what the next save has to exceed.
    second.updateSnapshot({}, a, "a", false);
    ASSERT_TRUE(second.restoreConfiguration(configurationOf({card("a", 3)})));
    second.save();
    EXPECT_GT(storedStamp(keyOf("a\n")), storedStamp(keyOf("a\nmath/f\n")));
    // Had the stamps started again from the bottom, the older cards stored for af would win here
    // over the card just arranged.
    second.updateSnapshot({}, af, "a", false);
    EXPECT_EQ(second.configuration(), configurationOf({card("a", 3)}));
}

// A stored configuration the deck cannot use is the user's all the same: the
// deck shows what it would without it and leaves the stored text alone.
TEST_F(NumericDeckConfiguration, RefusedStoredConfigurationIsNeitherUsedNorOverwritten)
{
    const std::vector<ChannelDescriptor> ab{channel("a", "A"), channel("b", "B")};
    const QString key = keyOf("a\nb\n");
    // Three ways to be unusable: valid JSON with a card of an unknown channel, text that is not
    // JSON, and JSON that is an array where an object is needed.
    const QByteArray stored[] = {
        compact(configurationOf({card("a", 1), card("gone", 2)})),
        QByteArray("{not json"),
        QByteArray("[1,2]"),
    };
    for (const QByteArray& text : stored) {
        QSettings().setValue(key, text);
        NumericDeck deck(nullptr, false);
        deck.updateSnapshot({}, ab, "", false);
        EXPECT_EQ(deck.configuration(), NumericDeck(nullptr, true).configuration()) << text.toStdString();

        // The first deck had nothing of its own to show and fell back to the defaults. This one
        // comes with cards on screen, which must be carried over as if nothing were stored for the
        // new set.
        NumericDeck arranged(nullptr, false);
        arranged.updateSnapshot({}, {channel("a", "A")}, "", false);
        ASSERT_TRUE(arranged.restoreConfiguration(configurationOf({card("a", 4)})));
        arranged.updateSnapshot({}, ab, "", false);
        EXPECT_EQ(arranged.configuration(), configurationOf({card("a", 4)})) << text.toStdString();
        EXPECT_EQ(QSettings().value(key).toByteArray(), text);
    }
}

// The key is made from ids, so a new name leaves it alone. The interval of 60 s is far longer than
// the test runs, so a changed reading proves an immediate refresh.
TEST_F(NumericDeckConfiguration, RenamedChannelKeepsTheKeyAndRefreshesEveryCard)
{
    NumericDeck deck(nullptr, false);
    // Accepted before any channel is known because the card names none. At 60000 ms the interval
    // is at its upper bound.
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({card("", 0, 60000)})));
    deck.updateSnapshot(running({reading("a", 1.0)}), {channel("a", "A")}, "a", false);
    const QString key = deck.layoutKey();
    // The same label is read until the end of the test, so none of the snapshots below may rebuild
    // the card.
    auto* value = deck.findChild<QLabel*>(QStringLiteral("currentReading"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), QStringLiteral("1.000"));
    deck.updateSnapshot(running({reading("a", 2.0)}), {channel("a", "A")}, "a", false);
    EXPECT_EQ(value->text(), QStringLiteral("1.000")) << "a 60 s card waits for its interval";
    deck.updateSnapshot(running({reading("a", 3.0)}), {channel("a", "A2")}, "a", false);
    EXPECT_EQ(deck.layoutKey(), key);
    EXPECT_EQ(value->text(), QStringLiteral("3.000"));
    // The selection, the running flag and force refresh at once too.
    deck.updateSnapshot(running({reading("a", 4.0)}), {channel("a", "A2")}, "", false);
    deck.updateSnapshot(running({reading("a", 5.0)}), {channel("a", "A2")}, "a", false);
    EXPECT_EQ(value->text(), QStringLiteral("5.000"));
    // Apart from the reading, only the running flag differs from the snapshot before, so it alone
    // can cause the refresh.
    EngineSnapshot stopped = running({reading("a", 6.0)});
    stopped.running = false;
    deck.updateSnapshot(stopped, {channel("a", "A2")}, "a", false);
    EXPECT_EQ(value->text(), QStringLiteral("6.000"));
    // Brings the running flag back first. In the next snapshot force is then the one thing besides
    // the reading that differs.
    deck.updateSnapshot(running({reading("a", 7.0)}), {channel("a", "A2")}, "a", false);
    deck.updateSnapshot(running({reading("a", 8.0)}), {channel("a", "A2")}, "a", true);
    EXPECT_EQ(value->text(), QStringLiteral("8.000"));
}

} // namespace
} // namespace mirast::desktop
