/*
 * Checks the plain functions behind stored plot layouts: the settings key, reading and writing
 * JSON, preparing frames for the canvas, and dropping frames from it. Rectangles are fractions of
 * the canvas, from 0 to 1, and a frame without a size counts as not placed. Reading and preparing
 * give an empty optional when they refuse their input, while smaller defects such as an unusable
 * colour or a reversed stored range are corrected on reading. The fixtures hold the channel list
 * and the omitted ids, from which each call builds its scope. Expected rectangles are worked out
 * by hand from one rule: what remains or is added is scaled by a single factor to keep the
 * layout's extent.
 */
#include "desktop/plots/plot_layout.h"

#include "desktop/foundation/i18n.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QApplication>
#include <QRectF>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace mirast::desktop {
namespace {

// The calculated flag matters to plotLayoutKey, which passes over such channels.
ChannelDescriptor channel(const std::string& id, bool calculated = false)
{
    ChannelDescriptor d;
    d.id = id;
    d.name = id + " name";
    d.calculated = calculated;
    return d;
}

std::vector<ChannelDescriptor> channels(int count)
{
    std::vector<ChannelDescriptor> list;
    for (int i = 0; i < count; ++i) list.push_back(channel("dev/ch" + std::to_string(i)));
    return list;
}

// Text that does not parse gives an empty object, which the reader would then refuse.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// A complete, valid version 2 frame over the top half of the canvas; with y at 0.5 a second one
// fits exactly below it.
QJsonObject frameJson(QJsonArray ids, double y = 0, double height = 0.5)
{
    return QJsonObject{{"title", "T"}, {"channels", ids}, {"x", 0}, {"y", y}, {"width", 1}, {"height", height}};
}

QJsonObject layoutJson(QJsonArray frames, int arrangement = 0)
{
    return QJsonObject{{"version", 2}, {"frames", frames}, {"arrangement", arrangement}};
}

// Reads a layout against twenty known channels and one omitted id. A test may alter the members
// before calling read(), since the scope is made anew for each call.
class PlotLayoutRead : public ::testing::Test {
protected:
    std::optional<PlotLayout> read(const QJsonObject& object, bool replay = false) const
    {
        return readPlotLayout(object, PlotLayoutScope{descriptors, omitted, replay});
    }

