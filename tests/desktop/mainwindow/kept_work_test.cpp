#include "desktop/mainwindow/main_window.h"
#include "window_fixture.h"
#include "support/gui/plot_frames.h"

#include "desktop/foundation/i18n.h"
#include "desktop/panels/math_panel.h"
#include "desktop/panels/numeric_deck.h"
#include "desktop/plots/plot_canvas.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/waveform.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QLabel>
#include <QGroupBox>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace mirast::desktop {
namespace {

MathChannelDefinition formula(const std::string& id, const std::string& input)
{
    MathChannelDefinition definition;
    definition.id = id;
    definition.name = id.substr(5);
    definition.inputX = input;
    definition.expression = "x*2";
    return definition;
}

// Applies the formulas as the user does: the rows of the math panel, then
// 应用并保存运算.
bool applyFormulas(MainWindow& window, const std::vector<MathChannelDefinition>& list)
{
    auto* panel = window.findChild<MathPanel*>(QStringLiteral("mathPanel"));
    panel->findChild<QTableWidget*>(QStringLiteral("mathChannelsTable"))->setRowCount(0);
    for (const MathChannelDefinition& definition : list)
        panel->addRow(definition);
    panel->findChild<QPushButton*>(QStringLiteral("applyMathChannels"))->click();
    const std::vector<MathChannelDefinition>& applied = window.controller().mathDefinitions();
    return std::equal(applied.begin(), applied.end(), list.begin(), list.end(),
                      [](const MathChannelDefinition& a, const MathChannelDefinition& b) {
                          return a.id == b.id && a.enabled == b.enabled;
                      });
}

// Switches the first channel's low-pass filter on or off as the user does:
// its button in the configuration table, then the dialog.
bool setLowPass(MainWindow& window, bool on)
{
    QTimer::singleShot(0, &window, [on] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* mode = dialog->findChild<QComboBox*>(QStringLiteral("lowPassMode"));
        mode->setCurrentIndex(mode->findData(on ? 2 : 0));
        dialog->accept();
    });
    window.findChild<QPushButton*>(QStringLiteral("channelLowPass_0"))->click();
    const std::string first = window.controller().visibleChannels().front().id;
    return window.controller().lowPass(first).has_value() == on;
}

PlotFrame frame(std::vector<std::string> ids)
{
    PlotFrame f = defaultPlotFrame();
    f.channels = std::move(ids);
    return f;
}

QJsonObject cards(const std::vector<std::pair<std::string, int>>& list)
{
    QJsonArray array;
    for (const auto& [channel, type] : list)
        array.append(QJsonObject{{"channel", QString::fromStdString(channel)}, {"type", type}, {"intervalMs", 100},
                                 {"decimals", 3}, {"width", 280}, {"height", 100}});
    return QJsonObject{{"version", 1}, {"cards", array}};
}

std::vector<std::vector<std::string>> frameChannels(const PlotDeck& deck)
{
    std::vector<std::vector<std::string>> channels;
    for (const PlotFrame& f : deck.frames())
        channels.push_back(f.channels);
    return channels;
}

std::vector<std::pair<std::string, int>> cardsOf(const NumericDeck& deck)
{
    std::vector<std::pair<std::string, int>> list;
    for (const NumericDeck::Card& card : deck.cards())
        list.emplace_back(card.channel.toStdString(), card.type);
    return list;
}

using mirast::testing::expectFramesFillTheCanvas;

