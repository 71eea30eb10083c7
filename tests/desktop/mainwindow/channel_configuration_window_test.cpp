// The configuration page, the nameplate form and the dialogs inside the whole
// window: the simulator, and emulated devices behind pseudo-terminals.
#include "desktop/controller/device_bench.h"
#include "qstring_printer.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/channel_config_rules.h"
#include "desktop/mainwindow/device_scenario_model.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/panels/calibration_panel.h"
#include "desktop/plots/plot_deck.h"
#include "support/file_size_limit.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/protocol.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QLineEdit>

#include <cstdlib>
#include <functional>
#include <memory>

namespace mirast::desktop {
namespace {

// Runs `act` on the next modal dialog as soon as it is shown.
void onNextDialog(std::function<void(QDialog&)> act)
{
    // The zero timer fires once events are processed again, so a test arms this before the click
    // that opens the dialog and `act` then runs inside the dialog's own event loop. The checks
    // after the click rely on the dialog being closed by then.
    QTimer::singleShot(0, qApp, [act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // No modal dialog is up yet, so the wait is armed again with a copy of `act`. There is no
        // limit on the tries: call this only when a dialog will follow, or the waiting action
        // would run on some later dialog.
        if (!dialog) {
            onNextDialog(act);
            return;
        }
        act(*dialog);
    });
}

// Each test builds a whole MainWindow on the bench and drives it through its real widgets, found
// by object name. Results are read from three sides: the controller, the form's drafts and the
// texts on screen.
class ChannelConfigurationWindow : public testing::ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // The tests compare labels and tooltips with literal Chinese texts, so the language has to
        // be fixed before the window creates its widgets.
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        setCurrentTheme(UiTheme::Light, false);
    }
    // The window goes first, while the bench that supplied its scan and open functions is still
    // there.
    void TearDown() override { window.reset(); }

    // Builds a fresh window, with `multiple` switched to the scenario of several devices.
    // Assigning to `window` constructs the new one before the old one is destroyed, so a test that
    // opens twice calls window.reset() first.
    void open(bool multiple = false)
    {
        window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        if (multiple) {
            ASSERT_TRUE(controller().setScenario(true));
        }
    }
    Controller& controller() { return window->controller(); }
    SensorNameplateForm& form() { return *window->nameplateForm(); }
    // Searches all descendants by object name and gives null when the name or the type does not
    // match. The default QWidget is enough where only the enabled state or the tooltip matters.
    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return window->findChild<T*>(name);
    }
    QDoubleSpinBox* sensitivity() const { return find<QDoubleSpinBox>(QStringLiteral("sensorSensitivityInput")); }
    QDoubleSpinBox* range() const { return find<QDoubleSpinBox>(QStringLiteral("sensorRangeInput")); }
    QComboBox* sensitivityUnit() const { return find<QComboBox>(QStringLiteral("sensorSensitivityUnit")); }
    QComboBox* unit() const { return find<QComboBox>(QStringLiteral("sensorUnitSelect")); }
    QString state() const { return find<QLabel>(QStringLiteral("nameplateSaveState"))->text(); }
    // The enabled state of the primary button stands for "a start is allowed", so the tests see
    // what the user sees and not an inner flag.
    bool startAllowed() const { return find<QPushButton>(QStringLiteral("primaryAction"))->isEnabled(); }
    // Confirms the switch at once, because a refused selection would let the following checks read
    // another channel's form. The assertion leaves only this helper, not the calling test.
    void select(const std::string& id)
    {
        controller().selectChannel(id);
        ASSERT_EQ(controller().selectedChannelId(), id);
    }
    // Takes the first match in visible order. The function returns a value, so a miss is reported
    // with ADD_FAILURE, as ASSERT macros work only in void functions, and the caller goes on with
    // an empty id.
    std::string channelWith(const std::function<bool(const ChannelDescriptor&)>& test)
    {
        for (const ChannelDescriptor& channel : controller().visibleChannels())
            if (test(channel))
                return channel.id;
        ADD_FAILURE() << "no such channel";
        return {};
    }

    // Declared before the window so that it is also destroyed after it.
    testing::DeviceBench bench;
    std::unique_ptr<MainWindow> window;
};

// A bridge draft starts with the first edited field, holds the starts while it exists and ends
// with the discard button.
TEST_F(ChannelConfigurationWindow, BridgeDraftBlocksStartsUntilDiscarded)
{
    open();
    const ChannelDescriptor& channel = *controller().selectedChannel();
    ASSERT_EQ(channel.input, InputKind::bridge);
    // With nothing stored the form still proposes a unit, shows the sensitivity as 0 and the range
    // as a text instead of a number. This proposal alone is no draft, so the state reads saved and
    // a start is allowed.
    EXPECT_EQ(unit()->currentData().toInt(), suggestedNameplateUnit(channel));
    EXPECT_EQ(sensitivity()->value(), 0.0);
    EXPECT_EQ(range()->text(), QStringLiteral("未设置"));
    EXPECT_EQ(state(), QStringLiteral("已保存"));
    EXPECT_TRUE(startAllowed());

    sensitivity()->setValue(2.0);
    ASSERT_EQ(form().bridgeDrafts().count(channel.id), 1u);
    EXPECT_TRUE(form().pendingDraft());
    EXPECT_EQ(state(), QStringLiteral("待保存"));
    EXPECT_FALSE(startAllowed());

    // Typing back the first shown value does not end the draft here, since there is no stored
    // nameplate it could be equal to. That is why the discard button is needed next.
    sensitivity()->setValue(0.0);
    EXPECT_EQ(form().bridgeDrafts().count(channel.id), 1u) << "a unit is chosen while nothing is stored";

    find<QPushButton>(QStringLiteral("discardNameplateSettings"))->click();
    EXPECT_TRUE(form().bridgeDrafts().empty());
    EXPECT_EQ(state(), QStringLiteral("已保存"));
    EXPECT_TRUE(startAllowed());
}

// The scenario selector waits for a bridge draft too: it looks disabled in
// both themes, its own text in the disabled colour, and says why.
TEST_F(ChannelConfigurationWindow, ScenarioSelectorShowsThatADraftHoldsIt)
{
    open();
    auto* scenario = find<QComboBox>(QStringLiteral("scenarioSelect"));
    ASSERT_NE(scenario, nullptr);
    // The tooltip is kept from before the edit, so the end of the test can show that the usual one
    // comes back.
    const QString usual = scenario->toolTip();
    sensitivity()->setValue(2.0);
    ASSERT_TRUE(form().pendingDraft());
    EXPECT_FALSE(scenario->isEnabled());
    EXPECT_EQ(scenario->toolTip(), QStringLiteral("铭牌参数尚未保存：请先保存或放弃修改，再切换设备场景。"));
    const struct {
        UiTheme theme;
        QColor text;
        QColor disabled;
    } themes[] = {{UiTheme::Light, QColor("#17253d"), QColor("#9da5af")}, {UiTheme::Dark, QColor("#f3f4f6"), QColor("#5c6473")}};
    // Adds up the differences of the three channels and accepts less than 24, which leaves room
    // for smoothed glyph edges. A pixel off by 7, 8 and 8 (sum 23) still counts, one off by 8 in
    // each channel (sum 24) does not.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
    };
    window->show();
    for (const auto& t : themes) {
        window->applyTheme(t.theme, false);
        // The selector is rendered to an image because a style sheet can leave the text in its
        // normal colour although the widget is disabled. Checking isEnabled() would not notice
        // that.
        const QImage image = scenario->grab().toImage();
        int text = 0;
        int disabled = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                text += near(image.pixelColor(x, y), t.text);
                disabled += near(image.pixelColor(x, y), t.disabled);
            }
        // Both counts are needed: an empty image would also have no pixel in the normal text
        // colour, so more than 20 pixels in the disabled colour prove that the text was drawn.
        EXPECT_EQ(text, 0) << (t.theme == UiTheme::Dark ? "dark" : "light");
        EXPECT_GT(disabled, 20) << (t.theme == UiTheme::Dark ? "dark" : "light");
    }
    window->applyTheme(UiTheme::Light, false);
    find<QPushButton>(QStringLiteral("discardNameplateSettings"))->click();
    EXPECT_TRUE(scenario->isEnabled());
    EXPECT_EQ(scenario->toolTip(), usual);
}

