// Numeric cards the user arranged for one channel set stay stored for it when
// a device goes and comes without the user: the window shows what it can and
// stores nothing in the user's place.
// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"
#include "window_fixture.h"

#include "desktop/mainwindow/device_scenario_model.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/numeric_deck.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirast::desktop {
namespace {

using Cards = std::vector<std::pair<std::string, int>>;

QJsonObject configurationOf(const Cards& list)
{
    QJsonArray array;
    for (const auto& [channel, type] : list)
        array.append(QJsonObject{{"channel", QString::fromStdString(channel)}, {"type", type}, {"intervalMs", 100},
                                 {"decimals", 3}, {"width", 280}, {"height", 100}});
    return QJsonObject{{"version", 1}, {"cards", array}};
}

Cards cardsOf(const NumericDeck& deck)
{
    Cards list;
    for (const NumericDeck::Card& card : deck.cards())
        list.emplace_back(card.channel.toStdString(), card.type);
    return list;
}

class KeptCards : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { window.reset(); }

    void openWindow()
    {
        window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        window->show();
        window->controller().poll();
    }
    NumericDeck& numbers() const { return *window->findChild<NumericDeck*>(QStringLiteral("numericDeck")); }
    // Polls and scans as the window's timers do, until `condition` holds.
    template <typename Condition> bool until(Condition condition)
    {
        return testing::eventually([&] {
            window->controller().poll();
            window->controller().autoConnectTqx500();
            return condition();
        });
    }
    // The user arranges the cards (as the card editor does: all at once, then stored).
    void arrange(const Cards& cards)
    {
        ASSERT_TRUE(numbers().restoreConfiguration(configurationOf(cards)));
        numbers().save();
    }

    testing::DeviceBench bench;
    std::unique_ptr<MainWindow> window;
};

// Three cards on the simulator, two for a TQX500 chosen in 设备场景; the cable
// comes out and the window falls back to the simulator. It shows the card it
// carries, but the simulator's three cards stay stored: a restart shows them,
// and the device found again shows its own two.
TEST_F(KeptCards, ADeviceLostStoresNothingAndTheUsersArrangementComesBack)
{
    const tqx500::SerialEndpoint endpoint = bench.plug("TQX500-SN_2DA-", "SN-A");
    openWindow();
    Controller& controller = window->controller();
    const std::string simulated = controller.visibleChannels().front().id;
    const QString simulatorKey = numbers().layoutKey();
    const Cards three{{simulated, 0}, {"", 5}, {simulated, 4}};
    ASSERT_NO_FATAL_FAILURE(arrange(three));
    const QByteArray simulatorStored = QSettings().value(simulatorKey).toByteArray();

    auto* scenario = window->findChild<QComboBox*>(QStringLiteral("scenarioSelect"));
    scenario->setCurrentIndex(DeviceScenarioModel::allDevicesRow);
    emit scenario->activated(DeviceScenarioModel::allDevicesRow);
    // The device is opened beside the window; the change ends once it has answered.
    ASSERT_TRUE(until([&] { return controller.hardwareMode(); }));
    controller.poll();
    const QString deviceKey = numbers().layoutKey();
    ASSERT_NE(deviceKey, simulatorKey);
    EXPECT_EQ(cardsOf(numbers()), (Cards{{"", 5}})) << "the device's channels take the cards of none that went";
    const std::string device = controller.visibleChannels().front().id;
    const Cards two{{device, 0}, {"", 5}};
    ASSERT_NO_FATAL_FAILURE(arrange(two));

    controller.setAutoConnectionEnabled(true);
    ASSERT_TRUE(controller.startPreview());
    bench.unplug(endpoint);
    ASSERT_TRUE(until([&] { return !controller.hardwareMode(); }));
    controller.poll();
    EXPECT_EQ(numbers().layoutKey(), simulatorKey);
    EXPECT_EQ(cardsOf(numbers()), (Cards{{"", 5}})) << "the cards arranged last, without the device's";
    EXPECT_EQ(QSettings().value(simulatorKey).toByteArray(), simulatorStored) << "a device lost stores nothing";

    window.reset();
    openWindow();
    EXPECT_EQ(numbers().layoutKey(), simulatorKey);
    EXPECT_EQ(cardsOf(numbers()), three) << "after a restart";

    bench.plug("TQX500-SN_2DA-", "SN-A");
    window->controller().setAutoConnectionEnabled(true);
    ASSERT_TRUE(until([&] { return window->controller().hardwareMode(); }));
    window->controller().poll();
    EXPECT_EQ(numbers().layoutKey(), deviceKey);
    EXPECT_EQ(cardsOf(numbers()), two) << "the device found again shows its own cards";
    EXPECT_EQ(QSettings().value(simulatorKey).toByteArray(), simulatorStored);
}

} // namespace
} // namespace mirast::desktop
