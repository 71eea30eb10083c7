#pragma once

#include <QString>

#include <vector>

namespace mirast::desktop {

// One row of a freshly generated calibration point table.
struct CalibrationPointRow {
    QString label;
    double target = 0.0;
    QString targetText;
};

// What the rows are made for. `pointCount` is per direction for a bridge.
struct CalibrationPointPlan {
    enum class Kind { bridge, iepe, voltage } kind = Kind::bridge;
    int pointCount = 2;
    bool bothDirections = false;
    double upper = 0.0; // U: positive capacity, maximum RMS or upper reference
    double lower = 0.0; // L: reverse capacity (a magnitude) or lower reference
    int decimals = 3;   // bridge targets only
};

// The targets and labels of the table, row by row.
std::vector<CalibrationPointRow> calibrationPointRows(const CalibrationPointPlan& plan);

} // namespace mirast::desktop