// The unit box changes only how a sensitivity is shown. Its factor is the number of mV/V in one
// shown unit, and the draft goes on holding mV/V.
TEST_F(ChannelConfigurationWindow, SensitivityUnitRescalesTheShownValueOnly)
{
    open();
    const std::string id = controller().selectedChannelId();
    sensitivity()->setValue(2.0);
    // A copy, not a reference into the draft map, as the check after the unit change would
    // otherwise compare the draft with itself.
    const BridgeSensorSettings draft = form().bridgeDrafts().at(id);

    sensitivityUnit()->setCurrentIndex(1);
    EXPECT_EQ(sensitivityUnit()->currentText(), QStringLiteral("µV/V"));
    // One µV/V is 0.001 mV/V, so 2 mV/V shows as 2000. The limits move along: 100000 µV/V is the
    // same 100 mV/V.
    EXPECT_DOUBLE_EQ(sensitivity()->value(), 2000.0);
    EXPECT_DOUBLE_EQ(sensitivity()->maximum(), 100000.0);
    EXPECT_DOUBLE_EQ(sensitivity()->minimum(), -100000.0);
    EXPECT_EQ(form().bridgeDrafts().at(id).sensitivityMvPerV, draft.sensitivityMvPerV);

    sensitivityUnit()->setCurrentIndex(2);
    // The third unit has the factor 1000: 2 mV/V shows as 0.002 and the limit of 100 mV/V as 0.1.
    // With nine decimals the smallest step is still 0.000001 mV/V.
    EXPECT_DOUBLE_EQ(sensitivity()->value(), 0.002);
    EXPECT_EQ(sensitivity()->decimals(), 9);
    EXPECT_DOUBLE_EQ(sensitivity()->maximum(), 0.1);
    // The choice is remembered as the factor itself, not as a row of the box, under a key derived
    // from the channel.
    EXPECT_EQ(QSettings().value(sensitivityUnitPreference(*controller().selectedChannel())).toDouble(), 1000.0);
}

// The full way of a bridge nameplate, from the fields through the save button to the sensor record
// of the channel.
TEST_F(ChannelConfigurationWindow, SavedBridgeNameplateReachesTheChannel)
{
    open();
    const std::string id = controller().selectedChannelId();
    const std::uint8_t code = static_cast<std::uint8_t>(unit()->currentData().toInt());
    sensitivity()->setValue(2.0);
    range()->setValue(1000.0);
    const QString symbol = nameplateUnitSymbol(InputKind::bridge, code);
    // The line divides the sensitivity by the range: 2 mV/V over 1000 units gives 0.002 mV/V for
    // one unit.
    EXPECT_EQ(find<QLabel>(QStringLiteral("bridgeSensitivityPerUnit"))->text(),
              QStringLiteral("0.002 (mV/V)/") + symbol);
    // Hidden rows are a property of the list view and not of the combo box, hence the cast. The
    // same row is checked again for a real bridge input, where it is hidden.
    EXPECT_FALSE(static_cast<QListView*>(unit()->view())->isRowHidden(51)) << "software units for the simulator";

    find<QPushButton>(QStringLiteral("saveNameplateSettings"))->click();
    const auto& stored = controller().selectedChannel()->sensor.bridgeSettings;
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->unitCode, code);
    EXPECT_EQ(stored->sensitivityMvPerV, 2.0);
    EXPECT_EQ(stored->range, 1000.0);
    EXPECT_TRUE(form().bridgeDrafts().empty());
    EXPECT_EQ(state(), QStringLiteral("已保存"));
    EXPECT_EQ(controller().selectedChannelId(), id);
}

// The range is typed key by key, as a user would, because the form takes part after each key.
TEST_F(ChannelConfigurationWindow, RangeTypedWithDecimalsKeepsThem)
{
    open();
    for (const char* typed : {"2.5", "0.25", "12.75"}) {
        SCOPED_TRACE(typed);
        // Selecting everything makes the first key replace the old content. The text then passes
        // through states such as "0" and "0." on the way to "0.25"; a form that rewrote the field
        // at one of them would lose the decimal point.
        range()->selectAll();
        QTest::keyClicks(range(), QString::fromLatin1(typed));
        EXPECT_DOUBLE_EQ(range()->value(), QString::fromLatin1(typed).toDouble());
        // The draft has to hold the very value of the field, so the comparison is exact.
        EXPECT_EQ(form().bridgeDrafts().at(controller().selectedChannelId()).range, range()->value());
    }
}

// Unlike a bridge draft, a draft of an IEPE or voltage channel leaves pendingDraft() false and the
// start button enabled. Each channel keeps its own draft while another one is selected.
TEST_F(ChannelConfigurationWindow, VoltageFamilyDraftsStayPerChannelAndDoNotBlockStarts)
{
    open(true);
    const std::string iepe = channelWith([](const ChannelDescriptor& c) { return c.input == InputKind::iepe; });
    // Picks a second IEPE channel, different from the first, and turns it into a voltage channel
    // below. The two channels of the test thus use the same kind of draft but different input
    // modes.
    const std::string volts = channelWith([&](const ChannelDescriptor& c) {
        return c.id != iepe && c.capabilities && c.input == InputKind::iepe;
    });
    ASSERT_TRUE(controller().applyMeasurementType(volts, MeasurementType::voltage, std::nullopt));
    ASSERT_EQ(channelById(controller().channels(), volts)->input, InputKind::voltage);
    select(iepe);
    EXPECT_EQ(sensitivity()->minimum(), 0.0) << "an IEPE sensitivity is never negative";
    sensitivity()->setValue(7.0);
    EXPECT_EQ(form().voltageDrafts().size(), 1u);
    // The form reports unsaved values in its state text, yet the draft does not count as one that
    // holds the starts.
    EXPECT_FALSE(form().pendingDraft());
    EXPECT_TRUE(startAllowed());
    EXPECT_EQ(state(), QStringLiteral("待保存"));

    select(volts);
    const double stored = sensitivity()->value();
    // The 7.0 typed for the other channel must not have followed the selection into this form.
    EXPECT_NE(stored, 7.0);
    sensitivity()->setValue(stored + 1.0);
    EXPECT_EQ(form().voltageDrafts().size(), 2u);
    // The stored nameplate is known here, so returning to its value removes this channel's draft,
    // and the count goes from 2 back to 1. The first channel's draft is untouched.
    sensitivity()->setValue(stored);
    EXPECT_EQ(form().voltageDrafts().size(), 1u) << "back to the stored values: no draft";
    EXPECT_EQ(state(), QStringLiteral("已保存"));

    select(iepe);
    EXPECT_EQ(sensitivity()->value(), 7.0);
    EXPECT_EQ(state(), QStringLiteral("待保存"));
}

