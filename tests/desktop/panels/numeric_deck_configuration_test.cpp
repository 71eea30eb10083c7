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

TEST_F(NumericDeckConfiguration, LiveDeckKeepsOneConfigurationPerChannelSet)
{
    const std::vector<ChannelDescriptor> ab{channel("a", "A"), companion("a"), channel("b", "B")};
    const std::vector<ChannelDescriptor> ba{channel("b", "B"), channel("a", "A"), companion("a")};
    const QString keyAb = QStringLiteral("numericLayouts/") +
                          QString::fromLatin1(QCryptographicHash::hash("a\na/voltage\nb\n", QCryptographicHash::Sha256).toHex());

    NumericDeck deck(nullptr, false);
    deck.updateSnapshot({}, ab, "", false);
    EXPECT_EQ(deck.layoutKey(), keyAb);
    EXPECT_EQ(deck.cards().size(), 3u);
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({card("b", 4)})));
    deck.save();
    EXPECT_EQ(QSettings().value(keyAb).toByteArray(), QJsonDocument(deck.configuration()).toJson(QJsonDocument::Compact));

    deck.updateSnapshot({}, ba, "", false);
    EXPECT_NE(deck.layoutKey(), keyAb);
    EXPECT_EQ(deck.cards().size(), 3u) << "a new channel set starts from the defaults";

    deck.updateSnapshot({}, ab, "", false);
    ASSERT_EQ(deck.cards().size(), 1u);
    EXPECT_EQ(deck.cards()[0].type, 4);

    NumericDeck replay(nullptr, true);
    replay.updateSnapshot({}, ab, "", true);
    EXPECT_TRUE(replay.layoutKey().isEmpty());
}

// A deleted channel changes the key; the cards of the other channels follow
// to the new key at once, and a deck built afresh finds them there.
TEST_F(NumericDeckConfiguration, DeletingAChannelCarriesTheOtherCardsToTheNewKey)
{
    const std::vector<ChannelDescriptor> before{channel("a", "A"), channel("math/f", "F"), channel("math/g", "G")};
    const std::vector<ChannelDescriptor> after{channel("a", "A"), channel("math/g", "G")};
    struct Case {
        const char* what;
        std::vector<NumericDeck::Card> cards;
        std::vector<NumericDeck::Card> kept; // empty: the defaults
    };
    const std::vector<Case> cases{
        {"cards of other channels", {card("a", 4), card("math/f", 5), card("", 2), card("math/g", 1)},
         {card("a", 4), card("", 2), card("math/g", 1)}},
        {"no card of the deleted channel", {card("math/g", 6)}, {card("math/g", 6)}},
        {"only cards of the deleted channel", {card("math/f", 5)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSettings().remove(QStringLiteral("numericLayouts"));
        NumericDeck deck(nullptr, false);
        deck.updateSnapshot({}, before, "a", false);
        ASSERT_TRUE(deck.restoreConfiguration(configurationOf(c.cards)));
        deck.save();
        const QString oldKey = deck.layoutKey();

        deck.keepCardsWithout(after, {"math/f"});
        const QJsonObject expected =
            c.kept.empty() ? NumericDeck(nullptr, true).configuration() : configurationOf(c.kept);
        EXPECT_EQ(deck.configuration(), expected);
        deck.updateSnapshot({}, after, "a", false);
        EXPECT_EQ(deck.configuration(), expected);

        NumericDeck rebuilt(nullptr, false);
        rebuilt.updateSnapshot({}, after, "a", false);
        EXPECT_EQ(rebuilt.configuration(), expected);
        EXPECT_EQ(rebuilt.layoutKey(), deck.layoutKey());
        EXPECT_EQ(QSettings().value(oldKey).toByteArray(),
                  QJsonDocument(configurationOf(c.cards)).toJson(QJsonDocument::Compact))
            << "the old channel set keeps its own";
    }

    NumericDeck replay(nullptr, true);
    replay.updateSnapshot({}, before, "a", true);
    ASSERT_TRUE(replay.restoreConfiguration(configurationOf({card("math/f", 5), card("a", 1)})));
    replay.keepCardsWithout(after, {"math/f"});
    EXPECT_EQ(replay.cards().size(), 2u) << "a replay deck follows its recording, not deletions";
}

TEST_F(NumericDeckConfiguration, RefusedStoredConfigurationGivesDefaultsAndStaysStored)
{
    const std::vector<ChannelDescriptor> ab{channel("a", "A"), channel("b", "B")};
    const QString key = QStringLiteral("numericLayouts/") +
                        QString::fromLatin1(QCryptographicHash::hash("a\nb\n", QCryptographicHash::Sha256).toHex());
    const QByteArray stored[] = {
        QJsonDocument(configurationOf({card("a", 1), card("gone", 2)})).toJson(QJsonDocument::Compact),
        QByteArray("{not json"),
        QByteArray("[1,2]"),
    };
    for (const QByteArray& text : stored) {
        QSettings().setValue(key, text);
        NumericDeck deck(nullptr, false);
        deck.updateSnapshot({}, ab, "", false);
        EXPECT_EQ(deck.configuration(), NumericDeck(nullptr, true).configuration()) << text.toStdString();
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
