/*
 * Drives the deck's editor dialog through its real widgets and checks what applying or cancelling
 * does to the cards and the stored configuration. Opening the editor blocks in a nested event loop
 * until the dialog closes, so a test first registers a callback with whenEditorOpens and then
 * calls edit or clicks a card's gear. The callback works the table and must close the dialog, or
 * the call would not return. Several tests change the channels during that loop, when cards can be
 * rebuilt under a button that is still handling its click.
 */
#include "numeric_deck_fixture.h"

#include "desktop/foundation/i18n.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

using namespace test;

// Lets gtest print a failed comparison as JSON. The anonymous namespace keeps it apart from
// functions of the same name in other test files.
std::string text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Holds one live deck on channels a and b with its three default cards, and helpers that reach
// into the open dialog.
class NumericCardEditor : public ::testing::Test {
protected:
    // Declared before the deck, so it is constructed first and destroyed last. The deck does not
    // exist at any time without it.
    IsolatedSettings settings;

    // The deck is sized and shown so that its gears are laid out and can take mouse clicks. The
    // channel set given here is the one whose key the tests start with.
    void SetUp() override
    {
        deck.resize(900, 300);
        deck.show();
        deck.updateSnapshot({}, {channel("a", "A"), companion("a"), channel("b", "B")}, "a", false);
    }

