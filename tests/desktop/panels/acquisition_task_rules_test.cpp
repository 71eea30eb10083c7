// The rule rows and the channel table inside the task panel: limits, defaults,
// removal, the logic hints over the rows, and the table's choices in the task
// settings.
#include "desktop/panels/acquisition_task_panel.h"

#include "desktop/controller/controller_fixture.h"
#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

namespace mirast::desktop::testing {
namespace {

// The initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

// The id doubles as the display name. The flag goes to scale.valid alone, so two channels built
// here differ in nothing but id and scale, and a difference between their rows comes from one of
// these.
ChannelDescriptor physical(const char* id, bool scaled)
{
    ChannelDescriptor c;
    c.id = id;
    c.name = id;
    c.deviceName = "Bench";
    c.simulated = true;
    c.rate = SampleRate{100, 1};
    c.scale.valid = scaled;
    c.sensor.unit = "kN";
    return c;
}

// Gives each test a fresh controller and panel over two scaled channels, a and b, and one unscaled
// channel, c. The mode with data value 4 is chosen last, because that needs the panel's combo box
// to exist.
class TaskRulesPanelTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        controller_ = fakeController({physical("a", true), physical("b", true), physical("c", false)});
        panel_ = std::make_unique<AcquisitionTaskPanel>(controller_.get());
        panel_->resize(1200, 900);
        panel_->show();
        chooseData("acquisitionTaskMode", 4);
    }
    void TearDown() override
    {
        // The panel was built on a raw pointer to the controller, so it goes first. The member
        // order at the end of the class gives the same sequence.
        panel_.reset();
        controller_.reset();
    }

    template <typename Widget = QWidget>
    Widget* part(const QString& name) const
    {
        // The search goes through all descendants. A missing name is recorded as a failure with
        // that name, but the function still returns null, since the ASSERT macros cannot be used
        // in a function that returns a value.
        auto* widget = panel_->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    void chooseData(const char* name, int value) const
    {
        auto* box = part<QComboBox>(QString::fromLatin1(name));
        // The value is matched against the item data, not the row number. A value the box does not
        // hold gives index -1, which clears the selection without a test failure.
        box->setCurrentIndex(box->findData(value));
    }
    // QPushButton::click does nothing on a disabled button, so these clicks obey the same limits
    // as a user's.
    void click(const char* name) const { part<QPushButton>(QString::fromLatin1(name))->click(); }
    // The live rows of one list, found by the prefix of their channel combo.
    std::vector<QComboBox*> rowChannels(const char* prefix) const
    {
        // A row removed with deferred deletion is still a child and is still found here. Tests
        // that remove a row therefore flush the deferred deletes before they count again.
        std::vector<QComboBox*> found;
        for (QComboBox* box : panel_->findChildren<QComboBox*>())
            if (box->objectName().startsWith(QLatin1String(prefix)))
                found.push_back(box);
        return found;
    }
    // Depends on the nesting of the row widgets: two steps up reach the channel line and a third
    // reaches the row container. An extra wrapper in the panel would make the search start at the
    // wrong level. Returns null if no label there contains a space followed by C.
    QLabel* rowLabel(QComboBox* channel) const
    {
        // channel -> combo container -> channel line -> row container
        QWidget* line = channel->parentWidget()->parentWidget();
        for (QLabel* label : line->parentWidget()->findChildren<QLabel*>())
            if (label->text().contains(QLatin1String(" C")))
                return label;
        return nullptr;
    }

    std::unique_ptr<Controller> controller_;
    std::unique_ptr<AcquisitionTaskPanel> panel_;
};

TEST_F(TaskRulesPanelTest, AddButtonsStopAtEightConditions)
{
    auto* addTrigger = part<QPushButton>("addAcquisitionTaskTriggerChannel");
    for (int i = 0; i < 9; ++i)
        addTrigger->click();
    // The first condition has its own combo under another name, so eight conditions mean seven
    // extra rows. Clicks eight and nine hit a disabled button.
    EXPECT_EQ(rowChannels("acquisitionTaskExtraTriggerChannel_").size(), 7u);
    EXPECT_FALSE(addTrigger->isEnabled());
    // The direct call bypasses the disabled button, so this checks that the method keeps the limit
    // by itself.
    panel_->addExtraTriggerRule();
    EXPECT_EQ(rowChannels("acquisitionTaskExtraTriggerChannel_").size(), 7u);
    // The minimum count follows the number of conditions.
    EXPECT_EQ(part<QSpinBox>("acquisitionTaskTriggerMinCount")->maximum(), 8);

    chooseData("acquisitionTaskEndCondition", 3);
    auto* addEnd = part<QPushButton>("addAcquisitionTaskEndTriggerChannel");
    // The combined end condition already starts with one row, so seven clicks fill the list and
    // the last two change nothing. There is no separate first condition here, hence eight rows
    // under the prefix where the trigger list has seven.
    for (int i = 0; i < 9; ++i)
        addEnd->click();
    EXPECT_EQ(rowChannels("acquisitionTaskEndTriggerChannel_").size(), 8u);
    EXPECT_FALSE(addEnd->isEnabled());
}

TEST_F(TaskRulesPanelTest, CombinedEndConditionStartsWithOneRowOnTheTriggerChannel)
{
    chooseData("acquisitionTaskTriggerChannel", 0);
    auto* primary = part<QComboBox>("acquisitionTaskTriggerChannel");
    // Channel b is not the first in the list, so an end row that merely took the first entry would
    // fail the check below.
    primary->setCurrentIndex(primary->findData(QStringLiteral("b")));
    chooseData("acquisitionTaskEndCondition", 3);
    std::vector<QComboBox*> ends = rowChannels("acquisitionTaskEndTriggerChannel_");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->currentData().toString(), "b");
    auto* removeOnly = part<QPushButton>("removeAcquisitionTaskEndTriggerChannel_1");
    EXPECT_FALSE(removeOnly->isEnabled());
    // The last remaining row cannot be removed, so the list never becomes empty through its own
    // buttons.
    removeOnly->click();
    EXPECT_EQ(rowChannels("acquisitionTaskEndTriggerChannel_").size(), 1u);