// Deleting one formula channel leaves the frames and cards of every other
// channel in place, also for the next start of the program; the frames left
// fill the canvas.
TEST(KeptWork, DeletingAFormulaChannelKeepsTheFramesAndCardsOfTheOthers)
{
    auto window = testing::makeFreshSimulatorWindow();
    window->show();
    window->findChild<QTabBar*>(QStringLiteral("workspaceTabs"))->setCurrentIndex(1);
    Controller& controller = window->controller();
    const std::string input = controller.visibleChannels().front().id;
    ASSERT_TRUE(controller.setMathChannels({formula("math/f", input), formula("math/g", input)}));
    controller.poll();
    auto* plots = window->findChild<PlotDeck*>(QStringLiteral("plotDeck"));
    auto* numbers = window->findChild<NumericDeck*>(QStringLiteral("numericDeck"));
    ASSERT_NE(plots, nullptr);
    ASSERT_NE(numbers, nullptr);
    plots->setConfiguration({frame({input}), frame({"math/f"}), frame({"math/g", "math/f"})}, 0, std::nullopt);
    ASSERT_TRUE(numbers->restoreConfiguration(cards({{input, 4}, {"math/f", 5}, {"", 0}, {"math/g", 2}})));
    numbers->save();

    ASSERT_TRUE(applyFormulas(*window, {formula("math/g", input)}));
    controller.poll();
    const std::vector<std::vector<std::string>> keptFrames{{input}, {"math/g"}};
    const std::vector<std::pair<std::string, int>> keptCards{{input, 4}, {"", 0}, {"math/g", 2}};
    EXPECT_EQ(frameChannels(*plots), keptFrames);
    EXPECT_EQ(cardsOf(*numbers), keptCards);
    testing::drainEvents();
    expectFramesFillTheCanvas(*plots);

    window.reset();
    auto again = testing::makeSimulatorWindow();
    again->show();
    again->controller().poll();
    EXPECT_EQ(frameChannels(*again->findChild<PlotDeck*>(QStringLiteral("plotDeck"))), keptFrames);
    EXPECT_EQ(cardsOf(*again->findChild<NumericDeck*>(QStringLiteral("numericDeck"))), keptCards);
}

// Frames the user sized keep their sizes relative to each other when the
// frame of a deleted formula goes: its room is shared out among the others,
// and a width the user set stays, also for the next start of the program.
TEST(KeptWork, DeletingAFormulaSharesOutItsFramesRoomAndKeepsTheUsersSizes)
{
    auto window = testing::makeFreshSimulatorWindow();
    window->show();
    Controller& controller = window->controller();
    const std::string input = controller.visibleChannels().front().id;
    ASSERT_TRUE(controller.setMathChannels({formula("math/f", input), formula("math/g", input)}));
    controller.poll();
    const auto placed = [](std::vector<std::string> ids, QRectF rect) {
        PlotFrame f = frame(std::move(ids));
        f.x = rect.x();
        f.y = rect.y();
        f.width = rect.width();
        f.height = rect.height();
        return f;
    };
    window->findChild<PlotDeck*>(QStringLiteral("plotDeck"))
        ->setConfiguration({placed({input}, {0, 0, 0.6, 0.3}), placed({"math/f"}, {0, 0.31, 1, 0.3}),
                            placed({"math/g"}, {0, 0.62, 1, 0.37})},
                           0, std::nullopt);
    ASSERT_TRUE(controller.setMathChannels({formula("math/g", input)}));
    controller.poll();
    const auto expectShared = [](const PlotDeck& plots) {
        ASSERT_EQ(plots.frames().size(), 2u);
        const PlotFrame& first = plots.frames()[0];
        const PlotFrame& second = plots.frames()[1];
        EXPECT_EQ(first.width, 0.6) << "a width the user set stays";
        EXPECT_NEAR(first.height / second.height, 0.3 / 0.37, 1e-9) << "sizes relative to each other stay";
        EXPECT_NEAR(second.y + second.height, 0.99, 1e-9) << "no empty band where the frame was";
    };
    expectShared(*window->findChild<PlotDeck*>(QStringLiteral("plotDeck")));

    window.reset();
    auto again = testing::makeSimulatorWindow();
    again->show();
    again->controller().poll();
    expectShared(*again->findChild<PlotDeck*>(QStringLiteral("plotDeck")));
}

