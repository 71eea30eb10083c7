/*
 * Checks the card where channel inputs are set: which editors a row gets, what a choice in them
 * sends to the device, and when they are locked. Channels pass from build() into the controller,
 * through reload() into the table model, and come out as editors that the tests find by object
 * name, with the row number as suffix. Enabling takes a separate path: after preview or
 * calibration state changes, a test calls refreshEnables() and says whether configuration is
 * allowed. Choices travel back through the controller to the scripted source, or through the
 * callbacks that the fixture records.
 */
#include "desktop/mainwindow/channel_config_page.h"
#include "qstring_printer.h"
#include "window_fixture.h"

#include "desktop/controller/controller_fixture.h"
#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>

#include <memory>

namespace mirast::desktop {
namespace {

using mirast::testing::makeChannel;

// The card alone over a scripted source: the controller and the model are
// real, the window around the card is replaced by a few counters.
class ChannelConfigPageTest : public testing::ControllerTest {
protected:
    // Builds the chain from the bottom up: controller, model, page, then a first load and a first
    // pass over the enables. A test fills in its descriptors before calling this, since they are
    // moved into the controller.
    void build(ChannelList channels)
    {
        // Set before the page exists, because the tests compare its Chinese texts literally.
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        controller = fakeController(std::move(channels));
        model = std::make_unique<ChannelModel>();
        ChannelConfigActions actions;
        // Read through the fixture at the time of the call, so a test can set the flag after
        // build() and have the next refreshEnables() see it.
        actions.calibrationInProgress = [this] { return calibrating; };
        // Does more than count: it shows the stored values again, which is how a rejected choice
        // disappears from its box.
        actions.refreshSelection = [this] {
            ++refreshes;
            page->refreshEditors();
        };
        actions.openCalibration = [this](const std::string& id) { opened.push_back(id); };
        page = std::make_unique<ChannelConfigPage>(*controller, model.get(), actions);
        // The page is the context object, so the connection ends with it and reload() is not
        // called for a page that is gone.
        QObject::connect(controller.get(), &Controller::channelsChanged, page.get(), [this] { reload(); });
        reload();
        page->refreshEnables(true);
    }
    // The model is filled first, since the editors belong to its rows. Runs on each
    // channelsChanged signal and directly where a test wants a reload.
    void reload()
    {
        model->setChannels(controller->visibleChannels(), false, true);
        page->refreshEditors();
    }
    // The default type is enough for checking enables. A missing editor gives null, which the
    // tests use to prove that a row does not offer it.
    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return page->findChild<T*>(name);
    }

    // The order of these three matters: members are destroyed last to first, so the page goes
    // before the model and the controller it was given.
    std::unique_ptr<Controller> controller;
    std::unique_ptr<ChannelModel> model;
    std::unique_ptr<ChannelConfigPage> page;
    bool calibrating = false;
    int refreshes = 0;
    std::vector<std::string> opened;
};

// A voltage channel with the given ranges and a single rate. It sets no voltage limit, so a test
// that needs a current range sets one itself.
ChannelDescriptor voltageChannel(const std::string& id, std::vector<double> ranges)
{
    ChannelDescriptor channel = makeChannel(id, "dev");
    channel.input = InputKind::voltage;
    channel.supportedVoltageRanges = std::move(ranges);
    channel.supportedRates = {{4800, 1}};
    return channel;
}

TEST_F(ChannelConfigPageTest, BuildsTheCardAroundTheTable)
{
    build({makeChannel("dev/ch1")});
    EXPECT_EQ(page->objectName(), QStringLiteral("channelInputSettings"));
    ASSERT_NE(find<QLabel>(QStringLiteral("sectionTitle")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("sectionTitle"))->text(), QStringLiteral("通道配置"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("renameChannel"))->text(), QStringLiteral("修改通道名"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("muted"))->text(),
              QStringLiteral("双击通道或点击“设置”打开标定。停止采集后可调整采样率，同组通道一起生效。"));
    QTableView* table = find<QTableView>(QStringLiteral("configTable"));
    ASSERT_EQ(table, page->table());
    EXPECT_TRUE(table->isColumnHidden(ChannelModel::valueColumn));
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 38);
    EXPECT_GE(table->horizontalHeader()->sectionSize(ChannelModel::deviceColumn), 56);