    // Row n belongs to card n. Column 0 holds the channel, 1 the type, 2 the interval in seconds
    // and 3 the decimals. The reference lasts no longer than the dialog.
    static QTableWidget& table(QDialog& dialog)
    {
        return *dialog.findChild<QTableWidget*>(QStringLiteral("numericEditorTable"));
    }
    // Finds a button by its label, so the text must be in the language currently installed.
    // Returns null if no label matches.
    static QPushButton* button(QDialog& dialog, const QString& text)
    {
        for (auto* b : dialog.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Clicks the real button instead of calling accept, so that its connection is tested too. The
    // dialog closes and the blocked edit call goes on.
    static void apply(QDialog& dialog)
    {
        dialog.findChild<QDialogButtonBox*>(QStringLiteral("numericEditorButtons"))->button(QDialogButtonBox::Ok)->click();
    }

    NumericDeck deck{nullptr, false};
};

// The editor's result rebuilds every card, the one whose gear was clicked
// included, while that gear is still inside its click.
TEST_F(NumericCardEditor, EditingThroughACardsGearRebuildsTheDeck)
{
    QSignalSpy edited(&deck, &NumericDeck::configurationEdited);
    // A QPointer turns null when its object is destroyed, which lets the checks below tell when
    // the old widgets really go.
    QPointer<QFrame> old = deck.findChild<QFrame*>(QStringLiteral("numericCard_1"));
    QPointer<QPushButton> gear = deck.findChild<QPushButton*>(QStringLiteral("editNumeric_1"));
    ASSERT_TRUE(gear);
    whenEditorOpens(deck, [](QDialog& dialog) {
        auto* type = qobject_cast<QComboBox*>(table(dialog).cellWidget(1, 1));
        type->setCurrentIndex(9);
        apply(dialog);
    });
    QTest::mouseClick(gear, Qt::LeftButton);
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(deck.cards()[1].type, 9);
    QFrame* rebuilt = deck.findChild<QFrame*>(QStringLiteral("numericCard_1"));
    EXPECT_NE(rebuilt, old.data());
    // The old card is still alive here but must no longer be a direct child of the deck, or it
    // would be counted as a fourth.
    EXPECT_EQ(deck.findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
    EXPECT_TRUE(old && gear) << "the clicked gear and its card go only from the event loop";
    // The test runs no event loop of its own, so the pending deletions are carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old);
    EXPECT_FALSE(gear);
    EXPECT_EQ(deck.findChild<QDialog*>(), nullptr);
    EXPECT_EQ(storedConfiguration(deck.layoutKey()), deck.configuration());

    // The new gear works as well.
    whenEditorOpens(deck, [](QDialog& dialog) { apply(dialog); });
    // Looked up again by name, because the gear clicked before has been destroyed.
    QTest::mouseClick(deck.findChild<QPushButton*>(QStringLiteral("editNumeric_1")), Qt::LeftButton);
    EXPECT_EQ(edited.size(), 2);
}

// Two devices of one kind both have an "AI1": the list names the device of
// each, while a name no other channel has stays short.
TEST_F(NumericCardEditor, ChannelsSharingANameAreToldApartByTheirDevice)
{
    ChannelDescriptor first = channel("d1/ai1", "AI1");
    first.deviceName = "Left rig";
    ChannelDescriptor second = channel("d2/ai1", "AI1");
    second.deviceName = "Right rig";
    ChannelDescriptor own = channel("d2/ai2", "AI2");
    own.deviceName = "Right rig";
    deck.updateSnapshot({}, {first, second, own}, "d1/ai1", false);
    QStringList items;
    // Starts at item 1, since item 0 is the entry that follows the selection. Rejecting is enough,
    // as the list is only read.
    whenEditorOpens(deck, [&](QDialog& dialog) {
        auto* channels = qobject_cast<QComboBox*>(table(dialog).cellWidget(0, 0));
        for (int i = 1; i < channels->count(); ++i) items << channels->itemText(i);
        dialog.reject();
    });
    deck.edit();
    EXPECT_EQ(items, (QStringList{QStringLiteral("AI1 · Left rig"), QStringLiteral("AI1 · Right rig"),
                                  QStringLiteral("AI2")}));
}

TEST_F(NumericCardEditor, RowsCarryEveryCardField)
{
    // Each value differs from the default, so a field that got lost on the way through the editor
    // would show. The size is not among the cells read below, yet it must come back unchanged.
    NumericDeck::Card bound = card("b", 4, 2500, 7);
    bound.width = 420;
    bound.height = 160;
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({bound, card("", 11)})));
    QStringList channelItems;
    whenEditorOpens(deck, [&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("编辑数值显示"));
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("sectionTitle"))->text(), QStringLiteral("数值显示设置"));
        QTableWidget& t = table(dialog);
        ASSERT_EQ(t.rowCount(), 2);
        auto* channels = qobject_cast<QComboBox*>(t.cellWidget(0, 0));
        for (int i = 0; i < channels->count(); ++i) channelItems << channels->itemText(i);
        // The item's data holds the channel id and its text the display name; the card is bound by
        // the id.
        EXPECT_EQ(channels->currentData().toString(), QStringLiteral("b"));
        EXPECT_EQ(qobject_cast<QComboBox*>(t.cellWidget(0, 1))->currentIndex(), 4);
        // Cards count in milliseconds and the editor in seconds, so 2500 appears as 2.5. In the
        // other direction 0.1234 s must become a whole 123 ms.
        EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(t.cellWidget(0, 2))->value(), 2.5);
        EXPECT_EQ(qobject_cast<QSpinBox*>(t.cellWidget(0, 3))->value(), 7);
        EXPECT_EQ(qobject_cast<QComboBox*>(t.cellWidget(1, 0))->currentIndex(), 0);
        EXPECT_GE(t.rowHeight(0), 48);
        qobject_cast<QDoubleSpinBox*>(t.cellWidget(1, 2))->setValue(0.1234);
        apply(dialog);
    });
    deck.edit();
    // The companion of a is in the channel set but must not be offered.
    EXPECT_EQ(channelItems, (QStringList{QStringLiteral("跟随当前选择"), QStringLiteral("A"), QStringLiteral("B")}));
    ASSERT_EQ(deck.cards().size(), 2u);
    EXPECT_EQ(deck.cards()[0].channel, QStringLiteral("b"));
    EXPECT_EQ(deck.cards()[0].intervalMs, 2500);
    EXPECT_EQ(deck.cards()[0].decimals, 7);
    EXPECT_EQ(QSize(deck.cards()[0].width, deck.cards()[0].height), QSize(420, 160));
    EXPECT_EQ(deck.cards()[1].intervalMs, 123);
    EXPECT_EQ(deck.cards()[1].type, 11);
}