// Decides which events end a draft: a quantity of the same category leaves it, another category or
// an applied TEDS drops it.
TEST_F(ChannelConfigurationWindow, DraftsFollowQuantityChangesAndTeds)
{
    open();
    const std::string id = controller().selectedChannelId();
    // The key is passed with its length, so it does not depend on a terminating zero.
    const QString key = QString::fromUtf8(physicalQuantityOptions()[0].key.data(),
                                          static_cast<qsizetype>(physicalQuantityOptions()[0].key.size()));
    const QString other = QString::fromUtf8(physicalQuantityOptions()[1].key.data(),
                                            static_cast<qsizetype>(physicalQuantityOptions()[1].key.size()));
    // Fixes the starting category, so that the next calls are clearly a change within it and a
    // change away from it.
    ASSERT_TRUE(controller().setPhysicalQuantity(id, key, QString(), true));
    int serialDiscards = 0;
    CalibrationPanelLink link;
    // The link stands in for the calibration panel's serial field and counts how often the form
    // asks for that edit to be dropped.
    link.discardSensorSerialDraft = [&] { ++serialDiscards; };
    form().setCalibrationLink(link);
    auto makeDraft = [&] {
        // Adding to the shown value makes each call a real change. A spin box that is set to the
        // value it already has sends no signal, and no draft would appear.
        sensitivity()->setValue(sensitivity()->value() + 1.5);
        return form().bridgeDrafts().count(id) == 1;
    };

    ASSERT_TRUE(makeDraft());
    ASSERT_TRUE(controller().setPhysicalQuantity(id, key, QString(), false));
    EXPECT_EQ(form().bridgeDrafts().count(id), 1u) << "same category keeping the sensor's unit";

    ASSERT_TRUE(controller().setPhysicalQuantity(id, other, QString(), true));
    EXPECT_EQ(form().bridgeDrafts().count(id), 0u) << "another category proposes another unit";

    ASSERT_TRUE(makeDraft());
    // The signal is sent by hand, so no sensor with a chip is needed to see how the form reacts.
    emit controller().tedsApplied(QString::fromStdString(id));
    EXPECT_EQ(form().bridgeDrafts().count(id), 0u);
    // The count covers the whole test: the quantity changes above dropped nameplate drafts without
    // touching the serial edit, and only the TEDS asked for it.
    EXPECT_EQ(serialDiscards, 1);
}

// The form of a channel switched away from bridge shows no bridge values and
// offers nothing to discard, so its bridge draft must not hold the starts.
TEST_F(ChannelConfigurationWindow, ABridgeDraftEndsWhenItsChannelLeavesBridgeMode)
{
    open(true);
    const std::string id = channelWith([](const ChannelDescriptor& c) {
        return c.capabilities && c.input == InputKind::bridge && c.measurementSwitchable;
    });
    // Each round first returns the channel to bridge mode and makes a new draft, so the three
    // target modes are tested independently of each other.
    for (const MeasurementType type : {MeasurementType::voltage, MeasurementType::current, MeasurementType::potentiometer}) {
        ASSERT_TRUE(controller().applyMeasurementType(id, MeasurementType::bridge, std::nullopt));
        select(id);
        sensitivity()->setValue(2.0);
        range()->setValue(500.0);
        ASSERT_EQ(form().bridgeDrafts().count(id), 1u);
        // Shows that the draft really held the start in this round; without it the last check of
        // the round would prove nothing.
        ASSERT_FALSE(startAllowed());
        ASSERT_TRUE(controller().applyMeasurementType(id, type, std::nullopt));
        select(id);
        EXPECT_EQ(form().bridgeDrafts().count(id), 0u) << static_cast<int>(type);
        EXPECT_FALSE(form().pendingDraft()) << static_cast<int>(type);
        EXPECT_TRUE(startAllowed()) << static_cast<int>(type);
    }
}

// The SN field belongs to the calibration panel, and the form reaches it only through the link.
// The test replaces the link's functions to choose what the panel reports.
TEST_F(ChannelConfigurationWindow, SensorSerialEditTakesPartInTheBridgeSave)
{
    open();
    // An empty value together with hasSensorSerialDraft() returning true means that something was
    // typed which is no valid SN.
    std::optional<std::uint32_t> serial;
    int serialDiscards = 0;
    CalibrationPanelLink link;
    link.hasSensorSerialDraft = [] { return true; };
    link.pendingSensorSerial = [&] { return serial; };
    link.discardSensorSerialDraft = [&] { ++serialDiscards; };
    form().setCalibrationLink(link);
    // The form is not told when the link's answers change, so the test refreshes the window before
    // it reads the buttons.
    window->refreshSnapshot();
    auto* save = find<QPushButton>(QStringLiteral("saveNameplateSettings"));
    EXPECT_FALSE(save->isEnabled()) << "an SN beyond 32 bits";
    EXPECT_EQ(save->toolTip(), QStringLiteral("传感器 SN 最大为 4294967295。"));
    EXPECT_EQ(state(), QStringLiteral("待保存"));
    // An SN edit alone can be discarded, although no nameplate field was touched.
    EXPECT_TRUE(find(QStringLiteral("discardNameplateSettings"))->isEnabled());

    // 4294967295 is 2^32 - 1, the largest value that fits and the limit named in the tooltip
    // above.
    serial = 4294967295u;
    window->refreshSnapshot();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(save->toolTip().isEmpty());
    sensitivity()->setValue(2.0);
    range()->setValue(1000.0);
    save->click();
    EXPECT_EQ(serialDiscards, 1) << "a successful save drops the SN edit";
    EXPECT_EQ(controller().selectedChannel()->sensor.serial, "4294967295");
}

