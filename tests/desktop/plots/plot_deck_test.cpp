/*
 * Checks how a plot deck turns channel lists, stored layouts, snapshots and mouse gestures into
 * frames, plots and signals. A typical test hands the deck a channel list, which also decides
 * which stored layout is read, then applies a configuration, pushes an EngineSnapshot and reads
 * the outcome from frames(), views(), plotRequests() or child widgets found by object name. The
 * fixture gives each test a new deck over an emptied settings store; that store is the state
 * through which decks in one test pass layouts to each other. Channels are set first, because
 * configurations are stored per channel set and snapshots are drawn into the views the
 * configuration built.
 */
#include "desktop/foundation/display_settings_button.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/plots/plot_canvas.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/plot_frame_header.h"
#include "desktop/plots/waveform.h"
#include "support/gui/plot_frames.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace mirast::desktop {
namespace {

// The name is derived from the id ("dev/ch1" becomes "dev/ch1 name"), and the tests on frame
// titles and legends compare against exactly that text. The valid scale matters too: with an
// invalid one the deck labels the trace "count" instead of "N".
ChannelDescriptor channel(const std::string& id)
{
    ChannelDescriptor d;
    d.id = id;
    d.name = id + " name";
    d.rate = SampleRate{1000, 1};
    d.scale.valid = true;
    d.sensor.unit = "N";
    return d;
}

// Ids run from dev/ch0 to dev/ch(count-1). Two calls with the same count give equal lists and so
// the same layout key, which lets a test call channels(3) again to look up what the deck stored
// for its own channels(3).
std::vector<ChannelDescriptor> channels(int count)
{
    std::vector<ChannelDescriptor> list;
    for (int i = 0; i < count; ++i) list.push_back(channel("dev/ch" + std::to_string(i)));
    return list;
}

// Starts from the default frame, so title, placement and axis settings keep their defaults unless
// a test changes them afterwards. The 10 seconds matter where a snapshot also carries a 7 s
// series: a frame made without a second argument must not pick that one up.
PlotFrame frame(std::vector<std::string> ids, double seconds = 10)
{
    PlotFrame f = defaultPlotFrame();
    f.channels = std::move(ids);
    f.displaySeconds = seconds;
    return f;
}

// Both points carry the same value, so the line is flat in spite of the name. Tests give each
// source its own value and read front().value to tell which series or snapshot a trace was drawn
// from.
std::vector<PlotPoint> ramp(double from, double to, double value)
{
    return {{from, value, false, false}, {to, value, false, false}};
}

// Owns the deck under test and the access to the settings store. The deck's last constructor
// argument selects replay behaviour; the fixture passes false, so its deck reads and writes stored
// layouts.
class PlotDeckTest : public ::testing::Test {
protected:
    // ctest runs every test in its own process at the same time; each process
    // keeps its settings in a folder of its own.
    static void SetUpTestSuite()
    {
        // Static, so the folder lasts until the process ends and not just until this function
        // returns. The path has to be set before the first QSettings is created, because setPath()
        // does not affect objects that already exist.
        static QTemporaryDir folder;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    }

    void SetUp() override
    {
        // Must come before any setChannels() call, which would restore a layout that an earlier
        // test in the same process left under the same channel key.
        clearLayouts();
        deck = std::make_unique<PlotDeck>(new Waveform, nullptr, false);
        deck->resize(900, 700);
    }
    void TearDown() override
    {
        // The deck goes before the store is emptied, so nothing it does while alive can put a
        // layout back after the removal.
        deck.reset();
        clearLayouts();
        // The theme is state of the whole process, not of the deck; without this reset the dark
        // theme of one test would reach the next.
        setCurrentTheme(UiTheme::Light, false);
    }
    static void clearLayouts()
    {
        // QSettings::remove() deletes the key together with all keys below it, so one call clears
        // the layouts of every channel set kept under this group.
        QSettings settings(QStringLiteral("MIRAST"), QStringLiteral("MirastMeasurement"));
        settings.remove(QStringLiteral("plotLayouts"));
    }
    // Writes the bytes as they are, without going through a deck, so tests can plant broken or
    // older layouts. QSettings objects of one process share their data, so a deck sees the value
    // at once.
    static void storeLayout(const std::vector<ChannelDescriptor>& list, const QByteArray& value)
    {
        QSettings settings(QStringLiteral("MIRAST"), QStringLiteral("MirastMeasurement"));
        settings.setValue(plotLayoutKey(list), value);
    }
    // A missing key gives an empty array, which is why the tests read isEmpty() as "nothing was
    // stored for this channel set".
    static QByteArray storedLayout(const std::vector<ChannelDescriptor>& list)
    {
        QSettings settings(QStringLiteral("MIRAST"), QStringLiteral("MirastMeasurement"));
        return settings.value(plotLayoutKey(list)).toByteArray();
    }
    // Searches the whole widget tree below the deck by object name. The result is null when the
    // name is absent or belongs to a widget of another type, so a lookup also checks the type.
    template <typename T> T* find(const QString& name) const { return deck->findChild<T*>(name); }

