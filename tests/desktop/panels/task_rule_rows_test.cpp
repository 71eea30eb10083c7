#include "desktop/panels/task_rule_rows.h"

#include "core/channel_descriptor.h"
#include "desktop/panels/task_form_fields.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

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
    explicit RuleFixture(TaskRuleRows::Kind kind, std::vector<ChannelDescriptor> channels = {channel("a"), channel("b"),
                                                                                            channel("c")})
        : layout(new QVBoxLayout(&host))
        , primary(channelCombo(12))
        , rows(kind, layout)
    {
        primary->setParent(&host);
        const auto options = triggerChannelOptions(channels);
        refreshChannelCombo(primary, options);
        rows.setPrimaryChannel(primary);
        rows.setChannelOptions(options);
    }

    QString channelOf(std::size_t i) const { return rows.rows().at(i).channel->currentData().toString(); }

    QWidget host;
    QVBoxLayout* layout;
    QComboBox* primary;
    TaskRuleRows rows;
};

TEST(TaskRuleRows, StartRowsAreNamedByPositionAndCappedAtSeven)
{
    RuleFixture f(TaskRuleRows::Kind::start);
    QSignalSpy changed(&f.rows, &TaskRuleRows::changed);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(f.rows.add());
    EXPECT_FALSE(f.rows.add());
    EXPECT_EQ(f.rows.rows().size(), 7u);
    EXPECT_EQ(changed.count(), 7);
    EXPECT_EQ(f.layout->count(), 7);

    const RuleRow& second = f.rows.rows()[1];
    EXPECT_EQ(second.channel->objectName(), "acquisitionTaskExtraTriggerChannel_2");
    EXPECT_EQ(second.remove->objectName(), "removeAcquisitionTaskTriggerChannel_2");
    EXPECT_EQ(second.condition->objectName(), "acquisitionTaskExtraTriggerCondition_2");
    EXPECT_EQ(second.threshold->objectName(), "acquisitionTaskExtraThreshold_2");
    EXPECT_EQ(second.upper->objectName(), "acquisitionTaskExtraUpperThreshold_2");
    EXPECT_EQ(second.group->objectName(), "acquisitionTaskExtraTriggerGroup_2");
    EXPECT_EQ(second.label->text(), QString::fromUtf8("触发通道 C3"));
    EXPECT_EQ(second.condition->currentData().toInt(), TriggerCondition::kGreater);
    EXPECT_DOUBLE_EQ(second.upper->value(), 1.0);
    EXPECT_EQ(second.group->currentData().toInt(), 1);
    EXPECT_EQ(second.remove->text(), QString::fromUtf8("移除"));
    EXPECT_NE(second.container->findChild<QFrame*>(QStringLiteral("taskTriggerDivider")), nullptr);
}

TEST(TaskRuleRows, EndRowsDefaultToLessAndAreCappedAtEight)
{
    RuleFixture f(TaskRuleRows::Kind::end);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(f.rows.add());
    EXPECT_FALSE(f.rows.add());
    const RuleRow& first = f.rows.rows()[0];
    EXPECT_EQ(first.channel->objectName(), "acquisitionTaskEndTriggerChannel_1");
    EXPECT_EQ(first.threshold->objectName(), "acquisitionTaskEndThreshold_1");
    EXPECT_EQ(first.label->text(), QString::fromUtf8("结束通道 C1"));
    EXPECT_EQ(first.condition->currentData().toInt(), TriggerCondition::kLess);
    auto* conditionLabel = qobject_cast<QLabel*>(first.form->labelForField(first.condition->parentWidget()));
    ASSERT_NE(conditionLabel, nullptr);
    EXPECT_EQ(conditionLabel->text(), QString::fromUtf8("结束条件类型"));
    EXPECT_NE(first.container->findChild<QFrame*>(QStringLiteral("taskEndTriggerDivider")), nullptr);
}

TEST(TaskRuleRows, NewRowsPickAFreeChannel)
{
    RuleFixture start(TaskRuleRows::Kind::start);
    start.primary->setCurrentIndex(1); // C1 on "b"
    start.rows.add();
    start.rows.add();
    start.rows.add(); // every channel taken: the first one
    EXPECT_EQ(start.channelOf(0), "a");
    EXPECT_EQ(start.channelOf(1), "c");
    EXPECT_EQ(start.channelOf(2), "a");

    RuleFixture end(TaskRuleRows::Kind::end);
    end.primary->setCurrentIndex(2); // C1 on "c": the first end row follows it
    end.rows.add();
    end.rows.add();
    end.rows.add();
    end.rows.add();
    EXPECT_EQ(end.channelOf(0), "c");
    EXPECT_EQ(end.channelOf(1), "a");
    EXPECT_EQ(end.channelOf(2), "b");
    EXPECT_EQ(end.channelOf(3), "a");
}