// While a calibration is unsaved, the selected channel and the device setup have to stay,
// whichever control asks for the change. Each refusal leaves the state as it was and gives its
// reason in the status bar.
TEST_F(ChannelConfigurationWindow, ChannelSwitchIsRefusedDuringAnUnsavedCalibration)
{
    open(true);
    CalibrationPanelLink link;
    // The link only claims that a calibration is running; no real one is needed, as the window
    // asks through this function.
    link.calibrationInProgress = [] { return true; };
    form().setCalibrationLink(link);
    const std::string selected = controller().selectedChannelId();
    const std::string other = controller().visibleChannels().at(1).id;
    ASSERT_NE(selected, other);
    const QString otherId = QString::fromStdString(other);
    const QString refused = QStringLiteral("请先保存或取消当前标定，再切换通道。");
    auto* tree = find<QTreeWidget>(QStringLiteral("deviceTree"));
    auto* values = find<QTableView>(QStringLiteral("valuesTable"));
    // The window holds more than one deck, and the replay deck does not show live channels, so it
    // is left out by its object name.
    PlotDeck* liveDeck = nullptr;
    for (PlotDeck* deck : window->findChildren<PlotDeck*>())
        if (deck->objectName() != QStringLiteral("replayPlotDeck"))
            liveDeck = deck;
    ASSERT_NE(liveDeck, nullptr);
    // Every way of picking a channel, on every page that shows the live channels.
    const struct {
        const char* way;
        std::function<void()> pick;
    } ways[] = {
        {"call", [&] { window->selectLiveCalibrationChannel(other); }},
        {"channel tree",
         [&] {
             for (QTreeWidgetItemIterator it(tree); *it; ++it)
                 if ((*it)->data(0, Qt::UserRole).toString() == otherId)
                     tree->setCurrentItem(*it);
         }},
        {"status table",
         [&] {
             for (int row = 0; row < values->model()->rowCount(); ++row) {
                 const QModelIndex index = values->model()->index(row, 0);
                 if (index.data(ChannelModel::channelIdRole).toString() == otherId)
                     values->setCurrentIndex(index);
             }
         }},
        {"live plot", [&] { emit liveDeck->channelActivated(otherId); }},
    };
    // Tab 2 is the calibration page, which the end of the test opens; the loop goes through the
    // other three.
    for (const int workspace : {0, 1, 3}) {
        window->setWorkspace(workspace);
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.way) + " on workspace " + std::to_string(workspace));
            // Cleared before each pick, because the refusal left by the previous one has the same
            // text and would satisfy the check.
            window->statusBar()->clearMessage();
            way.pick();
            // Waits for the message instead of reading it at once, so a refusal that arrives
            // through the event loop is seen too.
            testing::eventually([&] { return !window->statusBar()->currentMessage().isEmpty(); });
            EXPECT_EQ(controller().selectedChannelId(), selected);
            EXPECT_EQ(window->statusBar()->currentMessage(), refused);
            // Until that has happened the tree or the table still marks the refused channel.
            // Picking it again on the next workspace would then be no change and send no signal.
            QCoreApplication::processEvents(); // the selections go back to the selected channel
        }
    }
    window->setWorkspace(0);
    window->openChannelCalibration(other);
    EXPECT_EQ(controller().selectedChannelId(), selected);

    // A device change the user starts would take the channel set away.
    auto* scenario = find<QComboBox>(QStringLiteral("scenarioSelect"));
    const std::size_t channels = controller().visibleChannels().size();
    const bool hardware = controller().hardwareMode();
    window->statusBar()->clearMessage();
    // Setting the index from code does not send activated(), the signal for a choice made by the
    // user, so the next line sends it.
    scenario->setCurrentIndex(DeviceScenarioModel::simulatorRow);
    emit scenario->activated(DeviceScenarioModel::simulatorRow);
    EXPECT_EQ(controller().visibleChannels().size(), channels) << "the single-device simulator";
    EXPECT_EQ(controller().selectedChannelId(), selected);
    const QString scenarioRefused = QStringLiteral("请先保存或取消当前标定，再切换设备场景。");
    EXPECT_EQ(window->statusBar()->currentMessage(), scenarioRefused);
    window->statusBar()->clearMessage();
    find<QPushButton>(QStringLiteral("connectTqx500"))->click();
    EXPECT_EQ(controller().hardwareMode(), hardware);
    EXPECT_EQ(window->statusBar()->currentMessage(), scenarioRefused);

    // Another channel's rate box would select that channel first.
    const SampleRate otherRate = controller().visibleChannels().at(1).rate;
    auto* rate = find<QComboBox>(QStringLiteral("channelRateSelect_1"));
    ASSERT_NE(rate, nullptr);
    ASSERT_GE(rate->count(), 2);
    window->statusBar()->clearMessage();
    // Takes whichever of the first two entries is not current, so that the index really changes.
    rate->setCurrentIndex(rate->currentIndex() == 0 ? 1 : 0);
    EXPECT_EQ(controller().selectedChannelId(), selected);
    EXPECT_EQ(controller().visibleChannels().at(1).rate, otherRate);
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("请先保存或取消当前标定，再切换通道。"));

    // An empty link reports no calibration. The same call that was refused above now goes through,
    // which shows that the refusals came from the link's answer.
    form().setCalibrationLink({});
    window->openChannelCalibration(other);
    EXPECT_EQ(controller().selectedChannelId(), other);
    EXPECT_EQ(find<QTabBar>(QStringLiteral("workspaceTabs"))->currentIndex(), 2);
    EXPECT_EQ(find<QStackedWidget>(QStringLiteral("workspaces"))->currentIndex(), MainWindow::calibrationPage);
}

// The button opens the editor, an accepted dialog sets the filter of the channel and changes the
// button's text, and a cancelled one leaves both the settings as they were.
TEST_F(ChannelConfigurationWindow, LowPassButtonOpensTheDialogAndAppliesIt)
{
    open();
    const std::string id = controller().selectedChannelId();
    onNextDialog([](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), QStringLiteral("lowPassEditor"));
        auto* mode = dialog.findChild<QComboBox*>(QStringLiteral("lowPassMode"));
        // Entries are chosen by their data, not by their row or text, so neither the order nor the
        // language of the box matters.
        mode->setCurrentIndex(mode->findData(1));
        auto* cutoff = dialog.findChild<QComboBox*>(QStringLiteral("lowPassCutoff"));
        cutoff->setCurrentIndex(cutoff->findData(10.0));
        dialog.accept();
    });
    find<QPushButton>(QStringLiteral("channelLowPass_0"))->click();
    ASSERT_TRUE(controller().lowPass(id).has_value());
    EXPECT_EQ(*controller().lowPass(id), (LowPassSettings{1, 10.0}));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("channelLowPass_0"))->text(), QStringLiteral("10 Hz · IIR"));

    onNextDialog([](QDialog& dialog) { dialog.reject(); });
    find<QPushButton>(QStringLiteral("channelLowPass_0"))->click();
    EXPECT_EQ(*controller().lowPass(id), (LowPassSettings{1, 10.0})) << "cancel changes nothing";
}

// The editor starts from the name the channel has, and blanks around the typed name are removed
// before it is stored.
TEST_F(ChannelConfigurationWindow, RenameDialogStartsFromTheStoredName)
{
    open();
    const std::string stored = controller().selectedChannel()->name;
    // The name is captured by value, as the channel's own string changes during the rename.
    onNextDialog([stored](QDialog& dialog) {
        auto& input = static_cast<QInputDialog&>(dialog);
        EXPECT_EQ(input.objectName(), QStringLiteral("channelNameEditor"));
        EXPECT_EQ(input.textValue(), QString::fromStdString(stored));
        input.setTextValue(QStringLiteral("  拉力  "));
        input.accept();
    });
    find<QPushButton>(QStringLiteral("renameChannel"))->click();
    EXPECT_EQ(controller().selectedChannel()->name, "拉力");
}