    std::unique_ptr<PlotDeck> deck;
};

// Covers the state before the user configures anything: one frame, not customized, whose channel
// is whatever is selected. The spy is connected before setChannels(), so the count of 1 includes
// the very first build.
TEST_F(PlotDeckTest, BuildsOneDefaultFrameShowingTheSelectedChannel)
{
    QSignalSpy changed(deck.get(), &PlotDeck::configurationChanged);
    deck->setChannels(channels(3), "dev/ch1");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(deck->objectName(), QStringLiteral("plotDeck"));
    ASSERT_NE(find<QScrollArea>(QStringLiteral("plotScrollArea")), nullptr);
    ASSERT_NE(find<QWidget>(QStringLiteral("plotFrame_0")), nullptr);
    ASSERT_NE(find<DisplaySettingsButton>(QStringLiteral("editPlotFrame_0")), nullptr);
    ASSERT_EQ(deck->views().size(), 1u);
    EXPECT_EQ(deck->views()[0].channels, std::vector<std::string>{"dev/ch1"});
    EXPECT_GE(deck->minimumSizeHint().height(), 246) << "room for the frame's whole plot";
    EXPECT_FALSE(deck->customized());
    EXPECT_TRUE(deck->views()[0].waveform->bufferedScrolling());

    deck->selectChannel("dev/ch2");
    EXPECT_EQ(deck->views()[0].channels, std::vector<std::string>{"dev/ch2"}) << "an uncustomized deck follows the selection";
    EXPECT_EQ(changed.count(), 2);
    deck->selectChannel("dev/ch2");
    EXPECT_EQ(changed.count(), 2) << "selecting the selected channel emits nothing";
}

// The deck filters out device-computed channels before it derives anything from the list. The
// layout key therefore equals that of the two plain channels, and a request to select the computed
// one falls back to dev/ch0 at setup and is ignored afterwards without a signal.
TEST_F(PlotDeckTest, LeavesDeviceComputedChannelsOut)
{
    auto list = channels(2);
    ChannelDescriptor computed = channel("dev/computed");
    computed.deviceCalculated = true;
    // Placed in front on purpose: a fallback that took the first entry of the unfiltered list
    // would land on the computed channel again.
    list.insert(list.begin(), computed);
    deck->setChannels(list, "dev/computed");
    EXPECT_EQ(deck->selectedChannel(), "dev/ch0");
    EXPECT_EQ(deck->layoutKey(), plotLayoutKey(channels(2)));
    QSignalSpy changed(deck.get(), &PlotDeck::configurationChanged);
    deck->selectChannel("dev/computed");
    EXPECT_EQ(deck->selectedChannel(), "dev/ch0");
    EXPECT_EQ(changed.count(), 0);
}

// Follows one layout from setConfiguration() through the settings store into a second deck. The
// second deck selects dev/ch3, which no frame shows, so a restored layout that wrongly followed
// the selection would be noticed.
TEST_F(PlotDeckTest, SavesAppliedConfigurationsAndRestoresThemForTheSameChannels)
{
    const auto list = channels(4);
    deck->setChannels(list, "dev/ch0");
    EXPECT_TRUE(storedLayout(list).isEmpty()) << "nothing is saved before the user configures";
    // With arrangement 0 a lone frame holding two channels becomes two frames of one channel each.
    // Both keep the 5 s span, as the check on the second deck's view 1 confirms, and the new frame
    // takes its channel's name as title.
    deck->setConfiguration({frame({"dev/ch0", "dev/ch1"}, 5)}, 0, std::nullopt);
    ASSERT_EQ(deck->frames().size(), 2u) << "one frame with two channels splits";
    EXPECT_EQ(deck->frames()[1].title, QStringLiteral("dev/ch1 name"));
    EXPECT_TRUE(deck->customized());
    const QByteArray saved = storedLayout(list);
    // The stored bytes are exactly the compact JSON of configuration(false), so any change to that
    // output also changes the format that saved layouts are read back from.
    EXPECT_EQ(saved, QJsonDocument(deck->configuration(false)).toJson(QJsonDocument::Compact));

    PlotDeck other(new Waveform, nullptr, false);
    other.setChannels(list, "dev/ch3");
    ASSERT_EQ(other.frames().size(), 2u);
    EXPECT_EQ(other.frames(), deck->frames());
    EXPECT_EQ(other.views()[1].channels, std::vector<std::string>{"dev/ch1"});
    EXPECT_EQ(other.views()[1].waveform->displaySeconds(), 5.0);
    EXPECT_EQ(other.views()[1].waveform->objectName(), QStringLiteral("liveWaveform_1"));

    // Two channels give another key than four. Nothing is stored under it, so the deck must fall
    // back to the default instead of carrying the previous frames over.
    other.setChannels(channels(2), "dev/ch0");
    EXPECT_EQ(other.frames().size(), 1u) << "another channel set starts from the default frame";
    EXPECT_FALSE(other.customized());
}

// A device lost and found again changes the channel set without the user:
// the deck shows the layout stored for each set and stores nothing in its
// place, so what the user stored for a set stays, also after a restart.
TEST_F(PlotDeckTest, ChannelSetsThatComeAndGoWithoutTheUserStoreNothing)
{
    // The two sets have no id in common and differ in size, so the frame count alone (3 or 2)
    // shows which layout is in place.
    const std::vector<ChannelDescriptor> simulator{channel("sim/ai1"), channel("sim/ai2"), channel("sim/ai3")};
    const std::vector<ChannelDescriptor> device{channel("tqx/ai1"), channel("tqx/ai2")};
    deck->setChannels(simulator, "sim/ai1");
    deck->setConfiguration({frame({"sim/ai1"}), frame({"sim/ai2"}), frame({"sim/ai3"})}, 0, std::nullopt);
    const QByteArray simulatorStored = storedLayout(simulator);
    deck->setChannels(device, "tqx/ai1");
    // The frames are in reverse channel order. Finding tqx/ai2 first later on proves that the
    // stored layout was read, since a default deck would show only the selected tqx/ai1.
    deck->setConfiguration({frame({"tqx/ai2"}), frame({"tqx/ai1"})}, 0, std::nullopt);
    const QByteArray deviceStored = storedLayout(device);
    ASSERT_FALSE(simulatorStored.isEmpty());
    ASSERT_FALSE(deviceStored.isEmpty());

    // Two rounds, so that each set is left and entered again more than once; a write that happened
    // only on leaving or only on returning would show in the comparison of stored bytes below.
    for (int round = 0; round < 2; ++round) {
        deck->setChannels(simulator, "sim/ai1");
        EXPECT_EQ(deck->frames().size(), 3u);
        deck->setChannels(device, "tqx/ai1");
        ASSERT_EQ(deck->frames().size(), 2u);
        EXPECT_EQ(deck->frames()[0].channels, std::vector<std::string>{"tqx/ai2"});
    }
    deck->setChannels(simulator, "sim/ai1");
    EXPECT_EQ(storedLayout(simulator), simulatorStored);
    EXPECT_EQ(storedLayout(device), deviceStored);
    // A new deck over the same store stands for a restart. It selects another channel than the
    // running deck, and its frames must be equal all the same.
    PlotDeck restarted(new Waveform, nullptr, false);
    restarted.setChannels(simulator, "sim/ai2");
    EXPECT_EQ(restarted.frames(), deck->frames());
}

// Each value fails in a different way: no JSON, an array in place of an object, a frame with only
// an unknown channel, negative sizes, fields of the wrong type, and far too many frames. The
// outcome is the same for all: the default frame, and the stored bytes left alone.
TEST_F(PlotDeckTest, UnusableSavedLayoutsLeaveTheDefaultFrame)
{
    const auto list = channels(3);
    QJsonArray thousands;
    // Each of these frames names an existing channel, and version 1 layouts need no placement, so
    // their number is what is left to refuse.
    for (int i = 0; i < 3000; ++i) thousands.append(QJsonObject{{"title", "x"}, {"channels", QJsonArray{"dev/ch0"}}});
    const std::vector<QByteArray> values{
        "not json at all",
        "[1,2,3]",
        R"({"version":2,"arrangement":0,"frames":[{"title":"A","channels":["dev/gone"],"x":0,"y":0,"width":1,"height":1}]})",
        R"({"version":2,"arrangement":0,"frames":[{"title":"A","channels":["dev/ch0"],"x":0,"y":0,"width":-1,"height":-1}]})",
        R"({"version":"2","arrangement":"0","frames":"all"})",
        QJsonDocument(QJsonObject{{"version", 1}, {"arrangement", 0}, {"frames", thousands}}).toJson(),
    };
    for (const QByteArray& value : values) {
        storeLayout(list, value);
        PlotDeck fresh(new Waveform, nullptr, false);
        // Selecting dev/ch2 and not the first channel shows that the fallback is the ordinary
        // default frame, which takes its channel from the selection.
        fresh.setChannels(list, "dev/ch2");
        ASSERT_EQ(fresh.frames().size(), 1u) << value.left(60).toStdString();
        EXPECT_EQ(fresh.frames()[0].channels, std::vector<std::string>{"dev/ch2"});
        EXPECT_FALSE(fresh.customized());
        EXPECT_EQ(storedLayout(list), value) << "a refused layout is not overwritten";
    }
}

// A formula channel the layout names may be deleted, or only unavailable for
// a while: the deck shows the other frames and keeps the stored layout.
TEST_F(PlotDeckTest, SavedLayoutLosesOnlyTheFramesOfChannelsThatNoLongerExist)
{
    // Frame F shows only the missing channel and goes as a whole; frame B also shows dev/ch1 and
    // stays with that channel alone. Unlike a layout in which no frame is usable, this one still
    // counts as customized.
    const auto list = channels(2);
    const QByteArray value =
        R"({"version":2,"arrangement":0,"frames":[{"title":"A","channels":["dev/ch0"],"x":0,"y":0,"width":1,"height":0.3},)"
        R"({"title":"F","channels":["math/gone"],"x":0,"y":0.33,"width":1,"height":0.3},)"
        R"({"title":"B","channels":["dev/ch1","math/gone"],"x":0,"y":0.66,"width":1,"height":0.3}]})";
    storeLayout(list, value);
    deck->setChannels(list, "dev/ch0");
    ASSERT_EQ(deck->frames().size(), 2u);
    EXPECT_EQ(deck->frames()[0].title, QStringLiteral("A"));
    EXPECT_EQ(deck->frames()[1].channels, std::vector<std::string>{"dev/ch1"});
    // The band of the one that went (0.33 of 0.96 with a gap) goes to the two left.
    const double stretch = 0.96 / 0.63;
    // Worked through: the bands start at 0, 0.33 and 0.66, are 0.3 high and end at 0.96. Without
    // the middle one 0.63 is left, so the stretch is about 1.524. The first band becomes 0.457
    // high, the second starts at 0.503, and their common end is at 0.96 again.
    const std::vector<QRectF> places{{0, 0, 1, 0.3 * stretch}, {0, 0.33 * stretch, 1, 0.3 * stretch}};
    for (std::size_t i = 0; i < 2; ++i) {
        const PlotFrame& placed = deck->frames()[i];
        EXPECT_NEAR(placed.y, places[i].y(), 1e-9) << i;
        EXPECT_NEAR(placed.height, places[i].height(), 1e-9) << i;
        EXPECT_EQ(placed.width, 1.0);
    }
    EXPECT_TRUE(deck->customized());
    // Byte for byte the planted value, so a channel that returns finds its frame still in the
    // store.
    EXPECT_EQ(storedLayout(list), value);
}

using mirast::testing::expectFramesFillTheCanvas;
using mirast::testing::frameGeometries;

// Deleting a channel stores the layout without it at once; frames that showed
// nothing else go, and the others share out their room, so that no empty
// band is left where a frame was.
TEST_F(PlotDeckTest, DeletedChannelsLeaveTheLayoutAndTheStoreAtOnce)
{
    auto list = channels(2);
    ChannelDescriptor formula = channel("math/f");
    // This flag marks a formula channel, which the deck does plot. It is not deviceCalculated,
    // which would keep the channel out of the deck altogether.
    formula.calculated = true;
    list.push_back(formula);
    // Shown so that the canvas gets real pixel geometry, which the check of the filled canvas
    // needs once the events are processed.
    deck->show();
    deck->setChannels(list, "dev/ch0");
    // The channel is in the list but in no frame the user set up. Dropping it must not turn the
    // default layout into a stored one.
    deck->dropChannels({"math/f"});
    EXPECT_TRUE(storedLayout(list).isEmpty()) << "a layout the user never configured is not stored";

    // One frame without the formula, one with nothing else and one that mixes both: the drop has
    // to leave the first alone, remove the second and shorten the third.
    deck->setConfiguration({frame({"dev/ch0"}), frame({"math/f"}), frame({"dev/ch1", "math/f"})}, 0, std::nullopt);
    QSignalSpy changed(deck.get(), &PlotDeck::configurationChanged);
    // Several ids in one call give one signal, and an id that no frame shows, such as dev/other,
    // is simply passed over.
    deck->dropChannels({"math/f", "dev/other"});
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(deck->frames().size(), 2u);
    EXPECT_EQ(deck->frames()[0].channels, std::vector<std::string>{"dev/ch0"});
    EXPECT_EQ(deck->frames()[1].channels, std::vector<std::string>{"dev/ch1"});
    EXPECT_NEAR(deck->frames()[0].height, deck->frames()[1].height, 1e-9) << "frames of one size stay so";
    EXPECT_EQ(deck->frames()[0].y, 0.0);
    // The last frame ends at 0.99, not at 1: a gap of 0.01 stays below it after the room has been
    // shared out.
    EXPECT_NEAR(deck->frames()[1].y + deck->frames()[1].height, 1.0 - 0.01, 1e-9);
    EXPECT_EQ(deck->views().size(), 2u);
    QApplication::processEvents();
    expectFramesFillTheCanvas(*deck);
    EXPECT_EQ(storedLayout(list), QJsonDocument(deck->configuration(false)).toJson(QJsonDocument::Compact));

    // The list now lacks the formula, yet the next deck finds the same layout. The key must
    // therefore not depend on calculated channels, or adding or deleting a formula would lose the
    // user's arrangement.
    list.pop_back();
    PlotDeck next(new Waveform, nullptr, false);
    next.setChannels(list, "dev/ch1");
    EXPECT_EQ(next.frames(), deck->frames());

    deck->dropChannels({"math/f"});
    EXPECT_EQ(changed.count(), 1) << "nothing left to drop";

    // These frames leave parts of the canvas empty on purpose. Since the drop only shortens a
    // channel list and removes no frame, the placement must come through exactly, gaps included;
    // sharing out room here would undo what the user arranged.
    PlotFrame top = frame({"dev/ch0"});
    top.width = 0.6;
    top.height = 0.3;
    PlotFrame low = frame({"dev/ch1", "math/f"});
    low.y = 0.5;
    low.width = 1;
    low.height = 0.5;
    deck->setConfiguration({top, low}, 0, std::nullopt);
    deck->dropChannels({"math/f"});
    low.channels = {"dev/ch1"};
    EXPECT_EQ(deck->frames(), (std::vector<PlotFrame>{top, low})) << "no frame went: every frame stays where it was put";

    // Three bands with gaps of 0.01: 0 to 0.3, 0.31 to 0.61 and 0.62 to 0.99. When the middle one
    // goes, both remaining heights grow by the same factor, so their ratio stays 0.3 to 0.37 and
    // the lower one still ends at 0.99. Widths take no part in this.
    PlotFrame formulaFrame = frame({"math/f"});
    formulaFrame.y = 0.31;
    formulaFrame.width = 1;
    formulaFrame.height = 0.3;
    low.y = 0.62;
    low.height = 0.37;
    deck->setConfiguration({top, formulaFrame, low}, 0, std::nullopt);
    deck->dropChannels({"math/f"});
    ASSERT_EQ(deck->frames().size(), 2u);
    EXPECT_EQ(deck->frames()[0].width, 0.6) << "a width the user set stays when another frame goes";
    EXPECT_NEAR(deck->frames()[0].height / deck->frames()[1].height, 0.3 / 0.37, 1e-9);
    EXPECT_NEAR(deck->frames()[1].y + deck->frames()[1].height, 0.99, 1e-9);
}

// A formula switched off leaves the channel list, but not its frame: the frame
// keeps the formula, shows no other channel under its title and says why it
// is empty, also when its layout is read again; switched on, it shows the
// formula again.
TEST_F(PlotDeckTest, AFrameOfASwitchedOffFormulaWaitsForIt)
{
    auto list = channels(2);
    ChannelDescriptor formula = channel("math/f");
    formula.calculated = true;
    list.push_back(formula);
    // Same channels without the formula. That is what the deck receives both when a formula is
    // switched off and when it is deleted; only setSwitchedOffChannels() tells the two apart.
    auto withoutFormula = list;
    withoutFormula.pop_back();
    deck->setChannels(list, "dev/ch0");
    deck->setEmptyHint(QStringLiteral("task hint"));
    deck->setConfiguration({frame({"dev/ch0"}), frame({"math/f"}), frame({"dev/ch1", "math/f"})}, 0, std::nullopt);
    // Kept from before the formula disappears, because the waiting frame must still carry the same
    // title in both passes below.
    const QString title = deck->frames()[1].title;
    EngineSnapshot snapshot;
    snapshot.elapsed = 3;
    snapshot.running = true;
    // Readings exist only for the channels that are still listed, as in an engine that no longer
    // computes the formula.
    for (const ChannelDescriptor& c : withoutFormula) {
        ChannelSnapshot reading;
        reading.id = c.id;
        reading.points = ramp(0, 3, 1.0);
        snapshot.channels.push_back(reading);
    }
    // Lists the channel of each trace in the plot's own order, so one comparison covers which
    // channels are drawn, how many and in what sequence.
    const auto shownIds = [](const Waveform& waveform) {
        std::vector<std::string> ids;
        for (const Waveform::Trace& trace : waveform.traces()) ids.push_back(trace.channelId);
        return ids;
    };

    // The first pass switches the formula off in the running deck. The second builds a new deck
    // that knows the frames only from the store, so the waiting frame has to survive the reading
    // of the layout as well.
    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "read again while switched off" : "switched off");
        if (restored) {
            deck = std::make_unique<PlotDeck>(new Waveform, nullptr, false);
            deck->setEmptyHint(QStringLiteral("task hint"));
        }
        // Has to precede setChannels(). A channel that is missing from the list and not announced
        // as switched off counts as gone, and its frame would be removed, as the end of this test
        // shows.
        deck->setSwitchedOffChannels({"math/f"});
        deck->setChannels(withoutFormula, "dev/ch0");
        deck->setSnapshot(snapshot);
        ASSERT_EQ(deck->frames().size(), 3u);
        EXPECT_EQ(deck->frames()[1].channels, std::vector<std::string>{"math/f"});
        EXPECT_EQ(deck->frames()[1].title, title);
        const Waveform& off = *deck->views()[1].waveform;
        EXPECT_TRUE(off.traces().empty()) << "no other channel under the formula's title";
        // The text says that the channel is not enabled. It replaces the deck's own hint only in
        // the frame left without any usable channel; the mixed frame keeps "task hint".
        EXPECT_EQ(off.emptyHint(), QStringLiteral("通道未启用"));
        EXPECT_EQ(shownIds(*deck->views()[2].waveform), std::vector<std::string>{"dev/ch1"});
        EXPECT_EQ(deck->views()[2].waveform->emptyHint(), QStringLiteral("task hint"));
        EXPECT_EQ(deck->visibleChannels(), (std::vector<std::string>{"dev/ch0", "dev/ch1"}));
        // The waiting frame still gets a request, with no channels in it, so requests and views
        // keep matching by index.
        EXPECT_EQ(deck->plotRequests()[1].channels, std::vector<std::string>{});
        EXPECT_EQ(deck->plotRequests()[2].channels, std::vector<std::string>{"dev/ch1"});
    }

    // The reverse step in the same order: first the switched-off set is emptied, then the full
    // list is given. No configuration is applied again; the frames resume from what they kept.
    deck->setSwitchedOffChannels({});
    deck->setChannels(list, "dev/ch0");
    ChannelSnapshot reading;
    reading.id = "math/f";
    reading.points = ramp(0, 3, 2.0);
    snapshot.channels.push_back(reading);
    deck->setSnapshot(snapshot);
    EXPECT_EQ(shownIds(*deck->views()[1].waveform), std::vector<std::string>{"math/f"}) << "switched on again";
    EXPECT_EQ(deck->views()[1].waveform->emptyHint(), QStringLiteral("task hint"));
    EXPECT_EQ(shownIds(*deck->views()[2].waveform), (std::vector<std::string>{"dev/ch1", "math/f"}));

    // The same shorter list as before, but now with an empty switched-off set, so the formula
    // counts as gone. The frame leaves the deck while the store still holds three.
    deck->setChannels(withoutFormula, "dev/ch0");
    ASSERT_EQ(deck->frames().size(), 2u) << "a frame whose channel is gone, not switched off, goes";
    EXPECT_EQ(deck->frames()[1].channels, std::vector<std::string>{"dev/ch1"});
    EXPECT_EQ(QJsonDocument::fromJson(storedLayout(list)).object().value("frames").toArray().size(), 3)
        << "not stored: the channel may come back";
}

