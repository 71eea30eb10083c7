/*
 * Drives the plot editor dialog through its own widgets, looked up by object name, and checks the
 * frames, notices and settings it reports. Each test configures a deck with frames, builds an
 * editor on that deck and a channel list, clicks or ticks something, and reads the result from the
 * editor. Some tests then hand the edited frames back to the deck with setConfiguration, because
 * rectangles are compared there after the deck has placed them. The deck has to exist and be
 * configured before the editor is built on it, and the fixture takes the two down in the opposite
 * order.
 */
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/plot_editor.h"
#include "desktop/plots/waveform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace mirast::desktop {
namespace {

// The display name is derived from the id, so "dev/ch0" becomes "dev/ch0 name", and the unit N is
// what appears as "[N]" in the channel rows.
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

std::vector<ChannelDescriptor> channels(int count)
{
    std::vector<ChannelDescriptor> list;
    for (int i = 0; i < count; ++i) list.push_back(channel("dev/ch" + std::to_string(i)));
    return list;
}

// The range is half open: ids(1, 2) is just "dev/ch1" and ids(8, 16) is eight ids. They match the
// ids channels() makes, so a frame built from them names channels the deck knows as long as the
// count is high enough.
std::vector<std::string> ids(int from, int to)
{
    std::vector<std::string> list;
    for (int i = from; i < to; ++i) list.push_back("dev/ch" + std::to_string(i));
    return list;
}

// Based on the default frame, so it has a title and an automatic Y range but zero width and
// height. It counts as not placed until a test or the deck gives it a rectangle.
PlotFrame frame(std::vector<std::string> channels, double seconds = 10)
{
    PlotFrame f = defaultPlotFrame();
    f.channels = std::move(channels);
    f.displaySeconds = seconds;
    return f;
}

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

class PlotEditorTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // Static, because a QTemporaryDir deletes its folder when destroyed, and the path set
        // below must stay usable for the whole run.
        static QTemporaryDir folder;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    }
    void TearDown() override
    {
        // The editor was built on a reference to the deck, so it goes first.
        editor.reset();
        deck.reset();
        // Removing the group name also removes the keys below it, so a layout stored under
        // "plotLayouts/" in one test cannot show up in the next.
        QSettings(QStringLiteral("MIRAST"), QStringLiteral("MirastMeasurement")).remove(QStringLiteral("plotLayouts"));
    }

    // Builds a fresh deck and editor. The frames go in under arrangement 0 first; for another
    // arrangement the deck is configured again with the frames it made of them. count must be at
    // least 1, since the first channel becomes the selected one. The default is a replay deck,
    // whose channel list has no follow item.
    void open(std::vector<PlotFrame> frames, int arrangement = 0, bool replay = true, int count = 16, int current = 0,
              PlotDisplaySettings settings = {})
    {
        list = channels(count);
        deck = std::make_unique<PlotDeck>(new Waveform, nullptr, replay);
        deck->setChannels(list, list.front().id);
        deck->setConfiguration(std::move(frames), 0, std::nullopt);
        if (arrangement != 0) deck->setConfiguration(deck->frames(), arrangement, std::nullopt);
        editor = std::make_unique<PlotEditor>(*deck, list, current, nullptr, settings);
    }
    // Gives null when no child has both this name and this type, so T must fit the class of the
    // widget as well as its name.
    template <typename T> T* find(const char* name) const { return editor->findChild<T*>(QString::fromLatin1(name)); }
    QString notice() const { return find<QLabel>("plotEditorNotice")->text(); }
    QListWidget* choices() const { return find<QListWidget>("plotChannelChoices"); }
    // Changing an item this way makes the list emit itemChanged as a user's click does, which lets
    // the editor react, for example by clearing the rows that exclude each other.
    void check(int row, bool on) { choices()->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked); }
    // One value per row, in list order. On a live deck the last value belongs to the follow item,
    // so three channels give four values.
    std::vector<bool> checks() const
    {
        std::vector<bool> state;
        for (int i = 0; i < choices()->count(); ++i) state.push_back(choices()->item(i)->checkState() == Qt::Checked);
        return state;
    }
    // Calls accept() directly, without exec() and its event loop. A new dialog's result is
    // Rejected, so it stays so when the editor refuses to close.
    bool accepted()
    {
        editor->accept();
        return editor->result() == QDialog::Accepted;
    }

    std::vector<ChannelDescriptor> list;
    // Declared before the editor, so that member destruction, which runs in reverse order, also
    // ends the editor first.
    std::unique_ptr<PlotDeck> deck;
    std::unique_ptr<PlotEditor> editor;
};