    // The rule widths stand while they fit; a narrower table takes them in
    // towards what the titles and texts need before it scrolls sideways.
    page->resize(1800, page->height());
    page->show();
    // Resizing and layout work through events, so the section widths are read only after the queue
    // has been drained.
    mirast::testing::drainEvents();
    EXPECT_GE(table->horizontalHeader()->sectionSize(ChannelModel::deviceColumn), 196);
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    page->resize(900, page->height());
    mirast::testing::drainEvents();
    // At 900 pixels the device column drops below the 196 it had at 1800, and the table still has
    // nothing to scroll sideways.
    EXPECT_LT(table->horizontalHeader()->sectionSize(ChannelModel::deviceColumn), 196);
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
}

TEST_F(ChannelConfigPageTest, MakesTheEditorsEachChannelOffers)
{
    ChannelDescriptor bridge = makeChannel("dev/bridge");
    bridge.supportedBridgeTypes = {BridgeType::full, BridgeType::half, BridgeType::quarter};
    bridge.bridgeType = BridgeType::half;
    bridge.supportedExcitationVolts = {2.5, 5.0, 10.0};
    bridge.supportedRates = {{600, 1}, {4800, 1}};
    ChannelDescriptor unlimited = voltageChannel("dev/volts", {1.0, 10.0});
    ChannelDescriptor single = voltageChannel("dev/single", {10.0});
    // The limit equals the only range on offer. With nothing to choose between, the row gets no
    // range box.
    single.voltageLimit = 10.0;
    ChannelDescriptor ttl = makeChannel("dev/ttl");
    ttl.input = InputKind::engineering;
    ttl.capabilities = MeasurementCapabilities{MeasurementType::ttl, {MeasurementType::ttl}};
    ChannelDescriptor math = makeChannel("math/sum", "math");
    math.calculated = true;
    // The position in this list is the suffix in the object names below: bridge 0, unlimited 1,
    // single 2, ttl 3, math 4.
    build({bridge, unlimited, single, ttl, math});

    auto* type = find<QComboBox>(QStringLiteral("channelBridgeTypeSelect_0"));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->count(), 3);
    // The box carries the enum value as its item data, so the check does not depend on the
    // translated text or on the order of the entries.
    EXPECT_EQ(type->currentData().toInt(), static_cast<int>(BridgeType::half));
    auto* excitation = find<QComboBox>(QStringLiteral("channelBridgeExcitationSelect_0"));
    ASSERT_NE(excitation, nullptr);
    // The channel offers 2.5, 5 and 10 V but has no value set. The box then shows 5 V, not the
    // first entry.
    EXPECT_EQ(excitation->currentText(), QStringLiteral("5 V")) << "no excitation value yet";
    EXPECT_EQ(excitation->itemText(0), QStringLiteral("2.5 V"));
    EXPECT_FALSE(page->table()->isColumnHidden(ChannelModel::excitationColumn));

    auto* range = find<QComboBox>(QStringLiteral("channelVoltageRangeSelect_1"));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->currentIndex(), -1) << "a channel without a limit has no current range";
    EXPECT_EQ(find<QComboBox>(QStringLiteral("channelVoltageRangeSelect_2")), nullptr);

    // A TTL channel has no calibration to open but still has a rate to choose.
    EXPECT_EQ(find<QPushButton>(QStringLiteral("channelCalibrationSettings_3")), nullptr);
    EXPECT_NE(find<QComboBox>(QStringLiteral("channelRateSelect_3")), nullptr);
    // A calculated channel has no input of its own, so its row stays without editors.
    for (const char* name : {"channelQuantity_4", "channelRateSelect_4", "channelLowPass_4", "channelCalibrationSettings_4"})
        EXPECT_EQ(find(QString::fromLatin1(name)), nullptr) << name;

    auto* quantity = find<QComboBox>(QStringLiteral("channelQuantity_0"));
    ASSERT_NE(quantity, nullptr);
    EXPECT_EQ(quantity->maxVisibleItems(), 18);
    EXPECT_TRUE(quantity->itemText(0).startsWith(QStringLiteral("自动 · ")));
    // No quantity was chosen for this channel, so the automatic entry at the top is the current
    // one.
    EXPECT_EQ(quantity->currentIndex(), 0);
    EXPECT_EQ(quantity->toolTip(), quantity->currentText());
    EXPECT_EQ(find<QPushButton>(QStringLiteral("channelLowPass_0"))->text(), QStringLiteral("关闭"));
    auto* settings = find<QPushButton>(QStringLiteral("channelCalibrationSettings_0"));
    EXPECT_EQ(settings->text(), QStringLiteral("设置"));
    settings->click();
    EXPECT_EQ(opened, std::vector<std::string>{"dev/bridge"});
}

