/*
 * Builds the trigger rule rows of a task without the task panel around them and checks their
 * names, defaults, limits and channel choice. Rows are added to and removed from one list and one
 * layout together, and most tests compare the two kinds of row, start and end, which differ in
 * their cap, labels and default condition. A start list continues after the fixed C1 combo, while
 * an end list counts from its own C1. The last test covers the text that shows how grouped rules
 * combine.
 */
#include "desktop/panels/task_rule_rows.h"

#include "desktop/foundation/theme.h"

#include "core/channel_descriptor.h"
#include "engine/trigger_condition.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// The id doubles as the name, so a test can compare a row's channel with a single letter.
ChannelDescriptor channel(const char* id, bool calculated = false)
{
    ChannelDescriptor c;
    c.id = id;
    c.name = id;
    c.deviceName = "Dev";
    c.simulated = true;
    c.calculated = calculated;
    return c;
}

// The fixed C1 combo and one rule list, as the task panel holds them.
struct RuleFixture {
    // Members are initialized in the order of their declaration, so host exists before the layout
    // and the combo that take it as parent. Host owns both, which is why they are plain pointers
    // with no delete.
    explicit RuleFixture(RuleKind kind, std::vector<ChannelDescriptor> channels = {channel("a"), channel("b"),
                                                                                  channel("c")})
        : kind(kind)
        , layout(new QVBoxLayout(&host))
        , primary(new QComboBox(&host))
        , options(triggerChannelOptions(channels))
    {
        // The model has to be set before the cast on the next line, since a new QComboBox starts
        // with a standard model of another type.
        primary->setModel(new ComboOptionsModel(primary));
        static_cast<ComboOptionsModel*>(primary->model())->setOptions(options, false);
        // With no usable channel there is no index 0 to select, so the combo is left at -1.
        primary->setCurrentIndex(options.empty() ? -1 : 0);
    }

    // A null result means that the cap is reached and no row was added; tests read it as false.
    bool add() { return appendRuleRow(kind, rows, layout, primary, options, 90) != nullptr; }
    // A row is identified by its container widget, not by its index, so a shift in the list after
    // an earlier removal cannot hit the wrong row. An index out of range throws from at().
    bool remove(std::size_t i) { return removeRuleRow(kind, rows, layout, rows.at(i).container); }
    QString channelOf(std::size_t i) const { return rows.at(i).channel->currentData().toString(); }

    RuleKind kind;
    QWidget host;
    QVBoxLayout* layout;
    QComboBox* primary;
    ComboOptionsModel::Options options;
    std::vector<RuleRow> rows;
};

TEST(TaskRuleRows, StartRowsAreNamedByPositionAndCappedAtSeven)
{
    // Seven extra rows plus the fixed C1 make eight start channels, which is why this cap is one
    // lower than that of the end rows.
    RuleFixture f(RuleKind::start);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(f.add());
    EXPECT_FALSE(f.add());
    EXPECT_EQ(f.rows.size(), 7u);
    // The refused eighth row must leave nothing behind in the layout either.
    EXPECT_EQ(f.layout->count(), 7);

    const RuleRow& second = f.rows[1];
    EXPECT_EQ(second.container->parentWidget(), &f.host);
    EXPECT_EQ(second.channel->objectName(), "acquisitionTaskExtraTriggerChannel_2");
    EXPECT_EQ(second.remove->objectName(), "removeAcquisitionTaskTriggerChannel_2");
    EXPECT_EQ(second.condition->objectName(), "acquisitionTaskExtraTriggerCondition_2");
    EXPECT_EQ(second.threshold->objectName(), "acquisitionTaskExtraThreshold_2");
    EXPECT_EQ(second.upper->objectName(), "acquisitionTaskExtraUpperThreshold_2");
    EXPECT_EQ(second.group->objectName(), "acquisitionTaskExtraTriggerGroup_2");
    // Object names count the extra rows, but the label counts channels: the second extra row has
    // suffix 2 and reads C3, because C1 is the fixed combo.
    EXPECT_EQ(second.label->text(), QString::fromUtf8("触发通道 C3"));
    EXPECT_EQ(second.label->minimumWidth(), 90);
    EXPECT_EQ(second.condition->currentData().toInt(), TriggerCondition::kGreater);
    EXPECT_DOUBLE_EQ(second.upper->value(), 1.0);
    EXPECT_EQ(second.upper->decimals(), 6);
    EXPECT_EQ(second.group->currentData().toInt(), 1);
    EXPECT_EQ(second.group->count(), 4);
    EXPECT_EQ(second.remove->text(), QString::fromUtf8("移除"));
    EXPECT_EQ(second.remove->size(), QSize(72, 36));
    EXPECT_EQ(second.channel->width(), 220);
    EXPECT_NE(second.container->findChild<QFrame*>(QStringLiteral("taskTriggerDivider")), nullptr);
    // The condition combo sits inside a wrapper widget, and that wrapper is the form's field.
    // Asking the form for the combo itself would find no label.
    auto* conditionLabel = qobject_cast<QLabel*>(second.form->labelForField(second.condition->parentWidget()));
    ASSERT_NE(conditionLabel, nullptr);
    EXPECT_EQ(conditionLabel->text(), QString::fromUtf8("触发条件"));
}