// An old layout carries an arrangement number but no places. Reading it computes the places, sets
// the arrangement to 0 and writes the result back, so here loading alone changes the store, which
// it does not do for version 2.
TEST_F(PlotDeckTest, VersionOneLayoutIsStoredBackAsVersionTwo)
{
    const auto list = channels(3);
    storeLayout(list, R"({"version":1,"arrangement":1,"frames":[{"title":"A","channels":["dev/ch0"]},
                          {"title":"B","channels":["dev/ch1"]},{"title":"C","channels":["dev/ch2"]}]})");
    deck->setChannels(list, "dev/ch0");
    ASSERT_EQ(deck->frames().size(), 3u);
    EXPECT_EQ(deck->arrangement(), 0);
    // Three frames from arrangement 1 land in two columns: the second begins at 0.505, just past
    // the middle, and the third starts a new row at y 0.5.
    EXPECT_NEAR(deck->frames()[1].x, 0.505, 1e-12);
    const QJsonObject stored = QJsonDocument::fromJson(storedLayout(list)).object();
    EXPECT_EQ(stored.value("version").toInt(), 2);
    EXPECT_EQ(stored.value("arrangement").toInt(), 0);
    EXPECT_NEAR(stored.value("frames").toArray()[2].toObject().value("y").toDouble(), 0.5, 1e-12);
}