TEST_F(ChannelConfigPageTest, ExcitationColumnHidesWithoutAChoice)
{
    // The column depends on the channels shown: the only one here offers no excitation voltages,
    // so the column would be empty.
    build({voltageChannel("dev/volts", {1.0, 10.0})});
    EXPECT_TRUE(page->table()->isColumnHidden(ChannelModel::excitationColumn));
}

// The box keeps millihertz, rounded; what goes to the device must be the
// rate it offers, exactly.
TEST_F(ChannelConfigPageTest, RateBoxAppliesTheOfferedRateExactly)
{
    // 38400/7 is 5485.714285... SPS, which the box stores as 5485714 mHz. Turned back into a rate,
    // that number would be 5485.714 SPS and no longer the offered fraction, so the fraction itself
    // has to reach the device.
    ChannelDescriptor channel = makeChannel("dev/ch1", "dev", {4800, 1});
    channel.supportedRates = {{38400, 7}, {4800, 1}};
    build({channel});
    auto* rate = find<QComboBox>(QStringLiteral("channelRateSelect_0"));
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->itemText(0), QStringLiteral("5485.7143 SPS"));
    EXPECT_EQ(rate->itemData(0).toULongLong(), 5485714u);
    EXPECT_EQ(rate->currentText(), QStringLiteral("4800 SPS"));

    // Changing the index from code is enough to apply a rate; the voltage range box further down
    // is driven by its activated signal instead.
    rate->setCurrentIndex(0);
    // Set and read back beside the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->inputConfigurationRunning(); }));
    const auto calls = source_->configureCalls();
    // Exactly one call: showing the new rate after the read-back must not configure the device a
    // second time.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second.rate.numerator, 38400u);
    EXPECT_EQ(calls[0].second.rate.denominator, 7u);
    EXPECT_EQ(controller->selectedChannel()->rate, (SampleRate{38400, 7}));
    // Found again by name instead of through the earlier pointer, so the check holds for whichever
    // box the row has after the refreshes.
    EXPECT_EQ(find<QComboBox>(QStringLiteral("channelRateSelect_0"))->currentIndex(), 0);
    EXPECT_GE(refreshes, 1) << "the rate change always ends with a refresh";
}

TEST_F(ChannelConfigPageTest, UnsavedCalibrationLocksTheSelectedChannelsInputs)
{
    ChannelDescriptor first = voltageChannel("dev/a", {1.0, 10.0});
    first.voltageLimit = 10.0;
    ChannelDescriptor second = voltageChannel("dev/b", {1.0, 10.0});
    build({first, second});
    // The lock follows the selection: only the selected channel can be the one with the open
    // calibration, so the second channel stays editable.
    controller->selectChannel("dev/a");
    calibrating = true;
    // Configuration as such is allowed here, so what is disabled below comes from the calibration
    // alone.
    page->refreshEnables(true);
    EXPECT_EQ(find<QLabel>(QStringLiteral("muted"))->text(),
              QStringLiteral("当前通道有未完成的标定。点击该通道的「设置」，保存或取消后即可修改输入。"));
    EXPECT_TRUE(page->calibrationLocksInput("dev/a"));
    EXPECT_FALSE(page->calibrationLocksInput("dev/b"));
    EXPECT_FALSE(find(QStringLiteral("channelVoltageRangeSelect_0"))->isEnabled());
    EXPECT_FALSE(find(QStringLiteral("channelQuantity_0"))->isEnabled());
    // The lock covers the range and the quantity but leaves the rate and the low-pass filter open.
    EXPECT_TRUE(find(QStringLiteral("channelRateSelect_0"))->isEnabled());
    EXPECT_TRUE(find(QStringLiteral("channelLowPass_0"))->isEnabled());
    EXPECT_TRUE(find(QStringLiteral("channelVoltageRangeSelect_1"))->isEnabled());

    // An action that slips through is undone by showing the stored value again.
    auto* range = find<QComboBox>(QStringLiteral("channelVoltageRangeSelect_0"));
    range->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it. Index 0 is the 1.0 range; the refresh brings back the stored 10.0 and the
    // controller's limit stays at 10.0.
    emit range->activated(0);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(range->currentData().toDouble(), 10.0);
    EXPECT_EQ(controller->selectedChannel()->voltageLimit, 10.0);
}

