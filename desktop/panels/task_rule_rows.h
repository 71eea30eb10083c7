#pragma once

#include "desktop/foundation/combo_options_model.h"

#include <QString>

#include <cstddef>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace mirast {
struct ChannelDescriptor;
}

namespace mirast::desktop {

// The widgets of one additional trigger rule or end rule; they belong to
// `container`, the row only refers to them and is copied freely.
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

// Start rows are the trigger rules after the fixed C1 fields (C2..C8); end
// rows are the rules of the combined end condition (C1..C8).
enum class RuleKind { start, end };

// 7 start rows (C1 is a fixed field), 8 end rows.
std::size_t maximumRuleRows(RuleKind kind);

// "device · name" options of every channel that can trigger (no calculated channel).
ComboOptionsModel::Options triggerChannelOptions(const std::vector<ChannelDescriptor>& channels);

// Builds one row at the end of `rows` inside `layout`, named after its
// position, with a free channel as default (`primary` is the fixed C1 channel
// combo). Returns the new row, or null when the list is full. The caller
// connects the row's combo boxes and remove button.
const RuleRow* appendRuleRow(RuleKind kind, std::vector<RuleRow>& rows, QVBoxLayout* layout, const QComboBox* primary,
                             const ComboOptionsModel::Options& options, int labelWidth);
// Takes the row of `container` out of `rows` and deletes it later; the last
// end row stays. Returns whether a row was removed.
bool removeRuleRow(RuleKind kind, std::vector<RuleRow>& rows, QVBoxLayout* layout, QWidget* container);

// The grouped conditions as text: C1..Cn joined with AND inside a group and
// OR between groups ("&&"/"||" or the translated words); group 0 counts as 1.
QString buildGroupPreview(const std::vector<unsigned>& groups, bool asciiOperators);

} // namespace mirast::desktop