TEST(TaskRuleRows, EndRowsDefaultToLessAndAreCappedAtEight)
{
    // There is no fixed combo in front of the end rows, so the first row is itself C1 and all
    // eight places belong to the list.
    RuleFixture f(RuleKind::end);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(f.add());
    EXPECT_FALSE(f.add());
    EXPECT_EQ(f.rows.size(), 8u);
    const RuleRow& first = f.rows[0];
    EXPECT_EQ(first.channel->objectName(), "acquisitionTaskEndTriggerChannel_1");
    EXPECT_EQ(first.remove->objectName(), "removeAcquisitionTaskEndTriggerChannel_1");
    EXPECT_EQ(first.threshold->objectName(), "acquisitionTaskEndThreshold_1");
    EXPECT_EQ(first.upper->objectName(), "acquisitionTaskEndUpperThreshold_1");
    EXPECT_EQ(first.group->objectName(), "acquisitionTaskEndTriggerGroup_1");
    EXPECT_EQ(first.label->text(), QString::fromUtf8("结束通道 C1"));
    EXPECT_EQ(first.condition->currentData().toInt(), TriggerCondition::kLess);
    auto* conditionLabel = qobject_cast<QLabel*>(first.form->labelForField(first.condition->parentWidget()));
    ASSERT_NE(conditionLabel, nullptr);
    EXPECT_EQ(conditionLabel->text(), QString::fromUtf8("结束条件类型"));
    // Unlike the condition combo, the threshold box is a direct field of the form, so its label is
    // found without going through a parent.
    auto* valueLabel = qobject_cast<QLabel*>(first.form->labelForField(first.threshold));
    EXPECT_EQ(valueLabel->text(), QString::fromUtf8("结束值"));
    EXPECT_NE(first.container->findChild<QFrame*>(QStringLiteral("taskEndTriggerDivider")), nullptr);
}

// Start and end rows are divided by the same faint one-pixel line in both
// themes, not by the frame's default sunken line.
TEST(TaskRuleRows, StartAndEndDividersShareTheThinLine)
{
    for (UiTheme theme : {UiTheme::Light, UiTheme::Dark}) {
        for (RuleKind kind : {RuleKind::start, RuleKind::end}) {
            RuleFixture f(kind);
            f.host.setStyleSheet(mainWindowStyleSheet(theme));
            ASSERT_TRUE(f.add());
            auto* divider = f.rows.back().container->findChild<QFrame*>(
                kind == RuleKind::start ? QStringLiteral("taskTriggerDivider") : QStringLiteral("taskEndTriggerDivider"));
            ASSERT_NE(divider, nullptr);
            // Qt applies a style sheet to a widget when it is polished, which normally waits for
            // the first show. This host is never shown, so the height limit is read only after
            // polishing by hand.
            divider->ensurePolished();
            EXPECT_EQ(divider->maximumHeight(), 1) << (kind == RuleKind::start ? "start" : "end");
        }
    }
}

TEST(TaskRuleRows, NewRowsPickAFreeChannel)
{
    // C1 holds "b", so the free channels go out in option order: "a", then "c". The third row
    // finds all three taken and falls back to the first option.
    RuleFixture start(RuleKind::start);
    start.primary->setCurrentIndex(1); // C1 on "b"
    for (int i = 0; i < 3; ++i)
        start.add();
    EXPECT_EQ(start.channelOf(0), "a");
    EXPECT_EQ(start.channelOf(1), "c");
    EXPECT_EQ(start.channelOf(2), "a"); // every channel taken: the first one

    // The first end row copies the channel of the start combo, so that a task ends on the signal
    // that started it unless changed. Later rows look for a free channel again: "a", "b", then
    // back to "a".
    RuleFixture end(RuleKind::end);
    end.primary->setCurrentIndex(2); // C1 on "c": the first end row follows it
    for (int i = 0; i < 4; ++i)
        end.add();
    EXPECT_EQ(end.channelOf(0), "c");
    EXPECT_EQ(end.channelOf(1), "a");
    EXPECT_EQ(end.channelOf(2), "b");
    EXPECT_EQ(end.channelOf(3), "a");
}