TEST_F(PlotEditorTest, BuildsItsControlsFromTheDeckAndTheChannelList)
{
    auto calculated = frame({"dev/ch1"}, 3);
    calculated.autoY = false;
    calculated.low = -2;
    calculated.high = 5;
    // A live deck with three channels. The current index 7 lies beyond the two frames, and the
    // editor is expected to settle on the last one, row 1.
    open({frame({"dev/ch0"}), calculated}, 0, false, 3, 7, {true, 2, 0.25});
    EXPECT_EQ(editor->windowTitle(), u("编辑测量显示"));
    EXPECT_EQ(find<QListWidget>("plotFramesList")->currentRow(), 1);
    ASSERT_EQ(choices()->count(), 4);
    EXPECT_EQ(choices()->item(0)->text(), u("dev/ch0 name · 输入 [N]"));
    EXPECT_EQ(choices()->item(3)->text(), u("跟随当前选择"));
    EXPECT_EQ(checks(), (std::vector<bool>{false, true, false, false}));
    // 3 s is not offered; the frame brings its own item.
    auto* seconds = find<QComboBox>("waveformDisplaySeconds");
    EXPECT_EQ(seconds->count(), 11);
    EXPECT_EQ(seconds->currentText(), u("3 秒"));
    EXPECT_TRUE(find<QDoubleSpinBox>("plotFrameLow")->isEnabled());
    EXPECT_DOUBLE_EQ(find<QDoubleSpinBox>("plotFrameHigh")->value(), 5.0);
    EXPECT_EQ(editor->displaySettings(), (PlotDisplaySettings{true, 2, 0.25}));
    EXPECT_TRUE(find<QDoubleSpinBox>("waveformStatisticsSeconds")->isEnabled());
    // Directly connected slots run inside the setter, so the enabled state can be read on the next
    // line without processing events.
    find<QComboBox>("waveformDisplayType")->setCurrentIndex(0);
    EXPECT_FALSE(find<QDoubleSpinBox>("waveformStatisticsSeconds")->isEnabled());
    find<QCheckBox>("autoScaleX")->setChecked(true);
    EXPECT_FALSE(seconds->isEnabled());
    EXPECT_EQ(editor->arrangement(), 0);
}

// Two devices of one kind both have an "AI1" in volts: the channel list and
// the colour list name the device of each, a name no other channel has stays
// short.
TEST_F(PlotEditorTest, ChannelsSharingANameAreToldApartByTheirDevice)
{
    std::vector<ChannelDescriptor> shared{channel("d1/ai1"), channel("d2/ai1"), channel("d2/ai2")};
    const char* names[] = {"AI1", "AI1", "AI2"};
    const char* devices[] = {"TQX500 · SN 0041", "TQX500 · SN 0042", "TQX500 · SN 0042"};
    for (std::size_t i = 0; i < shared.size(); ++i) {
        shared[i].name = names[i];
        shared[i].deviceName = devices[i];
        shared[i].sensor.unit = "V";
    }
    // Set up by hand because open() makes its own channels, whose names are all different.
    deck = std::make_unique<PlotDeck>(new Waveform, nullptr, false);
    deck->setChannels(shared, shared.front().id);
    deck->setConfiguration({frame({"d1/ai1"})}, 0, std::nullopt);
    editor = std::make_unique<PlotEditor>(*deck, shared, 0, nullptr, PlotDisplaySettings{});
    QStringList rows;
    // Only the three channel rows are read; the live deck adds the follow item as a fourth.
    for (int i = 0; i < 3; ++i) rows << choices()->item(i)->text();
    EXPECT_EQ(rows, (QStringList{u("AI1 · TQX500 · SN 0041 · 输入 [V]"), u("AI1 · TQX500 · SN 0042 · 输入 [V]"),
                                 u("AI2 · 输入 [V]")}));
    auto* colours = find<QComboBox>("plotColorChannel");
    ASSERT_EQ(colours->count(), 3);
    // The colour list uses the same device suffix as the channel list, but without the kind and
    // the unit.
    EXPECT_EQ(colours->itemText(1), u("AI1 · TQX500 · SN 0042"));
    EXPECT_EQ(colours->itemText(2), u("AI2"));
}