// The second entry of the quantity box stands for a quantity of the user's own and asks for its
// name. Once named, the entry itself shows that name.
TEST_F(ChannelConfigurationWindow, CustomQuantityAsksForItsName)
{
    open();
    auto* box = find<QComboBox>(QStringLiteral("channelQuantity_0"));
    ASSERT_NE(box, nullptr);
    onNextDialog([](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), QStringLiteral("physicalQuantityEditor"));
        static_cast<QInputDialog&>(dialog).setTextValue(QStringLiteral("扭矩X"));
        dialog.accept();
    });
    // The index alone would not open the dialog from code, so activated() is sent as a user's
    // choice would send it. The waiting action above has to be armed before that.
    box->setCurrentIndex(1);
    emit box->activated(1);
    const auto& quantity = controller().selectedChannel()->physicalQuantity;
    ASSERT_TRUE(quantity.has_value());
    EXPECT_EQ(quantity->category, "custom");
    EXPECT_EQ(quantity->label, "扭矩X");
    // Looked up again, because the editors in the table may have been replaced after the change.
    box = find<QComboBox>(QStringLiteral("channelQuantity_0"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("扭矩X"));
    EXPECT_EQ(box->currentIndex(), 1);

    onNextDialog([](QDialog& dialog) { dialog.reject(); });
    // The entry is already current, so the index does not change here; the dialog opens because of
    // activated(). Cancelling it keeps the name given before.
    box->setCurrentIndex(1);
    emit box->activated(1);
    EXPECT_EQ(controller().selectedChannel()->physicalQuantity->label, "扭矩X");
}

// Only the beginning and the end of the text are fixed: the heading with the first section, and
// the source of the data. What lies between may change without breaking the test.
TEST_F(ChannelConfigurationWindow, DetailsTextDescribesTheSelectedChannel)
{
    open();
    const QString text = find<QLabel>(QStringLiteral("channelProperties"))->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<h3>AI1</h3><p>输入</p>"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("<p>数据来源：模拟器</p>"))) << text.toStdString();
}

// A calculated channel has no sensor to calibrate: the whole calibration
// workspace, the nameplate form in it included, is disabled while it is selected.
TEST_F(ChannelConfigurationWindow, CalibrationPanelIsDisabledForCalculatedChannels)
{
    open();
    const std::string physical = controller().selectedChannelId();
    // Setting a low-pass brings a calculated channel into the list, which the next line looks up.
    // The physical channel stays selected, so the panel is still enabled at first.
    ASSERT_TRUE(controller().setLowPass(physical, LowPassSettings{1, 0.0}));
    const std::string filtered = channelWith([](const ChannelDescriptor& c) { return c.calculated; });
    auto* panel = find<QScrollArea>(QStringLiteral("calibrationScrollArea"))->widget();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isEnabled());

    select(filtered);
    EXPECT_FALSE(panel->isEnabled());
    // A Qt widget counts as disabled when one of its parents is, so disabling the panel covers the
    // form inside it.
    EXPECT_FALSE(find(QStringLiteral("nameplateSettings"))->isEnabled());

    select(physical);
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_TRUE(find(QStringLiteral("nameplateSettings"))->isEnabled());
}

// Two emulated devices on their own terminals: every device channel gets its
// editors, a real bridge input hides the software units, and a rate chosen
// in the box is the rate the device reports back.
TEST_F(ChannelConfigurationWindow, EmulatedDevicesGetEditorsAndApplyRates)
{
    const tqx500::SerialEndpoint first = bench.plug("TQX500-AB_2D12-", "SN-1");
    const tqx500::SerialEndpoint second = bench.plug("TQX500-AB_2D13-", "SN-2");
    open();
    ASSERT_TRUE(controller().setTqx500Connections({first.port, second.port}));
    ASSERT_TRUE(controller().multipleDevices());
    auto* table = find<QTableView>(QStringLiteral("configTable"));
    const auto* model = static_cast<const ChannelModel*>(table->model());
    int bridgeRow = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        const ChannelDescriptor& channel = *model->channel(row);
        // Calculated channels may appear in the same table; the editors are required only for the
        // inputs of the devices.
        if (channel.calculated)
            continue;
        EXPECT_NE(find(QStringLiteral("channelRateSelect_%1").arg(row)), nullptr) << channel.id;
        EXPECT_NE(find(QStringLiteral("channelLowPass_%1").arg(row)), nullptr) << channel.id;
        if (channel.input == InputKind::bridge && bridgeRow < 0)
            bridgeRow = row;
    }
    ASSERT_GE(bridgeRow, 0);
    // Kept as a copy of the id, since the rate change below may update the channel list.
    const std::string id = model->channel(bridgeRow)->id;
    select(id);
    EXPECT_TRUE(static_cast<QListView*>(unit()->view())->isRowHidden(51));

    auto* rate = find<QComboBox>(QStringLiteral("channelRateSelect_%1").arg(bridgeRow));
    ASSERT_GE(rate->count(), 2);
    // Picks an entry other than the current one, or no change would be sent to the device.
    const int wanted = rate->currentIndex() == 0 ? 1 : 0;
    // The rows of the box follow the order of supportedRates, so the chosen row also gives the
    // rate that is expected back.
    const SampleRate offered = controller().selectedChannel()->supportedRates.at(static_cast<std::size_t>(wanted));
    rate->setCurrentIndex(wanted);
    // The device is set and read back beside the window, which shows the wait
    // and takes no other change of the inputs meanwhile.
    ASSERT_TRUE(controller().inputConfigurationRunning());
    EXPECT_FALSE(find<QComboBox>(QStringLiteral("channelRateSelect_%1").arg(bridgeRow))->isEnabled());
    // Handles events while it waits, which lets the result from the device reach the controller.
    // It gives up after its time limit, and the test then fails instead of hanging.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().inputConfigurationRunning(); }));
    EXPECT_EQ(channelById(controller().channels(), id)->rate, offered);
    rate = find<QComboBox>(QStringLiteral("channelRateSelect_%1").arg(bridgeRow));
    EXPECT_EQ(rate->currentIndex(), wanted);
    EXPECT_TRUE(rate->isEnabled());
}

