/*
 * Drives the calibration panel through its own widgets, found by object name, and checks the point
 * table, the status line, the buttons and the unsaved draft. One fixture hands made-up sample
 * blocks to a fake source, the other runs on the simulator and stores its calibrations. The path
 * through a test is to generate the table, start preview, select a row, click capture and poll
 * until the capture has ended; a capture cannot start without preview. The parameters are saved
 * before the calibration, and changing the unit or range afterwards makes that step necessary
 * again.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller_fixture.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/capture_verdict.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace mirast::desktop::testing {
namespace {

// A calibration panel over the test's controller, with its calibrations
// stored in a folder of the test's own.
class CalibrationPanelTest : public ControllerTest {
protected:
    // Points the calibration store at a temporary folder through the environment. The derived
    // fixtures call this before they make a controller, and TearDown removes the variable again so
    // that it does not reach the next test.
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        qputenv("MIRAST_CALIBRATION_DIR", folder_.path().toUtf8());
    }
    void TearDown() override
    {
        // The panel holds a plain pointer to the controller, so it has to go first. Both are gone
        // before the folder variable is removed.
        panel_.reset();
        controller_.reset();
        qunsetenv("MIRAST_CALIBRATION_DIR");
    }

    // Builds the panel over the current controller_, which must exist by then. A second call
    // replaces the panel, and widgets found earlier, table_ and status_ among them, belong to the
    // old one and must not be used any more.
    void showPanel(QWidget* nameplateForm)
    {
        panel_ = std::make_unique<CalibrationPanel>(controller_.get(), nameplateForm, nullptr, nullptr);
        panel_->resize(1000, 900);
        panel_->show();
    }

    // Finds a widget by object name and type. A wrong name is reported with EXPECT because ASSERT
    // needs a function returning void; the caller still gets the null pointer, so a mistyped name
    // shows first as this message.
    template <typename T>
    T* child(const char* name) const
    {
        T* widget = panel_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Polls the controller until the panel has no capture under way: captureTarget is the row
    // being captured, or -1. It returns for rejected captures as well, so callers check the row's
    // state themselves. A timeout is fatal only to this helper; the caller goes on unless it wraps
    // the call in ASSERT_NO_FATAL_FAILURE.
    void waitForCapture()
    {
        ASSERT_TRUE(eventually([&] {
            controller_->poll();
            return panel_->captureTarget == -1;
        }));
    }

    QTemporaryDir folder_;
    std::unique_ptr<Controller> controller_;
    // Declared after controller_, so that it is destroyed first even without TearDown.
    std::unique_ptr<CalibrationPanel> panel_;
};

// The multipoint tab over a bridge input at 10 S/s whose samples the test
// hands in, so that every capture ends with known codes.
class CalibrationPanelCapture : public CalibrationPanelTest {
protected:
    void SetUp() override
    {
        CalibrationPanelTest::SetUp();
        clock_.setStep(std::chrono::nanoseconds(0));
        // At 10 S/s a capture asks for 10 samples, exactly one block from feed(). Tests that look
        // for "10 / " in the state column depend on this rate.
        controller_ = fakeController({mirast::testing::makeChannel("dev/ch1", "dev", SampleRate{10, 1})});
        controller_->selectChannel("dev/ch1");
        auto* form = new QWidget;
        new QFormLayout(form);
        showPanel(form);
        table_ = child<QTableWidget>("calibrationPoints");
        status_ = child<QLabel>("calibrationStatus");
    }

    // Newtons over 100 N, two points, generated.
    void generateTwoPoints()
    {
        auto* unit = child<QComboBox>("loadingSensorUnit");
        // Looks the unit up by its code, so the order and the translated names in the list don't
        // matter.
        unit->setCurrentIndex(unit->findData(4));
        child<QDoubleSpinBox>("loadingSensorRange")->setValue(100.0);
        child<QSpinBox>("calibrationPointCount")->setValue(2);
        // The multipoint page is the second tab.
        child<QTabWidget>("calibrationModes")->setCurrentIndex(1);
        QPushButton* generate = child<QPushButton>("generateCalibration");
        ASSERT_TRUE(generate->isEnabled()) << status_->text().toStdString();
        generate->click();
        ASSERT_EQ(table_->rowCount(), 2) << status_->text().toStdString();
    }

    void startPreview()
    {
        ASSERT_TRUE(controller_->startPreview());
        controller_->poll();
    }

    // Queues one block of ten equal samples, so the mean is the code itself: feed(1500) gives
    // "1500.000" with "0.000" beside it. Nothing is read until the controller is polled. The flags
    // mark the whole block, which is how a test gets a capture rejected.
    void feed(std::int32_t code, std::uint32_t flags = 0)
    {
        source_->queueRead(
            {mirast::testing::makeRawBlock("dev/ch1", next_, RawSamples(10, code), SampleRate{10, 1}, flags)});
        // Moves on by the ten samples just queued, so that the next block joins up with this one.
        next_ += 10;
    }

    // Captures both generated rows in turn, the first reading `code`, each
    // next one `step` higher.
    void captureBothRows(std::int32_t code, std::int32_t step)
    {
        // Needs a generated table and a running preview. With code 1500 and step 500 the rows read
        // 1500 and 2000; a step of 0 gives both rows the same code.
        for (int row = 0; row < 2; ++row) {
            table_->selectRow(row);
            child<QPushButton>("captureCalibrationPoint")->click();
            feed(code + step * row);
            waitForCapture();
        }
    }

    // Column 0 holds the point's label, 1 its target, 2 the measured code and 4 the capture state.
    // The row must exist, since item() returns null outside the table.
    QString cell(int row, int column) const { return table_->item(row, column)->text(); }
    // The foreground role holds a value only if a colour was set on the cell, so an invalid one
    // means the normal text colour.
    bool red(int row) const { return table_->item(row, 4)->data(Qt::ForegroundRole).isValid(); }

    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    std::uint64_t next_ = 0;
};

// Follows a two-point calibration from the first key press to the point where it can be saved,
// checking at each stage which button is open and what the status line asks for.
TEST_F(CalibrationPanelCapture, ReturnCapturesTheSelectedRowAndMovesOn)
{
    generateTwoPoints();
    QPushButton* capture = child<QPushButton>("captureCalibrationPoint");
    EXPECT_FALSE(capture->isEnabled()) << "no capture before preview";
    startPreview();
    ASSERT_TRUE(capture->isEnabled());
    EXPECT_EQ(child<QPushButton>("calibrationPreview")->text(), uiText("停止标定预览"));

    table_->setFocus();
    QTest::keyClick(table_, Qt::Key_Return);
    // The target row and the unsaved mark are set as soon as the capture starts, before a single
    // sample has arrived.
    EXPECT_EQ(panel_->captureTarget, 0);
    EXPECT_TRUE(panel_->calibrationDirty);
    EXPECT_EQ(status_->text(), uiText("正在采集原始码，请保持载荷稳定……"));
    EXPECT_EQ(cell(0, 4), uiText("采集中 %1 / %2").arg(0).arg(10));
    EXPECT_FALSE(capture->isEnabled()) << "one capture at a time";

    feed(1500);
    waitForCapture();
    EXPECT_EQ(cell(0, 2), "1500.000");
    EXPECT_EQ(cell(0, 3), "0.000");
    EXPECT_EQ(cell(0, 4), "10 / " + uiText("已采集"));
    EXPECT_FALSE(red(0));
    // An accepted point moves the selection to the next row, which is why the second capture below
    // needs no selectRow().
    EXPECT_EQ(table_->currentRow(), 1);
    EXPECT_EQ(status_->text(), uiText("该点已采集，请施加下一加载点的载荷。"));

    capture->click();
    feed(2000);
    waitForCapture();
    EXPECT_EQ(status_->text(), uiText("加载点已齐；检查表格后保存参数，再保存标定。"));
    QPushButton* saveCalibration = child<QPushButton>("saveLoadingCalibration");
    EXPECT_FALSE(saveCalibration->isEnabled()) << "parameters are saved after the captures first";
    QPushButton* saveParameters = child<QPushButton>("saveCalibrationParameters");
    ASSERT_TRUE(saveParameters->isEnabled());
    // Preview is still running here. The save stops it by itself, and only then, with the
    // parameters stored, does the calibration save open.
    saveParameters->click();
    EXPECT_FALSE(controller_->snapshot().running) << "saving the parameters of a complete table stops preview";
    EXPECT_EQ(status_->text(), uiText("多点标定参数已保存。"));
    EXPECT_TRUE(saveCalibration->isEnabled());
}

// The mended fault: a recapture that cannot start or is rejected leaves the
// row's accepted point in the table and in the draft.
TEST_F(CalibrationPanelCapture, FailedRecaptureKeepsTheAcceptedPoint)
{
    generateTwoPoints();
    startPreview();
    table_->selectRow(0);
    child<QPushButton>("captureCalibrationPoint")->click();
    feed(1500);
    waitForCapture();

    // Accepting the first point moved the selection to row 1, so row 0 has to be selected again.
    table_->selectRow(0);
    child<QPushButton>("captureCalibrationPoint")->click();
    // The code differs from the accepted 1500, so a rejected reading that slipped into the table
    // would be seen.
    feed(7777, BlockFlag::kInvalid);
    waitForCapture();
    EXPECT_EQ(cell(0, 2), "1500.000");
    EXPECT_EQ(cell(0, 4), "10 / " + uiText("已采集"));
    EXPECT_FALSE(red(0));
    EXPECT_EQ(status_->text(), uiText("%1（已保留此前接受的读数）").arg(uiText("采集期间数据无效，本点未接受")));

    controller_->stopPreview();
    table_->selectRow(0);
    // Without preview the button is disabled, so the panel's method is called directly to reach
    // the refusal.
    panel_->capture(false);
    EXPECT_EQ(panel_->captureTarget, -1);
    EXPECT_EQ(status_->text(), captureRefusedText());
    EXPECT_EQ(cell(0, 2), "1500.000");
    EXPECT_EQ(cell(0, 4), "10 / " + uiText("已采集"));

    // A row without an earlier point shows its rejection in red.
    startPreview();
    table_->selectRow(1);
    child<QPushButton>("captureCalibrationPoint")->click();
    // The capture still collects its 10 samples, but the gap reported before the block makes the
    // point unacceptable.
    feed(2000, BlockFlag::kGapBefore);
    waitForCapture();
    EXPECT_EQ(cell(1, 4), "10 / " + uiText("丢帧，未接受"));
    EXPECT_TRUE(red(1));
    EXPECT_EQ(table_->item(1, 4)->foreground().color(), QColor(kRejectedColor));
    EXPECT_FALSE(child<QPushButton>("saveCalibrationParameters")->isEnabled() &&
                 child<QPushButton>("saveLoadingCalibration")->isEnabled());
}

TEST_F(CalibrationPanelCapture, CancelDropsTheDraftAndATargetEditEmptiesItsRow)
{
    generateTwoPoints();
    startPreview();
    table_->selectRow(0);
    child<QPushButton>("captureCalibrationPoint")->click();
    feed(1500);
    waitForCapture();
    table_->selectRow(1);
    child<QPushButton>("captureCalibrationPoint")->click();
    feed(2500);
    waitForCapture();
    controller_->stopPreview();
    child<QPushButton>("saveCalibrationParameters")->click();
    ASSERT_TRUE(child<QPushButton>("saveLoadingCalibration")->isEnabled());

    // Setting the item's text makes the table report a changed item, the same signal an edit by
    // the user gives. The point captured at the old target no longer counts, so the save closes.
    table_->item(1, 1)->setText("90");
    EXPECT_FALSE(child<QPushButton>("saveLoadingCalibration")->isEnabled());

    // Cancelling removes the rows as well as the captures, and the status line goes back to the
    // first step.
    child<QPushButton>("cancelCalibration")->click();
    EXPECT_EQ(table_->rowCount(), 0);
    EXPECT_FALSE(panel_->calibrationDirty);
    EXPECT_EQ(status_->text(), uiText("请设置加载点数、方向和满量程，再生成加载点表。"));
}

// Points taken at one rate do not belong to a curve taken at another: the
// rows and their readings stay in view, the captures go.
TEST_F(CalibrationPanelCapture, ARateChangeKeepsTheRowsButDropsTheirCaptures)
{
    generateTwoPoints();
    startPreview();
    captureBothRows(1500, 500);
    controller_->stopPreview();
    ASSERT_TRUE(panel_->complete());

    const ChannelDescriptor* channel = controller_->selectedChannel();
    // Gain and wiring are passed back as they are, so the rate, from 10 to 20 S/s, is the only
    // change.
    ASSERT_TRUE(controller_->applySettings({SampleRate{20, 1}, channel->gain, channel->sixWire}));
    ASSERT_EQ(table_->rowCount(), 2);
    // The cells keep their text, but that is only for viewing: complete() goes by the captures,
    // which are gone, and so the save stays closed.
    EXPECT_EQ(cell(0, 1), "0.000");
    EXPECT_EQ(cell(0, 2), "1500.000");
    EXPECT_EQ(cell(1, 2), "2000.000");
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(cell(row, 4), uiText("采样率已变，待重采"));
    EXPECT_EQ(status_->text(), uiText("采样率已变化，点表和读数已保留。新标定的各点需按当前采样率重新采集；"
                                      "已保存曲线可单独读取或启用。"));
    EXPECT_FALSE(panel_->complete());
    EXPECT_FALSE(child<QPushButton>("saveLoadingCalibration")->isEnabled());
}

// On a page the window does not show, the panel follows only a running
// capture: the capture still ends on the tick it completes, while the rest of
// the page waits until the page is shown again.
TEST_F(CalibrationPanelCapture, AHiddenPanelOnlyFollowsItsCaptureAndCatchesUpWhenShown)
{
    generateTwoPoints();
    startPreview();
    table_->selectRow(0);
    QPushButton* capture = child<QPushButton>("captureCalibrationPoint");
    QPushButton* preview = child<QPushButton>("calibrationPreview");
    // The capture starts while the panel is visible; only its end falls in the hidden time.
    capture->click();
    ASSERT_EQ(panel_->captureTarget, 0);
    ASSERT_FALSE(capture->isEnabled());

    QStackedWidget window;
    auto* otherPage = new QWidget(&window);
    // Adding the panel makes the stack its parent, and showing the other page hides it, as in the
    // real window.
    window.addWidget(panel_.get());
    window.addWidget(otherPage);
    window.setCurrentWidget(otherPage);
    window.show();
    ASSERT_FALSE(panel_->isVisible());

    feed(1500);
    waitForCapture();
    EXPECT_EQ(cell(0, 2), "1500.000");
    EXPECT_EQ(cell(0, 4), "10 / " + uiText("已采集"));
    EXPECT_EQ(table_->currentRow(), 1);
    EXPECT_EQ(status_->text(), uiText("该点已采集，请施加下一加载点的载荷。"));
    EXPECT_FALSE(capture->isEnabled()) << "the enabled states wait until the page is shown";
    controller_->stopPreview();
    // Preview has stopped, but the hidden panel has not been brought up to date, so the button
    // keeps its old caption.
    EXPECT_EQ(preview->text(), uiText("停止标定预览"));

    // Showing the page is enough to catch up: the caption is right at once, without another poll.
    window.setCurrentWidget(panel_.get());
    EXPECT_EQ(preview->text(), uiText("开始标定预览"));
    EXPECT_FALSE(capture->isEnabled()) << "no capture without preview";
    startPreview();
    EXPECT_TRUE(capture->isEnabled());
    // Takes the panel back from the stack. The stack deletes its children when it goes out of
    // scope, and panel_ would delete the same object again in TearDown.
    panel_->setParent(nullptr);
}

// Edits that rebuild the point table cost its accepted points only when the
// user agrees; "no" puts the edited field back and keeps table and draft.
TEST_F(CalibrationPanelCapture, TableEditsAskBeforeDiscardingAcceptedPoints)
{
    QStringList asked;
    bool discard = false;
    // Takes the place of the question to the user: it records each question and answers with the
    // current value of discard.
    panel_->askToDiscardPoints = [&](const QString& question) {
        asked << question;
        return discard;
    };
    auto* positive = child<QDoubleSpinBox>("positiveCalibrationCapacity");
    auto* negative = child<QDoubleSpinBox>("negativeCalibrationCapacity");
    auto* count = child<QSpinBox>("calibrationPointCount");
    auto* both = child<QCheckBox>("calibrationBothDirections");

    generateTwoPoints();
    // The table has rows but no captures, so the edit empties it without a question.
    positive->setValue(positive->value() - 1.0);
    EXPECT_TRUE(asked.isEmpty()) << "no accepted point, nothing to ask";
    EXPECT_EQ(table_->rowCount(), 0);

    // Each case holds an edit and a way to read the field it changes. The edit runs twice, first
    // refused and then agreed to, so it must change the field both times: the point count goes
    // from 2 to 3 and back to 2 on "no", then to 3 for good.
    const struct {
        const char* field;
        std::function<void()> edit;
        std::function<QString()> shown;
    } cases[] = {
        {"positive capacity", [=] { positive->setValue(positive->value() - 1.0); }, [=] { return positive->text(); }},
        {"negative capacity", [=] { negative->setValue(negative->value() - 1.0); }, [=] { return negative->text(); }},
        {"point count", [=] { count->setValue(3); }, [=] { return count->text(); }},
        {"both directions", [=] { both->toggle(); }, [=] { return QString::number(both->isChecked()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        asked.clear();
        // The previous case left preview running, and the table is generated with preview stopped.
        controller_->stopPreview();
        // A failed ASSERT inside the helper would only leave the helper. The wrapper ends the test
        // here, before rows that don't exist are used.
        ASSERT_NO_FATAL_FAILURE(generateTwoPoints());
        startPreview();
        table_->selectRow(0);
        child<QPushButton>("captureCalibrationPoint")->click();
        feed(1500);
        waitForCapture();
        ASSERT_EQ(cell(0, 4), "10 / " + uiText("已采集"));
        const QString before = c.shown();

        discard = false;
        c.edit();
        // Exactly one question, naming one point, since only row 0 was captured.
        EXPECT_EQ(asked, QStringList{uiText("已采集 %1 个加载点，继续将清空这些点。是否继续？").arg(1)});
        EXPECT_EQ(c.shown(), before);
        ASSERT_EQ(table_->rowCount(), 2);
        EXPECT_EQ(cell(0, 2), "1500.000");
        EXPECT_EQ(cell(0, 4), "10 / " + uiText("已采集"));
        EXPECT_TRUE(panel_->calibrationDirty);

        discard = true;
        c.edit();
        // The list was not cleared between the two edits, so the second question brings it to two.
        EXPECT_EQ(asked.size(), 2);
        EXPECT_NE(c.shown(), before);
        EXPECT_EQ(table_->rowCount(), 0);
        EXPECT_FALSE(panel_->calibrationDirty);
    }
}

// Generating the table again empties it too: with accepted points it asks
// first, and "no" leaves the table, its readings and the draft as they were.
TEST_F(CalibrationPanelCapture, GeneratingAgainAsksBeforeDiscardingAcceptedPoints)
{
    QStringList asked;
    bool discard = false;
    panel_->askToDiscardPoints = [&](const QString& question) {
        asked << question;
        return discard;
    };
    QPushButton* generate = child<QPushButton>("generateCalibration");
    generateTwoPoints();
    // Generating over a table without captures asks nothing, even though rows are replaced.
    generate->click();
    EXPECT_TRUE(asked.isEmpty()) << "no accepted point, nothing to ask";

    startPreview();
    table_->selectRow(0);
    child<QPushButton>("captureCalibrationPoint")->click();
    feed(1500);
    waitForCapture();
    controller_->stopPreview();
    ASSERT_EQ(cell(0, 4), "10 / " + uiText("已采集"));
    // Kept to show that a "no" leaves the status line alone too.
    const QString status = status_->text();

    generate->click();
    EXPECT_EQ(asked, QStringList{uiText("已采集 %1 个加载点，继续将清空这些点。是否继续？").arg(1)});
    ASSERT_EQ(table_->rowCount(), 2);
    EXPECT_EQ(cell(0, 2), "1500.000");
    EXPECT_EQ(cell(0, 4), "10 / " + uiText("已采集"));
    EXPECT_TRUE(panel_->calibrationDirty);
    EXPECT_TRUE(panel_->holdsUnsavedPoints());
    EXPECT_EQ(status_->text(), status);

    discard = true;
    generate->click();
    EXPECT_EQ(asked.size(), 2);
    ASSERT_EQ(table_->rowCount(), 2);
    // The new table has two rows like the old one, so the emptied cells are what shows that it was
    // really rebuilt.
    EXPECT_EQ(cell(0, 2), QStringLiteral("—"));
    EXPECT_EQ(cell(0, 4), uiText("待采集"));
    EXPECT_FALSE(panel_->holdsUnsavedPoints());
}

// A save that the controller refuses shows its reason in the panel in the
// error tone, instead of the earlier "saved" line, until the next step.
TEST_F(CalibrationPanelCapture, RefusedSaveShowsTheReasonUntilTheNextStep)
{
    generateTwoPoints();
    startPreview();
    captureBothRows(1500, 0); // the same code under both loads: no curve
    child<QPushButton>("saveCalibrationParameters")->click();
    ASSERT_EQ(status_->text(), uiText("多点标定参数已保存。"));
    EXPECT_TRUE(status_->property("tone").toString().isEmpty());
    // Created after the parameters were saved, so it counts only what the calibration save says.
    QSignalSpy said(controller_.get(), &Controller::message);

    child<QPushButton>("saveLoadingCalibration")->click();
    ASSERT_EQ(said.size(), 1) << "the status bar hears it too";
    EXPECT_EQ(status_->text(), said.front().at(0).toString());
    EXPECT_EQ(status_->text(), uiText("加载点的原始码或载荷重复，无法建立标定曲线"));
    EXPECT_EQ(status_->property("tone").toString(), QStringLiteral("error"));
    // The refused save keeps the draft, so the captured points are still there to be corrected or
    // cancelled.
    EXPECT_TRUE(panel_->calibrationDirty);

    // Cancelling is the next step here: it replaces the reason and clears the error tone.
    child<QPushButton>("cancelCalibration")->click();
    EXPECT_EQ(status_->text(), uiText("请设置加载点数、方向和满量程，再生成加载点表。"));
    EXPECT_TRUE(status_->property("tone").toString().isEmpty());
}

// Saving the parameters can fail on the disk as the calibration can: the
// reason, with the folder, stays in the error tone until the next step.
TEST_F(CalibrationPanelCapture, RefusedParameterSaveShowsTheReasonInTheErrorTone)
{
    generateTwoPoints();
    startPreview();
    captureBothRows(1500, 1000);
    const QString file = folder_.filePath("file");
    {
        // An ordinary file where a parent folder is needed makes creating "file/calibrations" fail
        // whatever rights the user has. The block closes the file; it stays on disk.
        QFile blocker(file);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    qputenv("MIRAST_CALIBRATION_DIR", (file + "/calibrations").toUtf8());
    child<QPushButton>("saveCalibrationParameters")->click();
    // The inner text gives the system error and the outer one adds the folder. Number 20 is
    // ENOTDIR on Linux and macOS.
    EXPECT_EQ(status_->text(),
              uiText("%1，文件夹：%2").arg(uiText("%1（系统错误 %2：%3）").arg(uiText("无法创建标定文件夹")).arg(20).arg(uiText("路径中有一项不是文件夹")),
                                         file + "/calibrations"));
    EXPECT_EQ(status_->property("tone").toString(), QStringLiteral("error"));
    EXPECT_FALSE(child<QPushButton>("saveLoadingCalibration")->isEnabled()) << "the parameters are not saved";

    // With a usable folder the same click succeeds, so the failed attempt has cost neither the
    // captures nor the entered parameters.
    qputenv("MIRAST_CALIBRATION_DIR", folder_.path().toUtf8());
    child<QPushButton>("saveCalibrationParameters")->click();
    EXPECT_EQ(status_->text(), uiText("多点标定参数已保存。"));
    EXPECT_TRUE(status_->property("tone").toString().isEmpty());
}

// The multipoint tab over the simulator's bridge, whose calibrations are
// really stored: a 100 N load cell, two points.
class SimulatedBridgeCalibration : public CalibrationPanelTest {
protected:
    void SetUp() override
    {
        CalibrationPanelTest::SetUp();
        controller_ = simulatorController();
        // Unit code 4 and a range of 100, set before the panel is built so that it opens with the
        // sensor already known.
        ASSERT_TRUE(controller_->applySensorSettings({4, 2.0, 100.0, true}, std::nullopt));
        showPanel(nullptr);
    }

    // Generates, captures both points, saves the parameters and then the
    // calibration.
    void saveTwoPoints()
    {
        child<QSpinBox>("calibrationPointCount")->setValue(2);
        child<QPushButton>("generateCalibration")->click();
        auto* table = child<QTableWidget>("calibrationPoints");
        ASSERT_EQ(table->rowCount(), 2);
        ASSERT_TRUE(controller_->startPreview());
        for (int row = 0; row < 2; ++row) {
            table->selectRow(row);
            child<QPushButton>("captureCalibrationPoint")->click();
            ASSERT_NO_FATAL_FAILURE(waitForCapture());
        }
        child<QPushButton>("saveCalibrationParameters")->click();
        // Listens to the controller so that a refused save can print its reason in the failure
        // below.
        QSignalSpy said(controller_.get(), &Controller::message);
        QPushButton* save = child<QPushButton>("saveLoadingCalibration");
        ASSERT_TRUE(save->isEnabled()) << child<QLabel>("calibrationStatus")->text().toStdString();
        save->click();
        ASSERT_FALSE(panel_->calibrationDirty)
            << (said.isEmpty() ? std::string() : said.back().at(0).toString().toStdString());
    }
};

// Once a bridge calibration is saved the parameter editors open again. A new
// unit or range is not what the saved parameters say, so the calibration
// cannot go out under it before "Save parameters".
TEST_F(SimulatedBridgeCalibration, ParametersEditedAfterASaveMustBeSavedBeforeTheNextCalibration)
{
    auto* unit = child<QComboBox>("loadingSensorUnit");
    auto* range = child<QDoubleSpinBox>("loadingSensorRange");
    const struct {
        const char* edit;
        std::function<void()> apply;
    } cases[] = {
        {"unit", [unit] { unit->setCurrentIndex(unit->findData(5)); }},
        {"range", [range] { range->setValue(200.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        // Clears the table that the previous case saved; the first case has nothing to clear.
        child<QPushButton>("cancelCalibration")->click();
        saveTwoPoints();
        ASSERT_TRUE(unit->isEnabled());

        c.apply();
        QPushButton* save = child<QPushButton>("saveLoadingCalibration");
        // The table is complete and was saved a moment ago, so only the edited unit or range can
        // have closed the button.
        EXPECT_FALSE(save->isEnabled());

        child<QPushButton>("saveCalibrationParameters")->click();
        EXPECT_TRUE(save->isEnabled());
        // Compared with what the panel's fields say, so the cases need not repeat their values and
        // an edit left from the case before does no harm.
        const MultipointParameters stored = controller_->multipointParameters();
        EXPECT_EQ(stored.unitCode, panel_->editedLoadingParameters().unitCode);
        EXPECT_EQ(stored.range, panel_->editedLoadingParameters().range);
    }
}

// A captured row whose target is edited has lost its point: it reads
// "待采集" without the old reading, and both save buttons say which row
// waits for its capture.
TEST_F(CalibrationPanelCapture, AnEditedTargetEmptiesItsRowAndTheSavesSayWhichRowWaits)
{
    generateTwoPoints();
    startPreview();
    captureBothRows(1500, 1000);
    controller_->stopPreview();
    child<QPushButton>("saveCalibrationParameters")->click();
    QPushButton* save = child<QPushButton>("saveLoadingCalibration");
    QPushButton* parameters = child<QPushButton>("saveCalibrationParameters");
    ASSERT_TRUE(save->isEnabled());
    // The tip of the open button, kept to check at the end that the waiting message gives way to
    // it again.
    const QString storageTip = save->toolTip();
    // Both messages below name the row by this label, taken from the table and not written out
    // here.
    const QString label = cell(1, 0);

    // Only the target of the second row changes, so the first row has to keep its point.
    table_->item(1, 1)->setText("90");
    EXPECT_EQ(cell(1, 2), QStringLiteral("—"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("—"));
    EXPECT_EQ(cell(1, 4), uiText("待采集"));
    EXPECT_FALSE(red(1));
    EXPECT_EQ(cell(0, 4), "10 / " + uiText("已采集")) << "the other row keeps its point";
    EXPECT_EQ(status_->text(),
              uiText("「%1」的目标值已更改，原读数已清除；请重新采集此点，采齐后才能保存标定。").arg(label));
    const QString waiting = uiText("待采集：%1。各点采齐后才能保存。").arg(label);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), waiting);
    EXPECT_FALSE(parameters->isEnabled());
    EXPECT_EQ(parameters->toolTip(), waiting);

    startPreview();
    table_->selectRow(1);
    child<QPushButton>("captureCalibrationPoint")->click();
    // A new reading for the edited row; it has to differ from the 1500 of the first row for a
    // curve to be possible.
    feed(2400);
    waitForCapture();
    controller_->stopPreview();
    EXPECT_EQ(cell(1, 4), "10 / " + uiText("已采集"));
    EXPECT_TRUE(parameters->isEnabled());
    EXPECT_TRUE(parameters->toolTip().isEmpty());
    parameters->click();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), storageTip);
}

// While the sensor range is unset, a typed limit stays as typed and the
// panel says what is missing; the range, once set, keeps the typed limit.
TEST_F(CalibrationPanelCapture, ALimitTypedBeforeTheRangeIsKeptAndTheRangeIsAskedFor)
{
    auto* range = child<QDoubleSpinBox>("loadingSensorRange");
    auto* positive = child<QDoubleSpinBox>("positiveCalibrationCapacity");
    child<QTabWidget>("calibrationModes")->setCurrentIndex(1);
    ASSERT_EQ(range->value(), 0.0);
    positive->setFocus();
    positive->selectAll();
    // The keys arrive one at a time, so the field passes through 1 and 10 on its way to 100. With
    // a range of 0 none of these may be cut down.
    QTest::keyClicks(positive, QStringLiteral("100"));
    EXPECT_DOUBLE_EQ(positive->value(), 100.0);
    EXPECT_EQ(status_->text(), uiText("传感器量程未设置，请先填写量程；已填写的上限会保留。"));
    auto* hint = child<QLabel>("loadingLimitHint");
    EXPECT_FALSE(hint->isHidden()) << "said right below the limits";
    EXPECT_EQ(hint->text(), status_->text());

    // The range is now known and above the limit, so the 100 stays and the hint goes.
    range->setValue(1000.0);
    EXPECT_DOUBLE_EQ(positive->value(), 100.0);
    EXPECT_TRUE(hint->isHidden());
}

// The range is typed key by key or stepped with its arrows: every step is a
// new range. A limit the user typed stays through all of them; the range
// only bounds what is shown of it, and says so while it does. A limit not
// typed follows the range's full scale.
TEST_F(CalibrationPanelCapture, ATypedLimitStaysThroughRangeEdits)
{
    // The kinds of edit a case can string together; the last two need no text, hence the empty
    // default in Step.
    enum class Edit { typeRange, typePositive, typeNegative, rangeUp, bothDirections };
    struct Step {
        Edit edit;
        const char* text = "";
    };
    const QString cut = uiText("已填写的上限超出传感器量程，暂按量程显示；量程放大后恢复。");
    const QString missing = uiText("传感器量程未设置，请先填写量程；已填写的上限会保留。");
    // Expected values are those shown after the last step. For example, with range 600 and a typed
    // limit of 300, a range of 200 shows 200 for both limits along with the hint; a range of 900
    // then brings back the 300, while the reverse limit, which was not typed, follows to 900.
    const struct Case {
        const char* what;
        std::vector<Step> steps;
        double positive;
        double negative;
        QString hint; // empty: hidden
    } cases[] = {
        {"typed before the range, then the range typed", {{Edit::typePositive, "100"}, {Edit::typeRange, "500"}},
         100.0, 500.0, {}},
        {"typed under a range, then the range's up arrow",
         {{Edit::typeRange, "600"}, {Edit::typePositive, "100"}, {Edit::rangeUp}}, 100.0, 601.0, {}},
        {"not typed: both follow the range", {{Edit::typeRange, "600"}, {Edit::typeRange, "250"}}, 250.0, 250.0, {}},
        {"typed reverse limit stays",
         {{Edit::bothDirections}, {Edit::typeRange, "600"}, {Edit::typeNegative, "80"}, {Edit::typeRange, "700"}},
         700.0, 80.0, {}},
        {"a smaller range cuts the typed limit and says so",
         {{Edit::typeRange, "600"}, {Edit::typePositive, "300"}, {Edit::typeRange, "200"}}, 200.0, 200.0, cut},
        {"the cut limit comes back with the range",
         {{Edit::typeRange, "600"}, {Edit::typePositive, "300"}, {Edit::typeRange, "200"}, {Edit::typeRange, "900"}},
         300.0, 900.0, {}},
        {"typed before the range, still without range", {{Edit::typePositive, "100"}}, 100.0, 0.001, missing},
    };
    // Replaces the field's text key by key. Typing 500 into the range passes through 5 and 50,
    // both below a typed limit of 100, so the limit has to survive being cut on the way.
    const auto type = [](QDoubleSpinBox* field, const char* text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(text));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* form = new QWidget;
        new QFormLayout(form);
        // A new panel for each case, so that no typed limit is carried over. The widgets are
        // looked up again because the old ones went with the old panel.
        showPanel(form);
        auto* range = child<QDoubleSpinBox>("loadingSensorRange");
        auto* positive = child<QDoubleSpinBox>("positiveCalibrationCapacity");
        auto* negative = child<QDoubleSpinBox>("negativeCalibrationCapacity");
        auto* hint = child<QLabel>("loadingLimitHint");
        child<QTabWidget>("calibrationModes")->setCurrentIndex(1);
        // Each case starts from an unset range, where an untouched limit shows 0.001.
        ASSERT_EQ(range->value(), 0.0);
        ASSERT_DOUBLE_EQ(positive->value(), 0.001);
        for (const Step& step : c.steps) {
            switch (step.edit) {
            case Edit::typeRange: type(range, step.text); break;
            case Edit::typePositive: type(positive, step.text); break;
            case Edit::typeNegative: type(negative, step.text); break;
            case Edit::rangeUp: QTest::keyClick(range, Qt::Key_Up); break;
            case Edit::bothDirections: child<QCheckBox>("calibrationBothDirections")->setChecked(true); break;
            }
        }
        EXPECT_DOUBLE_EQ(positive->value(), c.positive);
        EXPECT_DOUBLE_EQ(negative->value(), c.negative);
        // isHidden() tells whether the label itself was hidden, whereas isVisible() also depends
        // on its parents being shown.
        EXPECT_EQ(hint->isHidden(), c.hint.isEmpty());
        if (!c.hint.isEmpty()) {
            EXPECT_EQ(hint->text(), c.hint);
        }
    }
}

// Points a saved calibration holds are not lost with the table: generating
// again or editing a limit after the save asks nothing.
TEST_F(SimulatedBridgeCalibration, NoQuestionOverPointsAlreadySaved)
{
    QStringList asked;
    panel_->askToDiscardPoints = [&](const QString& question) {
        asked << question;
        // Answers "no", so an unwanted question would also block the edit and the table checks
        // would fail with it.
        return false;
    };
    saveTwoPoints();
    controller_->stopPreview();
    auto* table = child<QTableWidget>("calibrationPoints");
    child<QPushButton>("generateCalibration")->click();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(table->item(0, 4)->text(), uiText("待采集"));

    // Generating again has emptied the table, so a second calibration is saved before the limit is
    // edited.
    saveTwoPoints();
    controller_->stopPreview();
    auto* positive = child<QDoubleSpinBox>("positiveCalibrationCapacity");
    positive->setValue(positive->value() - 1.0);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(table->rowCount(), 0);
}

} // namespace
} // namespace mirast::desktop::testing