TEST_F(NumericCardEditor, RowsStayBetweenOneAndEight)
{
    whenEditorOpens(deck, [](QDialog& dialog) {
        QTableWidget& t = table(dialog);
        QPushButton* add = dialog.findChild<QPushButton*>(QStringLiteral("addNumericDisplay"));
        // Seven clicks on top of the three default rows would make ten, so the last two must do
        // nothing.
        for (int i = 0; i < 7; ++i) add->click();
        EXPECT_EQ(t.rowCount(), 8);
        QPushButton* remove = button(dialog, QStringLiteral("删除所选"));
        ASSERT_NE(remove, nullptr);
        remove->click();
        EXPECT_EQ(t.rowCount(), 8) << "no current row";
        // Nine removals from eight rows would leave none, so the last two must be ignored. The
        // current row is set each time because a removal without one does nothing, as checked
        // above.
        for (int i = 0; i < 9; ++i) {
            t.setCurrentCell(0, 0);
            remove->click();
        }
        EXPECT_EQ(t.rowCount(), 1);
        // The second row now comes from the add button, so the card it yields must have the
        // default values of a new card checked below.
        add->click();
        apply(dialog);
    });
    deck.edit();
    ASSERT_EQ(deck.cards().size(), 2u);
    EXPECT_EQ(deck.cards()[1].channel, QString());
    EXPECT_EQ(deck.cards()[1].type, 0);
    EXPECT_EQ(deck.cards()[1].intervalMs, 100);
    EXPECT_EQ(deck.cards()[1].decimals, 3);
    EXPECT_EQ(QSize(deck.cards()[1].width, deck.cards()[1].height), QSize(280, 100));
}

TEST_F(NumericCardEditor, CancellingLeavesTheDeckAsItWas)
{
    const QJsonObject before = deck.configuration();
    QPointer<QFrame> frame = deck.findChild<QFrame*>(QStringLiteral("numericCard_0"));
    QSignalSpy edited(&deck, &NumericDeck::configurationEdited);
    // Adds a row and removes another before cancelling, so the checks prove that edits stay in the
    // dialog until they are applied. The same frame pointer afterwards means that the cards were
    // not rebuilt either.
    whenEditorOpens(deck, [](QDialog& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("addNumericDisplay"))->click();
        table(dialog).setCurrentCell(0, 0);
        button(dialog, QStringLiteral("删除所选"))->click();
        dialog.findChild<QDialogButtonBox*>(QStringLiteral("numericEditorButtons"))->button(QDialogButtonBox::Cancel)->click();
    });
    deck.edit();
    EXPECT_EQ(deck.configuration(), before);
    EXPECT_EQ(edited.size(), 0);
    EXPECT_EQ(deck.findChild<QFrame*>(QStringLiteral("numericCard_0")), frame.data());
    EXPECT_FALSE(QSettings().contains(deck.layoutKey()));
}

TEST_F(NumericCardEditor, CardOfAVanishedChannelFollowsTheSelectionAfterApplying)
{
    // A replay deck keeps the card of a channel that went, whereas a live one would drop it. That
    // makes it possible to open the editor with a card whose channel is not in the list.
    NumericDeck replay(nullptr, true);
    replay.updateSnapshot({}, {channel("a", "A"), channel("b", "B")}, "a", true);
    ASSERT_TRUE(replay.restoreConfiguration(configurationOf({card("b", 0)})));
    replay.updateSnapshot({}, {channel("a", "A")}, "a", true);
    ASSERT_EQ(replay.cards()[0].channel, QStringLiteral("b"));
    whenEditorOpens(replay, [](QDialog& dialog) {
        EXPECT_EQ(qobject_cast<QComboBox*>(table(dialog).cellWidget(0, 0))->currentText(), QStringLiteral("跟随当前选择"));
        // Nothing is changed, but applying reads the row as it stands. The row shows the entry
        // that follows the selection, so the card loses its binding to b.
        apply(dialog);
    });
    replay.edit();
    EXPECT_EQ(replay.cards()[0].channel, QString());
}