TEST_F(ChannelConfigPageTest, HintAndEditorsFollowWhetherConfigurationIsAllowed)
{
    build({voltageChannel("dev/a", {1.0, 10.0})});
    ASSERT_TRUE(controller->startPreview());
    // The page takes the argument as the answer to whether configuration is allowed; in these
    // tests false goes with a running preview.
    page->refreshEnables(false);
    EXPECT_EQ(find<QLabel>(QStringLiteral("muted"))->text(), QStringLiteral("停止采集并等待记录保存后，可修改通道设置。"));
    for (const char* name : {"channelVoltageRangeSelect_0", "channelQuantity_0", "channelRateSelect_0", "channelLowPass_0"})
        EXPECT_FALSE(find(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_FALSE(find(QStringLiteral("renameChannel"))->isEnabled());
    controller->stopPreview();
}

// While another tab covers the page its enables are left as they are, and
// they are right again as soon as it is shown, whether the window is on
// screen or not.
TEST_F(ChannelConfigPageTest, CoveredPageCatchesUpWithItsEnablesWhenShown)
{
    // In a window that is not shown, even the page of the current tab does not count as visible to
    // Qt. Both cases run so that catching up cannot depend on visibility alone.
    for (const bool onScreen : {false, true}) {
        SCOPED_TRACE(onScreen ? "window on screen" : "window not shown");
        build({voltageChannel("dev/a", {1.0, 10.0})});
        QTabWidget tabs;
        tabs.addTab(new QWidget, QStringLiteral("other"));
        tabs.addTab(page.get(), QStringLiteral("channels"));
        // The fixture owns the page: it leaves the tabs before they are destroyed.
        struct Detach {
            QWidget* page;
            // Declared after the tabs, so this runs before their destructor, also when an
            // assertion returns early. Otherwise the tab widget would delete its child page and
            // the fixture would delete it again.
            ~Detach() { page->setParent(nullptr); }
        } detach{page.get()};
        if (onScreen)
            tabs.show();
        auto* rename = find<QPushButton>(QStringLiteral("renameChannel"));
        QWidget* range = find(QStringLiteral("channelVoltageRangeSelect_0"));
        ASSERT_TRUE(rename->isEnabled());

        ASSERT_TRUE(controller->startPreview());
        page->refreshEnables(false);
        EXPECT_TRUE(rename->isEnabled()) << "no work for a covered page";
        // Changing the tab is the only trigger here: the page must apply the refusal it was given
        // while covered.
        tabs.setCurrentIndex(1);
        EXPECT_FALSE(rename->isEnabled());
        EXPECT_FALSE(range->isEnabled());
        EXPECT_EQ(find<QLabel>(QStringLiteral("muted"))->text(),
                  QStringLiteral("停止采集并等待记录保存后，可修改通道设置。"));

        controller->stopPreview();
        page->refreshEnables(true);
        EXPECT_TRUE(rename->isEnabled()) << "a shown page follows at once";
        EXPECT_TRUE(range->isEnabled());

        // Two opposite refreshes arrive while the page is covered, false and then true. Had the
        // page kept the first one, the button would come up disabled.
        tabs.setCurrentIndex(0);
        ASSERT_TRUE(controller->startPreview());
        page->refreshEnables(false);
        controller->stopPreview();
        page->refreshEnables(true);
        tabs.setCurrentIndex(1);
        EXPECT_TRUE(rename->isEnabled()) << "the last refresh counts";
        EXPECT_TRUE(range->isEnabled());
    }
}

TEST_F(ChannelConfigPageTest, UserSizedColumnKeepsItsWidthThroughReloads)
{
    build({makeChannel("dev/ch1")});
    QHeaderView* header = page->table()->horizontalHeader();
    // Resizing a section from code stands in for dragging its edge. Both widths differ from what
    // the page would choose, so a reload that laid the columns out again would show.
    header->resizeSection(ChannelModel::deviceColumn, 250);
    header->resizeSection(ChannelModel::rateColumn, 300);
    reload();
    EXPECT_EQ(header->sectionSize(ChannelModel::deviceColumn), 250);
    EXPECT_EQ(header->sectionSize(ChannelModel::rateColumn), 300);
}

} // namespace
} // namespace mirast::desktop
