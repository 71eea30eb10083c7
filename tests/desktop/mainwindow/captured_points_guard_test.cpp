// Captured calibration points in the whole window: picking another channel
// elsewhere than on the calibration page keeps them, and so does a close the
// user answers with "no".
#include "dialog_script.h"
#include "qstring_printer.h"
#include "window_fixture.h"

#include "desktop/controller/controller_fixture.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/panels/calibration_panel.h"
#include "support/file_size_limit.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <functional>

namespace mirast::desktop {
namespace {

using mirast::testing::drainEvents;

// A simulator window on its calibration page with a two-point bridge table,
// whose questions about accepted points the test answers.
class CapturedPointsGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        qputenv("MIRAST_CALIBRATION_DIR", folder_.path().toUtf8());
    }
    void TearDown() override
    {
        window.reset();
        qunsetenv("MIRAST_CALIBRATION_DIR");
    }

    void open(bool multiDevice)
    {
        window = mirast::testing::makeFreshSimulatorWindow();
        if (multiDevice) {
            ASSERT_TRUE(window->controller().setScenario(true));
        }
        window->show();
        ASSERT_TRUE(window->controller().applySensorSettings({4, 2.0, 100.0, true}, std::nullopt));
        panel = window->findChild<CalibrationPanel*>();
        ASSERT_NE(panel, nullptr);
        asked.clear();
        panel->askToDiscardPoints = [this](const QString& question) {
            asked << question;
            if (whileAsked)
                whileAsked();
            return answer;
        };
        window->setWorkspace(3);
        modes = panel->findChild<QTabWidget*>(QStringLiteral("calibrationModes"));
        modes->setCurrentIndex(1);
        panel->findChild<QSpinBox*>(QStringLiteral("calibrationPointCount"))->setValue(2);
        button("generateCalibration")->click();
        table = panel->findChild<QTableWidget*>(QStringLiteral("calibrationPoints"));
        ASSERT_EQ(table->rowCount(), 2);
    }

    QPushButton* button(const char* name) const
    {
        auto* found = panel->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Captures the first `rows` rows under preview; preview stops afterwards.
    void capture(int rows)
    {
        if (rows == 0)
            return;
        Controller& controller = window->controller();
        ASSERT_TRUE(controller.startPreview());
        for (int row = 0; row < rows; ++row) {
            table->selectRow(row);
            button("captureCalibrationPoint")->click();
            ASSERT_TRUE(mirast::desktop::testing::eventually([&] { return panel->captureTarget == -1; }));
            const QString accepted = table->item(row, 4)->text();
            ASSERT_TRUE(accepted.endsWith(uiText("已采集"))) << accepted.toStdString();
        }
        controller.stopPreview();
    }

    QTemporaryDir folder_;
    std::unique_ptr<MainWindow> window;
    CalibrationPanel* panel = nullptr;
    QTabWidget* modes = nullptr;
    QTableWidget* table = nullptr;
    QStringList asked;
    bool answer = false;
    std::function<void()> whileAsked;
};

TEST_F(CapturedPointsGuard, ChannelPickedOnTheLivePageKeepsTheCapturedPoints)
{
    ASSERT_NO_FATAL_FAILURE(open(true));
    Controller& controller = window->controller();
    const std::string calibrated = controller.selectedChannelId();
    ASSERT_NO_FATAL_FAILURE(capture(1));
    const QString accepted = table->item(0, 4)->text();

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
    EXPECT_TRUE(asked.isEmpty()) << "a refused switch needs no question";
}

// Closing the window ends the program and its calibration draft: the panel's
// question comes first while accepted points are unsaved, and "no" keeps the
// window and the points. A close the system asks for asks nothing, and one
// that comes while the user's question is open closes the window whatever
// the dismissed question answers.
TEST_F(CapturedPointsGuard, WindowCloseAsksOnlyWhileAcceptedPointsAreUnsaved)
{
    const struct {
        const char* situation;
        int captured;
        bool saved;
        bool terminated;
        bool terminatedWhileAsked;
        bool answer;
        int questions;
        bool closes;
    } cases[] = {
        {"a table without accepted points", 0, false, false, false, false, 0, true},
        {"the user keeps the points", 1, false, false, false, false, 1, false},
        {"the user lets the points go", 1, false, false, false, true, 1, true},
        {"a termination signal", 1, false, true, false, false, 0, true},
        {"a termination signal while the question is open", 1, false, false, true, false, 1, true},
        {"a saved calibration", 2, true, false, false, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ASSERT_NO_FATAL_FAILURE(open(false));
        ASSERT_NO_FATAL_FAILURE(capture(c.captured));
        if (c.saved) {
            button("saveCalibrationParameters")->click();
            ASSERT_TRUE(button("saveLoadingCalibration")->isEnabled());
            button("saveLoadingCalibration")->click();
            ASSERT_FALSE(panel->calibrationDirty);
        }
        const QString shown = table->item(0, 4)->text();
        answer = c.answer;
        whileAsked = nullptr;
        if (c.terminatedWhileAsked)
            whileAsked = [this] { window->closeWithoutQuestions(); };
        if (c.terminated)
            window->closeWithoutQuestions();
        else
            window->close();
        drainEvents();

        EXPECT_EQ(asked.size(), c.questions);
        if (c.questions > 0) {
            EXPECT_EQ(asked.front(), uiText("已采集 %1 个加载点，继续将清空这些点。是否继续？").arg(c.captured));
        }
        EXPECT_EQ(window->isVisible(), !c.closes);
        if (!c.closes) {
            EXPECT_EQ(table->item(0, 4)->text(), shown);
            EXPECT_TRUE(panel->holdsUnsavedPoints());
        }
    }
}

// A nameplate save the disk refuses leaves the typed values in the form
// only: closing asks for them as for captured points, and "no" keeps the
// window and the values.
TEST_F(CapturedPointsGuard, WindowCloseAfterARefusedNameplateSaveAsks)
{
    for (const bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "the user lets the values go" : "the user keeps the values");
        ASSERT_NO_FATAL_FAILURE(open(false));
        button("cancelCalibration")->click();
        modes->setCurrentIndex(0);
        auto* sensitivity = window->findChild<QDoubleSpinBox*>(QStringLiteral("sensorSensitivityInput"));
        sensitivity->setValue(2.5);
        {
            const mirast::testing::FileSizeLimit limit(16);
            ASSERT_TRUE(limit.active());
            window->findChild<QPushButton*>(QStringLiteral("saveNameplateSettings"))->click();
        }
        ASSERT_FALSE(window->findChild<QLabel*>(QStringLiteral("nameplateSaveFailure"))->isHidden());
        answer = letGo;
        window->close();
        drainEvents();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.front(), uiText("「%1」的铭牌参数尚未保存，关闭后将丢失。是否继续？")
                                     .arg(dataText(window->controller().selectedChannel()->name)));
        EXPECT_EQ(window->isVisible(), !letGo);
        EXPECT_DOUBLE_EQ(sensitivity->value(), 2.5);
    }
}