// A replay deck works on the same channel list as a live one but neither reads nor writes its
// layout. The planted layout shows dev/ch1 while dev/ch0 is selected, so seeing dev/ch0 proves
// that the store was not read.
TEST_F(PlotDeckTest, ReplayDeckNeverTouchesTheSettingsStore)
{
    const auto list = channels(2);
    storeLayout(list, R"({"version":2,"arrangement":0,"frames":[{"title":"A","channels":["dev/ch1"],"x":0,"y":0,"width":1,"height":1}]})");
    PlotDeck replay(new Waveform, nullptr, true);
    replay.setChannels(list, "dev/ch0");
    EXPECT_EQ(replay.frames()[0].channels, std::vector<std::string>{"dev/ch0"});
    // A frame that follows the selection is valid elsewhere, but a replay deck refuses the
    // configuration and stays uncustomized.
    PlotFrame following = defaultPlotFrame();
    following.followSelection = true;
    replay.setConfiguration({following}, 0, std::nullopt);
    EXPECT_FALSE(replay.customized()) << "the replay deck refuses following frames";
    // This one is accepted and gives two frames. The store still holding a single frame further
    // down is what shows that nothing was written. Replay widgets also carry object names of their
    // own.
    replay.setConfiguration({frame({"dev/ch0"}), frame({"dev/ch1"})}, 0, std::nullopt);
    EXPECT_EQ(replay.frames().size(), 2u);
    EXPECT_NE(replay.findChild<QWidget*>(QStringLiteral("editReplayPlotFrame_1")), nullptr);
    EXPECT_NE(replay.findChild<Waveform*>(QStringLiteral("replayWaveform_1")), nullptr);
    EXPECT_EQ(replay.replayViews().size(), 2u);
    EXPECT_EQ(storedLayout(list).left(20), QByteArray(R"({"version":2,"arrang)"));
    EXPECT_TRUE(QJsonDocument::fromJson(storedLayout(list)).object().value("frames").toArray().size() == 1);
}

// One request per view, in view order, with the view's channels and its time span as window. Frame
// i holds channels 2i and 2i+1 and spans 1+i seconds, so request 3 must be dev/ch6 and dev/ch7
// over 4 s.
TEST_F(PlotDeckTest, PlotRequestsFollowTheViews)
{
    deck->setChannels(channels(16), "dev/ch0");
    std::vector<PlotFrame> eight;
    for (int i = 0; i < 8; ++i) {
        PlotFrame f = frame({"dev/ch" + std::to_string(2 * i), "dev/ch" + std::to_string(2 * i + 1)}, 1 + i);
        // Only the last frame has automatic X. Its 8 s span must then be ignored and the window be
        // 0.
        f.autoX = i == 7;
        eight.push_back(f);
    }
    deck->setConfiguration(eight, 0, std::nullopt);
    const auto requests = deck->plotRequests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[3], (PlotRequest{{"dev/ch6", "dev/ch7"}, 4.0}));
    EXPECT_EQ(requests[7].window, 0.0) << "automatic X asks for the whole acquisition";
    EXPECT_EQ(deck->minimumHeight(), 0);

    // Arrangement 2 overlays all frames in one plot. The eight requests collapse into one with all
    // 16 channels, and the window is that of the first frame, 1 s.
    deck->setConfiguration(eight, 2, std::nullopt);
    const auto overlay = deck->plotRequests();
    ASSERT_EQ(overlay.size(), 1u);
    EXPECT_EQ(overlay[0].channels.size(), 16u);
    EXPECT_EQ(overlay[0].window, 1.0);
    EXPECT_EQ(deck->visibleChannels().size(), 16u);
}