TEST(TaskRuleRows, CalculatedChannelsCannotTriggerAndNoChannelLeavesTheComboEmpty)
{
    RuleFixture f(TaskRuleRows::Kind::start, {channel("math/x", true), channel("p")});
    f.rows.add();
    EXPECT_EQ(f.rows.rows()[0].channel->count(), 1);
    EXPECT_EQ(f.channelOf(0), "p");
    EXPECT_EQ(f.rows.rows()[0].channel->itemText(0), QString::fromUtf8("Dev · p"));

    RuleFixture empty(TaskRuleRows::Kind::end, {channel("math/x", true)});
    empty.rows.add();
    EXPECT_EQ(empty.rows.rows()[0].channel->count(), 0);
    EXPECT_EQ(empty.rows.rows()[0].channel->currentIndex(), -1);
}

TEST(TaskRuleRows, RemovingKeepsTheLastEndRowAndRenumbersTitlesOnly)
{
    RuleFixture end(TaskRuleRows::Kind::end);
    end.rows.add();
    QWidget* only = end.rows.rows()[0].container;
    end.rows.rows()[0].remove->click();
    EXPECT_EQ(end.rows.rows().size(), 1u);
    EXPECT_FALSE(end.rows.remove(only));

    RuleFixture start(TaskRuleRows::Kind::start);
    for (int i = 0; i < 4; ++i)
        start.rows.add();
    QSignalSpy changed(&start.rows, &TaskRuleRows::changed);
    start.rows.rows()[1].remove->click(); // C3
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(start.rows.rows().size(), 3u);
    start.rows.refreshPresentation(false, {});
    EXPECT_EQ(start.rows.rows()[1].label->text(), QString::fromUtf8("触发通道 C3")); // was C4
    EXPECT_EQ(start.rows.rows()[1].channel->objectName(), "acquisitionTaskExtraTriggerChannel_3");
    start.rows.add(); // names are not renumbered: two rows may share one
    EXPECT_EQ(start.rows.rows()[3].channel->objectName(), "acquisitionTaskExtraTriggerChannel_4");
    EXPECT_EQ(start.rows.rows()[2].channel->objectName(), "acquisitionTaskExtraTriggerChannel_4");

    start.rows.clear();
    EXPECT_TRUE(start.rows.rows().empty());
    EXPECT_EQ(start.layout->count(), 0);
}

TEST(TaskRuleRows, PresentationFollowsEachRowsComparisonAndChannel)
{
    RuleFixture f(TaskRuleRows::Kind::end);
    f.rows.add();
    const RuleRow& row = f.rows.rows()[0];
    const auto unitOf = [](const std::string& id) {
        return id == "c" ? RuleValueUnit{QString(), QStringLiteral("TTL")} : RuleValueUnit{QStringLiteral(" kN"), {}};
    };
    f.rows.refreshPresentation(false, unitOf);
    auto* valueLabel = qobject_cast<QLabel*>(row.form->labelForField(row.threshold));
    EXPECT_EQ(valueLabel->text(), QString::fromUtf8("结束值"));
    EXPECT_FALSE(row.form->isRowVisible(row.upper));
    EXPECT_FALSE(row.form->isRowVisible(row.group->parentWidget()));
    EXPECT_FALSE(row.remove->isEnabled());
    EXPECT_EQ(row.threshold->suffix(), " kN");
    EXPECT_EQ(row.channel->toolTip(), row.channel->currentText());

    row.condition->setCurrentIndex(row.condition->findData(TriggerCondition::kOutside));
    row.channel->setCurrentIndex(row.channel->findData(QStringLiteral("c")));
    f.rows.add();
    f.rows.refreshPresentation(true, unitOf);
    EXPECT_EQ(valueLabel->text(), QString::fromUtf8("区间下限"));
    EXPECT_TRUE(row.form->isRowVisible(row.upper));
    EXPECT_TRUE(row.form->isRowVisible(row.group->parentWidget()));
    EXPECT_TRUE(row.remove->isEnabled());
    EXPECT_EQ(row.upper->suffix(), "");
    EXPECT_EQ(row.upper->toolTip(), "TTL");
}