// Unit, range and limits typed in the multipoint fields before any table
// is made are the user's work too: closing asks for them, and "no" keeps
// the window and the values. Saved as parameters, or with nothing typed,
// nothing is asked.
TEST_F(CapturedPointsGuard, WindowCloseAsksForTypedRangeAndLimits)
{
    const auto spin = [this](const char* name) { return panel->findChild<QDoubleSpinBox*>(QLatin1String(name)); };
    struct Case {
        const char* name;
        std::function<void()> type;
        bool asks;
    };
    const Case cases[] = {
        {"nothing typed", [] {}, false},
        {"a range typed", [&] { spin("loadingSensorRange")->setValue(150.0); }, true},
        {"a limit typed", [&] { spin("positiveCalibrationCapacity")->setValue(40.0); }, true},
        {"a range typed and saved",
         [&] {
             spin("loadingSensorRange")->setValue(150.0);
             button("saveCalibrationParameters")->click();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open(false));
        button("cancelCalibration")->click();
        modes->setCurrentIndex(1);
        c.type();
        answer = false;
        window->close();
        drainEvents();
        const QStringList expected{uiText("「%1」多点标定中填写的量程或上限尚未保存，关闭后将丢失。是否继续？")
                                       .arg(dataText(window->controller().selectedChannel()->name))};
        EXPECT_EQ(asked, c.asks ? expected : QStringList());
        EXPECT_EQ(window->isVisible(), c.asks);
    }
}

// The close question about unsaved nameplate values is a question of its
// own, titled as such, not one about the multipoint calibration.
TEST_F(CapturedPointsGuard, TheNameplateCloseQuestionHasItsOwnTitle)
{
    ASSERT_NO_FATAL_FAILURE(open(false));
    panel->askToDiscardPoints = nullptr;
    button("cancelCalibration")->click();
    window->findChild<QDoubleSpinBox*>(QStringLiteral("sensorSensitivityInput"))->setValue(2.5);
    ASSERT_TRUE(window->findChild<SensorNameplateForm*>()->holdsUnsavedValues());
    QString title;
    QString question;
    testing::DialogScript script({[&](QWidget& top) {
        auto* box = qobject_cast<QMessageBox*>(&top);
        if (!box)
            return false;
        title = box->windowTitle();
        question = box->text();
        box->button(QMessageBox::No)->click();
        return true;
    }});
    window->close();
    drainEvents();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(title, uiText("铭牌参数"));
    EXPECT_EQ(question, uiText("「%1」的铭牌参数尚未保存，关闭后将丢失。是否继续？")
                            .arg(dataText(window->controller().selectedChannel()->name)));
    EXPECT_TRUE(window->isVisible());
}

// The multipoint tab is far longer than the sensitivity tab: after a cancel
// the page starts from its top instead of the long tab's scroll position.
TEST_F(CapturedPointsGuard, CancelReturnsToTheFirstTabFromTheTop)
{
    ASSERT_NO_FATAL_FAILURE(open(false));
    window->resize(1280, 720);
    drainEvents();
    auto* area = window->findChild<QScrollArea*>(QStringLiteral("calibrationScrollArea"));
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the multipoint tab must be taller than the view";
    bar->setValue(bar->maximum());

    button("cancelCalibration")->click();
    drainEvents();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(modes->currentIndex(), 0);
    EXPECT_EQ(bar->value(), 0);
}

} // namespace
} // namespace mirast::desktop