// A device goes while the editor is open, and its rows still offer the
// channels that went. What the user chose there is the arrangement of the
// channel set the editor was opened for: it is stored for that set and shows
// when the device comes back, also after a restart. The set on screen shows
// it without the cards of the channels that went, and stores nothing, so
// what the user arranged for that set stays.
TEST_F(NumericCardEditor, TheEditorsChoiceOutlivesADeviceLostWhileItIsOpen)
{
    // Has the same ids in the same order as the set given in SetUp, which is why returning to it
    // gives fullKey again.
    const std::vector<ChannelDescriptor> full{channel("a", "A"), companion("a"), channel("b", "B")};
    const std::vector<ChannelDescriptor> lost{channel("a", "A")};
    const QString fullKey = deck.layoutKey();
    // Binds the first card to b and sets the second to 7 decimals, then plays the given channel
    // sets while the dialog is still open, and applies last. The pointers stay valid because edit
    // returns before the lists go out of scope.
    const auto chooseAndApply = [this](const std::vector<const std::vector<ChannelDescriptor>*>& whileOpen) {
        whenEditorOpens(deck, [this, whileOpen](QDialog& dialog) {
            auto* channels = qobject_cast<QComboBox*>(table(dialog).cellWidget(0, 0));
            channels->setCurrentIndex(channels->findData(QStringLiteral("b")));
            qobject_cast<QSpinBox*>(table(dialog).cellWidget(1, 3))->setValue(7);
            for (const auto* set : whileOpen) deck.updateSnapshot({}, *set, "a", false);
            apply(dialog);
        });
        deck.edit();
    };
    // The defaults have the types 0, 5 and 2; the two edits made in the dialog are the only
    // differences.
    const std::vector<NumericDeck::Card> chosen{card("b", 0), card("", 5, 100, 7), card("", 2)};

    // The user's own arrangement of the smaller set, made before.
    deck.updateSnapshot({}, lost, "a", false);
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf({card("a", 4)})));
    deck.save();
    // Kept as raw bytes, stamp included, so that even storing the same cards again would be
    // noticed.
    const QByteArray lostStored = QSettings().value(deck.layoutKey()).toByteArray();
    deck.updateSnapshot({}, full, "a", false);
    ASSERT_EQ(deck.layoutKey(), fullKey);
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf(NumericDeck(nullptr, true).cards())));

    QSignalSpy edited(&deck, &NumericDeck::configurationEdited);
    // The device is gone when the choice is applied, so the card of b is missing on screen while
    // the entry under fullKey keeps all three cards.
    chooseAndApply({&lost});
    EXPECT_EQ(edited.size(), 1);
    EXPECT_EQ(text(deck.configuration()), text(configurationOf({card("", 5, 100, 7), card("", 2)})))
        << "no card reads a channel that is not there";
    EXPECT_EQ(QSettings().value(deck.layoutKey()).toByteArray(), lostStored);
    EXPECT_EQ(text(storedConfiguration(fullKey)), text(configurationOf(chosen)));

    deck.updateSnapshot({}, full, "a", false);
    EXPECT_EQ(text(deck.configuration()), text(configurationOf(chosen))) << "the device is back";
    NumericDeck restarted(nullptr, false);
    restarted.updateSnapshot({}, full, "a", false);
    EXPECT_EQ(text(restarted.configuration()), text(configurationOf(chosen)));
    NumericDeck restartedWithout(nullptr, false);
    restartedWithout.updateSnapshot({}, lost, "a", false);
    EXPECT_EQ(text(restartedWithout.configuration()), text(configurationOf({card("a", 4)})));

    // Lost and back before 应用: the choice applies to the set on screen.
    ASSERT_TRUE(deck.restoreConfiguration(configurationOf(NumericDeck(nullptr, true).cards())));
    deck.save();
    // The last set played is the one the editor was opened for, so nothing is dropped and the
    // screen and the store agree.
    chooseAndApply({&lost, &full});
    EXPECT_EQ(text(deck.configuration()), text(configurationOf(chosen)));
    EXPECT_EQ(text(storedConfiguration(fullKey)), text(configurationOf(chosen)));
}