    // Twenty is more than the 16 channels a layout may show, so ids up to the limit and just past
    // it are all known ones.
    std::vector<ChannelDescriptor> descriptors = channels(20);
    std::set<std::string> omitted{"dev/computed"};
};

TEST(PlotLayoutKey, HashesTheNonCalculatedIdsInOrder)
{
    EXPECT_EQ(plotLayoutKey({}),
              QStringLiteral("plotLayouts/e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const auto plain = std::vector{channel("a"), channel("b")};
    // The calculated channel stands between the other two and must leave no trace, so adding or
    // deleting a formula does not change the key. The order of the remaining ids does count, as
    // the swapped list shows.
    const auto withMath = std::vector{channel("a"), channel("math/1", true), channel("b")};
    const auto swapped = std::vector{channel("b"), channel("a")};
    EXPECT_EQ(plotLayoutKey(plain), plotLayoutKey(withMath));
    EXPECT_NE(plotLayoutKey(plain), plotLayoutKey(swapped));
    // SHA-256 of "a\nb\n".
    EXPECT_EQ(plotLayoutKey(plain),
              QStringLiteral("plotLayouts/") +
                  QString::fromLatin1(QCryptographicHash::hash("a\nb\n", QCryptographicHash::Sha256).toHex()));
}

TEST_F(PlotLayoutRead, RefusesMalformedOrOversizedLayouts)
{
    // All these frames show the same channel, so the number of distinct channels stays at one and
    // the frame count is what is wrong.
    QJsonArray thousands;
    for (int i = 0; i < 5000; ++i) thousands.append(frameJson({"dev/ch0"}));
    QJsonArray nine;
    for (int i = 0; i < 9; ++i) nine.append(QString::fromStdString("dev/ch" + std::to_string(i)));
    QJsonArray seventeenA, seventeenB;
    for (int i = 0; i < 9; ++i) seventeenA.append(QString::fromStdString("dev/ch" + std::to_string(i)));
    for (int i = 9; i < 17; ++i) seventeenB.append(QString::fromStdString("dev/ch" + std::to_string(i)));
    auto withFrame = [](QJsonObject frame) { return layoutJson({frame}); };
    // Replaces a single key of a frame that is otherwise valid, so that this key alone is the
    // reason for the refusal.
    auto frameWith = [](const char* key, QJsonValue value) {
        QJsonObject f = frameJson({"dev/ch0"});
        f.insert(QLatin1String(key), value);
        return f;
    };
    struct Case {
        const char* what;
        QJsonObject layout;
    };
    // Several values sit just past a limit whose edge AcceptsTheEdgesOfEveryLimit takes: a title
    // of 65 units against 64, a span of 0.09 s against 0.1 s, 60.5 s against 60 s. The rectangle
    // beyond the canvas starts at 0.6 with a height of 0.5 and so ends at 1.1.
    const std::vector<Case> cases{
        {"empty object", QJsonObject{}},
        {"version 3", QJsonObject{{"version", 3}, {"frames", QJsonArray{frameJson({"dev/ch0"})}}, {"arrangement", 0}}},
        {"frames not an array", QJsonObject{{"version", 2}, {"frames", "many"}, {"arrangement", 0}}},
        {"arrangement missing", QJsonObject{{"version", 2}, {"frames", QJsonArray{frameJson({"dev/ch0"})}}}},
        {"arrangement 1.5", QJsonObject{{"version", 2}, {"frames", QJsonArray{frameJson({"dev/ch0"})}}, {"arrangement", 1.5}}},
        {"thousands of frames", layoutJson(thousands)},
        {"frame not an object", layoutJson({QJsonValue(42)})},
        {"title a number", withFrame(frameWith("title", 7))},
        {"blank title", withFrame(frameWith("title", "   "))},
        {"65-unit title", withFrame(frameWith("title", QString(65, QLatin1Char('x'))))},
        {"span 0.09", withFrame(frameWith("displaySeconds", 0.09))},
        {"span 60.5", withFrame(frameWith("displaySeconds", 60.5))},
        {"negative width", withFrame(frameWith("width", -0.5))},
        {"negative x", withFrame(frameWith("x", -0.1))},
        {"rectangle beyond the canvas", withFrame(frameWith("y", 0.6))},
        {"width as text", withFrame(frameWith("width", "1"))},
        {"only frame lists a channel that no longer exists", withFrame(frameJson({"math/gone"}))},
        {"channel id a number", withFrame(frameJson({5}))},
        {"channels an object", withFrame(frameWith("channels", QJsonObject{{"a", 1}}))},
        {"frame without channels", withFrame(frameJson({}))},
        {"following frame with ids", withFrame(frameWith("followSelection", true))},
        {"17 distinct channels", layoutJson({frameJson(seventeenA), frameJson(seventeenB, 0.5)})},
        {"9 channels in a separate frame", withFrame(frameJson(nine))},
        {"only frame lists device-computed channels", withFrame(frameJson({"dev/computed"}))},
        {"overlay with negative size",
         QJsonObject{{"version", 2}, {"frames", QJsonArray{frameJson({"dev/ch0"})}}, {"arrangement", 2},
                     {"overlay", QJsonObject{{"x", 0}, {"y", 0}, {"width", -1}, {"height", 1}}}}},
        {"overlay not an object",
         QJsonObject{{"version", 2}, {"frames", QJsonArray{frameJson({"dev/ch0"})}}, {"arrangement", 2}, {"overlay", 1}}},
    };
    for (const Case& c : cases) EXPECT_FALSE(read(c.layout)) << c.what;

    // An empty channel list is valid only together with followSelection, and only for a live deck.
    QJsonObject following = frameJson({});
    following.insert("followSelection", true);
    EXPECT_TRUE(read(layoutJson({following})));
    EXPECT_FALSE(read(layoutJson({following}), true)) << "the replay deck has no selection to follow";
}

// A stored range is held to the editor's limits; one that is then empty or
// reversed turns the frame to the automatic range and keeps the layout.
TEST_F(PlotLayoutRead, HoldsStoredRangesToTheEditorsLimits)
{
    struct Case {
        const char* what;
        QJsonValue low, high;
        bool autoY;
        double expectedLow, expectedHigh;
        bool expectedAutoY;
    };
    // The bounds are clamped to ±1e15 before they are compared. 1e300 and 2e300 therefore both
    // become 1e15, an empty range, and the frame falls back to -1 to 1 with autoY on. A bound of
    // the wrong type takes its default instead: the text "0" reads as -1, and the range -1 to 1 is
    // valid, so autoY stays off.
    const Case cases[] = {
        {"fixed and inside", -5, 5, false, -5, 5, false},
        {"±1e300", -1e300, 1e300, false, -1e15, 1e15, false},
        {"both beyond the top", 1e300, 2e300, false, -1, 1, true},
        {"low above high", 2, 1, false, -1, 1, true},
        {"low equals high", 3, 3, false, -1, 1, true},
        {"low as text", "0", 1, false, -1, 1, false},
    };
    for (const Case& c : cases) {
        QJsonObject frame = frameJson({"dev/ch0"});
        frame.insert("low", c.low);
        frame.insert("high", c.high);
        frame.insert("autoY", c.autoY);
        const auto layout = read(layoutJson({frame}));
        ASSERT_TRUE(layout) << c.what;
        ASSERT_EQ(layout->frames.size(), 1u) << c.what;
        // Exact comparison is fine here, since bounds are kept, clamped or replaced but not
        // computed.
        EXPECT_EQ(layout->frames[0].low, c.expectedLow) << c.what;
        EXPECT_EQ(layout->frames[0].high, c.expectedHigh) << c.what;
        EXPECT_EQ(layout->frames[0].autoY, c.expectedAutoY) << c.what;
    }
}

TEST_F(PlotLayoutRead, AcceptsTheEdgesOfEveryLimit)
{
    auto frameWith = [](const char* key, QJsonValue value) {
        QJsonObject f = frameJson({"dev/ch0"});
        f.insert(QLatin1String(key), value);
        return f;
    };
    EXPECT_TRUE(read(layoutJson({frameWith("displaySeconds", 0.1)})));
    EXPECT_TRUE(read(layoutJson({frameWith("displaySeconds", 60)})));
    QJsonObject edge = frameJson({"dev/ch0"}, 0.5, 0.5);
    edge.insert("x", 0.5);
    // The right edge passes the canvas by 0.0000005, which the tolerance for rounding lets
    // through; the overshoot of 0.1 in the refused cases is far beyond it.
    edge.insert("width", 0.5000005);
    EXPECT_TRUE(read(layoutJson({edge}))) << "x + width = 1.0000005";
    EXPECT_TRUE(read(layoutJson({frameWith("title", QString(64, QLatin1Char('x')))})));

    // A following frame counts as one channel although it lists none, so 15 + 1 reaches the limit
    // of 16. Arrangement 2 is needed because a separate frame may hold at most eight.
    QJsonArray fifteen;
    for (int i = 0; i < 15; ++i) fifteen.append(QString::fromStdString("dev/ch" + std::to_string(i)));
    QJsonObject following = frameJson({}, 0.5);
    following.insert("followSelection", true);
    EXPECT_TRUE(read(layoutJson({frameJson(fifteen), following}, 2))) << "15 channels plus one following frame";
}

// Device-computed ids are left out, and so are the ids of channels that no
// longer exist (a deleted formula); a frame left without ids goes, and the
// others share out its room.
TEST_F(PlotLayoutRead, SkipsDeviceComputedAndVanishedChannelsAndDropsFramesLeftEmpty)
{
    struct Case {
        const char* skipped;
        bool vanished;
    };
    // Both kinds of id are skipped in the same way; only the vanished one is to be reported
    // through vanishedChannels.
    for (const Case& c : {Case{"dev/computed", false}, Case{"math/gone", true}}) {
        SCOPED_TRACE(c.skipped);
        // The middle frame loses its only id. The first ends at 0.5 and the third starts at 0.66,
        // so closing up leaves 0.5 + 0.3 = 0.8 of height, stretched to the old lower edge: 0.96 /
        // 0.8 = 1.2. The third frame then runs from 0.6 to 0.96.
        const auto layout = read(layoutJson({frameJson({"dev/ch0", c.skipped}), frameJson({c.skipped}, 0.33, 0.3),
                                             frameJson({"dev/ch1"}, 0.66, 0.3)}));
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->frames.size(), 2u);
        EXPECT_EQ(layout->frames[0].channels, std::vector<std::string>{"dev/ch0"});
        EXPECT_EQ(layout->frames[1].channels, std::vector<std::string>{"dev/ch1"});
        // The band the dropped frame held below the first goes to both, each by the same factor.
        EXPECT_NEAR(layout->frames[0].height, 0.5 * 1.2, 1e-9);
        EXPECT_NEAR(layout->frames[1].y, 0.5 * 1.2, 1e-9);
        EXPECT_NEAR(layout->frames[1].height, 0.3 * 1.2, 1e-9);
        EXPECT_EQ(layout->vanishedChannels, c.vanished);

        // Here the first frame loses an id but keeps another, so no frame goes and the empty band
        // from 0.3 to 0.66 is left as stored.
        const auto kept = read(layoutJson({frameJson({"dev/ch0", c.skipped}, 0, 0.3), frameJson({"dev/ch1"}, 0.66, 0.3)}));
        ASSERT_TRUE(kept);
        EXPECT_DOUBLE_EQ(kept->frames[1].y, 0.66) << "with no frame gone every frame keeps its place";
        EXPECT_DOUBLE_EQ(kept->frames[0].height, 0.3);
    }
    EXPECT_FALSE(read(layoutJson({frameJson({"dev/ch0"})}))->vanishedChannels);
    // One frame is emptied by vanished ids and the other by an omitted one; together they leave
    // nothing to show.
    EXPECT_FALSE(read(layoutJson({frameJson({"math/gone", "math/gone2"}), frameJson({"dev/computed"}, 0.5)})))
        << "a layout left with no frame is refused";
}

TEST_F(PlotLayoutRead, ReadsDefaultsAndDropsUnusableColours)
{
    // Version 1 frames carry no rectangle, and this one leaves out everything optional. In the
    // colours, eight hex digits put alpha first, so "#80ff0000" is translucent; "red" is a colour
    // name Qt knows, "nonsense" is not, and 3 is not a string.
    const auto layout = read(parse(R"({"version":1,"arrangement":1,"frames":[{"title":"A","channels":["dev/ch0"]}],
        "appearance":{"background":"#80ff0000","curves":{"dev/ch0":"#00ff00","dev/ch1":"nonsense","dev/ch2":"red","x":3}}})"));
    ASSERT_TRUE(layout);
    const PlotFrame& frame = layout->frames.front();
    EXPECT_TRUE(frame.autoY);
    EXPECT_FALSE(frame.autoX);
    EXPECT_EQ(frame.displaySeconds, 10.0);
    EXPECT_EQ(frame.low, -1.0);
    EXPECT_EQ(frame.high, 1.0);
    // Left unplaced on purpose: the frames get their rectangles when they are prepared for the
    // canvas.
    EXPECT_FALSE(frame.placed()) << "version 1 frames are not placed";
    EXPECT_EQ(layout->overlay, PlotOverlayRect{});
    EXPECT_EQ(layout->appearance.background, QColor(Qt::white)) << "a translucent background is dropped";
    // Two of the four entries survive; a bad colour costs only its own entry, not the layout.
    ASSERT_EQ(layout->appearance.curves.size(), 2u);
    EXPECT_EQ(layout->appearance.curves.at("dev/ch0"), QColor(0, 255, 0));
    EXPECT_EQ(layout->appearance.curves.at("dev/ch2"), QColor(Qt::red));
}

// A layout is stored with the titles the program gave its frames in the
// language of the window that stored it (a recording made in English); read
// in a window of another language they are that window's defaults, and a
// title the user typed stays as typed.
TEST_F(PlotLayoutRead, ReadsTheProgramsTitlesInTheWindowsLanguage)
{
    // A title is translated only if it matches a default completely, in any of the languages, with
    // nothing but digits as its number. "Curve frame +3" stays although an integer parser would
    // take "+3", and "曲线框 " stays because no number follows.
    const struct {
        const char* code;
        const char* stored;
        const char* expected;
    } cases[] = {
        {"zh_CN", "Time-domain waveform", "时域波形"},
        {"zh_CN", "時域波形", "时域波形"},
        {"zh_CN", "Curve frame 3", "曲线框 3"},
        {"zh_CN", "曲線框 12", "曲线框 12"},
        {"en", "时域波形", "Time-domain waveform"},
        {"en", "曲线框 4", "Curve frame 4"},
        {"zh_TW", "Curve frame 2", "曲線框 2"},
        {"zh_TW", "Time-domain waveform", "時域波形"},
        // Typed by the user, only near a default: kept.
        {"zh_CN", "Time-domain waveform 2", "Time-domain waveform 2"},
        {"zh_CN", "Curve frame x", "Curve frame x"},
        {"zh_CN", "Curve frame +3", "Curve frame +3"},
        {"en", "曲线框 ", "曲线框 "},
        {"en", "主图", "主图"},
    };
    for (const auto& c : cases) {
        // The reader takes the target language from what is installed in the application, so this
        // comes before read(). qApp must already point to a QApplication when the test runs.
        installLanguage(*qApp, QString::fromLatin1(c.code));
        QJsonObject frame = frameJson({"dev/ch0"});
        frame.insert("title", QString::fromUtf8(c.stored));
        const auto layout = read(layoutJson({frame}));
        ASSERT_TRUE(layout) << c.code << ' ' << c.stored;
        EXPECT_EQ(layout->frames.front().title, QString::fromUtf8(c.expected)) << c.code << ' ' << c.stored;
    }
    // The language is shared by the whole process, and later tests expect the default title
    // "时域波形", so it is set back.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

TEST(PlotLayoutWrite, WritesSpanAndFollowingOnlyWhenTheyDiffer)
{
    PlotFrame plain = defaultPlotFrame();
    plain.channels = {"a"};
    PlotFrame special = plain;
    special.displaySeconds = 7;
    PlotFrame automatic = plain;
    automatic.autoX = true;
    PlotFrame following = defaultPlotFrame();
    following.followSelection = true;
    // One plain frame and three that each differ in one setting, written together with a default
    // overlay and default colours.
    const QJsonObject object = plotLayoutObject({plain, special, automatic, following}, 0, {}, {});
    EXPECT_EQ(object.value("version").toInt(), 2);
    EXPECT_EQ(object.value("layout").toString(), QStringLiteral("free"));
    // Default colours are left out altogether; once a single curve has its own colour, as further
    // down, the background is written along with it.
    EXPECT_FALSE(object.contains("appearance"));
    const QJsonArray frames = object.value("frames").toArray();
    // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared byte
    // for byte. That also proves displaySeconds, autoX and followSelection are absent. A frame not
    // yet placed is written with zero width and height.
    EXPECT_EQ(QJsonDocument(frames[0].toObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"autoY":true,"channels":["a"],"height":0,"high":1,"low":-1,"title":")") +
                  QStringLiteral("时域波形").toUtf8() + R"(","width":0,"x":0,"y":0})");
    EXPECT_EQ(frames[1].toObject().value("displaySeconds").toDouble(), 7.0);
    EXPECT_FALSE(frames[1].toObject().value("autoX").toBool());
    // The span is the default 10 s and is written all the same, because autoX differs. A missing
    // key would read as 0 here, so the comparison shows that it is there.
    EXPECT_EQ(frames[2].toObject().value("displaySeconds").toDouble(), 10.0);
    EXPECT_TRUE(frames[2].toObject().value("autoX").toBool());
    EXPECT_TRUE(frames[3].toObject().value("followSelection").toBool());
    EXPECT_EQ(QJsonDocument(object.value("overlay").toObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"height":1,"width":1,"x":0,"y":0})"));

    PlotAppearance appearance;
    // The colour is written in lower case: 12, AB, EF becomes "#12abef".
    appearance.curves["a"] = QColor(0x12, 0xAB, 0xEF);
    const QJsonObject coloured = plotLayoutObject({plain}, 2, {}, appearance);
    EXPECT_EQ(QJsonDocument(coloured.value("appearance").toObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"background":"#ffffff","curves":{"a":"#12abef"}})"));
}

TEST(PlotLayoutWrite, ReadsBackWhatItWrote)
{
    const auto descriptors = channels(3);
    const std::set<std::string> omitted;
    // Most fields move away from their defaults, so that a field lost in writing or reading shows
    // up in the comparison as a changed value.
    PlotFrame a = defaultPlotFrame();
    a.channels = {"dev/ch0", "dev/ch2"};
    a.autoY = false;
    a.low = -5;
    a.high = 5;
    a.x = 0.1;
    a.y = 0.2;
    a.width = 0.5;
    a.height = 0.4;
    a.displaySeconds = 2.5;
    // The copy keeps the span of 2.5 s and adds autoX, so both settings travel together. Its
    // rectangle runs from 0.6 to 1.0, exactly to the lower edge of the canvas.
    PlotFrame b = a;
    b.channels = {"dev/ch1"};
    b.autoX = true;
    b.y = 0.6;
    PlotAppearance appearance;
    appearance.background = QColor(QStringLiteral("#202020"));
    appearance.curves["dev/ch1"] = QColor(QStringLiteral("#c8102e"));
    const PlotOverlayRect overlay{0.1, 0.1, 0.8, 0.8};
    const auto back = readPlotLayout(plotLayoutObject({a, b}, 2, overlay, appearance), {descriptors, omitted, false});
    ASSERT_TRUE(back);
    ASSERT_EQ(back->frames.size(), 2u);
    // Compared without a tolerance: the stored numbers must come back as the same doubles, and no
    // frame may be placed anew.
    EXPECT_EQ(back->frames[0], a);
    EXPECT_EQ(back->frames[1], b);
    EXPECT_EQ(back->arrangement, 2);
    EXPECT_EQ(back->overlay, overlay);
    EXPECT_EQ(back->appearance, appearance);
}

class PlotFramesPrepare : public ::testing::Test {
protected:
    // The frames are taken by value, so a test can prepare the same ones again under another
    // arrangement.
    std::optional<std::vector<PlotFrame>> prepare(std::vector<PlotFrame> frames, int arrangement, bool replay = false) const
    {
        return preparePlotFrames(std::move(frames), arrangement, PlotLayoutScope{descriptors, omitted, replay});
    }

    // Gives a frame that is valid but not placed; its rectangle is left for preparePlotFrames to
    // fill in.
    static PlotFrame frame(std::vector<std::string> ids)
    {
        PlotFrame f = defaultPlotFrame();
        f.channels = std::move(ids);
        return f;
    }

    std::vector<ChannelDescriptor> descriptors = channels(20);
    std::set<std::string> omitted;
};

TEST_F(PlotFramesPrepare, SplitsOneFrameIntoStackedFramesTitledByChannel)
{
    // A lone frame with several channels is split under arrangement 0, and each part inherits its
    // span and range settings. autoY is off with the default bounds -1 to 1, which are a valid
    // range.
    PlotFrame five = frame({"dev/ch0", "dev/ch1", "dev/ch2", "dev/ch3", "dev/ch4"});
    five.displaySeconds = 5;
    five.autoY = false;
    const auto split = prepare({five}, 0);
    ASSERT_TRUE(split);
    ASSERT_EQ(split->size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const PlotFrame& f = (*split)[i];
        EXPECT_EQ(f.title, QString::fromStdString("dev/ch" + std::to_string(i) + " name"));
        EXPECT_EQ(f.channels, std::vector<std::string>{"dev/ch" + std::to_string(i)});
        // Five frames get slots of 1 / 5 = 0.2 each, of which 0.01 is the gap below, so the frame
        // itself is 0.19 high.
        EXPECT_NEAR(f.y, 0.2 * i, 1e-12);
        EXPECT_NEAR(f.height, 0.19, 1e-12);
        EXPECT_EQ(f.displaySeconds, 5.0);
        EXPECT_FALSE(f.autoY);
    }
    // Arrangement 2 overlays the channels, so the same input stays one frame and fills the canvas.
    const auto overlay = prepare({five}, 2);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->size(), 1u);
    EXPECT_DOUBLE_EQ(overlay->front().height, 1.0);

    descriptors[1].name = "  ";
    const auto blankName = prepare({frame({"dev/ch0", "dev/ch1"})}, 0);
    ASSERT_TRUE(blankName) << "a blank channel name keeps the frame's own title";
    EXPECT_EQ((*blankName)[1].title, QStringLiteral("时域波形"));
}

TEST_F(PlotFramesPrepare, PlacesTwoColumnsForArrangementOne)
{
    const auto placed = prepare({frame({"dev/ch0"}), frame({"dev/ch1"}), frame({"dev/ch2"})}, 1);
    ASSERT_TRUE(placed);
    // Each column is (1 - 0.01) / 2 = 0.495 wide and the second starts at 0.505. Three frames need
    // two rows of 0.5, less a gap of 0.01. The third frame keeps the width of one column although
    // its row has room.
    const std::vector<std::array<double, 4>> expected{
        {0, 0, 0.495, 0.49}, {0.505, 0, 0.495, 0.49}, {0, 0.5, 0.495, 0.49}};
    for (std::size_t i = 0; i < 3; ++i) {
        const PlotFrame& f = (*placed)[i];
        EXPECT_NEAR(f.x, expected[i][0], 1e-12);
        EXPECT_NEAR(f.y, expected[i][1], 1e-12);
        EXPECT_NEAR(f.width, expected[i][2], 1e-12);
        EXPECT_NEAR(f.height, expected[i][3], 1e-12);
    }
}

// Frames added to a layout placed in two columns re-place every frame by
// that rule: the first keeps no whole-canvas rectangle that the added ones
// would sit on.
TEST_F(PlotFramesPrepare, FramesAddedInTwoColumnsRePlaceEveryFrame)
{
    // Preparing a single frame gives it the whole canvas, which is the state a layout is in before
    // frames are added to it.
    const auto single = prepare({frame({"dev/ch0"})}, 0);
    ASSERT_TRUE(single);
    EXPECT_DOUBLE_EQ(single->front().height, 1.0);
    std::vector<PlotFrame> frames = *single;
    frames.push_back(frame({"dev/ch1"}));
    frames.push_back(frame({"dev/ch2"}));
    const auto placed = prepare(frames, 1);
    ASSERT_TRUE(placed);
    // The same three channels prepared from nothing serve as the reference; the old rectangle of
    // the first frame must have no influence.
    const auto fresh = prepare({frame({"dev/ch0"}), frame({"dev/ch1"}), frame({"dev/ch2"})}, 1);
    for (std::size_t i = 0; i < 3; ++i) {
        const PlotFrame& f = (*placed)[i];
        const PlotFrame& g = (*fresh)[i];
        EXPECT_EQ(QRectF(f.x, f.y, f.width, f.height), QRectF(g.x, g.y, g.width, g.height)) << "frame " << i;
    }

    // The two rectangles leave a strip between them and free space below the right one. As both
    // frames have a size, preparing must not tidy this up.
    PlotFrame left = frame({"dev/ch0"});
    left.width = 0.4;
    left.height = 1;
    PlotFrame right = frame({"dev/ch1"});
    right.x = 0.5;
    right.width = 0.5;
    right.height = 0.6;
    const auto kept = prepare({left, right}, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::vector<PlotFrame>{left, right})) << "frames that all have rectangles keep them";
}