// A snapshot channel offers its general points (value 1) and extra series for certain spans (value
// 2, for 7 s). The 7 s view must take the matching series, and the 3 s view, for which there is
// none, must fall back to the points.
TEST_F(PlotDeckTest, RendersTheSeriesOfTheViewSpan)
{
    auto list = channels(2);
    // Without a valid scale the readings are raw, so the second trace has to show the unit "count"
    // although its sensor says "N".
    list[1].scale.valid = false;
    deck->setChannels(list, "dev/ch0");
    deck->setConfiguration({frame({"dev/ch0", "dev/ch1"}, 7), frame({"dev/ch1"}, 3)}, 0, std::nullopt);
    EngineSnapshot snapshot;
    // A negative elapsed time stands for an acquisition that never ran; acquiring() must stay
    // false even though the channels carry points.
    snapshot.elapsed = -1;
    for (int i = 0; i < 2; ++i) {
        ChannelSnapshot c;
        c.id = "dev/ch" + std::to_string(i);
        c.time = 9.5 + i;
        c.points = ramp(0, 9, 1.0);
        c.series.push_back(PlotSeries{7, 0.02, ramp(2, 9, 2.0)});
        snapshot.channels.push_back(c);
    }
    deck->setSnapshot(snapshot);
    const Waveform* first = deck->views()[0].waveform;
    ASSERT_EQ(first->traces().size(), 2u);
    EXPECT_EQ(first->traces()[0].points.front().value, 2.0) << "the series with the view's span";
    EXPECT_EQ(first->traces()[0].color, QColor(QStringLiteral("#3876ce")));
    EXPECT_EQ(first->traces()[1].color, QColor(QStringLiteral("#33846d")));
    EXPECT_EQ(first->traces()[1].unit, QStringLiteral("count"));
    EXPECT_EQ(first->traces()[1].channelNumber, 2);
    EXPECT_FALSE(first->acquiring()) << "a snapshot that never ran";
    const Waveform* second = deck->views()[1].waveform;
    ASSERT_EQ(second->traces().size(), 1u);
    EXPECT_EQ(second->traces()[0].points.front().value, 1.0) << "no 3 s series: the first window";
}

// Checks sharing and lifetime together. Frames 0 and 1 both draw the 10 s window of dev/ch0 and
// must hold the same series, not two equal copies; frame 2 spans 7 s and gets the other series of
// the same channel.
TEST_F(PlotDeckTest, FramesShowingAChannelShareOneSeriesThatOutlivesTheSnapshot)
{
    deck->setChannels(channels(2), "dev/ch0");
    deck->setConfiguration({frame({"dev/ch0", "dev/ch1"}), frame({"dev/ch0"}), frame({"dev/ch0"}, 7)}, 0, std::nullopt);
    {
        // The snapshot lives only inside this block. The checks below run after it is destroyed,
        // so a plot that merely pointed into it would fail.
        EngineSnapshot snapshot;
        snapshot.elapsed = 10;
        for (int i = 0; i < 2; ++i) {
            ChannelSnapshot c;
            c.id = "dev/ch" + std::to_string(i);
            c.points = ramp(0, 9, 1.0 + i);
            c.series.push_back(PlotSeries{7, 0.02, ramp(2, 9, 5.0)});
            snapshot.channels.push_back(c);
        }
        deck->setSnapshot(snapshot);
    }
    const auto& a = deck->views()[0].waveform->traces();
    const auto& b = deck->views()[1].waveform->traces();
    const auto& c = deck->views()[2].waveform->traces();
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(a[0].points.sameSeries(b[0].points)) << "one copy of the channel's window for both frames";
    EXPECT_FALSE(a[0].points.sameSeries(c[0].points)) << "the 7 s frame draws the 7 s series";
    EXPECT_FALSE(a[0].points.sameSeries(a[1].points));
    EXPECT_EQ(b[0].points.back().value, 1.0) << "the snapshot is gone, the plotted points stay";
    EXPECT_EQ(a[1].points.front().value, 2.0);
    EXPECT_EQ(c[0].points.front().value, 5.0);
    EXPECT_EQ(deck->views()[1].waveform->points().size(), 2u) << "the primary series is the first trace's";
}

// freeze() takes six snapshots, one per span, and each view draws from the one that suits its own
// span. Every point in snapshot s has the value s, so the value in a trace names the snapshot it
// came from.
TEST_F(PlotDeckTest, FreezingRendersEachViewFromTheSnapshotOfItsSpan)
{
    deck->setChannels(channels(4), "dev/ch0");
    std::vector<PlotFrame> frames{frame({"dev/ch0"}, 7), frame({"dev/ch1"}, 0.25), frame({"dev/ch2"}, 60),
                                  frame({"dev/ch3"})};
    frames[3].autoX = true;
    deck->setConfiguration(frames, 0, std::nullopt);
    std::vector<EngineSnapshot> snapshots(6);
    for (std::size_t s = 0; s < 6; ++s) {
        snapshots[s].elapsed = 12;
        snapshots[s].running = true;
        for (int i = 0; i < 4; ++i) {
            ChannelSnapshot c;
            c.id = "dev/ch" + std::to_string(i);
            c.points = ramp(0, 10, static_cast<double>(s));
            snapshots[s].channels.push_back(c);
        }
    }
    deck->freeze(snapshots);
    EXPECT_TRUE(deck->frozen());
    // The 7 s view uses index 3, the 20 s snapshot, which covers its span. The 0.25 s and 60 s
    // views have exact matches at 0 and 4, and automatic X takes the whole acquisition at 5.
    const std::vector<double> expected{3, 0, 4, 5}; // 20 s, 0.25 s, 60 s, whole acquisition
    for (std::size_t i = 0; i < 4; ++i) {
        const Waveform* w = deck->views()[i].waveform;
        EXPECT_TRUE(w->frozen());
        ASSERT_EQ(w->traces().size(), 1u);
        EXPECT_EQ(w->traces()[0].points.front().value, expected[i]) << "view " << i;
        EXPECT_EQ(deck->views()[i].frozenIndex, static_cast<std::size_t>(expected[i]));
    }
    QSignalSpy ranges(deck.get(), &PlotDeck::plotRangesChanged);
    // Changing the span while frozen must do three things: announce the new range, write it into
    // the frame and draw again from the snapshot for 1 s at index 1, without new data from
    // outside.
    deck->views()[0].waveform->setDisplaySeconds(1);
    EXPECT_EQ(ranges.count(), 1);
    EXPECT_EQ(deck->frames()[0].displaySeconds, 1.0);
    EXPECT_EQ(deck->views()[0].waveform->traces()[0].points.front().value, 1.0) << "re-rendered from the 1 s snapshot";
    deck->unfreeze();
    EXPECT_FALSE(deck->frozen());
    EXPECT_FALSE(deck->views()[0].waveform->frozen());
}