// The hint the editor dialog shows, read while it is open.
QString editorHintOf(NumericDeck& deck)
{
    QString hint;
    whenEditorOpens(deck, [&](QDialog& dialog) {
        hint = dialog.findChild<QLabel*>(QStringLiteral("dialogHint"))->text();
        dialog.reject();
    });
    // Returns only after the dialog has closed, so the hint has been filled in by then.
    deck.edit();
    return hint;
}

TEST_F(NumericCardEditor, HintNamesTheScopeOfWholeSessionExtrema)
{
    // The two hints differ only in the middle sentence: live, the extrema count from the start of
    // the acquisition; in a replay they cover the whole recording.
    const QString common = QStringLiteral("更新间隔同时作为统计时长：例如设为0.5秒，每0.5秒刷新最近0.5秒的平均值、RMS、AC RMS、最小值、最大值或峰峰值。实时值按此间隔刷新。");
    const QString tail = QStringLiteral("原始进制仅用于整数输入通道。");
    NumericDeck replay(nullptr, true);
    const QString liveHint = editorHintOf(deck);
    const QString replayHint = editorHintOf(replay);
    EXPECT_EQ(liveHint, common + QStringLiteral("整段极值从本次采集开始。") + tail);
    EXPECT_EQ(replayHint, common + QStringLiteral("整段极值使用整份记录，拖动游标时立即刷新。") + tail);
}

// The hint is made of sentences translated one by one; in English they must
// not run into each other as Chinese sentences do.
TEST_F(NumericCardEditor, EnglishHintSeparatesItsSentences)
{
    installLanguage(*qApp, QStringLiteral("en"));
    NumericDeck replay(nullptr, true);
    const QString liveHint = editorHintOf(deck);
    const QString replayHint = editorHintOf(replay);
    // The language belongs to the application and not to the fixture, so it is put back before
    // anything is checked. Other tests here compare Chinese labels.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    for (const QString& hint : {liveHint, replayHint}) {
        SCOPED_TRACE(hint.toStdString());
        EXPECT_TRUE(hint.contains(QStringLiteral("interval. Whole-session extrema")));
        EXPECT_TRUE(hint.contains(QStringLiteral(". Raw radix")));
        // Spaces belong between sentences, so one that was simply added after each of them would
        // be caught here.
        EXPECT_FALSE(hint.endsWith(QLatin1Char(' ')));
    }
}

// A channel-set change while the editor is open rebuilds the cards under it.
TEST_F(NumericCardEditor, RebuildWhileTheEditorIsOpenKeepsTheClickedGearAlive)
{
    QPointer<QPushButton> gear = deck.findChild<QPushButton*>(QStringLiteral("editNumeric_0"));
    // Cards stored for the next channel set replace every card on screen.
    const QByteArray keyC = QCryptographicHash::hash("c\n", QCryptographicHash::Sha256).toHex();
    // Neither these cards nor the defaults on screen carry a stamp, and a tie goes to the stored
    // ones. The next snapshot therefore has to replace the cards and can't just carry them over.
    QSettings().setValue(QStringLiteral("numericLayouts/") + QString::fromLatin1(keyC),
                         QJsonDocument(configurationOf({card("c", 0), card("", 5), card("", 2)})).toJson());
    whenEditorOpens(deck, [this, gear](QDialog& dialog) {
        deck.updateSnapshot({}, {channel("c", "C")}, "c", false);
        // Carries out deletions that are due already inside the nested loop. The click on the gear
        // has not returned yet, so destroying it here would leave its handler running on a dead
        // object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gear) << "the gear inside its click survives the nested loop";
        dialog.reject();
    });
    QTest::mouseClick(gear, Qt::LeftButton);
    // The click has returned, so the old gear may go now, and the three new cards are all that is
    // left in the deck.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gear);
    EXPECT_EQ(deck.findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
}

} // namespace
} // namespace mirast::desktop