TEST_F(PlotEditorTest, FollowingAndExplicitChannelsExcludeEachOther)
{
    open({frame({"dev/ch0", "dev/ch2"})}, 0, false, 3);
    check(3, true);
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, true}));
    // store() writes the controls into the current frame; the ticks are compared with frames()
    // only after that.
    editor->store();
    EXPECT_TRUE(editor->frames()[0].followSelection);
    EXPECT_TRUE(editor->frames()[0].channels.empty());
    check(1, true);
    EXPECT_EQ(checks(), (std::vector<bool>{false, true, false, false}));
    editor->store();
    EXPECT_FALSE(editor->frames()[0].followSelection);
    EXPECT_EQ(editor->frames()[0].channels, ids(1, 2));

    // A replay deck has no follow item; checks only touch channels.
    editor.reset();
    open({frame({"dev/ch0"})}, 0, true, 3);
    ASSERT_EQ(choices()->count(), 3);
    check(2, true);
    EXPECT_EQ(checks(), (std::vector<bool>{true, false, true}));
}

TEST_F(PlotEditorTest, AddingAndRemovingFramesKeepsBetweenOneAndEight)
{
    open({frame({"dev/ch0"})}, 0, true, 4);
    auto* add = find<QPushButton>("addPlotFrame");
    auto* remove = find<QPushButton>("removePlotFrame");
    // The blanks around the title are there to be trimmed: nothing calls store() here, so the add
    // click below must itself save the open frame, as "主图".
    find<QLineEdit>("plotFrameTitle")->setText(u("  主图  "));
    remove->click();
    EXPECT_EQ(notice(), u("至少保留一个图框"));
    add->click();
    ASSERT_EQ(editor->frames().size(), 2u);
    EXPECT_EQ(editor->frames()[0].title, u("主图"));
    const PlotFrame& added = editor->frames()[1];
    EXPECT_EQ(added.title, u("曲线框 2"));
    EXPECT_EQ(added.channels, ids(0, 1));
    EXPECT_EQ(find<QListWidget>("plotFramesList")->currentRow(), 1);
    EXPECT_EQ(find<QLineEdit>("plotFrameTitle")->text(), u("曲线框 2"));
    // Two frames plus six make eight, the limit; the click after the loop must leave the count
    // alone and only set the notice.
    for (int i = 0; i < 6; ++i) add->click();
    EXPECT_EQ(editor->frames().size(), 8u);
    add->click();
    EXPECT_EQ(notice(), u("最多8个图框"));
    EXPECT_EQ(editor->frames().size(), 8u);

    // The frames at rows 1 to 7 are titled "曲线框 2" to "曲线框 8". Removing the last row moves the
    // selection up to row 6, which holds "曲线框 7".
    find<QListWidget>("plotFramesList")->setCurrentRow(7);
    remove->click();
    EXPECT_EQ(editor->frames().size(), 7u);
    EXPECT_EQ(find<QListWidget>("plotFramesList")->currentRow(), 6);
    EXPECT_EQ(find<QLineEdit>("plotFrameTitle")->text(), u("曲线框 7"));
    // Removing the first frame moves "曲线框 2" into row 0, so the row text must be refreshed along
    // with the frames.
    find<QListWidget>("plotFramesList")->setCurrentRow(0);
    remove->click();
    EXPECT_EQ(editor->frames()[0].title, u("曲线框 2"));
    EXPECT_EQ(find<QListWidget>("plotFramesList")->item(0)->text(), u("曲线框 2"));
    // Six frames, "曲线框 7" among them: the next one is not a second "曲线框 7".
    add->click();
    ASSERT_EQ(editor->frames().size(), 7u);
    EXPECT_EQ(editor->frames()[6].title, u("曲线框 8"));
    EXPECT_EQ(find<QListWidget>("plotFramesList")->item(6)->text(), u("曲线框 8"));
}