// The plot keeps a history of zoom steps, and stepping back changes its value range without going
// through the deck. The frame must follow, or it would hold a range the plot no longer shows.
TEST_F(PlotDeckTest, SteppingBackInAFrozenViewKeepsTheFrameOnTheRestoredValueRange)
{
    deck->setChannels(channels(2), "dev/ch0");
    deck->setConfiguration({frame({"dev/ch0"}), frame({"dev/ch1"})}, 0, std::nullopt);
    std::vector<EngineSnapshot> snapshots(6);
    for (EngineSnapshot& s : snapshots) {
        s.elapsed = 12;
        s.running = true;
        for (int i = 0; i < 2; ++i) {
            ChannelSnapshot c;
            c.id = "dev/ch" + std::to_string(i);
            c.points = ramp(0, 12, 1.0);
            s.channels.push_back(c);
        }
    }
    deck->freeze(snapshots);
    Waveform* w = deck->views()[1].waveform;
    ASSERT_TRUE(w->autoY());
    // Zoom in twice, setting a value range after each step, then step back twice.
    w->setReplayWindow(4, 8, true);
    // This leaves automatic Y. The next window step is taken while -3 to 4 is in force, so that is
    // what the first step back returns to; the second goes back to the view before any zoom, with
    // automatic Y.
    w->setYRange(-3, 4);
    w->setReplayWindow(5, 6, true);
    w->setYRange(-1, 1);
    struct Step {
        bool autoY;
        double low, high;
    };
    // The zeros of the second step are placeholders: low and high are compared only where
    // automatic Y is off.
    for (const Step& step : {Step{false, -3, 4}, Step{true, 0, 0}}) {
        w->replayZoomBack(); // a right click in the plot
        ASSERT_EQ(w->autoY(), step.autoY);
        EXPECT_EQ(deck->frames()[1].autoY, step.autoY) << "the frame follows the restored view";
        if (!step.autoY) {
            EXPECT_EQ(deck->frames()[1].low, step.low);
            EXPECT_EQ(deck->frames()[1].high, step.high);
        }
    }
}

// The refusal has to come before anything changes: after the exception neither the deck nor its
// plot may be frozen. The counts are the empty list and the two neighbours of the six that are
// accepted.
TEST_F(PlotDeckTest, FreezeRefusesAnythingButOneSnapshotPerSpan)
{
    deck->setChannels(channels(1), "dev/ch0");
    for (std::size_t count : {0u, 5u, 7u}) {
        EXPECT_THROW(deck->freeze(std::vector<EngineSnapshot>(count)), std::logic_error) << count;
        EXPECT_FALSE(deck->frozen());
        EXPECT_FALSE(deck->views()[0].waveform->frozen());
    }
}

TEST_F(PlotDeckTest, SignalsOfFramesButtonsAndControls)
{
    deck->setChannels(channels(3), "dev/ch0");
    deck->setConfiguration({frame({"dev/ch0"}), frame({"dev/ch1"})}, 0, std::nullopt);
    deck->show();
    QSignalSpy edits(deck.get(), &PlotDeck::editRequested);
    // The button's number is the frame's index, and editRequested carries that same index as its
    // argument.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("editPlotFrame_1")), Qt::LeftButton);
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits[0][0].toInt(), 1);

    // Set on the plot directly, as its own controls would do. The deck must copy the change into
    // the frame and, being customized, store it without another setConfiguration() call.
    deck->views()[1].waveform->setAutoY(false);
    deck->views()[1].waveform->setYRange(-3, 4);
    EXPECT_FALSE(deck->frames()[1].autoY);
    EXPECT_EQ(deck->frames()[1].low, -3.0);
    EXPECT_EQ(deck->frames()[1].high, 4.0);
    EXPECT_FALSE(QJsonDocument::fromJson(storedLayout(channels(3))).object().value("frames").toArray()[1].toObject().value("autoY").toBool())
        << "a customized deck saves control changes";

    deck->views()[0].waveform->setBufferedScrolling(false);
    EXPECT_FALSE(deck->views()[1].waveform->bufferedScrolling()) << "the first plot's scrolling mode spreads";

    // In the overlay there is one plot for two frames. Its button reports frame 0, its range
    // changes go to frame 0, and the header shows the overlay's own title in place of a frame
    // title.
    deck->setConfiguration({frame({"dev/ch0"}), frame({"dev/ch1"})}, 2, std::nullopt);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("editPlotFrame_0")), Qt::LeftButton);
    EXPECT_EQ(edits.last()[0].toInt(), 0);
    deck->views()[0].waveform->setDisplaySeconds(20);
    EXPECT_EQ(deck->frames()[0].displaySeconds, 20.0) << "the overlay plot writes into the first frame";
    EXPECT_EQ(find<QLabel>(QStringLiteral("plotHeaderTitle_0"))->text(), uiText("同框叠加"));
}

// The deck goes from an overlay to separate frames first, so the press handler must belong to the
// frames as they are now: pressing item 1 activates dev/ch1 from the second configuration.
TEST_F(PlotDeckTest, PressingAFrameActivatesItsFirstChannel)
{
    deck->setChannels(channels(3), "dev/ch0");
    deck->setConfiguration({frame({"dev/ch2", "dev/ch1"}), frame({"dev/ch0"})}, 2, std::nullopt);
    deck->setConfiguration({frame({"dev/ch2"}), frame({"dev/ch1"})}, 0, std::nullopt);
    QSignalSpy activated(deck.get(), &PlotDeck::channelActivated);
    auto* canvasFrame = deck->canvas()->items()[1].frame;
    // The handler is called directly below, and calling an empty std::function would throw, so the
    // test stops here if none was installed.
    ASSERT_TRUE(canvasFrame->onPressed);
    canvasFrame->onPressed();
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].toString(), QStringLiteral("dev/ch1"));
}

