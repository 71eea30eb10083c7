// Captured calibration points in the whole window: picking another channel
// elsewhere than on the calibration page keeps them.
#include "window_fixture.h"

#include "desktop/controller/controller_fixture.h"
#include "desktop/panels/calibration_panel.h"

#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

using mirast::testing::drainEvents;

TEST(CapturedPointsGuard, ChannelPickedOnTheLivePageKeepsTheCapturedPoints)
{
    auto window = mirast::testing::makeFreshSimulatorWindow();
    Controller& controller = window->controller();
    ASSERT_TRUE(controller.setScenario(true));
    window->show();
    const std::string calibrated = controller.selectedChannelId();
    ASSERT_TRUE(controller.applySensorSettings({4, 2.0, 100.0, true}, std::nullopt));
    auto* panel = window->findChild<CalibrationPanel*>();
    ASSERT_NE(panel, nullptr);
    int asked = 0;
    panel->askToDiscardPoints = [&](const QString&) {
        ++asked;
        return false;
    };

    window->setWorkspace(3);
    auto* modes = panel->findChild<QTabWidget*>(QStringLiteral("calibrationModes"));
    modes->setCurrentIndex(1);
    panel->findChild<QSpinBox*>(QStringLiteral("calibrationPointCount"))->setValue(2);
    panel->findChild<QPushButton*>(QStringLiteral("generateCalibration"))->click();
    auto* table = panel->findChild<QTableWidget*>(QStringLiteral("calibrationPoints"));
    ASSERT_EQ(table->rowCount(), 2);
    ASSERT_TRUE(controller.startPreview());
    table->selectRow(0);
    panel->findChild<QPushButton*>(QStringLiteral("captureCalibrationPoint"))->click();
    ASSERT_TRUE(mirast::desktop::testing::eventually([&] { return panel->captureTarget == -1; }));
    controller.stopPreview();
    const QString accepted = table->item(0, 4)->text();
    ASSERT_TRUE(accepted.endsWith(uiText("已采集"))) << accepted.toStdString();

    window->setWorkspace(1);
    drainEvents();
    std::string other;
    for (const ChannelDescriptor& channel : controller.visibleChannels())
        if (channel.id != calibrated && !channel.calculated)
            other = channel.id;
    ASSERT_FALSE(other.empty());
    auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("deviceTree"));
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == QString::fromStdString(other))
            tree->setCurrentItem(*it);
    drainEvents();
    EXPECT_EQ(controller.selectedChannelId(), calibrated);
    EXPECT_EQ(window->statusBar()->currentMessage(), uiText("请先保存或取消当前标定，再切换通道。"));

    window->setWorkspace(3);
    drainEvents();
    EXPECT_EQ(modes->currentIndex(), 1);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 4)->text(), accepted);
    EXPECT_TRUE(panel->calibrationDirty);
    EXPECT_EQ(asked, 0) << "a refused switch needs no question";
}

} // namespace
} // namespace mirast::desktop
