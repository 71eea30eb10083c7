#pragma once

#include <QWidget>

class QDoubleSpinBox;
class QSpinBox;

namespace mirast::desktop {

// A duration of up to 31 days as hours, minutes and seconds with milliseconds.
// The fields do not carry into each other; the value is read from them.
class DurationEdit : public QWidget {
public:
    static constexpr double kMaximumSeconds = 2678400.0;

    DurationEdit(const char* name, double seconds, QWidget* parent = nullptr);
    ~DurationEdit() override;

    // Shows `seconds` (limited to 0..31 days, whole milliseconds) without
    // emitting any field's valueChanged.
    void setValue(double seconds);
    double value() const;

    QSpinBox* hours = nullptr;
    QSpinBox* minutes = nullptr;
    QDoubleSpinBox* seconds = nullptr;
};

// The seconds field's text: "." as decimal point in every locale, trailing
// zeros and a trailing point dropped ("1.5", "2", "0.25").
QString cleanSecondsText(double value, int decimals);

} // namespace mirast::desktop