// A drag on a frame's edge counts as user configuration, like setConfiguration(): the deck becomes
// customized and stores the new place. The second half checks that the lock is a property of the
// deck and not just of the frames present when it was set.
TEST_F(PlotDeckTest, AFinishedGestureSavesThePlacementAndTheLockReachesRebuiltFrames)
{
    const auto list = channels(3);
    deck->setChannels(list, "dev/ch0");
    deck->show();
    QApplication::processEvents();
    QSignalSpy changed(deck.get(), &PlotDeck::configurationChanged);
    auto* canvasFrame = deck->canvas()->items()[0].frame;
    // Two pixels inside the right border, where a press grabs the edge. The width is real only
    // after show() and the processed events, so the frame has to be laid out before this line.
    const QPoint edge(canvasFrame->width() - 2, 100);
    QTest::mousePress(canvasFrame, Qt::LeftButton, {}, edge);
    QTest::mouseMove(canvasFrame, edge - QPoint(300, 0));
    QTest::mouseRelease(canvasFrame, Qt::LeftButton, {}, edge - QPoint(300, 0));
    // One signal for the whole press, move and release, so listeners do not rebuild for the steps
    // of a drag.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(deck->customized()) << "moving or resizing a frame customizes the deck";
    EXPECT_LT(deck->frames()[0].width, 1.0);
    EXPECT_EQ(storedLayout(list), QJsonDocument(deck->configuration(false)).toJson(QJsonDocument::Compact));

    deck->setLayoutLocked(true);
    // Rebuilds the frames after the lock was set; each new one has to be locked from the start.
    deck->setConfiguration({frame({"dev/ch0"}), frame({"dev/ch1"})}, 0, std::nullopt);
    for (const PlotCanvas::Item& item : deck->canvas()->items()) EXPECT_TRUE(item.frame->layoutLocked());
    auto* legend = find<QLabel>(QStringLiteral("plotHeaderLegend_1"));
    EXPECT_EQ(legend->cursor().shape(), Qt::ArrowCursor);
    // The same label as before, not a new lookup: unlocking must reach existing headers, whose
    // cursor turns back into the open hand that offers dragging.
    deck->setLayoutLocked(false);
    EXPECT_EQ(legend->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(PlotDeckTest, AClickOnAFrameThatMovesNothingKeepsTheDeckFollowingTheSelection)
{
    // A press and release on the title row or on an edge is a gesture that
    // ends where it began; the uncustomized deck must keep following the
    // selected channel and save nothing.
    const auto list = channels(3);
    struct Case {
        const char* what;
        const char* widget;
        bool edge;
    };
    for (const Case& c : {Case{"title row", "plotFrameHandle_0", false}, Case{"right edge", "plotFrame_0", true}}) {
        SCOPED_TRACE(c.what);
        clearLayouts();
        // Each case needs its own deck, because the previous one ends with dev/ch2 selected and
        // might have been customized had it failed.
        deck = std::make_unique<PlotDeck>(new Waveform, nullptr, false);
        deck->resize(900, 700);
        deck->setChannels(list, "dev/ch0");
        deck->show();
        QApplication::processEvents();
        auto* target = find<QWidget>(QString::fromLatin1(c.widget));
        ASSERT_NE(target, nullptr);
        // The edge case presses 2 px inside the right border, where a resize would begin; the
        // title case presses in the row that moves the frame.
        const QPoint at = c.edge ? QPoint(target->width() - 2, target->height() / 2) : QPoint(40, target->height() / 2);
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        QApplication::processEvents();
        EXPECT_FALSE(deck->customized());
        EXPECT_TRUE(storedLayout(list).isEmpty());
        // The real proof that nothing was customized: the frame still changes its channel with the
        // selection.
        deck->selectChannel("dev/ch2");
        EXPECT_EQ(deck->views()[0].channels, std::vector<std::string>{"dev/ch2"});
    }
}

// The limit is 16 channels over all frames, and a configuration beyond it is refused as a whole:
// the old frame stays and no signal is sent. The same two frames without the third make exactly 16
// and are accepted.
TEST_F(PlotDeckTest, RefusesConfigurationsOverTheChannelLimit)
{
    deck->setChannels(channels(17), "dev/ch0");
    std::vector<std::string> a, b;
    for (int i = 0; i < 8; ++i) a.push_back("dev/ch" + std::to_string(i));
    for (int i = 8; i < 16; ++i) b.push_back("dev/ch" + std::to_string(i));
    PlotFrame following = defaultPlotFrame();
    // The selected channel is dev/ch0, which the first frame already shows. The following frame
    // still counts as one more, since the selection can move to a channel no other frame has.
    following.followSelection = true;
    QSignalSpy changed(deck.get(), &PlotDeck::configurationChanged);
    deck->setConfiguration({frame(a), frame(b), following}, 2, std::nullopt);
    EXPECT_EQ(deck->frames().size(), 1u) << "16 channels and a following frame make 17";
    EXPECT_FALSE(deck->customized());
    EXPECT_EQ(changed.count(), 0);
    deck->setConfiguration({frame(a), frame(b)}, 2, std::nullopt);
    EXPECT_EQ(deck->frames().size(), 2u);
    EXPECT_TRUE(deck->customized());
}

// A header shows a title only if it adds something. Frame 0 keeps the default title and frame 1 is
// titled with its own channel's name, which the legend shows already, so both are hidden; "Load
// cell" says something new and stays.
TEST_F(PlotDeckTest, HeaderHidesDefaultTextsAndStacksWhenNarrow)
{
    deck->setChannels(channels(2), "dev/ch0");
    PlotFrame titled = frame({"dev/ch1"});
    titled.title = QStringLiteral("dev/ch1 name");
    PlotFrame custom = frame({"dev/ch0"});
    custom.title = QStringLiteral("Load cell");
    deck->setConfiguration({frame({"dev/ch0"}), titled, custom}, 0, std::nullopt);
    EngineSnapshot snapshot;
    snapshot.elapsed = 1;
    deck->setSnapshot(snapshot);
    deck->show();
    // isHidden() reports whether the label itself was hidden, whatever the state of its parents,
    // so these checks do not depend on how the deck is scrolled.
    EXPECT_TRUE(find<QLabel>(QStringLiteral("plotHeaderType_0"))->isHidden()) << "the default display type";
    EXPECT_TRUE(find<QLabel>(QStringLiteral("plotHeaderTitle_0"))->isHidden()) << "the default title";
    EXPECT_TRUE(find<QLabel>(QStringLiteral("plotHeaderTitle_1"))->isHidden()) << "the legend names it already";
    EXPECT_FALSE(find<QLabel>(QStringLiteral("plotHeaderTitle_2"))->isHidden());
    EXPECT_TRUE(find<QLabel>(QStringLiteral("plotHeaderLegend_1"))->text().contains(QStringLiteral("dev/ch1 name")));

    deck->setDisplayLabel(QStringLiteral("RMS"));
    EXPECT_FALSE(find<QLabel>(QStringLiteral("plotHeaderType_0"))->isHidden());

    auto* header = find<PlotFrameHeader>(QStringLiteral("plotFrameHandle_2"));
    ASSERT_NE(header, nullptr);
    Waveform* waveform = deck->views()[2].waveform;
    // The waveform keeps 180 px of plot under a header of one row or of many.
    header->resize(60, header->height());
    EXPECT_TRUE(header->twoRows());
    EXPECT_EQ(waveform->minimumHeight(), 246);
    header->resize(2000, header->height());
    EXPECT_FALSE(header->twoRows());
    EXPECT_EQ(waveform->minimumHeight(), 246);
    auto* frame2 = find<QWidget>(QStringLiteral("plotFrame_2"));
    EXPECT_GE(deck->minimumSizeHint().height(), frame2->minimumSizeHint().height())
        << "the deck shows a whole frame and scrolls to the others";

    // The configuration rebuilds the views, so the plot is fetched again here instead of using the
    // pointer taken above.
    deck->setConfiguration({frame({"dev/ch0"})}, 0, std::nullopt);
    EXPECT_EQ(deck->views()[0].waveform->minimumHeight(), 246) << "a single frame as well";
    EXPECT_GE(deck->minimumSizeHint().height(), 246 + 16) << "the single frame's plot is not squeezed by the deck";
}

// In Qt a layout that has been invalidated loses its rectangle until it is activated again.
// geometry().isValid() right after setSnapshot() therefore tells whether the new caption asked for
// another layout, as long as no events are processed in between.
TEST_F(PlotDeckTest, TickingTimeCaptionRepaintsWithoutLayingTheHeaderOutAgain)
{
    struct Case {
        int deckWidth;
        bool twoRows;
    };
    // The wide deck keeps the header in one row, the narrow one breaks it into two; the caption
    // must behave alike in both.
    for (const Case& c : {Case{900, false}, Case{230, true}}) {
        SCOPED_TRACE(c.deckWidth);
        deck = std::make_unique<PlotDeck>(new Waveform, nullptr, false);
        deck->resize(c.deckWidth, 700);
        deck->setChannels(channels(2), "dev/ch0");
        deck->setConfiguration({frame({"dev/ch0"}), frame({"dev/ch1"})}, 0, std::nullopt);
        deck->show();
        EngineSnapshot snapshot;
        snapshot.elapsed = 10.03;
        snapshot.running = true;
        deck->setSnapshot(snapshot);
        QApplication::processEvents();
        auto* header = find<PlotFrameHeader>(QStringLiteral("plotFrameHandle_1"));
        auto* time = find<QLabel>(QStringLiteral("plotHeaderTime_1"));
        ASSERT_NE(header, nullptr);
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(header->twoRows(), c.twoRows);
        ASSERT_TRUE(header->layout()->geometry().isValid());

        // From 10.03 to 10.06 the caption keeps its length. The text has to change at once, but
        // the layout must stay valid, or each snapshot of a running acquisition would lay out the
        // header again.
        snapshot.elapsed = 10.06;
        deck->setSnapshot(snapshot);
        EXPECT_EQ(time->text(), deck->views()[1].waveform->headerTime());
        EXPECT_TRUE(time->text().contains(QStringLiteral("10.06")));
        EXPECT_TRUE(header->layout()->geometry().isValid()) << "same extent: the grid keeps its layout";

        // With three digits before the point the caption needs more room, so here the layout has
        // to be given up and done anew.
        snapshot.elapsed = 100.5;
        deck->setSnapshot(snapshot);
        EXPECT_FALSE(header->layout()->geometry().isValid()) << "a caption of another length is laid out again";
        QApplication::processEvents();
        EXPECT_TRUE(header->layout()->geometry().isValid());
        EXPECT_EQ(header->twoRows(), c.twoRows);
        if (!c.twoRows) {
            // The label is at least as wide as its text, so the longer caption is not cut off.
            // This is checked for the one-row header only.
            EXPECT_GE(time->width(), time->fontMetrics().horizontalAdvance(time->text()));
        }
    }
}

// Applying or deleting a formula while the acquisition is stopped clears the
// samples: the plots then show what a stopped window without samples shows
// after a restart, not a wait for samples under the acquired time.
TEST_F(PlotDeckTest, AStoppedAcquisitionWithoutSamplesShowsWhatAStoppedWindowShows)
{
    deck->setChannels(channels(1), "dev/ch0");
    const Waveform& plot = *deck->views()[0].waveform;
    // Points are added only when samples is above zero, so a cleared acquisition has neither a
    // count nor a curve but can still report the time it had acquired.
    const auto snapshotOf = [](bool running, double elapsed, std::uint64_t samples) {
        EngineSnapshot snapshot;
        snapshot.running = running;
        snapshot.elapsed = elapsed;
        ChannelSnapshot channel;
        channel.id = "dev/ch0";
        channel.sampleCount = samples;
        if (samples > 0) channel.points = ramp(elapsed - 1, elapsed, 1.0);
        snapshot.channels.push_back(channel);
        return snapshot;
    };
    // Not running and with negative elapsed time: the state of a window that was just started. Its
    // header text is the reference for the third case below.
    deck->setSnapshot(snapshotOf(false, -1, 0));
    const QString restarted = plot.headerTime();
    const QString acquired = QStringLiteral("显示 10 秒 · 已采集 27.41 秒");
    EXPECT_FALSE(plot.acquiring());
    struct Case {
        const char* what;
        EngineSnapshot snapshot;
        bool acquiring;
        QString status;
        QString header;
    };
    // acquiring() is not the same as running. It holds while the engine runs, even before the
    // first sample, and also after a stop as long as samples are there; it ends when the engine is
    // stopped and the samples are gone, although 27.41 s is still reported.
    const Case cases[] = {
        {"running, no sample yet", snapshotOf(true, 27.41, 0), true, QStringLiteral("等待采样数据"), acquired},
        {"stopped with the samples of the acquisition", snapshotOf(false, 27.41, 1000), true,
         QStringLiteral("等待采样数据"), acquired},
        {"stopped, the samples cleared by a change", snapshotOf(false, 27.41, 0), false, QString(), restarted},
    };
    // The cases share one deck and run in this order, so the last one must also clear the status
    // and caption that the case before it left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deck->setSnapshot(c.snapshot);
        EXPECT_EQ(plot.acquiring(), c.acquiring);
        EXPECT_EQ(plot.statusText(), c.status);
        EXPECT_EQ(plot.headerTime(), c.header);
    }
}

// The label is looked up once and kept, so the test also requires that applyTheme() restyles the
// existing widget and does not replace it.
TEST_F(PlotDeckTest, ThemeRestylesTheCursorReading)
{
    deck->setChannels(channels(1), "dev/ch0");
    auto* reading = find<QLabel>(QStringLiteral("plotCursorReading_0"));
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->styleSheet(),
              QStringLiteral("color:#875500;font-size:13px;background:#fff5d6;border:1px solid #f0d78c;border-radius:4px;"
                             "padding:2px 8px;margin-left:8px;"));
    // Changing the current theme is only the first step; the deck is told to take over the new
    // colours by the applyTheme() call that follows.
    setCurrentTheme(UiTheme::Dark, false);
    deck->applyTheme();
    EXPECT_EQ(reading->styleSheet(),
              QStringLiteral("color:#fbbf24;font-size:13px;background:#332611;border:1px solid #59411a;border-radius:4px;"
                             "padding:2px 8px;margin-left:8px;"));
    EXPECT_EQ(reading->font().weight(), QFont::Normal);
}