TEST(TaskRuleRows, CalculatedChannelsCannotTriggerAndNoChannelLeavesTheComboEmpty)
{
    // A calculated channel is dropped from the options, so "p" becomes the only entry although it
    // was given second.
    RuleFixture f(RuleKind::start, {channel("math/x", true), channel("p")});
    f.add();
    EXPECT_EQ(f.rows[0].channel->count(), 1);
    EXPECT_EQ(f.channelOf(0), "p");
    EXPECT_EQ(f.rows[0].channel->itemText(0), QString::fromUtf8("p · Dev"));

    // When calculated channels are all there is, the row is still added, with an empty combo and
    // index -1. Code reading the channel must cope with that.
    RuleFixture empty(RuleKind::end, {channel("math/x", true)});
    empty.add();
    EXPECT_EQ(empty.rows[0].channel->count(), 0);
    EXPECT_EQ(empty.rows[0].channel->currentIndex(), -1);
}

TEST(TaskRuleRows, RemovingKeepsTheLastEndRowAndNamesStay)
{
    // An end list keeps at least one row: removal returns false and changes nothing while a single
    // row is left, and works once there are two.
    RuleFixture end(RuleKind::end);
    end.add();
    EXPECT_FALSE(end.remove(0));
    EXPECT_EQ(end.rows.size(), 1u);
    end.add();
    EXPECT_TRUE(end.remove(0));
    EXPECT_EQ(end.rows.size(), 1u);
    EXPECT_FALSE(end.remove(0));

    // Four rows carry the suffixes 1 to 4. Removing the second leaves 1, 3 and 4, so the old third
    // row moves to index 1 but keeps its name.
    RuleFixture start(RuleKind::start);
    for (int i = 0; i < 4; ++i)
        start.add();
    QWidget* removed = start.rows[1].container;
    QWidget* third = start.rows[2].container;
    EXPECT_TRUE(start.remove(1));
    ASSERT_EQ(start.rows.size(), 3u);
    EXPECT_EQ(start.rows[1].container, third);
    EXPECT_EQ(start.layout->indexOf(removed), -1);
    EXPECT_EQ(start.rows[1].channel->objectName(), "acquisitionTaskExtraTriggerChannel_3");
    // The suffix is the row count plus one at the time of adding: three rows remain, so the new
    // one gets 4, which the row at index 2 already has. Rows must therefore be told apart by
    // pointer, not by name.
    start.add(); // names are not renumbered: two rows may share one
    EXPECT_EQ(start.rows[3].channel->objectName(), "acquisitionTaskExtraTriggerChannel_4");
    EXPECT_EQ(start.rows[2].channel->objectName(), "acquisitionTaskExtraTriggerChannel_4");
    // A container that has already left the list is not found, and the call reports false.
    EXPECT_FALSE(removeRuleRow(RuleKind::start, start.rows, start.layout, removed));
}

TEST(GroupPreview, JoinsGroupsInAscendingOrder)
{
    struct Case {
        std::vector<unsigned> groups;
        const char* ascii;
        const char* readable;
    };
    // Position i in the list stands for channel C(i+1) and its value is the group number. Members
    // of a group are joined by "and", groups by "or" in ascending number, so {3, 1} puts C2 first.
    // Brackets appear only around a group of several members beside another group. A 0 counts as
    // group 1: {0, 1, 3, 3} puts C1 and C2 together.
    const Case cases[] = {
        {{1, 1, 2}, "(C1 && C2) || C3", "(C1 且 C2) 或 C3"},
        {{1, 2}, "C1 || C2", "C1 或 C2"},
        {{2, 2}, "C1 && C2", "C1 且 C2"},
        {{0, 1, 3, 3}, "(C1 && C2) || (C3 && C4)", "(C1 且 C2) 或 (C3 且 C4)"},
        {{3, 1}, "C2 || C1", "C2 或 C1"},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ascii);
        EXPECT_EQ(buildGroupPreview(c.groups, true), QString::fromUtf8(c.ascii));
        EXPECT_EQ(buildGroupPreview(c.groups, false), QString::fromUtf8(c.readable));
    }
}

} // namespace
} // namespace mirast::desktop
