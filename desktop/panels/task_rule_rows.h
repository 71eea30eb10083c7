#pragma once

#include "desktop/foundation/combo_options_model.h"
#include "engine/trigger_condition.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace mirast::desktop {

// The widgets of one additional trigger rule or end rule; they belong to
// `container`, the row only refers to them.
struct RuleRow {
    QWidget* container = nullptr;
    QFormLayout* form = nullptr;
    QLabel* label = nullptr;
    QComboBox* channel = nullptr;
    QComboBox* condition = nullptr;
    QComboBox* group = nullptr;
    QDoubleSpinBox* threshold = nullptr;
    QDoubleSpinBox* upper = nullptr;
    QPushButton* remove = nullptr;
};

// Unit suffix and tool tip of a value field for one channel id.
struct RuleValueUnit {
    QString suffix;
    QString toolTip;
};

// One list of rule rows inside its vertical layout: the start rules C2..C8
// after the fixed C1 fields, or the end rules C1..C8 of the combined end
// condition. `changed` fires after every add and removal and on each edit of
// a row's channel, comparison or group, for the owner's mode refresh.
class TaskRuleRows : public QObject {
    Q_OBJECT

public:
    enum class Kind { start, end };

    TaskRuleRows(Kind kind, QVBoxLayout* layout, QObject* parent = nullptr);

    // At most 7 start rows (C1 is a fixed field) and 8 end rows.
    std::size_t maximumRows() const;
    // The fixed C1 channel combo: start rows avoid its channel, the first end row takes it.
    void setPrimaryChannel(QComboBox* primary) { primary_ = primary; }
    void setLabelWidth(int width) { labelWidth_ = width; }
    // New options for later rows and for every row's channel combo (keeping its channel).
    void setChannelOptions(const ComboOptionsModel::Options& options);

    // Appends one row unless the list is full; false when nothing was added.
    bool add();
    // Removes the row of `container`; the last end row stays.
    bool remove(QWidget* container);
    // Deletes every row at once, without `changed`.
    void clear();

    const std::vector<RuleRow>& rows() const { return rows_; }
    std::vector<TriggerChannelRule> rules() const;
    // Rebuilds the rows from stored rules; emits `changed` once per added row.
    void setRules(const std::vector<TriggerChannelRule>& rules);
    std::vector<unsigned> groups() const;

    // Titles, value labels, suffixes, remove buttons and the visibility of the
    // upper-bound and group lines, following the rows' own values.
    void refreshPresentation(bool groupLogic, const std::function<RuleValueUnit(const std::string&)>& unitOf) const;

signals:
    void changed();

private:
    RuleRow buildRow(int position);
    void addConditionLines(RuleRow& row, int position);
    QVariant defaultChannel(const QComboBox* channel) const;
    QLabel* formLabel(const QString& text) const;
    QByteArray rowName(const char* startName, const char* endName, int position) const;

    Kind kind_;
    QVBoxLayout* layout_;
    QComboBox* primary_ = nullptr;
    int labelWidth_ = 0;
    ComboOptionsModel::Options options_;
    std::vector<RuleRow> rows_;
};

// The grouped conditions as text: C1..Cn joined with AND inside a group and
// OR between groups ("&&"/"||" or the translated words); group 0 counts as 1.
QString buildGroupPreview(const std::vector<unsigned>& groups, bool asciiOperators);
// Gives a hint label the "triggerHint" style "error" or "normal", re-polishing
// only when the value really changes.
void styleHintLabel(QLabel* label, bool error);
// The hint under a rule logic: for the expression logic (an empty field is first
// filled with the group expression) the engine's check of the text, for the
// groups logic the readable preview. Returns whether the hint is to be shown;
// otherwise its text stays as it was.
bool refreshLogicHint(QLabel* hint, QLineEdit* expression, TriggerLogic logic, const std::vector<unsigned>& groups);

} // namespace mirast::desktop