    click("addAcquisitionTaskEndTriggerChannel");
    ends = rowChannels("acquisitionTaskEndTriggerChannel_");
    ASSERT_EQ(ends.size(), 2u);
    // A further row starts on a channel other than the one already used.
    EXPECT_NE(ends[1]->currentData().toString(), "b");
    EXPECT_TRUE(removeOnly->isEnabled());
    // The button belongs to the row it removes. After the flush on the next line the pointer must
    // not be used again.
    removeOnly->click();
    // Deferred deletes wait for an event loop that does not run inside the test, so they are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ends = rowChannels("acquisitionTaskEndTriggerChannel_");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(rowLabel(ends[0])->text(), QString::fromUtf8("结束通道 C1"));
}

TEST_F(TaskRulesPanelTest, RemovingAStartRowRenumbersTheRowsBehindIt)
{
    for (int i = 0; i < 3; ++i)
        click("addAcquisitionTaskTriggerChannel");
    // The first condition is C1, so the extra rows with suffixes 1, 2 and 3 are labelled C2, C3
    // and C4.
    part<QPushButton>("removeAcquisitionTaskTriggerChannel_2")->click(); // C3
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::vector<QComboBox*> rows = rowChannels("acquisitionTaskExtraTriggerChannel_");
    ASSERT_EQ(rows.size(), 2u);
    // The object name keeps the number given at creation while the label follows the position: the
    // row with suffix 3 moves from C4 to C3. Look rows up by name and read their place from the
    // label.
    QComboBox* formerC4 = part<QComboBox>("acquisitionTaskExtraTriggerChannel_3");
    EXPECT_EQ(rowLabel(formerC4)->text(), QString::fromUtf8("触发通道 C3"));
}

