/*
 * Drives the acquisition task panel through its named widgets, with a controller on the simulator
 * behind it, and checks texts, visibility, drafts and recorded files. Edits go into the draft of
 * the selected tab; a start hands the drafts to the controller, which keeps the running tasks in a
 * map by id, with the empty id for the first task. Wall time comes from a member that tests move
 * forward, so scheduled starts need no real waiting. Runs move on while a test ticks the
 * controller, and a test polls the controller before it reads what the panel shows of a changed
 * run.
 */
#include "desktop/panels/acquisition_task_panel.h"

#include "desktop/controller/controller_fixture.h"
#include "desktop/controller/replay_opening.h"
#include "desktop/controller/sleep_inhibitor.h"
#include "desktop/controller/task_run.h"
#include "desktop/panels/date_time_edit.h"
#include "desktop/panels/duration_edit.h"
#include "recording/recording_reader.h"
#include "support/file_size_limit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextDocumentFragment>

#include <cerrno>
#include <optional>

namespace mirast::desktop::testing {
namespace {

// The initializer registers the environment before main() runs the tests. GoogleTest owns the
// object and deletes it, so the pointer must not be deleted here.
[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

// A system without an inhibitor: tasks run all the same.
class NoInhibitor : public SleepInhibitor {
public:
    std::optional<int> inhibit() override { return std::nullopt; }
};

class AcquisitionTaskPanelTest : public ControllerTest {
protected:
    // The output folder is stored before the panel is built, because the first draft takes its
    // folder from this setting. An invalid temporary folder is a fatal failure here, so GoogleTest
    // skips the test body but still calls TearDown().
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        QSettings().setValue(QStringLiteral("acquisitionTask/outputDirectory"), folder_.path());
        controller_ = simulatorController();
        // The lambda reads wall_ at each call, so a test that moves wall_ changes the time for
        // tasks that are already running. It captures the fixture, which must outlive the
        // controller.
        controller_->setTaskTime({[this] { return wall_; }, clock_.function()});
        controller_->setSleepInhibitor(std::make_shared<NoInhibitor>());
        panel_ = std::make_unique<AcquisitionTaskPanel>(controller_.get());
        panel_->resize(1200, 900);
        panel_->show();
    }
    void TearDown() override
    {
        // The panel works with a plain pointer to the controller, so it has to be destroyed first.
        panel_.reset();
        controller_.reset();
    }

    template <typename Widget = QWidget>
    Widget* part(const QString& name) const
    {
        // The search needs both the object name and the widget type to match. A miss is reported
        // with the name but does not stop the test, so a caller that dereferences the null result
        // crashes right after that report.
        auto* widget = panel_->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    template <typename Widget = QWidget>
    Widget* part(const char* name) const
    {
        return part<Widget>(QString::fromLatin1(name));
    }
    DurationEdit* duration(const char* name) const
    {
        // The widget is found as a plain QWidget and then cast, so the check of the type rests on
        // C++ run-time type information and not on Qt's meta-object.
        auto* edit = dynamic_cast<DurationEdit*>(part(name));
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }
    // Visibility is taken relative to the panel: a widget inside a hidden group counts as hidden,
    // while the state of the panel's own window plays no part.
    bool shown(const char* name) const { return part(name)->isVisibleTo(panel_.get()); }
    void click(const char* name) const { QTest::mouseClick(part<QPushButton>(name), Qt::LeftButton); }
    void chooseMode(int mode) const
    {
        auto* box = part<QComboBox>("acquisitionTaskMode");
        // Items are found by their stored mode number, so the order of the list does not matter.
        // An unknown mode gives index -1, which leaves the box without a selection.
        box->setCurrentIndex(box->findData(mode));
    }
    QString status() const { return part<QLabel>("acquisitionTaskStatus")->text(); }
    QString tab(int index) const { return part<QPushButton>(QStringLiteral("acquisitionTaskTab_%1").arg(index))->text(); }
    // The label of the condition-form row that holds `name` (or its container).
    QString rowLabel(const char* name) const
    {
        // A field sits in a form row either directly or inside a container with other widgets, so
        // both it and its parent are tried against each form in the panel. The one that the form
        // knows is then used to ask for the label. A field in no form gives a marker text that
        // fails any comparison with a real label.
        QWidget* field = part(name);
        QFormLayout* form = nullptr;
        for (QFormLayout* candidate : panel_->findChildren<QFormLayout*>())
            if (candidate->indexOf(field) >= 0 || candidate->indexOf(field->parentWidget()) >= 0)
                form = candidate;
        if (!form)
            return QStringLiteral("<no form row>");
        QWidget* row = form->indexOf(field) >= 0 ? field : field->parentWidget();
        auto* label = qobject_cast<QLabel*>(form->labelForField(row));
        return label ? label->text() : QString();
    }
    // Null means that the task is not running, which tests use to wait for its end. The pointer
    // leads into the controller's map, so look the run up again after each tick instead of keeping
    // it.
    const Controller::TaskRun* run(const std::string& id) const
    {
        const auto found = controller_->taskRuns().find(id);
        return found == controller_->taskRuns().end() ? nullptr : &found->second;
    }
    template <typename Condition>
    bool tickUntil(Condition condition)
    {
        // The tasks are advanced before each check, so the waiting itself drives the run towards
        // the condition.
        return eventually([&] {
            controller_->advanceAcquisitionTask();
            return condition();
        });
    }

    QTemporaryDir folder_;
    QDateTime wall_ = QDateTime::currentDateTimeUtc();
    std::unique_ptr<Controller> controller_;
    // Declared after controller_, so the panel is also destroyed first when the members go in
    // reverse order.
    std::unique_ptr<AcquisitionTaskPanel> panel_;
};

TEST_F(AcquisitionTaskPanelTest, OneManualTaskShowsOnlyTheHintAndASecondTaskBringsTheEditorsBack)
{
    EXPECT_TRUE(shown("acquisitionTaskNormalHint"));
    EXPECT_EQ(part<QLabel>("acquisitionTaskNormalHint")->text(),
              QStringLiteral("使用顶部的“开始预览”和“开始记录”手动采集。"));
    for (const char* name : {"acquisitionTaskDirectory", "acquisitionTaskChannels", "startAcquisitionTask",
                             "startAllAcquisitionTasks", "acquisitionTaskStartTriggerGroup"})
        EXPECT_FALSE(shown(name)) << name;
    EXPECT_FALSE(part("removeAcquisitionTask")->isEnabled());
    EXPECT_EQ(tab(0), QStringLiteral("任务 1 · 常规采集"));
    EXPECT_EQ(part<QLineEdit>("acquisitionTaskDirectory")->text(), folder_.path());

    part<QPushButton>("acquisitionTaskTab_0")->click();
    click("addAcquisitionTask");
    // An added task comes up in trigger mode, 4, so it is set back to manual to show that the
    // editors depend on the number of tasks and not only on the mode.
    chooseMode(0);
    EXPECT_FALSE(shown("acquisitionTaskNormalHint"));
    for (const char* name : {"acquisitionTaskDirectory", "acquisitionTaskChannels", "startAcquisitionTask",
                             "startAllAcquisitionTasks"})
        EXPECT_TRUE(shown(name)) << name;
    EXPECT_FALSE(shown("acquisitionTaskStartTriggerGroup")) << "a manual task has no conditions";
    EXPECT_TRUE(part("removeAcquisitionTask")->isEnabled());
    EXPECT_EQ(tab(1), QStringLiteral("任务 2 · 常规采集")) << "the tab follows the editor before saving";
}

TEST_F(AcquisitionTaskPanelTest, AddedTasksAlternateTriggerAndPeriodicAndKeepTheirIdsWhenRenamed)
{
    // The three additions get the modes 4, 1 and 4. The first task keeps the empty id, and the
    // added ones are task_2 to task_4.
    for (int i = 0; i < 3; ++i)
        click("addAcquisitionTask");
    // This is a reference to the panel's own list, so the checks after each later click see the
    // current drafts.
    const std::vector<TaskDraft>& drafts = panel_->taskDrafts();
    ASSERT_EQ(drafts.size(), 4u);
    EXPECT_EQ(drafts[1].id, "task_2");
    EXPECT_EQ(drafts[1].mode, 4);
    EXPECT_EQ(drafts[2].mode, 1);
    EXPECT_EQ(drafts[3].mode, 4);
    EXPECT_EQ(drafts[3].channelSelection.size(), controller_->visibleChannels().size());
    EXPECT_EQ(tab(3), QStringLiteral("任务 4 · 触发采集"));
    EXPECT_TRUE(part<QPushButton>("acquisitionTaskTab_3")->isChecked());

    // Removing index 1 drops task_2, and task_3 moves up into its place. It then shows as the
    // second task, since the default name follows the position, while the id stays because runs
    // are looked up by it.
    part<QPushButton>("acquisitionTaskTab_1")->click();
    click("removeAcquisitionTask");
    ASSERT_EQ(drafts.size(), 3u);
    EXPECT_EQ(drafts[1].id, "task_3");
    EXPECT_EQ(drafts[1].name, QStringLiteral("任务 2"));
    EXPECT_EQ(tab(1), QStringLiteral("任务 2 · 周期采集"));
    EXPECT_TRUE(part<QPushButton>("acquisitionTaskTab_1")->isChecked());

    // Index 2 is the last of three tabs. Once it is gone, only 0 and 1 are valid, so the selection
    // has to step back to 1.
    part<QPushButton>("acquisitionTaskTab_2")->click();
    click("removeAcquisitionTask");
    EXPECT_EQ(panel_->currentTaskIndex(), 1u) << "removing the last tab selects the new last one";
    // Two tasks remain, but ids up to task_4 have been given out, so the next is task_5. Reusing a
    // number could tie a new task to the state of a removed one.
    click("addAcquisitionTask");
    EXPECT_EQ(drafts.back().id, "task_5") << "numbers are never reused";
}

TEST_F(AcquisitionTaskPanelTest, EditorsFollowTheModeAndItsCheckBoxes)
{
    click("addAcquisitionTask");
    // One row is a mode with the boxes to tick, and the editors that must then be shown or hidden.
    // The lists hold only the editors that tell the case apart; others are not checked.
    struct Case {
        const char* name;
        int mode;
        std::vector<const char*> ticked;
        std::vector<const char*> visible;
        std::vector<const char*> hidden;
    };
    const std::vector<Case> cases{
        {"periodic now", 1, {"acquisitionTaskStartImmediately"},
         {"acquisitionTaskIntervalSeconds", "acquisitionTaskDurationSeconds", "acquisitionTaskRepeatCount",
          "acquisitionTaskLimitEnd"},
         {"acquisitionTaskStartAt", "acquisitionTaskUnlimitedDuration", "acquisitionTaskDelaySeconds",
          "acquisitionTaskEndAt", "acquisitionTaskStartTriggerGroup"}},
        {"periodic later with end", 1, {"acquisitionTaskLimitEnd"},
         {"acquisitionTaskStartAt", "acquisitionTaskEndAt"}, {}},
        {"timed", 2, {}, {"acquisitionTaskStartAt", "acquisitionTaskDurationSeconds", "acquisitionTaskUnlimitedDuration"},
         {"acquisitionTaskDelaySeconds", "acquisitionTaskRepeatCount", "acquisitionTaskIntervalSeconds"}},
        {"timed unlimited", 2, {"acquisitionTaskUnlimitedDuration"}, {}, {"acquisitionTaskDurationSeconds"}},
        {"countdown", 3, {}, {"acquisitionTaskDelaySeconds"}, {"acquisitionTaskStartAt", "acquisitionTaskLimitEnd"}},
        {"trigger", 4, {},
         {"acquisitionTaskTriggerChannel", "acquisitionTaskThreshold", "acquisitionTaskPostSeconds",
          "acquisitionTaskPreSeconds", "acquisitionTaskEndCondition", "addAcquisitionTaskTriggerChannel"},
         {"acquisitionTaskUpperThreshold", "acquisitionTaskTriggerLogic", "acquisitionTaskTriggerGroup_0",
          "acquisitionTaskEndValue", "acquisitionTaskEndHoldSeconds", "acquisitionTaskDurationSeconds",
          "acquisitionTaskStartAt"}},
        {"trigger unlimited", 4, {"acquisitionTaskUnlimitedDuration"}, {}, {"acquisitionTaskPostSeconds"}},
    };
    for (const Case& c : cases) {
        // Ticks survive a change of mode, so the boxes are cleared before each case. Without this,
        // a case would depend on the ones before it.
        for (const char* name : {"acquisitionTaskStartImmediately", "acquisitionTaskLimitEnd",
                                 "acquisitionTaskUnlimitedDuration", "acquisitionTaskUnlimited"})
            part<QCheckBox>(name)->setChecked(false);
        chooseMode(c.mode);
        for (const char* name : c.ticked)
            part<QCheckBox>(name)->setChecked(true);
        for (const char* name : c.visible)
            EXPECT_TRUE(shown(name)) << c.name << ": " << name;
        for (const char* name : c.hidden)
            EXPECT_FALSE(shown(name)) << c.name << ": " << name;
    }

    // The same spin box counts recordings in periodic mode and triggers in trigger mode, so only
    // its row label changes.
    chooseMode(1);
    EXPECT_EQ(rowLabel("acquisitionTaskRepeatCount"), QStringLiteral("采集次数"));
    chooseMode(4);
    EXPECT_EQ(rowLabel("acquisitionTaskRepeatCount"), QStringLiteral("触发次数"));
    part<QCheckBox>("acquisitionTaskUnlimited")->setChecked(true);
    EXPECT_FALSE(part("acquisitionTaskRepeatCount")->isEnabled());
}

TEST_F(AcquisitionTaskPanelTest, TriggerEditorsRetitleAndCarryTheChannelUnit)
{
    click("addAcquisitionTask");
    auto* comparison = part<QComboBox>("acquisitionTaskTriggerCondition");
    // A range condition needs two limits, so the threshold editor becomes the lower one and the
    // upper one appears. An edge has a single trigger value, and the second editor goes away
    // again.
    comparison->setCurrentIndex(comparison->findData(TriggerCondition::kOutside));
    EXPECT_EQ(rowLabel("acquisitionTaskThreshold"), QStringLiteral("区间下限"));
    EXPECT_TRUE(shown("acquisitionTaskUpperThreshold"));
    comparison->setCurrentIndex(comparison->findData(TriggerCondition::kRisingEdge));
    EXPECT_EQ(rowLabel("acquisitionTaskThreshold"), QStringLiteral("触发值"));
    EXPECT_FALSE(shown("acquisitionTaskUpperThreshold"));

    auto* end = part<QComboBox>("acquisitionTaskEndCondition");
    // End condition 1 ends on a value of the signal, which needs the value itself, how long it
    // must hold and how long to record afterwards.
    end->setCurrentIndex(end->findData(1));
    EXPECT_TRUE(shown("acquisitionTaskEndValue"));
    EXPECT_TRUE(shown("acquisitionTaskEndHoldSeconds"));
    EXPECT_TRUE(shown("acquisitionTaskEndPostSeconds"));

    auto* channel = part<QComboBox>("acquisitionTaskTriggerChannel");
    ASSERT_GT(channel->count(), 0);
    for (int i = 0; i < channel->count(); ++i) {
        channel->setCurrentIndex(i);
        // The item data holds the channel id, which leads back to the descriptor. Calculated
        // channels must not be on offer here.
        const ChannelDescriptor* descriptor =
            channelById(controller_->visibleChannels(), channel->currentData().toString().toStdString());
        ASSERT_NE(descriptor, nullptr);
        EXPECT_FALSE(descriptor->calculated);
        // A TTL channel has only the levels 0 and 1, so its editors carry no unit but a tool tip
        // that explains the levels. Other channels show a space and the sensor unit, or "count"
        // while their scale is not valid.
        const bool ttl = descriptor->capabilities && descriptor->capabilities->current == MeasurementType::ttl;
        const QString unit = descriptor->scale.valid ? QString::fromStdString(descriptor->sensor.unit)
                                                     : QStringLiteral("count");
        for (const char* name : {"acquisitionTaskThreshold", "acquisitionTaskUpperThreshold", "acquisitionTaskEndValue"}) {
            EXPECT_EQ(part<QDoubleSpinBox>(name)->suffix(), ttl ? QString() : QLatin1Char(' ') + unit)
                << descriptor->id;
            EXPECT_EQ(part(name)->toolTip(), ttl ? QStringLiteral("TTL 低电平为 0，高电平为 1。") : QString());
        }
        EXPECT_EQ(channel->toolTip(), channel->currentText());
    }
}

// What a tool tip puts on screen: Qt renders it as rich text when it looks like markup.
QString shownToolTip(const QString& tip)
{
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// Qt draws a tool tip that looks like markup as rich text, so an unescaped folder "<b>runs</b>"
// would appear as just "runs". Each tip is turned into what the user would see and compared with
// the text as it was entered.
TEST_F(AcquisitionTaskPanelTest, NamesAndFoldersShowAsWrittenInToolTips)
{
    const QString name = QStringLiteral("<img src=x>X");
    const std::string id = controller_->visibleChannels().front().id;
    ASSERT_TRUE(controller_->renameChannel(id, name));
    click("addAcquisitionTask");
    auto* folder = part<QLineEdit>("acquisitionTaskDirectory");
    folder->setText(QStringLiteral("<b>runs</b>"));

    auto* trigger = part<QComboBox>("acquisitionTaskTriggerChannel");
    trigger->setCurrentIndex(trigger->findData(QString::fromStdString(id)));
    ASSERT_GE(trigger->currentIndex(), 0);
    auto* table = part<QTableWidget>("acquisitionTaskChannels");
    // The table cell is found by the raw name, so the cell text itself must stay unescaped; only
    // the tool tip needs escaping.
    const QList<QTableWidgetItem*> named = table->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(named.size(), 1);
    const struct {
        const char* where;
        QString tip;
        QString shown;
    } cases[] = {
        {"folder", folder->toolTip(), QStringLiteral("<b>runs</b>")},
        {"trigger channel", trigger->toolTip(), trigger->currentText()},
        {"trigger channel list", trigger->model()->index(trigger->currentIndex(), 0).data(Qt::ToolTipRole).toString(),
         trigger->currentText()},
        {"channel table", named.front()->toolTip(), name},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownToolTip(c.tip).toStdString(), c.shown.toStdString()) << c.where << ": " << c.tip.toStdString();
}

TEST_F(AcquisitionTaskPanelTest, MultiChannelEndConditionStartsWithOneRowThatCannotBeRemoved)
{
    ASSERT_TRUE(controller_->setScenario(true));
    click("addAcquisitionTask");
    auto* end = part<QComboBox>("acquisitionTaskEndCondition");
    // Value 3 selects the end condition made of rules on several channels. It brings its first
    // rule along, since without one the condition could not be described.
    end->setCurrentIndex(end->findData(3));
    ASSERT_EQ(panel_->findChildren<QComboBox*>(QStringLiteral("acquisitionTaskEndTriggerChannel_1")).size(), 1);
    EXPECT_TRUE(shown("acquisitionTaskEndTriggers"));
    EXPECT_TRUE(shown("addAcquisitionTaskEndTriggerChannel"));
    EXPECT_FALSE(shown("acquisitionTaskEndTriggerLogic")) << "one end rule needs no logic";
    EXPECT_FALSE(part("removeAcquisitionTaskEndTriggerChannel_1")->isEnabled());
    EXPECT_FALSE(shown("acquisitionTaskEndValue"));

    click("addAcquisitionTaskEndTriggerChannel");
    EXPECT_TRUE(shown("acquisitionTaskEndTriggerLogic"));
    // With two rules, either one may go, so the first row's remove button becomes available.
    EXPECT_TRUE(part("removeAcquisitionTaskEndTriggerChannel_1")->isEnabled());
    auto* logic = part<QComboBox>("acquisitionTaskEndTriggerLogic");
    // Logic 2 asks for a minimum number of rules that are met. Two rules exist, so the limit of
    // the count is 2.
    logic->setCurrentIndex(logic->findData(2));
    EXPECT_EQ(part<QSpinBox>("acquisitionTaskEndTriggerMinCount")->maximum(), 2);
    EXPECT_EQ(part<QSpinBox>("acquisitionTaskEndTriggerMinCount")->value(), 2);
    // One rule is left after the removal, so the logic editor hides again and the settings hold
    // just that rule.
    click("removeAcquisitionTaskEndTriggerChannel_1");
    EXPECT_FALSE(shown("acquisitionTaskEndTriggerLogic"));
    EXPECT_EQ(panel_->settings().endRules.size(), 1u);
}

TEST_F(AcquisitionTaskPanelTest, ExtraTriggerRulesDriveTheLogicEditors)
{
    ASSERT_TRUE(controller_->setScenario(true));
    click("addAcquisitionTask");
    EXPECT_FALSE(shown("acquisitionTaskTriggerLogic"));
    EXPECT_EQ(rowLabel("acquisitionTaskTriggerChannel"), QStringLiteral("触发通道"));
    // Two extra rows beside the main trigger make three conditions, C1 to C3. The number shows in
    // the label of the main trigger only once there is more than one condition.
    click("addAcquisitionTaskTriggerChannel");
    click("addAcquisitionTaskTriggerChannel");
    EXPECT_EQ(rowLabel("acquisitionTaskTriggerChannel"), QStringLiteral("触发通道 C1"));
    EXPECT_TRUE(shown("acquisitionTaskTriggerLogic"));

    auto* logic = part<QComboBox>("acquisitionTaskTriggerLogic");
    logic->setCurrentIndex(logic->findData(2));
    auto* minCount = part<QSpinBox>("acquisitionTaskTriggerMinCount");
    EXPECT_EQ(minCount->maximum(), 3);
    // The count is raised to its limit of 3 so that removing a row leaves it too high: two
    // conditions remain, and both the limit and the value must drop to 2.
    minCount->setValue(3);
    click("removeAcquisitionTaskTriggerChannel_2");
    // Widgets handed to deleteLater() are destroyed at this point. The search by name further down
    // then counts live rows only.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(minCount->maximum(), 2);
    EXPECT_EQ(minCount->value(), 2) << "a count above the conditions is lowered";

    click("addAcquisitionTaskTriggerChannel");
    const QList<QComboBox*> groups = panel_->findChildren<QComboBox*>(QStringLiteral("acquisitionTaskExtraTriggerGroup_2"));
    ASSERT_EQ(groups.size(), 1) << "the new row takes the name of its position";
    // C3 moves to the second group while C1 and C2 stay in the first. Conditions within a group
    // are joined by "and", and the groups by "or", which gives (C1 and C2) or C3.
    groups.front()->setCurrentIndex(groups.front()->findData(2));
    logic->setCurrentIndex(logic->findData(3));
    EXPECT_TRUE(shown("acquisitionTaskTriggerGroup_0"));
    EXPECT_EQ(part<QLabel>("acquisitionTaskTriggerLogicHint")->text(), QStringLiteral("逻辑预览：(C1 且 C2) 或 C3"));
    EXPECT_EQ(part("acquisitionTaskTriggerLogicHint")->property("triggerHint").toString(), QStringLiteral("normal"));

    // Switching to a free expression starts from the grouping just built, written with operators,
    // so the user edits an equivalent rule instead of an empty field.
    logic->setCurrentIndex(logic->findData(4));
    auto* expression = part<QLineEdit>("acquisitionTaskTriggerExpression");
    EXPECT_EQ(expression->text(), QStringLiteral("(C1 && C2) || C3"));
    EXPECT_EQ(part<QLabel>("acquisitionTaskTriggerLogicHint")->text(),
              QStringLiteral("表达式有效 · 支持 C1~C3、&&/且、||/或、!/非、括号"));
    // Only three conditions exist, so C4 is unknown. The hint turns into an error, and the start
    // stays blocked until the expression is valid again.
    expression->setText(QStringLiteral("C1 && C4"));
    EXPECT_EQ(part("acquisitionTaskTriggerLogicHint")->property("triggerHint").toString(), QStringLiteral("error"));
    EXPECT_EQ(status(), QStringLiteral("请修正触发逻辑表达式"));
    EXPECT_FALSE(part("startAcquisitionTask")->isEnabled());
    expression->clear();
    EXPECT_EQ(expression->text(), QStringLiteral("(C1 && C2) || C3")) << "an emptied expression is filled again";

    const AcquisitionTaskSettings s = panel_->settings();
    ASSERT_EQ(s.triggerRules.size(), 3u);
    EXPECT_EQ(s.triggerLogic, TriggerLogic::expression);
    EXPECT_EQ(s.triggerRules[2].group, 2);
    EXPECT_EQ(s.triggerRules[0].channel, part<QComboBox>("acquisitionTaskTriggerChannel")->currentData().toString().toStdString());

    // The extra rows belong to the draft on screen. The first task has none, so they must vanish
    // with the switch and be rebuilt from the draft on return, with their groups, channels and
    // expression as before.
    part<QPushButton>("acquisitionTaskTab_0")->click();
    EXPECT_TRUE(panel_->findChildren<QComboBox*>(QStringLiteral("acquisitionTaskExtraTriggerGroup_2")).isEmpty());
    part<QPushButton>("acquisitionTaskTab_1")->click();
    const AcquisitionTaskSettings again = panel_->settings();
    ASSERT_EQ(again.triggerRules.size(), 3u) << "the rows come back with their draft";
    EXPECT_EQ(again.triggerRules[2].group, 2);
    EXPECT_EQ(again.triggerRules[1].channel, s.triggerRules[1].channel);
    EXPECT_EQ(again.triggerExpression, "(C1 && C2) || C3");
}

TEST_F(AcquisitionTaskPanelTest, NarrowPanelStacksTheHeaderAndTheColumns)
{
    click("addAcquisitionTask");
    QWidget* mode = part("acquisitionTaskMode");
    QWidget* folder = part("acquisitionTaskDirectory");
    QWidget* table = part("acquisitionTaskChannels");
    QWidget* conditions = part("acquisitionTaskStartTriggerGroup");
    // The compared widgets may have different parents, so their positions are brought into panel
    // coordinates first.
    const auto at = [this](QWidget* widget) { return widget->mapTo(panel_.get(), QPoint(0, 0)); };
    // The two widths lie on either side of the limit: 759 stacks the parts, and 760 puts them side
    // by side.
    for (const int width : {759, 760}) {
        panel_->resize(width, 900);
        // The new layout is applied while events are handled, so positions read before this call
        // could still be the old ones.
        QCoreApplication::processEvents();
        const bool narrow = width < 760;
        EXPECT_EQ(at(folder).y() > at(mode).y() + mode->height(), narrow) << width;
        EXPECT_EQ(at(table).y() > at(conditions).y() + conditions->height(), narrow) << width;
        EXPECT_EQ(at(table).x() > at(conditions).x() + conditions->width(), !narrow) << width;
    }
}

// Both tabs share the same widgets, so each switch must store the edits in one draft and load the
// other. The test changes one value of each kind, visits the other task to see its own values, and
// comes back.
TEST_F(AcquisitionTaskPanelTest, DraftsKeepTheirEditsAcrossTabs)
{
    ASSERT_TRUE(controller_->setScenario(true));
    click("addAcquisitionTask");
    chooseMode(2);
    part<QLineEdit>("acquisitionTaskDirectory")->setText(QStringLiteral("/tmp/elsewhere"));
    duration("acquisitionTaskDurationSeconds")->setValue(2.5);
    // The limit is lifted after 2.5 s was entered. The editor must keep the 2.5 for later, while
    // the settings carry no duration at all.
    part<QCheckBox>("acquisitionTaskUnlimitedDuration")->setChecked(true);
    const QDateTime start = QDateTime::currentDateTime().addDays(2).addMSecs(0);
    part<DateTimeEdit>("acquisitionTaskStartAt")->setDateTime(start);
    auto* table = part<QTableWidget>("acquisitionTaskChannels");
    ASSERT_GT(table->rowCount(), 1);
    // One unticked row puts the box for all channels into its partial state, and the settings
    // later hold one channel fewer than are visible.
    table->item(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(part<QCheckBox>("selectAllAcquisitionTaskChannels")->checkState(), Qt::PartiallyChecked);

    part<QPushButton>("acquisitionTaskTab_0")->click();
    EXPECT_EQ(part<QComboBox>("acquisitionTaskMode")->currentData().toInt(), 0);
    EXPECT_EQ(part<QLineEdit>("acquisitionTaskDirectory")->text(), folder_.path());
    // The item is fetched from the table anew after each switch; a pointer kept across it would
    // dangle if the rows were rebuilt.
    EXPECT_EQ(table->item(1, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(part<QCheckBox>("selectAllAcquisitionTaskChannels")->checkState(), Qt::Checked);

    part<QPushButton>("acquisitionTaskTab_1")->click();
    EXPECT_EQ(part<QComboBox>("acquisitionTaskMode")->currentData().toInt(), 2);
    EXPECT_EQ(part<QLineEdit>("acquisitionTaskDirectory")->text(), QStringLiteral("/tmp/elsewhere"));
    EXPECT_EQ(part<QLineEdit>("acquisitionTaskDirectory")->toolTip(), QStringLiteral("/tmp/elsewhere"));
    EXPECT_DOUBLE_EQ(duration("acquisitionTaskDurationSeconds")->value(), 2.5);
    EXPECT_TRUE(part<QCheckBox>("acquisitionTaskUnlimitedDuration")->isChecked());
    // Compared in whole seconds, because the milliseconds of the current time need not survive the
    // editor.
    EXPECT_EQ(part<DateTimeEdit>("acquisitionTaskStartAt")->dateTime().toSecsSinceEpoch(), start.toSecsSinceEpoch());
    EXPECT_EQ(table->item(1, 0)->checkState(), Qt::Unchecked);
    const AcquisitionTaskSettings s = panel_->settings();
    EXPECT_EQ(s.taskId, "task_2");
    EXPECT_EQ(s.channels.size(), controller_->visibleChannels().size() - 1);
    EXPECT_EQ(s.durationSeconds, std::nullopt);
}

// The obstacles pile up here without being cleared, which shows their rank: a running preview is
// named before missing channels, and missing channels before a missing folder.
TEST_F(AcquisitionTaskPanelTest, StartIsBlockedWithTheFirstReason)
{
    click("addAcquisitionTask");
    chooseMode(3);
    auto* start = part<QPushButton>("startAcquisitionTask");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("任务未启动"));

    panel_->setStartBlocked(true);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("请先应用或放弃待生效的通道配置"));
    EXPECT_EQ(start->toolTip(), status());
    panel_->setStartBlocked(false);

    // Spaces alone count as no folder. The button that starts all tasks puts the name of the task
    // in front of the reason, since that task need not be on screen.
    part<QLineEdit>("acquisitionTaskDirectory")->setText(QStringLiteral("  "));
    EXPECT_EQ(status(), QStringLiteral("请选择保存目录"));
    EXPECT_EQ(part("startAllAcquisitionTasks")->toolTip(), QStringLiteral("任务 2：请选择保存目录"));
    EXPECT_FALSE(part("startAllAcquisitionTasks")->isEnabled());
    // All channels are ticked at this point, so a click on the box unticks them all. The folder is
    // still blank, yet the channels are now named as the reason.
    QTest::mouseClick(part("selectAllAcquisitionTaskChannels"), Qt::LeftButton);
    EXPECT_EQ(part<QCheckBox>("selectAllAcquisitionTaskChannels")->checkState(), Qt::Unchecked);
    EXPECT_EQ(status(), QStringLiteral("请勾选至少一个记录通道"));

    ASSERT_TRUE(controller_->startPreview());
    // The panel learns of the running preview when the controller is polled.
    controller_->poll();
    EXPECT_EQ(status(), QStringLiteral("请先停止采集"));
    controller_->stopPreview();
}

TEST_F(AcquisitionTaskPanelTest, RefusedStartKeepsTheControllerReasonWithItsTask)
{
    click("addAcquisitionTask");
    chooseMode(3);
    // The folder does not exist, but the field is not blank. The panel's own check therefore lets
    // the start through, and the refusal comes from the controller.
    part<QLineEdit>("acquisitionTaskDirectory")->setText(folder_.filePath(QStringLiteral("absent")));
    QSignalSpy started(panel_.get(), &AcquisitionTaskPanel::taskStarted);
    click("startAcquisitionTask");
    const QString refusal = QStringLiteral("请选择可写入的记录文件夹。");
    EXPECT_EQ(status(), refusal);
    EXPECT_EQ(panel_->taskDrafts()[1].lastError, refusal);
    EXPECT_TRUE(started.isEmpty());

    // The refusal is stored in the draft, so it leaves the screen with its tab and returns with
    // it.
    part<QPushButton>("acquisitionTaskTab_0")->click();
    EXPECT_NE(status(), refusal);
    part<QPushButton>("acquisitionTaskTab_1")->click();
    EXPECT_EQ(status(), refusal);

    // A start that succeeds must clear the stored refusal, or the status line would go on showing
    // a failure for a running task.
    part<QLineEdit>("acquisitionTaskDirectory")->setText(folder_.path());
    click("startAcquisitionTask");
    EXPECT_NE(status(), refusal);
    EXPECT_TRUE(panel_->taskDrafts()[1].lastError.isEmpty());
    EXPECT_TRUE(started.isEmpty()) << "the first task is not running yet";
    // The setting must hold the folder of the start that worked and not the refused one.
    EXPECT_EQ(QSettings().value(QStringLiteral("acquisitionTask/outputDirectory")).toString(), folder_.path());
    controller_->stopAcquisitionTask();
}

// A refusal answers the mode it was given: under another mode it may name a
// field that mode does not have, as the start time under 周期采集.
TEST_F(AcquisitionTaskPanelTest, ARefusalGoesWhenTheModeChanges)
{
    click("addAcquisitionTask");
    chooseMode(2);
    const QString before = status();
    // The start time was filled in when the timed mode was chosen. Moving the clock on by a day
    // puts it in the past, so the controller refuses a task that the panel had accepted.
    wall_ = wall_.addDays(1);
    click("startAcquisitionTask");
    const QString refusal = QStringLiteral("开始时间必须在当前时间之后。");
    ASSERT_EQ(status(), refusal);
    // The change of mode clears the stored refusal for good: neither switching tabs nor going back
    // to the timed mode may bring it up again.
    chooseMode(1);
    EXPECT_FALSE(shown("acquisitionTaskStartAt"));
    EXPECT_EQ(status(), before);
    EXPECT_TRUE(panel_->taskDrafts()[1].lastError.isEmpty());
    part<QPushButton>("acquisitionTaskTab_0")->click();
    part<QPushButton>("acquisitionTaskTab_1")->click();
    EXPECT_EQ(status(), before) << "nor does it come back with its tab";
    chooseMode(2);
    EXPECT_EQ(status(), before);
}

// The controller refuses some starts without a word (a single manual task);
// the panel still says that the start failed.
TEST_F(AcquisitionTaskPanelTest, SilentRefusalStillShowsWhyNothingStarted)
{
    QSignalSpy messages(controller_.get(), &Controller::message);
    // The start button is hidden for a single manual task, so its click() is called directly
    // instead of sending a mouse click to it.
    part<QPushButton>("startAcquisitionTask")->click();
    EXPECT_TRUE(messages.isEmpty());
    // No message arrived from the controller, so the panel falls back on its own general text and
    // stores it like any other refusal.
    EXPECT_EQ(panel_->taskDrafts()[0].lastError, QStringLiteral("采集任务启动失败"));
    EXPECT_EQ(status(), QStringLiteral("采集任务启动失败"));
}

// Through the panel's widgets on the simulator: a timed task of two seconds
// writes one segment file that reads back complete.
TEST_F(AcquisitionTaskPanelTest, TimedTaskOfTwoSecondsWritesACompleteSegment)
{
    chooseMode(2);
    duration("acquisitionTaskDurationSeconds")->setValue(2.0);
    // The start lies five seconds after the test's clock and is given in local time, as the editor
    // holds it.
    const QDateTime start = wall_.toLocalTime().addSecs(5);
    part<DateTimeEdit>("acquisitionTaskStartAt")->setDateTime(start);
    QSignalSpy started(panel_.get(), &AcquisitionTaskPanel::taskStarted);
    click("startAcquisitionTask");
    ASSERT_EQ(started.size(), 1) << status().toStdString();
    ASSERT_NE(run(""), nullptr);
    // The name is copied now because the run leaves the controller's map when it ends, and the
    // file is looked up only after that.
    const QString base = run("")->baseName;
    EXPECT_EQ(tab(0), QStringLiteral("● 任务 1 · 定时采集"));
    EXPECT_TRUE(part("acquisitionTaskTab_0")->property("taskRunning").toBool());
    EXPECT_FALSE(part("startAcquisitionTask")->isEnabled());
    EXPECT_TRUE(part("stopAcquisitionTask")->isEnabled());
    EXPECT_FALSE(part("acquisitionTaskMode")->isEnabled()) << "a running task's editors are locked";

    // Six seconds is past the start at five, so the task begins at the next tick without a real
    // wait.
    wall_ = wall_.addSecs(6);
    // A finished run is taken out of the map, so a null lookup marks the end.
    ASSERT_TRUE(tickUntil([&] { return !run(""); }));
    // The panel takes over the final message, the file count and the idle tab on this poll.
    controller_->poll();
    EXPECT_EQ(status(), controller_->acquisitionTaskStatus("").message);
    EXPECT_EQ(part<QLabel>("acquisitionTaskFileCount")->text(), QStringLiteral("已保存 1 个文件"));
    EXPECT_TRUE(shown("acquisitionTaskFileCount"));
    EXPECT_EQ(tab(0), QStringLiteral("任务 1 · 定时采集"));
    EXPECT_FALSE(part("acquisitionTaskTab_0")->property("taskRunning").toBool());

    // Segments are numbered from 1 after the run's base name, and a single timed recording has
    // just the first.
    const RecordingFile file = readRecording(nativePath(folder_.filePath(base + QStringLiteral("-1.mra"))));
    ASSERT_TRUE(file.complete) << file.error;
    std::uint64_t samples = 0;
    // Blocks of different channels are mixed in the file, so only one channel is summed; counting
    // them all would multiply the result.
    for (const SampleBlockPtr& block : file.blocks)
        if (block->channelId == "sim-bridge/ch1")
            samples += block->size();
    EXPECT_EQ(samples, 9600u) << "2 s at 4800 Hz";
}

// The disk fills during a countdown task. The file it was writing stays,
// cut short: with a page on disk it replays up to there, and the panel counts
// it and names it as incomplete beside the interruption; without one it holds
// nothing readable, and the panel counts nothing and says so with its path. A start refused
// afterwards shows its reason without the last run's files, which lie in a
// folder other than the one tried.
TEST_F(AcquisitionTaskPanelTest, ATaskInterruptedByAFullDiskTellsTheFileItKept)
{
    struct Case {
        const char* name;
        bool pageOnDisk;
    };
    for (const Case c : {Case{"a page on disk", true}, Case{"the first page cut", false}}) {
        SCOPED_TRACE(c.name);
        // The round before ends with a folder that does not exist, so a valid one is put back
        // before each round.
        part<QLineEdit>("acquisitionTaskDirectory")->setText(folder_.path());
        chooseMode(3);
        // No delay and no end: the task records at once and stops only when a write fails.
        duration("acquisitionTaskDelaySeconds")->setValue(0.0);
        part<QCheckBox>("acquisitionTaskUnlimitedDuration")->setChecked(true);
        std::optional<mirast::testing::FileSizeLimit> full;
        // The limit of 64 bytes is set before the start, so the file is cut before its first page
        // is complete.
        if (!c.pageOnDisk)
            full.emplace(64);
        click("startAcquisitionTask");
        ASSERT_NE(run(""), nullptr) << status().toStdString();
        const QString name = run("")->baseName + QStringLiteral("-1.mra");
        const QString path = folder_.filePath(name);
        if (c.pageOnDisk) {
            // The first wait sees the size of the file header, and the second sees the file grow
            // beyond it, so a page is on disk. The limit is then put one byte above the current
            // size, and the next write cannot fit.
            ASSERT_TRUE(tickUntil([&] { return QFileInfo(path).size() > 0; }));
            const qint64 header = QFileInfo(path).size();
            ASSERT_TRUE(tickUntil([&] { return QFileInfo(path).size() > header; }));
            full.emplace(static_cast<rlim_t>(QFileInfo(path).size()) + 1);
        }
        // Without a working limit the endless task would not be interrupted, so the test stops
        // here instead of waiting in vain.
        ASSERT_TRUE(full->active());
        ASSERT_TRUE(tickUntil([&] { return !run(""); }));
        // The limit applies to the whole process, so it is lifted as soon as the run is over and
        // before anything else has to write a file.
        full.reset();
        controller_->poll();

        EXPECT_TRUE(status().startsWith(QStringLiteral("采集任务已中断。"))) << status().toStdString();
        // A write beyond the size limit fails with EFBIG, which stands in here for the error of a
        // full disk.
        EXPECT_TRUE(status().contains(QStringLiteral("（系统错误 %1：").arg(EFBIG))) << status().toStdString();
        if (c.pageOnDisk) {
            EXPECT_FALSE(status().contains(name)) << "named once, on the line of saved files";
            EXPECT_TRUE(shown("acquisitionTaskFileCount"));
            EXPECT_EQ(part<QLabel>("acquisitionTaskFileCount")->text(), QStringLiteral("已保存 1 个文件（不完整）：") + name);
            const RecordingFile file = readRecording(nativePath(path));
            EXPECT_FALSE(file.complete);
            EXPECT_FALSE(file.blocks.empty()) << file.error;
        } else {
            EXPECT_TRUE(status().endsWith(QStringLiteral("。没有可读取的数据写入磁盘，文件已保留：") + path))
                << status().toStdString();
            EXPECT_FALSE(shown("acquisitionTaskFileCount"));
            EXPECT_TRUE(QFileInfo::exists(path));
        }

        // The refused start must also hide the line of saved files, which still belongs to the run
        // before it.
        part<QLineEdit>("acquisitionTaskDirectory")->setText(folder_.filePath(QStringLiteral("absent")));
        click("startAcquisitionTask");
        EXPECT_EQ(status(), QStringLiteral("请选择可写入的记录文件夹。"));
        EXPECT_FALSE(shown("acquisitionTaskFileCount"));
    }
}

// A countdown and a periodic task run side by side; each tab and the status
// line of the task on screen follow the controller.
TEST_F(AcquisitionTaskPanelTest, CountdownAndPeriodicTasksShowTheirStatesInTheirTabs)
{
    click("addAcquisitionTask");
    chooseMode(3);
    duration("acquisitionTaskDelaySeconds")->setValue(30.0);
    click("addAcquisitionTask");
    chooseMode(1);
    // The recording lasts 0.2 s and the next is due 600 s later, so the task saves one file and
    // then stays in its waiting phase long enough to be checked.
    duration("acquisitionTaskIntervalSeconds")->setValue(600.0);
    duration("acquisitionTaskDurationSeconds")->setValue(0.2);
    part<QSpinBox>("acquisitionTaskRepeatCount")->setValue(3);
    part<QPushButton>("acquisitionTaskTab_0")->click();
    chooseMode(3);
    duration("acquisitionTaskDelaySeconds")->setValue(30.0);

    QSignalSpy started(panel_.get(), &AcquisitionTaskPanel::taskStarted);
    // All three tasks start, but the signal is expected once for the whole action and not once per
    // task.
    click("startAllAcquisitionTasks");
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(tab(0), QStringLiteral("● 任务 1 · 倒计时采集"));
    EXPECT_EQ(tab(1), QStringLiteral("● 任务 2 · 倒计时采集"));
    EXPECT_EQ(tab(2), QStringLiteral("● 任务 3 · 周期采集"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(part(QStringLiteral("acquisitionTaskTab_%1").arg(i))->property("taskRunning").toBool()) << i;
    // The test's wall clock does not move, and the status line belongs to the first task, whose
    // tab is selected.
    EXPECT_EQ(status(), QStringLiteral("倒计时 30 秒"));
    EXPECT_FALSE(part("removeAcquisitionTask")->isEnabled());
    EXPECT_FALSE(part("startAllAcquisitionTasks")->isEnabled());
    EXPECT_EQ(part("startAllAcquisitionTasks")->toolTip(), QStringLiteral("全部任务已在运行中"));

    part<QPushButton>("acquisitionTaskTab_2")->click();
    EXPECT_EQ(status(), controller_->acquisitionTaskStatus("task_3").message);
    EXPECT_FALSE(status().isEmpty());
    // The waiting phase is reached between two recordings, so the status names the wait while the
    // count already shows one file.
    ASSERT_TRUE(tickUntil([&] { return run("task_3") && run("task_3")->phase == Controller::TaskRun::waiting; }));
    controller_->poll();
    EXPECT_TRUE(status().startsWith(QStringLiteral("等待开始 · "))) << status().toStdString();
    EXPECT_EQ(part<QLabel>("acquisitionTaskFileCount")->text(), QStringLiteral("已保存 1 个文件"));

    // The stop button acts on the task on screen only; the two countdowns keep the running mark in
    // their tabs.
    click("stopAcquisitionTask");
    controller_->poll();
    EXPECT_EQ(status(), QStringLiteral("采集任务已停止。"));
    EXPECT_EQ(tab(2), QStringLiteral("任务 3 · 周期采集"));
    EXPECT_EQ(tab(0), QStringLiteral("● 任务 1 · 倒计时采集")) << "the other tasks keep running";
    // The countdowns that are still running are ended before the fixture is taken down.
    controller_->stopAcquisitionTask();
}

// The panel shows the first task whose start failed; the task that was on
// screen keeps no message of another task's failure.
TEST_F(AcquisitionTaskPanelTest, StartAllShowsTheFirstFailureWithoutLendingItToTheCurrentTask)
{
    chooseMode(3);
    duration("acquisitionTaskDelaySeconds")->setValue(30.0);
    click("addAcquisitionTask");
    chooseMode(3);
    duration("acquisitionTaskDelaySeconds")->setValue(30.0);
    click("addAcquisitionTask");
    chooseMode(3);
    // Only the third task gets a folder that does not exist, so the first two can start and the
    // failure comes last.
    part<QLineEdit>("acquisitionTaskDirectory")->setText(folder_.filePath(QStringLiteral("absent")));
    // The first tab is selected again, so the later move to index 2 must come from the panel
    // itself.
    part<QPushButton>("acquisitionTaskTab_0")->click();

    QSignalSpy started(panel_.get(), &AcquisitionTaskPanel::taskStarted);
    click("startAllAcquisitionTasks");
    const QString refusal = QStringLiteral("请选择可写入的记录文件夹。");
    // Two tasks do run, yet the signal stays away because one start failed and the user has to see
    // the reason on this panel.
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(panel_->currentTaskIndex(), 2u);
    EXPECT_EQ(status(), refusal);
    // The refusal belongs to the third draft alone. The other two stay empty, including the first,
    // which was on screen when the button was clicked.
    EXPECT_EQ(panel_->taskDrafts()[2].lastError, refusal);
    EXPECT_TRUE(panel_->taskDrafts()[0].lastError.isEmpty());
    EXPECT_TRUE(panel_->taskDrafts()[1].lastError.isEmpty());
    EXPECT_TRUE(run("") && run("task_2"));

    controller_->stopAcquisitionTask();
    controller_->poll();
    // Going back to the first tab must show that task's own state, even after its run has been
    // stopped.
    part<QPushButton>("acquisitionTaskTab_0")->click();
    EXPECT_NE(status(), refusal);
}

} // namespace
} // namespace mirast::desktop::testing