// The formula channel has no bridge settings from which a smallest Y span could be derived. It
// shares its unit "N" and its rate with dev/ch0, so it takes over that channel's 15 and noise is
// not blown up to fill the plot.
TEST_F(PlotDeckTest, CalculatedChannelBorrowsTheFloorOfItsUnit)
{
    auto list = channels(1);
    list[0].rate = SampleRate{19200, 1};
    list[0].sensor.bridgeSettings = BridgeSensorSettings{};
    list[0].sensor.bridgeSettings->range = 1000;
    ChannelDescriptor math = channel("math/1");
    math.calculated = true;
    math.rate = SampleRate{19200, 1};
    list.push_back(math);
    deck->setChannels(list, "dev/ch0");
    // Arrangement 2 keeps both channels in one view; with arrangement 0 this single frame would be
    // split in two.
    deck->setConfiguration({frame({"dev/ch0", "math/1"})}, 2, std::nullopt);
    // The snapshot is empty, yet both traces must exist with their smallest span set, as that
    // depends on the channel descriptions and not on readings.
    deck->setSnapshot(EngineSnapshot{});
    const auto& traces = deck->views()[0].waveform->traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_NEAR(traces[0].minYSpan, 15.0, 1e-9);
    EXPECT_NEAR(traces[1].minYSpan, 15.0, 1e-9);
}

} // namespace
} // namespace mirast::desktop