// Frames the user sized keep their sizes relative to each other when a frame
// is removed or added in the editor: a removed frame's room is shared out
// among the others, an added frame takes room from them, and no empty band
// is left.
TEST_F(PlotEditorTest, RemovingOrAddingAFrameKeepsTheSizesTheUserSet)
{
    // The heights 0.3, 0.3 and 0.37 are separated by gaps of 0.01 and end at 0.99, not 1. That
    // lower edge has to survive both the removal and the addition.
    PlotFrame narrow = frame({"dev/ch0"});
    narrow.width = 0.6;
    narrow.height = 0.3;
    PlotFrame middle = frame({"dev/ch1"});
    middle.y = 0.31;
    middle.width = 1;
    middle.height = 0.3;
    PlotFrame tall = frame({"dev/ch2"});
    tall.y = 0.62;
    tall.width = 1;
    tall.height = 0.37;
    open({narrow, middle, tall}, 0, false, 4);
    find<QListWidget>("plotFramesList")->setCurrentRow(1);
    find<QPushButton>("removePlotFrame")->click();
    ASSERT_EQ(editor->frames().size(), 2u);
    deck->setConfiguration(editor->frames(), editor->arrangement(), std::nullopt);
    ASSERT_EQ(deck->frames().size(), 2u);
    EXPECT_EQ(deck->frames()[1].channels, ids(2, 3));
    const PlotFrame& first = deck->frames()[0];
    const PlotFrame& second = deck->frames()[1];
    EXPECT_EQ(first.width, 0.6) << "a width the user set stays";
    EXPECT_NEAR(first.height / second.height, 0.3 / 0.37, 1e-9);
    // Without the middle frame and one of its gaps, 0.3 + 0.01 + 0.37 = 0.68 is left, stretched to
    // 0.99. The gap grows by the same factor, from 0.01 to about 0.0146.
    EXPECT_NEAR(second.y - (first.y + first.height), 0.01 / 0.68 * 0.99, 1e-9) << "one gap where the frame was";
    EXPECT_NEAR(second.y + second.height, 0.99, 1e-9);

    // The frames are copied into open()'s parameter before the deck they come from is replaced.
    open(deck->frames(), 0, false, 4);
    find<QPushButton>("addPlotFrame")->click();
    deck->setConfiguration(editor->frames(), editor->arrangement(), std::nullopt);
    ASSERT_EQ(deck->frames().size(), 3u);
    const PlotFrame& added = deck->frames()[2];
    EXPECT_EQ(deck->frames()[0].width, 0.6);
    EXPECT_NEAR(deck->frames()[0].height / deck->frames()[1].height, 0.3 / 0.37, 1e-9);
    // The two frames are about 0.437 and 0.539 high, so the new one starts at their mean, 0.488.
    // With a gap of 0.01 the stack would be 1.488 high, and shrinking it to 0.99 leaves the new
    // frame about 0.325.
    EXPECT_NEAR(added.height, (deck->frames()[0].height + deck->frames()[1].height) / 2, 1e-9)
        << "as tall as the others on average";
    EXPECT_GT(added.y, deck->frames()[1].y + deck->frames()[1].height);
    EXPECT_NEAR(added.y + added.height, 0.99, 1e-9);
    EXPECT_EQ(added.width, 1.0);
}

// A frame may hold a formula that is switched off for now; the editor does
// not offer it, and keeps it in the frame whatever else is checked.
TEST_F(PlotEditorTest, ChannelsSwitchedOffStayInTheirFrames)
{
    list = channels(3);
    deck = std::make_unique<PlotDeck>(new Waveform, nullptr, false);
    // Declared before the configuration, which names this id although the channel list does not
    // contain it.
    deck->setSwitchedOffChannels({"math/f"});
    deck->setChannels(list, list.front().id);
    deck->setConfiguration({frame({"math/f"}), frame({"dev/ch0", "math/f"})}, 0, std::nullopt);
    ASSERT_EQ(deck->frames().size(), 2u);
    editor = std::make_unique<PlotEditor>(*deck, list, 1, nullptr, PlotDisplaySettings{});
    EXPECT_EQ(checks(), (std::vector<bool>{true, false, false, false})) << "the list offers what exists";
    check(1, true);
    // Changing the row saves the second frame and opens the first, which shows no tick at all.
    // accepted() must still succeed, because the hidden formula counts as the frame's channel.
    find<QListWidget>("plotFramesList")->setCurrentRow(0);
    ASSERT_TRUE(accepted());
    EXPECT_EQ(editor->frames()[0].channels, std::vector<std::string>{"math/f"});
    // Ticked channels come in list order and the hidden id follows them, so "dev/ch1" lands before
    // "math/f".
    EXPECT_EQ(editor->frames()[1].channels, (std::vector<std::string>{"dev/ch0", "dev/ch1", "math/f"}));
    deck->setConfiguration(editor->frames(), editor->arrangement(), std::nullopt);
    EXPECT_EQ(deck->frames()[1].channels, (std::vector<std::string>{"dev/ch0", "dev/ch1", "math/f"}));
}