// A sensor record beyond the form's limits, written by other means: the form
// shows it as it is, and saving another edit with it is refused instead of
// writing back a clamped sensitivity that scales five times too high.
TEST_F(ChannelConfigurationWindow, ASensitivityBeyondTheFormsLimitsIsNotWrittenBackClamped)
{
    mirast::testing::Tqx500EmulatorConfig config = testing::DeviceBench::firmware(0, 17, 19, "EMU-1");
    config.sensor.configured = true;
    // The record counts in millionths of a mV/V. The form's usual limit is 100 mV/V, a fifth of
    // this value, and a clamped write would therefore scale the readings five times too high.
    config.sensor.sensitivityMicro = 500'000'000; // 500 mV/V
    // Counted in thousandths: 100 units.
    config.sensor.rangeMilli = 100'000;
    config.sensor.unitCode = 4;
    const tqx500::SerialEndpoint endpoint = bench.plug("TQX500-AB_2D12-", config);
    open();
    ASSERT_TRUE(controller().setTqx500Connections({endpoint.port}));
    const std::string id = channelWith([](const ChannelDescriptor& c) { return c.input == InputKind::bridge; });
    select(id);
    ASSERT_TRUE(controller().selectedChannel()->sensor.bridgeSettings.has_value());
    ASSERT_EQ(controller().selectedChannel()->sensor.bridgeSettings->sensitivityMvPerV, 500.0);
    // A spin box cuts a value to its limits, so seeing 500 means that the form widened them for
    // this record.
    EXPECT_DOUBLE_EQ(sensitivity()->value(), 500.0);

    // Only the range is edited, but a save writes the whole record, and the sensitivity would go
    // along with it.
    range()->setValue(200.0);
    find<QPushButton>(QStringLiteral("saveNameplateSettings"))->click();
    // Read from the emulated device itself, to show that neither field was written. The draft
    // stays, as the state text below confirms.
    EXPECT_EQ(bench.emulator(endpoint)->sensor().sensitivityMicro, 500'000'000);
    EXPECT_EQ(bench.emulator(endpoint)->sensor().rangeMilli, 100'000u);
    EXPECT_EQ(controller().selectedChannel()->sensor.bridgeSettings->sensitivityMvPerV, 500.0);
    EXPECT_EQ(state(), QStringLiteral("待保存"));
}

// A voltage nameplate whose zero voltage lies beyond the form's ±10 V, saved
// by other means: another edit of the form keeps that zero voltage instead of
// writing back the clamped 10 V, which would shift every reading.
TEST_F(ChannelConfigurationWindow, AZeroVoltageBeyondTheFormsLimitsIsNotWrittenBackClamped)
{
    open(true);
    const std::string other = channelWith([](const ChannelDescriptor& c) { return c.input == InputKind::iepe; });
    const std::string volts = channelWith([&](const ChannelDescriptor& c) {
        return c.id != other && c.capabilities && c.input == InputKind::iepe;
    });
    ASSERT_TRUE(controller().applyMeasurementType(volts, MeasurementType::voltage, std::nullopt));
    select(volts);
    const std::uint8_t code = suggestedNameplateUnit(*controller().selectedChannel());
    auto* zero = find<QDoubleSpinBox>(QStringLiteral("lvdtNameplateZeroVoltage"));
    for (const double stored : {12.5, -15.0}) {
        SCOPED_TRACE(stored);
        // Written through the controller and not through the form, which is how a value outside
        // the form's limits gets in. The values are the sensitivity, the zero voltage, the unit
        // code and the range.
        ASSERT_TRUE(controller().saveVoltageNameplate({100.0, stored, code, 50.0}));
        // Leaving the channel and coming back makes the form load the new nameplate.
        select(other);
        select(volts);
        EXPECT_DOUBLE_EQ(zero->value(), stored);

        // The one edit of the round, from the stored 50 to 60. The saved record must show the new
        // range next to the old zero voltage.
        range()->setValue(60.0);
        find<QPushButton>(QStringLiteral("saveNameplateSettings"))->click();
        const auto& saved = controller().selectedChannel()->sensor.voltageNameplate;
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->range, 60.0);
        EXPECT_EQ(saved->zeroVolts, stored);
        EXPECT_EQ(state(), QStringLiteral("已保存"));
    }
}

// A stored sensitivity shown in another sensitivity unit does not come back
// exactly from the rounded field times the unit factor (9.81 mV read as
// 0.00981 V gives 9.809999999999999 mV). An edit of another field that is
// undone must leave no draft, and a saved edit must keep the sensitivity.
TEST_F(ChannelConfigurationWindow, AnUntouchedSensitivityShownInAnotherUnitStaysAsStored)
{
    // `factor` is the size of the shown unit in stored units, and `stored` the sensitivity in
    // stored units. With 0.001 a stored 10.2 shows as 10200, with 1000 a stored 9.81 shows as
    // 0.00981.
    struct Case {
        bool bridge;
        double factor;
        double stored;
    };
    for (const Case& c : {Case{false, 1000.0, 9.81}, Case{false, 0.001, 10.2}, Case{false, 0.001, 0.7},
                          Case{true, 0.001, 10.2}, Case{true, 1000.0, 9.81}}) {
        SCOPED_TRACE(::testing::Message() << (c.bridge ? "bridge " : "voltage ") << c.stored << " shown with factor "
                                        << c.factor);
        open(!c.bridge);
        std::string id;
        std::string other;
        if (c.bridge) {
            id = controller().selectedChannelId();
            ASSERT_EQ(controller().selectedChannel()->input, InputKind::bridge);
            const auto code = static_cast<std::uint8_t>(unit()->currentData().toInt());
            ASSERT_TRUE(controller().applySensorSettings({code, c.stored, 50.0, true}, std::nullopt));
        } else {
            other = channelWith([](const ChannelDescriptor& ch) { return ch.input == InputKind::iepe; });
            id = channelWith([&](const ChannelDescriptor& ch) {
                return ch.id != other && ch.capabilities && ch.input == InputKind::iepe;
            });
            ASSERT_TRUE(controller().applyMeasurementType(id, MeasurementType::voltage, std::nullopt));
            select(id);
            const std::uint8_t code = suggestedNameplateUnit(*controller().selectedChannel());
            ASSERT_TRUE(controller().saveVoltageNameplate({c.stored, 0.0, code, 50.0}));
        }
        // The simulator's bridge device has a single channel; the voltage
        // case also loads the form again with the chosen unit.
        const auto reselect = [&] {
            // `other` is set only in the voltage case, so for a bridge this does nothing.
            if (!other.empty()) {
                select(other);
                select(id);
            }
        };
        reselect();
        // The entry is found by its factor, as the order of the units is not the point of this
        // test.
        const int index = sensitivityUnit()->findData(c.factor);
        ASSERT_GE(index, 0);
        sensitivityUnit()->setCurrentIndex(index);
        ASSERT_EQ(form().sensitivityUnitFactor(), c.factor);
        reselect();
        ASSERT_DOUBLE_EQ(range()->value(), 50.0);

        range()->setValue(60.0);
        EXPECT_EQ(state(), QStringLiteral("待保存"));
        // Back to the stored range. The draft can vanish only if the sensitivity counts as
        // unchanged too, although the field multiplied by the factor may differ in the last digit.
        range()->setValue(50.0);
        EXPECT_TRUE(form().bridgeDrafts().empty());
        EXPECT_TRUE(form().voltageDrafts().empty());
        EXPECT_EQ(state(), QStringLiteral("已保存"));
        EXPECT_TRUE(startAllowed());

        range()->setValue(60.0);
        find<QPushButton>(QStringLiteral("saveNameplateSettings"))->click();
        const ChannelDescriptor& saved = *controller().selectedChannel();
        if (c.bridge) {
            ASSERT_TRUE(saved.sensor.bridgeSettings.has_value());
            // An exact comparison on purpose: 9.809999999999999 is the double next to 9.81, and
            // EXPECT_DOUBLE_EQ would accept it.
            EXPECT_EQ(saved.sensor.bridgeSettings->sensitivityMvPerV, c.stored);
        } else {
            ASSERT_TRUE(saved.sensor.voltageNameplate.has_value());
            EXPECT_EQ(saved.sensor.voltageNameplate->sensitivity, c.stored);
        }
        // The remembered unit would otherwise be the starting unit of a later case. This has to
        // come before the reset, since `saved` refers to a channel owned by the window.
        QSettings().remove(sensitivityUnitPreference(saved));
        window.reset();
    }
}