// Cards the user arranged stay through adding a formula channel and deleting
// it again, and what is stored for the channels without it is still exactly
// the user's, for the next start too.
TEST(KeptWork, AddingAndDeletingAFormulaChannelKeepsTheArrangedCards)
{
    auto window = testing::makeFreshSimulatorWindow();
    window->show();
    Controller& controller = window->controller();
    controller.poll();
    auto* numbers = window->findChild<NumericDeck*>(QStringLiteral("numericDeck"));
    ASSERT_NE(numbers, nullptr);
    const std::string input = controller.visibleChannels().front().id;
    ASSERT_TRUE(numbers->restoreConfiguration(cards({{input, 4}, {"", 6}})));
    numbers->resizeCard(0, QSize(420, 160));
    const QString key = numbers->layoutKey();
    const QByteArray stored = QSettings().value(key).toByteArray();
    ASSERT_FALSE(stored.isEmpty()) << "resizing stores the arrangement";
    const QJsonObject arranged = numbers->configuration();
    ASSERT_EQ(arranged.value("cards").toArray().at(0).toObject().value("width").toInt(), 420);

    ASSERT_TRUE(controller.setMathChannels({formula("math/f", input)}));
    controller.poll();
    EXPECT_NE(numbers->layoutKey(), key);
    EXPECT_EQ(numbers->configuration(), arranged) << "adding a formula keeps the cards";

    ASSERT_TRUE(controller.setMathChannels({}));
    controller.poll();
    EXPECT_EQ(numbers->layoutKey(), key);
    EXPECT_EQ(numbers->configuration(), arranged) << "deleting it keeps them";
    EXPECT_EQ(QSettings().value(key).toByteArray(), stored);

    window.reset();
    auto again = testing::makeSimulatorWindow();
    again->show();
    again->controller().poll();
    auto* rebuilt = again->findChild<NumericDeck*>(QStringLiteral("numericDeck"));
    EXPECT_EQ(rebuilt->layoutKey(), key);
    EXPECT_EQ(rebuilt->configuration(), arranged);
}

// The user's session on the window: formulas added, deleted and switched
// off, a low-pass channel switched on and off, with the cards arranged on the
// way, and a second device unplugged and plugged back. After every step the
// deck shows the cards arranged last, and so does the window built again
// from the same settings, which then goes on in the same way; only after the
// device went without the user does it show there what the user stored for
// the channels left.
TEST(KeptWork, CardsArrangedLastStayThroughChannelSetChangesAndRestarts)
{
    using Cards = std::vector<std::pair<std::string, int>>;
    const std::string input = "sim-bridge/ch1";
    const std::string device = "sim-measurements/AI1";
    const std::string filter = "math/lowpass/" + input;
    MathChannelDefinition switchedOff = formula("math/f", input);
    switchedOff.enabled = false;
    using Change = std::function<bool(MainWindow&)>;
    const auto formulas = [&](std::vector<MathChannelDefinition> list) -> Change {
        return [list](MainWindow& w) { return applyFormulas(w, list); };
    };
    const auto lowPass = [&](bool on) -> Change { return [on](MainWindow& w) { return setLowPass(w, on); }; };
    // The simulator's second device comes and goes without the user, as a
    // device that is plugged in and out.
    const auto devices = [](bool two) -> Change {
        return [two](MainWindow& w) { return w.controller().setScenario(two); };
    };
    const Change none;
    struct Step {
        Change change;
        Cards arranged; // empty: the user arranges nothing
        Cards shown;
        Change afterRestart = {}; // the devices plugged in, which the simulator does not keep
        std::optional<Cards> restarted = {}; // none: what is shown
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Cards start{{input, 4}, {"", 6}};
    const Cards both{{"math/f", 5}, {input, 4}, {"math/g", 2}};
    const Cards rearranged{{input, 7}, {"", 1}};
    const std::vector<Case> cases{
        {"two formulas added, cards for both, one deleted",
         {{none, start, start},
          {formulas({formula("math/f", input)}), {}, start},
          {formulas({formula("math/f", input), formula("math/g", input)}), {}, start},
          {none, both, both},
          {formulas({formula("math/f", input)}), {}, {{"math/f", 5}, {input, 4}}}}},
        {"a formula switched off, the cards rearranged, switched on again",
         {{formulas({formula("math/f", input)}), {{"math/f", 5}, {input, 4}}, {{"math/f", 5}, {input, 4}}},
          {formulas({switchedOff}), {}, {{input, 4}}},
          {none, rearranged, rearranged},
          {formulas({formula("math/f", input)}), {}, rearranged}}},
        {"a low-pass channel switched on and off, the cards rearranged, switched on again",
         {{none, start, start},
          {lowPass(true), {}, start},
          {lowPass(false), {}, start},
          {none, rearranged, rearranged},
          {lowPass(true), {}, rearranged},
          {none, {{filter, 3}, {input, 4}}, {{filter, 3}, {input, 4}}},
          {lowPass(false), {}, {{input, 4}}}}},
        {"a second device unplugged and plugged back",
         {{devices(true), {{device, 3}, {input, 4}}, {{device, 3}, {input, 4}}, devices(true)},
          {devices(false), {}, {{input, 4}}, {}, Cards{{"", 0}, {"", 5}, {"", 2}}},
          {devices(true), {}, {{device, 3}, {input, 4}}, devices(true)}}},
        {"the cards arranged without the second device stay through its loss",
         {{none, start, start},
          {devices(true), {{device, 3}, {input, 4}}, {{device, 3}, {input, 4}}, devices(true)},
          {devices(false), {}, {{input, 4}}, {}, start}}},
    };
    for (const bool restartEachStep : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (restartEachStep ? ", restarted after every step" : ""));
            auto window = testing::makeFreshSimulatorWindow();
            window->show();
            window->controller().poll();
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                const Step& step = c.steps[i];
                if (step.change) {
                    ASSERT_TRUE(step.change(*window));
                }
                window->controller().poll();
                auto* numbers = window->findChild<NumericDeck*>(QStringLiteral("numericDeck"));
                if (!step.arranged.empty()) {
                    ASSERT_TRUE(numbers->restoreConfiguration(cards(step.arranged)));
                    numbers->save();
                }
                EXPECT_EQ(cardsOf(*numbers), step.shown);
                if (!restartEachStep && i + 1 < c.steps.size()) continue;
                window.reset();
                window = testing::makeSimulatorWindow();
                window->show();
                window->controller().poll();
                if (step.afterRestart) {
                    ASSERT_TRUE(step.afterRestart(*window));
                }
                window->controller().poll();
                EXPECT_EQ(cardsOf(*window->findChild<NumericDeck*>(QStringLiteral("numericDeck"))),
                          step.restarted.value_or(step.shown))
                    << "after a restart";
            }
        }
    }
}