TEST_F(PlotEditorTest, AcceptValidatesTheWholeConfiguration)
{
    struct Case {
        const char* name;
        std::vector<PlotFrame> frames;
        int arrangement;
        std::function<void(PlotEditorTest&)> edit;
        const char* notice; // empty: accepted
    };
    const char* refused = "每个图框需要名称和至少一个通道，且下限小于上限";
    const auto nothing = [](PlotEditorTest&) {};
    const auto checkAll = [](PlotEditorTest& t) {
        for (int i = 0; i < 9; ++i) t.check(i, true);
    };
    // Under arrangement 0 a single frame with several channels becomes one frame per channel, so
    // nine ticks would need nine frames and are refused, while arrangement 2 keeps them in one.
    // The last case starts at the limit of 16 channels and ticks one more.
    const std::vector<Case> cases = {
        {"eight channels in one frame", {frame(ids(0, 8))}, 0, nothing, ""},
        {"nine separate channels", {frame({"dev/ch0"})}, 0, checkAll, "独立排列最多8个图框，请减少通道或选择同框叠加"},
        {"nine overlaid channels", {frame({"dev/ch0"})}, 2, checkAll, ""},
        {"sixteen channels", {frame(ids(0, 8)), frame(ids(8, 16))}, 0, nothing, ""},
        {"no title", {frame({"dev/ch0"})}, 0,
         [](PlotEditorTest& t) { t.find<QLineEdit>("plotFrameTitle")->setText(QStringLiteral("   ")); }, refused},
        {"no channel", {frame({"dev/ch0"})}, 0, [](PlotEditorTest& t) { t.check(0, false); }, refused},
        {"low not below high", {frame({"dev/ch0"})}, 0,
         [](PlotEditorTest& t) {
             // The frame still has its automatic Y range here; equal bounds are refused all the
             // same.
             t.find<QDoubleSpinBox>("plotFrameLow")->setValue(2);
             t.find<QDoubleSpinBox>("plotFrameHigh")->setValue(2);
         },
         refused},
        {"seventeen channels", {frame(ids(0, 8)), frame(ids(8, 16))}, 0,
         [](PlotEditorTest& t) {
             // Ticks belong to the frame whose row is current, so the row is chosen before the
             // channel.
             t.find<QListWidget>("plotFramesList")->setCurrentRow(1);
             t.check(16, true);
         },
         "最多显示16个通道"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor.reset();
        // Seventeen channels, so that row 16 exists for the last case.
        open(c.frames, c.arrangement, true, 17);
        c.edit(*this);
        EXPECT_EQ(accepted(), std::string(c.notice).empty());
        EXPECT_EQ(notice(), u(c.notice));
    }
}

TEST_F(PlotEditorTest, UnknownArrangementHasNoCurrentItemAndReadsAsSeparate)
{
    open({frame({"dev/ch0"})}, 2, true, 2);
    EXPECT_EQ(editor->arrangement(), 2);
    auto* arrangement = find<QComboBox>("plotArrangement");
    // An index of -1 leaves the combo box without a current item to take a value from;
    // arrangement() then gives 0 rather than keeping the earlier 2.
    arrangement->setCurrentIndex(-1);
    EXPECT_EQ(editor->arrangement(), 0);
}

TEST_F(PlotEditorTest, CurveAndBackgroundColoursEditCopiesOnly)
{
    open({frame({"dev/ch0"})}, 0, true, 3);
    auto* channelCombo = find<QComboBox>("plotColorChannel");
    auto* curve = find<QPushButton>("plotCurveColor");
    channelCombo->setCurrentIndex(2);
    EXPECT_EQ(curve->text(), "#C8102E");
    // Nothing has been recoloured yet, so neither reset button has anything to undo.
    EXPECT_FALSE(find<QPushButton>("resetPlotCurveColor")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("resetPlotBackgroundColor")->isEnabled());
    EXPECT_EQ(find<QPushButton>("plotBackgroundColor")->text(), "#FFFFFF");
    EXPECT_EQ(editor->appearance(), deck->appearance());
}

} // namespace
} // namespace mirast::desktop