TEST_F(TaskRulesPanelTest, LogicHintsPreviewAndCheckTheRows)
{
    click("addAcquisitionTaskTriggerChannel");
    click("addAcquisitionTaskTriggerChannel");
    // Suffix 0 is the first condition and 1 and 2 are the extra rows, so C1 and C2 share group 1
    // while C3 stands alone in group 2.
    chooseData("acquisitionTaskTriggerGroup_0", 1);
    chooseData("acquisitionTaskExtraTriggerGroup_1", 1);
    chooseData("acquisitionTaskExtraTriggerGroup_2", 2);
    auto* hint = part<QLabel>("acquisitionTaskTriggerLogicHint");

    // Grouped logic joins the members of a group with "and" and the groups with "or", which gives
    // (C1 and C2) or C3.
    chooseData("acquisitionTaskTriggerLogic", 3);
    EXPECT_EQ(hint->text(), QString::fromUtf8("逻辑预览：(C1 且 C2) 或 C3"));
    EXPECT_EQ(hint->property("triggerHint").toString(), "normal");

    // Switching to the expression fills the field from the groups set before, so the user starts
    // from the same logic in written form.
    chooseData("acquisitionTaskTriggerLogic", 4);
    auto* expression = part<QLineEdit>("acquisitionTaskTriggerExpression");
    EXPECT_EQ(expression->text(), "(C1 && C2) || C3");
    EXPECT_EQ(hint->text(), QString::fromUtf8("表达式有效 · 支持 C1~C3、&&/且、||/或、!/非、括号"));

    // There are three conditions, so C4 refers to a row that does not exist, although the syntax
    // is fine.
    expression->setText(QStringLiteral("C1 && C4"));
    EXPECT_EQ(hint->property("triggerHint").toString(), "error");
    EXPECT_FALSE(hint->text().startsWith(QString::fromUtf8("表达式有效")));
    EXPECT_FALSE(hint->text().isEmpty());

    expression->clear(); // filled again at once
    EXPECT_EQ(expression->text(), "(C1 && C2) || C3");
    EXPECT_EQ(hint->property("triggerHint").toString(), "normal");
}

TEST_F(TaskRulesPanelTest, ExpressionHintReadsInTheInterfaceLanguage)
{
    click("addAcquisitionTaskTriggerChannel");
    click("addAcquisitionTaskTriggerChannel");
    installLanguage(*qApp, QStringLiteral("en"));
    chooseData("acquisitionTaskTriggerLogic", 4);
    // The text is copied before the language is switched back. The language belongs to the
    // application that later tests share, so it is restored before the check.
    const QString shown = part<QLabel>("acquisitionTaskTriggerLogicHint")->text();
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    EXPECT_EQ(shown, QStringLiteral("Valid expression · Supports C1-C3, &&, ||, !, parentheses"));
}

// The rows of a draft come back one by one, each lowering the limit of the
// minimum counts for a moment; the counts themselves must survive the switch.
TEST_F(TaskRulesPanelTest, MinimumCountsSurviveASwitchOfTasks)
{
    for (int i = 0; i < 3; ++i)
        click("addAcquisitionTaskTriggerChannel");
    chooseData("acquisitionTaskTriggerLogic", 2);
    auto* triggerCount = part<QSpinBox>("acquisitionTaskTriggerMinCount");
    ASSERT_EQ(triggerCount->maximum(), 4);
    // The count sits exactly at its maximum. A spin box cuts its value when the maximum drops
    // below it, so even one row missing during a reload would turn 4 into 3.
    triggerCount->setValue(4);
    chooseData("acquisitionTaskEndCondition", 3);
    click("addAcquisitionTaskEndTriggerChannel");
    click("addAcquisitionTaskEndTriggerChannel");
    chooseData("acquisitionTaskEndTriggerLogic", 2);
    auto* endCount = part<QSpinBox>("acquisitionTaskEndTriggerMinCount");
    // One row comes with the combined end condition and two are added, hence three.
    ASSERT_EQ(endCount->maximum(), 3);
    endCount->setValue(3);

    click("addAcquisitionTask");
    click("acquisitionTaskTab_0");
    EXPECT_EQ(triggerCount->value(), 4);
    EXPECT_EQ(triggerCount->maximum(), 4);
    EXPECT_EQ(endCount->value(), 3);
    EXPECT_EQ(endCount->maximum(), 3);
    const AcquisitionTaskSettings s = panel_->settings();
    EXPECT_EQ(s.triggerMinMatchCount, 4u);
    EXPECT_EQ(s.endMinMatchCount, 3u);

    // Leaving task 0 and coming back puts its counts through the stored draft once more, so the
    // drafts are checked as well as the widgets.
    click("acquisitionTaskTab_1");
    click("acquisitionTaskTab_0");
    EXPECT_EQ(panel_->taskDrafts()[0].triggerMinCount, 4);
    EXPECT_EQ(panel_->taskDrafts()[0].endTriggerMinCount, 3);
}

