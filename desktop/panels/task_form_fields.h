#pragma once

#include "desktop/foundation/combo_options_model.h"

#include <QString>

#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QWidget;

namespace mirast {
struct ChannelDescriptor;
}

namespace mirast::desktop {

// Small field factories of the acquisition task form, shared by the panel and
// its rule rows so that every row looks and reads like the fixed C1 fields.

// Fixes the box at width x 36 inside a container of the same size; a form row
// of a combo box is shown, hidden or relabelled through that container.
QWidget* comboField(QComboBox* box, int width);
// 6 decimals, -1e12..1e12, 300 x 36; no name when objectName is null or empty.
QDoubleSpinBox* triggerValueField(const char* objectName);
// 3 decimals, 0..31 days in seconds, 300 x 36.
QDoubleSpinBox* secondsField(const char* objectName, double value);

void populateTriggerComparisons(QComboBox* box);
void populateGroupSelector(QComboBox* box);
void populateTriggerLogic(QComboBox* box);

// "device · name" options of every channel that can trigger (no calculated channel).
ComboOptionsModel::Options triggerChannelOptions(const std::vector<ChannelDescriptor>& channels);
// Gives a channel combo (with a ComboOptionsModel) new options, keeping its
// channel when still offered, else the first one; emits nothing.
void refreshChannelCombo(QComboBox* box, const ComboOptionsModel::Options& options);
// A combo box of channel options: ComboOptionsModel parented to the box.
QComboBox* channelCombo(int minimumContentsLength);

} // namespace mirast::desktop