TEST(TaskRuleRows, RulesRoundTripThroughTheRows)
{
    RuleFixture f(TaskRuleRows::Kind::start);
    std::vector<TriggerChannelRule> rules(2);
    rules[0] = {"c", {TriggerCondition::kBetween, -2.5, 7.25}, 3};
    rules[1] = {"a", {TriggerCondition::kFallingEdge, 0.125, 1.0}, 0};
    f.rows.add();
    f.rows.setRules(rules);
    ASSERT_EQ(f.rows.rows().size(), 2u);
    const auto back = f.rows.rules();
    EXPECT_EQ(back[0].channel, "c");
    EXPECT_EQ(back[0].condition.type, TriggerCondition::kBetween);
    EXPECT_DOUBLE_EQ(back[0].condition.threshold, -2.5);
    EXPECT_DOUBLE_EQ(back[0].condition.upperThreshold, 7.25);
    EXPECT_EQ(back[0].group, 3);
    EXPECT_EQ(back[1].condition.type, TriggerCondition::kFallingEdge);
    EXPECT_EQ(back[1].group, 1);
    EXPECT_EQ(f.rows.groups(), (std::vector<unsigned>{3, 1}));

    // A channel list change keeps each row's channel while it exists.
    f.rows.setChannelOptions(triggerChannelOptions({channel("c"), channel("z")}));
    EXPECT_EQ(f.channelOf(0), "c");
    EXPECT_EQ(f.channelOf(1), "c"); // "a" is gone: the first option
}

TEST(GroupPreview, JoinsGroupsInAscendingOrder)
{
    struct Case {
        std::vector<unsigned> groups;
        const char* ascii;
        const char* readable;
    };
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

class PolishCounter : public QProxyStyle {
public:
    using QProxyStyle::polish;
    void polish(QWidget* widget) override
    {
        ++polished;
        QProxyStyle::polish(widget);
    }
    int polished = 0;
};

TEST(HintStyle, RepolishesOnlyOnARealChange)
{
    QLabel label;
    PolishCounter* style = new PolishCounter;
    label.setStyle(style);
    style->polished = 0;
    styleHintLabel(&label, true);
    EXPECT_EQ(label.property("triggerHint").toString(), "error");
    EXPECT_EQ(style->polished, 1);
    styleHintLabel(&label, true);
    EXPECT_EQ(style->polished, 1);
    styleHintLabel(&label, false);
    EXPECT_EQ(label.property("triggerHint").toString(), "normal");
    EXPECT_EQ(style->polished, 2);
    label.setStyle(nullptr);
    delete style;
}

TEST(LogicHint, ExpressionIsFilledFromTheGroupsAndCheckedByTheEngine)
{
    QLabel hint;
    QLineEdit expression;
    QSignalSpy edited(&expression, &QLineEdit::textChanged);
    EXPECT_TRUE(refreshLogicHint(&hint, &expression, TriggerLogic::expression, {1, 1, 2}));
    EXPECT_EQ(expression.text(), "(C1 && C2) || C3");
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(hint.text(), QString::fromUtf8("表达式有效 · 支持 C1~C3、&&/且、||/或、!/非、括号"));
    EXPECT_EQ(hint.property("triggerHint").toString(), "normal");

    for (const char* bad : {"C1 && C4", "(C1 ||", "C1 C2"}) {
        SCOPED_TRACE(bad);
        expression.setText(QString::fromUtf8(bad));
        EXPECT_TRUE(refreshLogicHint(&hint, &expression, TriggerLogic::expression, {1, 1, 2}));
        EXPECT_EQ(hint.property("triggerHint").toString(), "error");
        EXPECT_FALSE(hint.text().isEmpty());
        EXPECT_FALSE(hint.text().startsWith(QString::fromUtf8("表达式有效")));
    }

    EXPECT_TRUE(refreshLogicHint(&hint, &expression, TriggerLogic::groups, {1, 1, 2}));
    EXPECT_EQ(hint.text(), QString::fromUtf8("逻辑预览：(C1 且 C2) 或 C3"));
    EXPECT_EQ(hint.property("triggerHint").toString(), "normal");

    EXPECT_FALSE(refreshLogicHint(&hint, &expression, TriggerLogic::any, {1, 1, 2}));
    EXPECT_EQ(hint.text(), QString::fromUtf8("逻辑预览：(C1 且 C2) 或 C3"));
}

} // namespace
} // namespace mirast::desktop
