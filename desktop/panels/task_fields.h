#pragma once

#include <QString>

class QComboBox;
class QDoubleSpinBox;
class QWidget;

namespace mirast::desktop {

class DateTimeEdit;

// Small editors of the task panel and its rule rows. Those that return a
// widget create it without a parent; the caller places it in a layout.

// Fixes the box at width × 36 inside a container of the same size; a form
// row of a combo box is therefore the row of its container.
QWidget* comboField(QComboBox* box, int width);
// Six decimals over ±1e12, 300 × 36, value 0.
QDoubleSpinBox* triggerValueField(const char* objectName);
// Three decimals over 0 to 31 days, 300 × 36.
QDoubleSpinBox* secondsField(const char* objectName, double value);
// Local date and time `secondsFromNow` ahead, 300 × 36.
DateTimeEdit* dateTimeField(const char* objectName, int secondsFromNow);

void populateTriggerComparisons(QComboBox* box);
void populateGroupSelector(QComboBox* box);
void populateTriggerLogic(QComboBox* box);

// Marks a hint label "error" or "normal" for the style sheets, re-polishing
// it only when the mark changes.
void styleHintLabel(QWidget* label, bool error);

} // namespace mirast::desktop
