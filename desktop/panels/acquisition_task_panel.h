/*
 * Edits several acquisition tasks through one set of widgets: drafts holds the stored tasks, while
 * the editors, the rule rows and the three channel maps hold the one at currentTask.
 * saveCurrentTaskDraft() copies the screen into that draft and loadCurrentTaskDraft() copies it
 * back, so code that moves currentTask has to save before and load after, or edits are lost.
 * Settings are produced in two ways: settingsForDraft() converts a stored draft, settings() reads
 * the widgets directly. Rule rows come and go at run time, which is why they sit in vectors beside
 * the fixed editor pointers.
 */
#pragma once

#include "desktop/controller/acquisition_task_settings.h"
#include "desktop/panels/task_draft.h"
#include "desktop/panels/task_rule_rows.h"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Forward declarations are enough because this header only uses pointers to such types; a source
// file that calls into one has to include its Qt header itself.
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QSpinBox;
class QTableWidget;
class QVBoxLayout;

namespace mirast::desktop {

class Controller;
class DateTimeEdit;
class DurationEdit;
class TaskChannelTable;

// The configuration page's editor of acquisition tasks: one draft per task
// tab, the editors of the selected mode, the channels to record, start, stop
// and the status of the task on screen. GUI thread only.
class AcquisitionTaskPanel : public QWidget {
    Q_OBJECT

public:
    using TaskDraft = mirast::desktop::TaskDraft;
    using ExtraRuleDraft = mirast::desktop::ExtraRuleDraft;

    using RuleRow = mirast::desktop::RuleRow;

    explicit AcquisitionTaskPanel(Controller* controller, QWidget* parent = nullptr);
    ~AcquisitionTaskPanel() override;

    // Pending channel configuration in the window blocks every start.
    void setStartBlocked(bool blocked);

    // Drafts and their settings (acquisition_task_panel_drafts.cpp).
    void saveCurrentTaskDraft();
    // Overwrites the screen with the draft at currentTask, unsaved edits included; does nothing
    // when there is no draft.
    void loadCurrentTaskDraft();
    // Comes from the item data of modeBox, so it can differ from the mode in the stored draft
    // until the next save.
    int mode() const;
    // Works on the draft as stored; for the task on screen, edits since the last save are not in
    // the result.
    AcquisitionTaskSettings settingsForDraft(const TaskDraft& draft) const;
    AcquisitionTaskSettings settings() const;
    // An empty string means there is no reason to show, which is also the answer for a task that
    // already runs, so it does not by itself mean that a start is possible.
    QString draftStartBlockedReason(const TaskDraft& draft) const;
    const std::vector<TaskDraft>& taskDrafts() const { return drafts; }
    // Also 0 while there are no drafts, so check taskDrafts() for emptiness before indexing with
    // it.
    std::size_t currentTaskIndex() const { return currentTask; }

    // Mode-dependent editors (acquisition_task_panel_mode.cpp).
    void refreshMode();

    // Tabs, start, stop and status (acquisition_task_panel_tasks.cpp).
    void addTask();
    void removeCurrentTask();
    void startAllTasks();
    void selectTask(std::size_t index);
    void renumberTaskNames();
    void rebuildTaskBar();
    void refreshTaskBarStates();
    void refreshTaskStatus();
    TaskDraft& activeTask();
    const TaskDraft& activeTask() const;

    // Rule rows and the channel table (acquisition_task_panel_rules.cpp,
    // acquisition_task_panel_channels.cpp).
    void addExtraTriggerRule();
    void addEndTriggerRule();
    // The two arguments have to belong together: extraRuleRows with extraTriggersLayout, or
    // endRuleRows with endTriggersLayout.
    void clearRuleRows(std::vector<RuleRow>& rows, QVBoxLayout* layout);
    void rebuildChannels();
    void syncSelectAllCheck();

signals:
    void taskStarted();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Construction (acquisition_task_panel.cpp).
    void buildTaskBar(QVBoxLayout* layout);
    void buildHeader(QVBoxLayout* layout);
    QWidget* buildConditions();
    void addTriggerRows();
    void addEndRows();
    void addDurationRows();
    void addScheduleRows();
    QWidget* buildChannelColumn();
    void buildButtonRow(QVBoxLayout* layout);
    void computeLabelWidth();
    void addRuleRow(RuleKind kind);
    void connectEditors();
    void connectTasks();
    void createFirstDraft();

    // Mode refresh steps.
    void showFormRow(QWidget* field, bool visible);
    void setFormLabel(QWidget* field, const QString& text);
    void showRuleRow(const RuleRow& row, QWidget* field, bool visible);
    void setValueUnit(QDoubleSpinBox* field, const QString& channelId);
    void refreshPageAreas(bool manualOnly);
    void refreshTriggerLogic(int extraCount);
    void refreshEndLogic(int endCount);
    void refreshLogicHint(QLabel* hint, QLineEdit* expression, std::vector<unsigned> groups, bool expressionLogic,
                          bool groupLogic);
    void refreshRuleRows(std::vector<RuleRow>& rows, bool end, bool groupLogic);
    void refreshScheduleRows(int mode);

    // Drafts.
    void saveRules(const std::vector<RuleRow>& rows, std::vector<ExtraRuleDraft>& rules) const;
    // Replaces the existing rows instead of appending to them; end selects the end rules,
    // otherwise the extra start rules.
    void loadRules(const std::vector<ExtraRuleDraft>& rules, bool end);
    // Fills only the fields that have an editor. The draft's id, name, channel maps and last error
    // stay as the caller left them.
    void readEditors(TaskDraft& draft) const;
    void writeEditors(const TaskDraft& draft);
    // Reads the live rows, not the rules stored in the draft.
    std::vector<TriggerChannelRule> rowRules(const std::vector<RuleRow>& rows) const;

