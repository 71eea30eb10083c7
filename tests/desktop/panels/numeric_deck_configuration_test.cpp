#include "numeric_deck_fixture.h"

#include <QCryptographicHash>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

using namespace test;

class NumericDeckConfiguration : public ::testing::Test {
protected:
    IsolatedSettings settings;

    // A replay deck that knows channels a and b, with a hidden companion of a.
    void knowChannels(NumericDeck& deck)
    {
        deck.updateSnapshot({}, {channel("a", "A"), companion("a"), channel("b", "B")}, "", true);
    }
};

TEST_F(NumericDeckConfiguration, DefaultsAreThreeCardsFollowingTheSelection)
{
    NumericDeck deck(nullptr, false);
    const QByteArray json = QJsonDocument(deck.configuration()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(json, QByteArray(R"({"cards":[)"
                               R"({"channel":"","decimals":3,"height":100,"intervalMs":100,"type":0,"width":280},)"
                               R"({"channel":"","decimals":3,"height":100,"intervalMs":100,"type":5,"width":280},)"
                               R"({"channel":"","decimals":3,"height":100,"intervalMs":100,"type":2,"width":280}],)"
                               R"("version":1})"));
    EXPECT_EQ(deck.objectName(), QStringLiteral("numericDeck"));
    EXPECT_EQ(deck.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(deck.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    for (const char* name : {"numericCard_0", "numericCaption_0", "numericSign_0", "currentReading", "numericUnit_0",
                             "editNumeric_0", "numericResize_0", "numericCard_2", "numericValue_2"})
        EXPECT_NE(deck.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(deck.findChild<QWidget*>(QStringLiteral("numericActivity_0")), nullptr);
    EXPECT_EQ(NumericDeck::types().size(), 12);
    EXPECT_EQ(NumericDeck::types().at(2), QStringLiteral("RMS"));
    EXPECT_EQ(NumericDeck::types().at(3), QStringLiteral("AC RMS"));
}

TEST_F(NumericDeckConfiguration, RestoreIsAllOrNothing)
{
    const auto cardObject = [](QJsonObject object) {
        QJsonObject full{{"channel", "a"}, {"type", 1}, {"intervalMs", 500}, {"decimals", 2}, {"width", 300}, {"height", 120}};
        for (auto it = object.begin(); it != object.end(); ++it) full.insert(it.key(), it.value());
        return full;
    };
    const auto without = [&](const char* member) {
        QJsonObject object = cardObject({});
        object.remove(QString::fromLatin1(member));
        return object;
    };
    const auto withCards = [](QJsonArray cards, QJsonValue version = 1) {
        QJsonObject json{{"cards", cards}};
        if (!version.isUndefined()) json.insert("version", version);
        return json;
    };
    QJsonArray nine;
    for (int i = 0; i < 9; ++i) nine.append(cardObject({}));
    struct Case {
        const char* what;
        QJsonObject json;
    };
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
        NumericDeck deck(nullptr, true);
        knowChannels(deck);
        QFrame* before = deck.findChild<QFrame*>(QStringLiteral("numericCard_0"));
        EXPECT_FALSE(deck.restoreConfiguration(c.json)) << c.what;
        EXPECT_EQ(deck.cards().size(), 3u) << c.what;
        EXPECT_EQ(deck.findChild<QFrame*>(QStringLiteral("numericCard_0")), before) << c.what;
    }

    NumericDeck deck(nullptr, true);
    knowChannels(deck);
    QJsonObject sizeless = cardObject({{"channel", "b"}});
    sizeless.remove("width");
    sizeless.remove("height");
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

QString keyOf(const char* ids)
{
    return QStringLiteral("numericLayouts/") +
           QString::fromLatin1(QCryptographicHash::hash(ids, QCryptographicHash::Sha256).toHex());
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST_F(NumericDeckConfiguration, LiveDeckKeepsOneConfigurationPerChannelSet)
{
    const std::vector<ChannelDescriptor> ab{channel("a", "A"), companion("a"), channel("b", "B")};
    const std::vector<ChannelDescriptor> ba{channel("b", "B"), channel("a", "A"), companion("a")};
    const QString keyAb = keyOf("a\na/voltage\nb\n");

    NumericDeck deck(nullptr, false);
    deck.updateSnapshot({}, ab, "", false);
    EXPECT_EQ(deck.layoutKey(), keyAb);
    EXPECT_EQ(deck.cards().size(), 3u);
    EXPECT_FALSE(QSettings().contains(keyAb)) << "the defaults need no entry";
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({card("b", 4)})));
    deck.save();
    EXPECT_EQ(QSettings().value(keyAb).toByteArray(), compact(deck.configuration()));

    const QJsonObject storedBa = configurationOf({card("a", 6), card("", 1)});
    QSettings().setValue(keyOf("b\na\na/voltage\n"), compact(storedBa));
    deck.updateSnapshot({}, ba, "", false);
    EXPECT_EQ(deck.layoutKey(), keyOf("b\na\na/voltage\n"));
    EXPECT_EQ(deck.configuration(), storedBa) << "what is stored for a channel set wins over the cards on screen";

    deck.updateSnapshot({}, ab, "", false);
    EXPECT_EQ(deck.configuration(), configurationOf({card("b", 4)}));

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
    const std::vector<NumericDeck::Card> defaults = NumericDeck(nullptr, true).cards();
    struct Case {
        const char* what;
        std::vector<NumericDeck::Card> cards;
        const std::vector<ChannelDescriptor>* next;
        std::vector<NumericDeck::Card> kept; // empty: the defaults, which are not stored
    };
    const std::vector<Case> cases{
        {"a channel deleted", {card("a", 4), card("math/f", 5), card("", 2), card("math/g", 1)}, &withoutF,
         {card("a", 4), card("", 2), card("math/g", 1)}},
        {"no card of the deleted channel", {card("math/g", 6)}, &withoutF, {card("math/g", 6)}},
        {"only cards of the deleted channel", {card("math/f", 5)}, &withoutF, {}},
        {"a channel added", {card("math/f", 5), card("", 2, 1000, 1)}, &withH, {card("math/f", 5), card("", 2, 1000, 1)}},
        {"defaults", defaults, &withH, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSettings().remove(QStringLiteral("numericLayouts"));
        NumericDeck deck(nullptr, false);
        deck.updateSnapshot({}, full, "a", false);
        ASSERT_TRUE(deck.restoreConfiguration(configurationOf(c.cards)));
        deck.save();
        const QString oldKey = deck.layoutKey();

        deck.updateSnapshot({}, *c.next, "a", false);
        const QJsonObject expected = configurationOf(c.kept.empty() ? defaults : c.kept);
        EXPECT_EQ(deck.configuration(), expected);
        EXPECT_EQ(QSettings().value(deck.layoutKey()).toByteArray(), c.kept.empty() ? QByteArray() : compact(expected));

        NumericDeck rebuilt(nullptr, false);
        rebuilt.updateSnapshot({}, *c.next, "a", false);
        EXPECT_EQ(rebuilt.configuration(), expected);
        EXPECT_EQ(rebuilt.layoutKey(), deck.layoutKey());
        EXPECT_EQ(QSettings().value(oldKey).toByteArray(), compact(configurationOf(c.cards)))
            << "the old channel set keeps its own";
    }

    NumericDeck replay(nullptr, true);
    replay.updateSnapshot({}, full, "a", true);
    ASSERT_TRUE(replay.restoreConfiguration(configurationOf({card("math/f", 5), card("a", 1)})));
    replay.updateSnapshot({}, withoutF, "a", true);
    EXPECT_EQ(replay.cards().size(), 2u) << "a replay deck follows its recording, not deletions";
}

// Adding a formula channel and deleting it again, also with the cards changed
// in between, brings back exactly what the user stored for the channels
// without it.
TEST_F(NumericDeckConfiguration, FormulaAddedAndDeletedAgainLeavesTheUsersCardsAsStored)
{
    const std::vector<ChannelDescriptor> plain{channel("a", "A"), companion("a"), channel("b", "B")};
    std::vector<ChannelDescriptor> withFormula = plain;
    withFormula.push_back(channel("math/f", "F"));
    NumericDeck::Card wide = card("a", 6, 500, 1);
    wide.width = 420;
    wide.height = 160;
    const QJsonObject arranged = configurationOf({card("b", 4), wide, card("", 7)});

    NumericDeck deck(nullptr, false);
    deck.updateSnapshot({}, plain, "a", false);
    ASSERT_TRUE(deck.restoreConfiguration(arranged));
    deck.save();
    const QString plainKey = deck.layoutKey();
    const QByteArray stored = QSettings().value(plainKey).toByteArray();

    deck.updateSnapshot({}, withFormula, "a", false);
    EXPECT_NE(deck.layoutKey(), plainKey);
    EXPECT_EQ(deck.configuration(), arranged) << "adding a formula keeps the cards";
    const QJsonObject withItsCard = configurationOf({card("math/f", 0), card("b", 4)});
    ASSERT_TRUE(deck.restoreConfiguration(withItsCard));
    deck.save();

    deck.updateSnapshot({}, plain, "a", false);
    EXPECT_EQ(deck.layoutKey(), plainKey);
    EXPECT_EQ(deck.configuration(), arranged) << "deleting it brings back the stored cards";
    EXPECT_EQ(QSettings().value(plainKey).toByteArray(), stored);

    NumericDeck rebuilt(nullptr, false);
    rebuilt.updateSnapshot({}, plain, "a", false);
    EXPECT_EQ(rebuilt.configuration(), arranged);
    NumericDeck rebuiltWithFormula(nullptr, false);
    rebuiltWithFormula.updateSnapshot({}, withFormula, "a", false);
    EXPECT_EQ(rebuiltWithFormula.configuration(), withItsCard);
}

// A stored configuration the deck cannot use is the user's all the same: the
// deck shows what it would without it and leaves the stored text alone.
TEST_F(NumericDeckConfiguration, RefusedStoredConfigurationIsNeitherUsedNorOverwritten)
{
    const std::vector<ChannelDescriptor> ab{channel("a", "A"), channel("b", "B")};
    const QString key = keyOf("a\nb\n");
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

        NumericDeck arranged(nullptr, false);
        arranged.updateSnapshot({}, {channel("a", "A")}, "", false);
        ASSERT_TRUE(arranged.restoreConfiguration(configurationOf({card("a", 4)})));
        arranged.updateSnapshot({}, ab, "", false);
        EXPECT_EQ(arranged.configuration(), configurationOf({card("a", 4)})) << text.toStdString();
        EXPECT_EQ(QSettings().value(key).toByteArray(), text);
    }
}

TEST_F(NumericDeckConfiguration, RenamedChannelKeepsTheKeyAndRefreshesEveryCard)
{
    NumericDeck deck(nullptr, false);
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({card("", 0, 60000)})));
    deck.updateSnapshot(running({reading("a", 1.0)}), {channel("a", "A")}, "a", false);
    const QString key = deck.layoutKey();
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
    EngineSnapshot stopped = running({reading("a", 6.0)});
    stopped.running = false;
    deck.updateSnapshot(stopped, {channel("a", "A2")}, "a", false);
    EXPECT_EQ(value->text(), QStringLiteral("6.000"));
    deck.updateSnapshot(running({reading("a", 7.0)}), {channel("a", "A2")}, "a", false);
    deck.updateSnapshot(running({reading("a", 8.0)}), {channel("a", "A2")}, "a", true);
    EXPECT_EQ(value->text(), QStringLiteral("8.000"));
}

} // namespace
} // namespace mirast::desktop