TEST_F(TaskRulesPanelTest, ChannelTableChoicesReachTheTaskSettings)
{
    auto* table = part<QTableWidget>("acquisitionTaskChannels");
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(2, 2)->text(), QString::fromUtf8("—")); // unscaled: no auto-tare
    // The suffix is the table row, so 1 means channel b.
    auto* tare = part<QCheckBox>("acquisitionTaskChannelAutoTare_1");
    auto* seconds = part<QDoubleSpinBox>("acquisitionTaskChannelAutoTareSeconds_1");
    tare->setChecked(true);
    seconds->setValue(2.5);
    table->item(0, 0)->setCheckState(Qt::Unchecked);

    const AcquisitionTaskSettings settings = panel_->settings();
    // Unticking row 0 drops a, while c stays in the task although it has no scale.
    EXPECT_EQ(settings.channels, (std::vector<std::string>{"b", "c"}));
    ASSERT_EQ(settings.autoTareChannels.size(), 1u);
    EXPECT_EQ(settings.autoTareChannels[0].channel, "b");
    EXPECT_DOUBLE_EQ(settings.autoTareChannels[0].seconds, 2.5);
    EXPECT_TRUE(settings.autoTare);

    // The unscaled channel can still trigger; the table's channels fill every rule list.
    auto* primary = part<QComboBox>("acquisitionTaskTriggerChannel");
    EXPECT_EQ(primary->count(), 3);
    primary->setCurrentIndex(primary->findData(QStringLiteral("c")));
    // Announces the channels again without changing them; the choices made so far must outlast the
    // panel's refresh. The tare widgets are looked up again by name below instead of through the
    // earlier pointers.
    emit controller_->channelsChanged();
    EXPECT_EQ(primary->currentData().toString(), "c");
    EXPECT_EQ(table->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(part<QCheckBox>("acquisitionTaskChannelAutoTare_1")->isChecked());
    EXPECT_DOUBLE_EQ(part<QDoubleSpinBox>("acquisitionTaskChannelAutoTareSeconds_1")->value(), 2.5);
}

// A tick of auto-tare stays in the task's choices when its channel loses its
// scale, while the table shows a dash there that cannot be unticked. Starting
// the task on screen must then tare nothing, as starting it among all tasks
// does, and the tick comes back with the scale.
TEST_F(TaskRulesPanelTest, AutoTareFollowsTheChannelScaleInEveryStart)
{
    part<QCheckBox>("acquisitionTaskChannelAutoTare_1")->setChecked(true);
    struct Case {
        const char* name;
        bool scaled;
        std::vector<std::string> tared;
    };
    // The order matters: the second case expects the tick set before the loop to have outlasted
    // the first, since nothing ticks it again.
    for (const Case& c : {Case{"scale lost", false, {}}, Case{"scale back", true, {"b"}}}) {
        SCOPED_TRACE(c.name);
        // The source gets its new channels first, then the controller reloads them, and the signal
        // comes last so that the panel reads the new scale.
        source_->setChannels({physical("a", true), physical("b", c.scaled), physical("c", false)});
        controller_->exclusiveEngine().configure("a", InputSettings{SampleRate{100, 1}});
        controller_->reloadChannels();
        emit controller_->channelsChanged();
        const auto tared = [](const AcquisitionTaskSettings& s) {
            std::vector<std::string> ids;
            for (const AutoTareChannelConfig& entry : s.autoTareChannels)
                ids.push_back(entry.channel);
            return ids;
        };
        EXPECT_EQ(tared(panel_->settings()), c.tared) << "start of the task on screen";
        // settingsForDraft works from the stored draft, so the state on screen has to be saved
        // before the two ways of starting can be compared.
        panel_->saveCurrentTaskDraft();
        EXPECT_EQ(tared(panel_->settingsForDraft(panel_->taskDrafts()[0])), c.tared) << "start of all tasks";
        // The overall flag follows the resulting list, not the tick: with b ticked but unscaled it
        // is false.
        EXPECT_EQ(panel_->settings().autoTare, !c.tared.empty());
    }
}

} // namespace
} // namespace mirast::desktop::testing