    // Tasks.
    void startCurrentTask();
    void stopCurrentTask();
    void captureMessage(const QString& text);
    bool startDraft(TaskDraft& draft, const AcquisitionTaskSettings& settings);
    bool taskRuns(const std::string& id) const;
    bool anyRecordedRow() const;
    QString currentBlockedReason(bool active) const;
    bool allTasksRun() const;
    void refreshStartAll(const QString& currentReason);
    void chooseDirectory();

    // Used without a null check when settings are built and when a blocked start is explained, so
    // it has to be set before either is asked for.
    Controller* controller = nullptr;

    // Task bar.
    QLabel* tasksLabel = nullptr;
    QHBoxLayout* tabLayout = nullptr;
    std::vector<QPushButton*> tabButtons;
    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;

    // Header.
    QBoxLayout* headerLayout = nullptr;
    QLabel* modeLabel = nullptr;
    QComboBox* modeBox = nullptr;
    QWidget* folderRow = nullptr;
    QLabel* folderLabel = nullptr;
    QLineEdit* folderField = nullptr;
    QWidget* headerSpacer = nullptr;
    QLabel* normalHint = nullptr;
    QScrollArea* scrollArea = nullptr;
    QBoxLayout* bodyLayout = nullptr;
    QWidget* conditionsColumn = nullptr;
    QFormLayout* conditionForm = nullptr;

    // Condition form.
    QWidget* startTriggerHeading = nullptr;
    // The item data is the channel id as a string, and drafts store that id rather than a position
    // in the list.
    QComboBox* triggerChannelBox = nullptr;
    QComboBox* triggerConditionBox = nullptr;
    QDoubleSpinBox* thresholdField = nullptr;
    QDoubleSpinBox* upperThresholdField = nullptr;
    QComboBox* triggerGroupBox = nullptr;
    QComboBox* triggerLogicBox = nullptr;
    QSpinBox* triggerMinCountBox = nullptr;
    QLineEdit* triggerExpressionField = nullptr;
    QLabel* triggerLogicHint = nullptr;
    QWidget* extraTriggers = nullptr;
    QVBoxLayout* extraTriggersLayout = nullptr;
    QPushButton* addTriggerButton = nullptr;
    QDoubleSpinBox* holdSecondsField = nullptr;
    QWidget* endTriggerHeading = nullptr;
    QComboBox* endConditionBox = nullptr;
    QDoubleSpinBox* endValueField = nullptr;
    QComboBox* endLogicBox = nullptr;
    QSpinBox* endMinCountBox = nullptr;
    QLineEdit* endExpressionField = nullptr;
    QLabel* endLogicHint = nullptr;
    QWidget* endTriggers = nullptr;
    QVBoxLayout* endTriggersLayout = nullptr;
    QPushButton* addEndButton = nullptr;
    QDoubleSpinBox* endHoldSecondsField = nullptr;
    QWidget* durationHeading = nullptr;
    QDoubleSpinBox* preSecondsField = nullptr;
    QDoubleSpinBox* endPostSecondsField = nullptr;
    QCheckBox* unlimitedDurationBox = nullptr;
    DurationEdit* durationEdit = nullptr;
    DurationEdit* postSecondsEdit = nullptr;
    DurationEdit* intervalEdit = nullptr;
    QWidget* scheduleHeading = nullptr;
    QCheckBox* startImmediatelyBox = nullptr;
    DateTimeEdit* startAtEdit = nullptr;
    DurationEdit* delayEdit = nullptr;
    QWidget* countRow = nullptr;
    QSpinBox* repeatCountBox = nullptr;
    QCheckBox* unlimitedRepeatsBox = nullptr;
    QCheckBox* limitEndBox = nullptr;
    DateTimeEdit* endAtEdit = nullptr;

    // Channel table.
    TaskChannelTable* channelTable = nullptr;

    // Buttons and status.
    QWidget* buttonRow = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* startAllButton = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* fileCountLabel = nullptr;

    // Kept in the order of the stored rules: saving walks the rows front to back, and loading
    // appends them in the same order.
    std::vector<RuleRow> extraRuleRows;
    std::vector<RuleRow> endRuleRows;
    int labelWidth = 0;
    // Working copy for the task on screen, like the two maps below; a change reaches the draft
    // only through saveCurrentTaskDraft().
    std::map<std::string, bool> channelSelection;
    // Keyed by channel id. An entry may outlast the channel's eligibility, so a true value alone
    // does not enable auto tare.
    std::map<std::string, bool> channelAutoTare;
    // Keyed by channel id; settings() takes 1.0 for a channel without an entry.
    std::map<std::string, double> channelTareSeconds;
    std::vector<TaskDraft> drafts;
    // Has to stay below drafts.size() whenever drafts is not empty, because saving and loading
    // index with it unchecked.
    std::size_t currentTask = 0;
    int nextTaskNumber = 2;
    // True while a draft is being written into the editors; saveCurrentTaskDraft() then returns
    // without saving.
    bool loadingDraft = false;
    bool startBlocked = false;
    bool capturingMessages = false;
    // Message of the task on screen; it travels with the draft as lastError when tabs are saved
    // and loaded.
    QString taskMessage;
};

} // namespace mirast::desktop