// A calculated channel may carry a longer name than a rename accepts. Opening
// a rename editor on it and confirming without typing must not store the
// name cut to the editor's 64 characters.
TEST_F(ChannelConfigurationWindow, ALongNameIsNotCutByARenameLeftUntouched)
{
    open();
    const std::string input = controller().selectedChannelId();
    MathChannelDefinition twice;
    twice.id = "math/twice";
    twice.name = "Twice the force of the first bridge channel, as computed for the long fixture";
    // Guards the fixture: a name within the limit would pass even if the editor cut it.
    ASSERT_GT(twice.name.size(), 64u);
    twice.inputX = input;
    twice.expression = "x*2";
    ASSERT_TRUE(controller().setMathChannels({twice}));
    select(twice.id);
    ASSERT_EQ(controller().selectedChannel()->name, twice.name);

    // Confirms without typing. The text shown must be the full name, or accepting it would store
    // the shortened one.
    onNextDialog([&](QDialog& dialog) {
        EXPECT_EQ(static_cast<QInputDialog&>(dialog).textValue(), QString::fromStdString(twice.name));
        dialog.accept();
    });
    find<QPushButton>(QStringLiteral("renameChannel"))->click();
    EXPECT_EQ(controller().selectedChannel()->name, twice.name);

    // The second way to rename, the editor inside the device tree, has to keep the name as well.
    auto* tree = find<QTreeWidget>(QStringLiteral("deviceTree"));
    QTreeWidgetItem* item = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == QString::fromStdString(twice.id))
            item = *it;
    ASSERT_NE(item, nullptr);
    tree->editItem(item);
    auto* line = tree->findChild<QLineEdit*>(QStringLiteral("inlineChannelName"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QString::fromStdString(twice.name));
    // Calls the delegate directly, which commits the editor's text as closing it would, without
    // any typing. The events are then processed so that a rename sent through the event loop has
    // happened before the check.
    tree->itemDelegate()->setModelData(line, tree->model(), tree->indexFromItem(item));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller().selectedChannel()->name, twice.name);
}

// A device connected later may bring a TEDS sensor on one of its channels;
// the SN typed for that channel is replaced by what the chip says, while an
// SN being typed for the selected channel of another device stays.
TEST_F(ChannelConfigurationWindow, TedsOnAConnectedDeviceDropsOnlyThatChannelsSensorSerialEdit)
{
    mirast::testing::Tqx500EmulatorConfig config = testing::DeviceBench::firmware(0, 17, 19, "EMU-A");
    config.sensor.configured = true;
    config.sensor.unitCode = 4;
    config.sensor.serial = 123;
    config.sensor.sensitivityMicro = 2000000;
    config.sensor.rangeMilli = 100000;
    const tqx500::SerialEndpoint a = bench.plug("USB-A", config);
    // The second device has the same sensor record and differs in its own serial number.
    config.version.deviceSerial = "EMU-B";
    const tqx500::SerialEndpoint b = bench.plug("USB-B", config);
    open();
    ASSERT_TRUE(controller().setTqx500Connections({a.port, b.port}));
    // The ids contain the port names given to plug(), so the channel of USB-B has the same id
    // after it is connected again.
    const std::string idA = "tqx500/USB-A/ch1";
    const std::string idB = "tqx500/USB-B/ch1";
    auto* panel = window->findChild<CalibrationPanel*>();
    ASSERT_NE(panel, nullptr);
    auto* editor = find<QLineEdit>(QStringLiteral("nameplateSensorSerial"));
    ASSERT_NE(editor, nullptr);
    // Keys are sent because setText() does not emit textEdited(), the signal that marks an edit by
    // the user. The result tells whether the panel now holds an SN edit for the channel just
    // selected.
    const auto typeSerial = [&](const std::string& id, const QString& text) {
        select(id);
        editor->clear();
        QTest::keyClicks(editor, text);
        return panel->hasSensorSerialDraft();
    };
    ASSERT_TRUE(typeSerial(idB, QStringLiteral("777")));
    // USB-A comes last so that it stays selected while the other device goes and returns.
    ASSERT_TRUE(typeSerial(idA, QStringLiteral("555")));

    ASSERT_TRUE(controller().disconnectTqx500(QString::fromStdString(b.port)));
    mirast::testing::wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = 4711;
    header.romId = 0x2D;
    // The chip is added while the device is disconnected, so the controller meets it with the next
    // connection.
    bench.emulator(b)->setTeds(header, mirast::testing::loadCellTedsImage(4711));
    ASSERT_TRUE(controller().setTqx500Connections({a.port, b.port}));
    ASSERT_TRUE(controller().hasTedsOverride(idB));
    ASSERT_EQ(controller().selectedChannelId(), idA);

    EXPECT_TRUE(panel->hasSensorSerialDraft()) << "the selected channel's edit";
    EXPECT_EQ(panel->pendingSensorSerial(), std::optional<std::uint32_t>(555));
    EXPECT_EQ(editor->text(), QStringLiteral("555"));
    // The panel answers for the selected channel, so the edit of USB-B can be checked only after
    // switching to it.
    select(idB);
    EXPECT_FALSE(panel->hasSensorSerialDraft()) << "the TEDS channel's edit";
    // The SN comes from the chip, not the 777 that was typed nor the 123 in the device's sensor
    // record.
    EXPECT_EQ(editor->text(), QStringLiteral("4711"));
}

// A nameplate save the disk refuses is no save: the form keeps the typed
// values and "待保存", the channel keeps its stored nameplate, the panel
// says why in its error tone, and the next start shows the stored values.
TEST_F(ChannelConfigurationWindow, ARefusedNameplateSaveKeepsTheDraftAndTheStoredNameplate)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Set before the window is built, so that the calibration files go to the temporary folder.
    // Both windows of this test use the same folder, which makes the second one a restart with the
    // first one's files.
    qputenv("MIRAST_CALIBRATION_DIR", folder.path().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("MIRAST_CALIBRATION_DIR"); });
    open();
    const std::string id = controller().selectedChannelId();
    const std::uint8_t code = suggestedNameplateUnit(*controller().selectedChannel());
    // Stores a valid nameplate first, 1.5 mV/V over 500 units, so there is something the failed
    // save could damage.
    ASSERT_TRUE(controller().applySensorSettings({code, 1.5, 500.0, true}, std::nullopt));
    // The nameplate was set past the form, so the window is refreshed before its state is read.
    window->refreshSnapshot();
    ASSERT_EQ(state(), QStringLiteral("已保存"));

    sensitivity()->setValue(2.0);
    range()->setValue(1000.0);
    ASSERT_EQ(state(), QStringLiteral("待保存"));
    auto* status = find<QLabel>(QStringLiteral("calibrationStatus"));
    ASSERT_NE(status, nullptr);
    {
        // Writes beyond a few bytes fail as on a full disk.
        const mirast::testing::FileSizeLimit limit(16);
        ASSERT_TRUE(limit.active());
        find<QPushButton>(QStringLiteral("saveNameplateSettings"))->click();
    }
    // A copy, as the reference would not outlive the changes below.
    const BridgeSensorSettings stored = *controller().selectedChannel()->sensor.bridgeSettings;
    EXPECT_EQ(stored.sensitivityMvPerV, 1.5);
    EXPECT_EQ(stored.range, 500.0);
    EXPECT_EQ(state(), QStringLiteral("待保存"));
    EXPECT_DOUBLE_EQ(sensitivity()->value(), 2.0);
    EXPECT_DOUBLE_EQ(range()->value(), 1000.0);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("saveNameplateSettings"))->isEnabled());
    EXPECT_TRUE(status->text().startsWith(uiText("标定文件保存失败"))) << status->text().toStdString();
    EXPECT_EQ(status->property("tone").toString(), QStringLiteral("error"));
    auto* failure = find<QLabel>(QStringLiteral("nameplateSaveFailure"));
    EXPECT_FALSE(failure->isHidden());
    EXPECT_EQ(failure->text(), uiText("保存失败"));
    // The short label beside the state carries the full reason from the status line as its
    // tooltip.
    EXPECT_EQ(failure->toolTip(), status->text());
    // The guide describes how readings are scaled at present, so it must show the stored 1.5 and
    // 500 and not the draft of 2 and 1000 still in the fields.
    const QString guide = find<QLabel>(QStringLiteral("scaleMethodInfo"))->text();
    EXPECT_TRUE(guide.contains(QStringLiteral("灵敏度：1.5 mV/V　量程：500 "))) << guide.toStdString();

    sensitivity()->setValue(2.5);
    EXPECT_TRUE(failure->isHidden()) << "gone with the next edit";

    // The first window is destroyed before the second is built, so nothing but the files on disk
    // carries over. The unsaved draft is gone with the window.
    window.reset();
    open();
    select(id);
    const BridgeSensorSettings restarted = *controller().selectedChannel()->sensor.bridgeSettings;
    EXPECT_EQ(restarted.sensitivityMvPerV, 1.5);
    EXPECT_EQ(restarted.range, 500.0);
    EXPECT_EQ(state(), QStringLiteral("已保存"));
}