// The rectangle is given in fractions of the canvas. Giving it a width and a height is what makes
// the frame count as placed.
PlotFrame placedFrame(const char* id, QRectF rect)
{
    PlotFrame frame = defaultPlotFrame();
    frame.channels = {id};
    frame.x = rect.x();
    frame.y = rect.y();
    frame.width = rect.width();
    frame.height = rect.height();
    return frame;
}

void expectPlaces(const std::vector<PlotFrame>& frames, const std::vector<QRectF>& places)
{
    // The sizes are asserted first, as the loop would otherwise read past a shorter list. A failed
    // assertion leaves only this helper, and the caller goes on with its next case.
    ASSERT_EQ(frames.size(), places.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_NEAR(frames[i].x, places[i].x(), 1e-9);
        EXPECT_NEAR(frames[i].y, places[i].y(), 1e-9);
        EXPECT_NEAR(frames[i].width, places[i].width(), 1e-9);
        EXPECT_NEAR(frames[i].height, places[i].height(), 1e-9);
    }
}

// A frame added to placed frames goes below them, as tall as they are on
// average and as wide as all of them; the placed ones keep their sizes
// relative to each other, and everything shrinks by one factor so that the
// layout keeps its extent.
TEST_F(PlotFramesPrepare, AddedFramesTakeRoomFromThePlacedOnes)
{
    struct Case {
        const char* what;
        std::vector<QRectF> placed;
        std::size_t added;
        double scale;
        std::vector<QRectF> places;
    };
    // Each factor is the old extent divided by the extent with the new frames added. In the first,
    // the mean height is (0.3 + 0.68) / 2 = 0.49, so 0.99 + 0.01 + 0.49 = 1.49 has to fit into
    // 0.99 again.
    const double sized = 0.99 / 1.49;  // 0.99 high, one frame of the mean 0.49 and a gap more
    const double whole = 1.0 / 3.02;   // 1 high, two frames of 1 and two gaps more
    const double paired = 1.0 / 2.01;  // 1 high, one frame of 1 and a gap more
    const double half = 0.5 / 1.01;    // 0.5 high, one frame of 0.5 and a gap more
    // Only y and height are scaled; x and width stay as they were. The new frame spans the placed
    // ones from the leftmost to the rightmost edge: the full width for the pair side by side, but
    // 0.1 to 0.7 for the narrow frame. That last layout also keeps its height of 0.5 instead of
    // growing to fill the canvas.
    const std::vector<Case> cases{
        {"stacked frames the user sized", {{0, 0, 1, 0.3}, {0, 0.31, 1, 0.68}}, 1, sized,
         {{0, 0, 1, 0.3 * sized}, {0, 0.31 * sized, 1, 0.68 * sized}, {0, 1.0 * sized, 1, 0.49 * sized}}},
        {"one frame over the whole canvas", {{0, 0, 1, 1}}, 2, whole,
         {{0, 0, 1, whole}, {0, 1.01 * whole, 1, whole}, {0, 2.02 * whole, 1, whole}}},
        {"frames side by side", {{0, 0, 0.495, 1}, {0.505, 0, 0.495, 1}}, 1, paired,
         {{0, 0, 0.495, paired}, {0.505, 0, 0.495, paired}, {0, 1.01 * paired, 1, paired}}},
        {"a narrow frame the user left half the height", {{0.1, 0, 0.6, 0.5}}, 1, half,
         {{0.1, 0, 0.6, 0.5 * half}, {0.1, 0.51 * half, 0.6, 0.5 * half}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PlotFrame> frames;
        for (std::size_t i = 0; i < c.placed.size(); ++i)
            frames.push_back(placedFrame(("dev/ch" + std::to_string(i)).c_str(), c.placed[i]));
        // The ids start at "dev/ch10" so that they do not repeat those of the placed frames, and
        // without a rectangle these are the frames to be fitted in.
        for (std::size_t i = 0; i < c.added; ++i) frames.push_back(frame({"dev/ch" + std::to_string(10 + i)}));
        const auto prepared = prepare(frames, 0);
        ASSERT_TRUE(prepared);
        expectPlaces(*prepared, c.places);
    }
}

// The room a dropped frame leaves goes to the others: to all frames above and
// below it (or left and right of it) when it had a band of the canvas to
// itself, else to the frames of its own row or column. They keep their sizes
// relative to each other, and one gap stays where frames met across it.
TEST(PlotFrameRoom, ADroppedFramesRoomIsSharedOutAmongTheOthers)
{
    struct Case {
        const char* what;
        std::vector<QRectF> before;
        std::vector<std::size_t> dropped;
        std::vector<QRectF> after;
    };
    // Heights of 0.2, 0.5 and 0.28 with two gaps of 0.01 fill the canvas. Dropping the middle one
    // leaves 0.2 + 0.01 + 0.28 = 0.49, so everything is divided by 0.49; dropping the top leaves
    // 0.79, dropping the bottom 0.71.
    const std::vector<QRectF> sized{{0, 0, 1, 0.2}, {0, 0.21, 1, 0.5}, {0, 0.72, 1, 0.28}};
    // Two by two cells, numbered row by row. Dropping index 2, at the lower left, affects its own
    // row only: the cell beside it widens to the full width, and the upper row stays.
    const std::vector<QRectF> grid{{0, 0, 0.495, 0.49}, {0.505, 0, 0.495, 0.49}, {0, 0.5, 0.495, 0.49},
                                   {0.505, 0.5, 0.495, 0.49}};
    // Four frames of 0.24 end at 0.99. With the two in the middle gone, 0.24 + 0.01 + 0.24 = 0.49
    // is stretched to 0.99, giving frames of about 0.485 with a single gap, not the three there
    // were before.
    const double twoOfFour = 0.99 * 0.24 / 0.49; // the gap keeps its ratio to the frames
    const std::vector<Case> cases{
        {"the middle of stacked frames the user sized", sized, {1},
         {{0, 0, 1, 0.2 / 0.49}, {0, 0.21 / 0.49, 1, 0.28 / 0.49}}},
        {"the top one", sized, {0}, {{0, 0, 1, 0.5 / 0.79}, {0, 0.51 / 0.79, 1, 0.28 / 0.79}}},
        {"the bottom one", sized, {2}, {{0, 0, 1, 0.2 / 0.71}, {0, 0.21 / 0.71, 1, 0.5 / 0.71}}},
        {"a frame below one of a width the user set", {{0, 0, 0.6, 0.3}, {0, 0.31, 1, 0.3}, {0, 0.62, 1, 0.38}}, {1},
         {{0, 0, 0.6, 0.3 / 0.69}, {0, 0.31 / 0.69, 1, 0.38 / 0.69}}},
        {"frames side by side", {{0, 0, 0.6, 1}, {0.61, 0, 0.39, 1}}, {1}, {{0, 0, 1, 1}}},
        {"a cell of a grid", grid, {2}, {grid[0], grid[1], {0, 0.5, 1, 0.49}}},
        {"two of four stacked frames", {{0, 0, 1, 0.24}, {0, 0.25, 1, 0.24}, {0, 0.5, 1, 0.24}, {0, 0.75, 1, 0.24}},
         {1, 2}, {{0, 0, 1, twoOfFour}, {0, 0.99 - twoOfFour, 1, twoOfFour}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PlotFrame> frames;
        // One flag per frame, in the same order; dropFrames takes the frames to remove from it and
        // changes the vector in place.
        std::vector<bool> gone(c.before.size(), false);
        for (std::size_t i = 0; i < c.before.size(); ++i)
            frames.push_back(placedFrame(("dev/ch" + std::to_string(i)).c_str(), c.before[i]));
        for (std::size_t i : c.dropped) gone[i] = true;
        dropFrames(frames, gone);
        expectPlaces(frames, c.after);
    }

    std::vector<PlotFrame> unplaced{defaultPlotFrame(), defaultPlotFrame(), defaultPlotFrame()};
    // The flags are shorter than the list of frames here. The third frame has none and is kept,
    // which leaves two of three.
    dropFrames(unplaced, {false, true});
    EXPECT_EQ(unplaced.size(), 2u);
    EXPECT_FALSE(unplaced[0].placed()) << "frames not placed yet stay so";
}

TEST_F(PlotFramesPrepare, RefusesInvalidConfigurations)
{
    PlotFrame following = defaultPlotFrame();
    following.followSelection = true;
    PlotFrame followingWithIds = following;
    followingWithIds.channels = {"dev/ch0"};
    PlotFrame badRange = frame({"dev/ch0"});
    // The bounds are refused even though autoY is on. Preparing is stricter than reading, which
    // would turn a stored range like this into the automatic one.
    badRange.low = badRange.high = 1;
    PlotFrame nanRange = frame({"dev/ch0"});
    // Each ordered comparison with NaN is false, so a check written as "low >= high" would let
    // this range pass; the rule has to demand that low is below high.
    nanRange.low = std::numeric_limits<double>::quiet_NaN();
    PlotFrame blank = frame({"dev/ch0"});
    blank.title = QStringLiteral(" ");
    std::vector<std::string> nine;
    for (int i = 0; i < 9; ++i) nine.push_back("dev/ch" + std::to_string(i));
    std::vector<std::string> eight(nine.begin(), nine.begin() + 8);
    std::vector<std::string> other{"dev/ch10", "dev/ch11", "dev/ch12", "dev/ch13", "dev/ch14", "dev/ch15", "dev/ch16",
                                   "dev/ch17", "dev/ch18"};
    struct Case {
        const char* what;
        std::vector<PlotFrame> frames;
        int arrangement;
        bool replay;
    };
    // Where a bad frame stands next to a good one, a single invalid frame must refuse the whole
    // set, not just be left out as on reading a stored layout.
    const std::vector<Case> cases{
        {"no frames", {}, 0, false},
        {"nine frames", std::vector<PlotFrame>(9, frame({"dev/ch0"})), 0, false},
        {"arrangement 3", {frame({"dev/ch0"})}, 3, false},
        {"nine channels in one separate frame", {frame(nine)}, 0, false},
        {"unknown channel", {frame({"dev/ch0"}), frame({"nope"})}, 0, false},
        {"frame without channels", {frame({"dev/ch0"}), frame({})}, 0, false},
        {"following frame with ids", {frame({"dev/ch0"}), followingWithIds}, 0, false},
        {"following frame in the replay deck", {following}, 0, true},
        {"empty range", {badRange}, 0, false},
        {"NaN range", {nanRange}, 0, false},
        {"blank title", {blank}, 0, false},
        {"17 channels", {frame(eight), frame(other)}, 0, false},
    };
    for (const Case& c : cases) EXPECT_FALSE(prepare(c.frames, c.arrangement, c.replay)) << c.what;
    // The same nine channels that are refused in a separate frame above, so the limit of eight
    // depends on the arrangement.
    EXPECT_TRUE(prepare({frame(nine)}, 2)) << "overlay takes more than eight channels";
}

} // namespace
} // namespace mirast::desktop