// A formula whose 启用 is unticked keeps its frame: the frame shows no other
// channel under the formula's title and says why it is empty, also after a
// restart, and shows the formula again once it is switched back on.
TEST(KeptWork, TheFrameOfASwitchedOffFormulaShowsNoOtherChannel)
{
    auto window = testing::makeFreshSimulatorWindow();
    window->show();
    const std::string input = window->controller().visibleChannels().front().id;
    MathChannelDefinition f = formula("math/f", input);
    ASSERT_TRUE(window->controller().setMathChannels({f}));
    window->controller().poll();
    window->findChild<PlotDeck*>(QStringLiteral("plotDeck"))
        ->setConfiguration({frame({input}), frame({"math/f"})}, 0, std::nullopt);
    const auto shown = [&window](const char* name) {
        std::vector<std::string> ids;
        for (const Waveform::Trace& trace : window->findChild<Waveform*>(QString::fromLatin1(name))->traces())
            ids.push_back(trace.channelId);
        return ids;
    };
    const auto hint = [&window] {
        return window->findChild<Waveform*>(QStringLiteral("liveWaveform_1"))->emptyHint();
    };
    EXPECT_EQ(shown("liveWaveform_1"), std::vector<std::string>{"math/f"});

    f.enabled = false;
    ASSERT_TRUE(window->controller().setMathChannels({f}));
    window->controller().poll();
    auto* plots = window->findChild<PlotDeck*>(QStringLiteral("plotDeck"));
    ASSERT_EQ(plots->frames().size(), 2u);
    EXPECT_EQ(plots->frames()[1].channels, std::vector<std::string>{"math/f"});
    EXPECT_EQ(shown("liveWaveform_1"), std::vector<std::string>{});
    EXPECT_EQ(hint(), uiText("通道未启用"));

    window.reset();
    window = testing::makeSimulatorWindow();
    window->show();
    window->controller().poll();
    EXPECT_EQ(window->findChild<PlotDeck*>(QStringLiteral("plotDeck"))->frames().size(), 2u) << "after a restart";
    EXPECT_EQ(shown("liveWaveform_1"), std::vector<std::string>{});
    EXPECT_EQ(hint(), uiText("通道未启用"));

    f.enabled = true;
    ASSERT_TRUE(window->controller().setMathChannels({f}));
    window->controller().poll();
    EXPECT_EQ(shown("liveWaveform_1"), std::vector<std::string>{"math/f"}) << "switched on again";
    EXPECT_NE(hint(), uiText("通道未启用"));
}

