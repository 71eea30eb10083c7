// The mouse wheel over the long forms of the window: it scrolls them and
// edits only the field that has the keyboard focus.
#include "window_fixture.h"

#include "desktop/panels/acquisition_task_panel.h"
#include "desktop/panels/calibration_panel.h"
#include "support/gui/wheel_turn.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <functional>

namespace mirast::desktop {
namespace {

using mirast::testing::drainEvents;
using mirast::testing::turnWheel;

// The text a field shows, to compare before and after a turn. Whatever is not a combo box is cast
// to a spin box unchecked, so no other kind of widget may be passed.
QString shownValue(QWidget* field)
{
    if (auto* combo = qobject_cast<QComboBox*>(field))
        return combo->currentText();
    return static_cast<QAbstractSpinBox*>(field)->text();
}

// Each field is turned both ways without the focus and must keep its value, then one notch with it
// and must change.
TEST(WheelOverForms, OnlyTheFocusedFieldTakesTheWheel)
{
    auto window = testing::makeFreshSimulatorWindow();
    window->show();
    drainEvents();
    auto* calibration = window->findChild<CalibrationPanel*>();
    auto* tasks = window->findChild<AcquisitionTaskPanel*>(QStringLiteral("acquisitionTaskPanel"));
    ASSERT_NE(calibration, nullptr);
    ASSERT_NE(tasks, nullptr);
    // Named functions, since the cases hold them by reference and run them again before each of
    // their fields.
    const std::function<void()> showCalibration = [&] {
        window->setWorkspace(3);
        calibration->findChild<QTabWidget*>(QStringLiteral("calibrationModes"))->setCurrentIndex(1);
        // A full scale, so that the capacities have room to move.
        calibration->findChild<QDoubleSpinBox*>(QStringLiteral("loadingSensorRange"))->setValue(100.0);
    };
    const std::function<void()> showTasks = [&] {
        window->setWorkspace(0);
        window->findChild<QTabWidget*>(QStringLiteral("configurationTabs"))->setCurrentWidget(tasks);
        auto* mode = tasks->findChild<QComboBox*>(QStringLiteral("acquisitionTaskMode"));
        mode->setCurrentIndex(mode->findData(4)); // trigger mode shows the trigger fields
    };
    // `notches` turns away from the field's limit, so that a focused field can follow.
    const struct {
        const char* field;
        QWidget* parent;
        const std::function<void()>& show;
        int notches;
    } cases[] = {
        {"positiveCalibrationCapacity", calibration, showCalibration, -1},
        {"calibrationPointCount", calibration, showCalibration, -1},
        {"loadingSensorUnit", calibration, showCalibration, -1},
        {"acquisitionTaskTriggerCondition", tasks, showTasks, -1},
        {"acquisitionTaskPreSeconds", tasks, showTasks, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Shown anew for every case, as the cases lie on two workspaces and a field is measured
        // only while visible.
        c.show();
        drainEvents();
        auto* field = c.parent->findChild<QWidget*>(QLatin1String(c.field));
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isVisible());
        ASSERT_TRUE(field->isEnabled());
        EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus);
        // Takes the focus off the field, which may have got it when its page was shown.
        window->setFocus();
        drainEvents();
        const QString before = shownValue(field);
        // A field at one of its limits would stand still in one direction even if it took the
        // wheel, so both are tried. The value is checked after each turn, as the second could undo
        // the first.
        for (const int notches : {-3, 3}) {
            turnWheel(field, notches);
            drainEvents();
            EXPECT_EQ(shownValue(field), before) << "unfocused";
        }
        // The wheel must not have brought the focus either, as it would under Qt::WheelFocus.
        EXPECT_FALSE(field->hasFocus());

        field->setFocus();
        drainEvents();
        ASSERT_TRUE(field->hasFocus());
        // The unfocused turns changed nothing, so the text read before them still serves for the
        // comparison.
        turnWheel(field, c.notches);
        drainEvents();
        EXPECT_NE(shownValue(field), before) << "focused";
    }
}

} // namespace
} // namespace mirast::desktop