// A device that refuses the sensor write leaves the channel and the draft
// as they were, and the panel says so in its error tone.
TEST_F(ChannelConfigurationWindow, ANameplateTheDeviceRefusesStaysADraft)
{
    const tqx500::SerialEndpoint endpoint = bench.plug("USB-1", testing::DeviceBench::loadCell("EMU-1"));
    open();
    ASSERT_TRUE(controller().setTqx500Connections({endpoint.port}));
    select(channelWith([](const ChannelDescriptor& c) { return c.input == InputKind::bridge; }));
    range()->setValue(200.0);
    // Scripted after the connection, so only the write caused by the save is answered with an
    // error.
    bench.emulator(endpoint)->script(tqx500::kOpWriteSensor, mirast::testing::Tqx500Answer::errorAck);
    // The spy has to exist before the click, or a quick answer could be missed.
    QSignalSpy finished(&controller(), &Controller::nameplateSaveFinished);
    auto* save = find<QPushButton>(QStringLiteral("saveNameplateSettings"));
    save->click();
    // The device answers beside the window, which shows the wait meanwhile.
    EXPECT_TRUE(controller().nameplateSaveRunning());
    EXPECT_EQ(state(), uiText("正在写入采集器…"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("nameplateSaveState"))->toolTip(), uiText("正在将铭牌参数写入采集器并读回…"));
    EXPECT_FALSE(save->isEnabled());
    // The fields are locked while the device answers, so the values being written cannot change
    // under the save.
    EXPECT_FALSE(range()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }));
    // The first argument of the signal tells whether the save succeeded.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // The old range of 100 is checked in the channel and in the device, while the form goes on
    // showing the typed 200.
    EXPECT_EQ(controller().selectedChannel()->sensor.bridgeSettings->range, 100.0);
    EXPECT_EQ(bench.emulator(endpoint)->sensor().rangeMilli, 100'000u);
    EXPECT_EQ(state(), QStringLiteral("待保存"));
    EXPECT_DOUBLE_EQ(range()->value(), 200.0);
    EXPECT_EQ(find<QLabel>(QStringLiteral("calibrationStatus"))->property("tone").toString(), QStringLiteral("error"));
}

// Every control a nameplate save greys says why while the device answers,
// as during a connection wait; once it has answered they are back to their
// usual tips.
TEST_F(ChannelConfigurationWindow, ControlsGreyedByANameplateSaveSaySo)
{
    const tqx500::SerialEndpoint endpoint = bench.plug("USB-1", testing::DeviceBench::loadCell("EMU-1"));
    open();
    ASSERT_TRUE(controller().setTqx500Connections({endpoint.port}));
    select(channelWith([](const ChannelDescriptor& c) { return c.input == InputKind::bridge; }));
    range()->setValue(200.0);
    const QString saving = uiText("正在将铭牌参数写入采集器，请等待完成。");
    const char* const greyed[] = {"primaryAction", "recordAction", "tareReading", "excitationPreheat",
                                  "connectTqx500", "scenarioSelect"};
    QSignalSpy finished(&controller(), &Controller::nameplateSaveFinished);
    find<QPushButton>(QStringLiteral("saveNameplateSettings"))->click();
    ASSERT_TRUE(controller().nameplateSaveRunning());
    int shown = 0;
    // A control hidden in this state has no tip to show and is skipped, but at least five of the
    // six must be checked. isHidden() fits here because the window is never shown: isVisible()
    // would be false for all of them.
    for (const char* name : greyed) {
        SCOPED_TRACE(name);
        auto* control = find<QWidget>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr);
        if (control->isHidden())
            continue;
        ++shown;
        EXPECT_FALSE(control->isEnabled());
        EXPECT_EQ(control->toolTip(), saving);
    }
    EXPECT_GE(shown, 5);

    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }));
    ASSERT_TRUE(finished.at(0).at(0).toBool());
    // Only the wait text must be gone; what each usual tip says is not fixed here.
    for (const char* name : greyed)
        EXPECT_NE(find<QWidget>(QString::fromLatin1(name))->toolTip(), saving) << name;
    EXPECT_TRUE(startAllowed());
}

// The scaling guide writes a TEDS sensitivity as the sensor gave it, not
// with the digits its single-precision fields add in double.
TEST_F(ChannelConfigurationWindow, TheScalingGuideShowsATedsSensitivityAsTheSensorGaveIt)
{
    mirast::testing::Tqx500EmulatorConfig config = testing::DeviceBench::loadCell("EMU-1");
    const tqx500::SerialEndpoint endpoint = bench.plug("USB-1", config);
    mirast::testing::wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = 4711;
    header.romId = 0x2D;
    bench.emulator(endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(4711));
    open();
    ASSERT_TRUE(controller().setTqx500Connections({endpoint.port}));
    select(channelWith([](const ChannelDescriptor& c) { return c.input == InputKind::bridge; }));
    ASSERT_TRUE(controller().hasTedsOverride());
    // Makes sure that the stored double really differs from 2, as it does when a single-precision
    // value is widened. Without that difference the check of the text would prove nothing.
    ASSERT_NE(controller().selectedChannel()->sensor.bridgeSettings->sensitivityMvPerV, 2.0);
    const QString guide = find<QLabel>(QStringLiteral("scaleMethodInfo"))->text();
    // The colon before and the wide space after pin the whole number, so a text such as 2.0000001
    // mV/V would not match.
    EXPECT_TRUE(guide.contains(QStringLiteral("灵敏度：2 mV/V　"))) << guide.toStdString();
}

} // namespace
} // namespace mirast::desktop