// Applying or deleting a formula while the acquisition is stopped clears the
// samples; every plot then says what a stopped window says, as it does after
// a restart, and no longer waits for samples under the time acquired before.
TEST(KeptWork, AFormulaChangedWhileStoppedLeavesThePlotsOfAStoppedWindow)
{
    auto window = testing::makeFreshSimulatorWindow();
    window->show();
    Controller& controller = window->controller();
    const std::string input = controller.visibleChannels().front().id;
    window->findChild<PlotDeck*>(QStringLiteral("plotDeck"))
        ->setConfiguration({frame({input}), frame({input})}, 0, std::nullopt);
    const auto plots = [&window] {
        return std::vector<Waveform*>{window->findChild<Waveform*>(QStringLiteral("liveWaveform")),
                                      window->findChild<Waveform*>(QStringLiteral("liveWaveform_1"))};
    };
    ASSERT_TRUE(controller.startPreview());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            controller.poll();
            const ChannelSnapshot* channel = controller.snapshot().channel(input);
            return channel != nullptr && channel->sampleCount > 0;
        },
        10000));
    controller.stopPreview();
    for (Waveform* plot : plots()) {
        EXPECT_TRUE(plot->headerTime().contains(uiText(" · 已采集 %1 秒").section(QLatin1Char('%'), 0, 0)))
            << "a stopped window keeps the acquisition it shows";
    }

    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "formula deleted" : "formula applied");
        ASSERT_TRUE(controller.setMathChannels(deleted ? std::vector<MathChannelDefinition>{}
                                                       : std::vector{formula("math/f", input)}));
        controller.poll();
        EXPECT_EQ(window->findChild<NumericDeck*>(QStringLiteral("numericDeck"))
                      ->findChild<QLabel*>(QStringLiteral("currentReading"))
                      ->text(),
                  QStringLiteral("—"))
            << "no reading of samples that are gone";
        for (Waveform* plot : plots()) {
            EXPECT_FALSE(plot->acquiring());
            EXPECT_EQ(plot->statusText(), QString()) << "not 等待采样数据";
            EXPECT_EQ(plot->headerTime(), uiText("显示 %1 秒").arg(10))
                << "no time of an acquisition it no longer holds";
        }
    }

    window.reset();
    window = testing::makeSimulatorWindow();
    window->show();
    window->controller().poll();
    for (Waveform* plot : plots()) {
        EXPECT_FALSE(plot->acquiring()) << "the same after a restart";
        EXPECT_EQ(plot->statusText(), QString());
        EXPECT_EQ(plot->headerTime(), uiText("显示 %1 秒").arg(10));
    }
}

// Automatic connection keeps scanning once a second while no device is
// attached; the waiting notice it gives at the start of the wait must not
// come back with every scan and push a recording notice out of the status
// bar before its eight seconds are up.
TEST(KeptWork, WaitingForADeviceLeavesARecordingNoticeStanding)
{
    QSettings().clear();
    std::atomic<int> scans{0};
    MainWindow window(
        nullptr,
        [&scans] {
            ++scans;
            return std::vector<tqx500::SerialEndpoint>{};
        },
        [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); });
    Controller& controller = window.controller();
    // One tick a second; a tick starts a scan or harvests the one that ran.
    const auto harvest = [&](int count) {
        const int target = scans + count + 1;
        return QTest::qWaitFor(
            [&] {
                controller.autoConnectTqx500();
                return scans >= target;
            },
            10000);
    };
    controller.setAutoConnectionEnabled(true);
    ASSERT_TRUE(harvest(1));
    EXPECT_EQ(window.statusBar()->currentMessage(), uiText("等待 TQX500 接入，插入 USB 后将自动连接。"));

    const QString saved = uiText("记录已保存：") + QStringLiteral("MIRAST_20240305_080000_0a1b2c.mra");
    emit controller.message(saved);
    ASSERT_TRUE(harvest(4)) << "eight ticks";
    EXPECT_EQ(window.statusBar()->currentMessage(), saved);
    controller.setAutoConnectionEnabled(false);
}

} // namespace
} // namespace mirast::desktop
