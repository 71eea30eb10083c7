/*
 * Feeds hand-made engine snapshots to a NumericDeck and checks the texts, colours and widths of
 * its cards. A test hands the deck its channels, restores a card configuration and then sends
 * snapshots, either forced or left to the card's own interval. Windowed statistics come from the
 * snapshot until a test sets statisticsProvider. The fixture's deck views a record, so captions
 * and activity lines of a live acquisition are checked on a second deck built with false. Theme
 * and language are shared by the whole process, so a test that changes them puts them back.
 */
#include "numeric_deck_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/panels/numeric_card_parts.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace mirast::desktop {
namespace {

using namespace test;

class NumericCardReadings : public ::testing::Test {
protected:
    IsolatedSettings settings;

    void SetUp() override
    {
        setCurrentTheme(UiTheme::Light, false);
        deck.setProperty("precisionTheme", true);
        deck.resize(900, 400);
    }

    // One card of the given type on channel "a" (or following the selection).
    void useCard(NumericDeck::Card c)
    {
        // The deck gets its channels before the card that names one of them. A failed ASSERT
        // returns from this helper alone, so the calling test would run on.
        deck.updateSnapshot({}, channels, "", true);
        ASSERT_TRUE(deck.restoreConfiguration(configurationOf({c})));
    }
    // With force the card reads the snapshot whatever its interval. Without it the interval
    // decides, apart from the events pinned down below, such as an alarm, so the tests of timing
    // pass false.
    void update(const EngineSnapshot& snapshot, const std::string& selected = "a", bool force = true)
    {
        deck.updateSnapshot(snapshot, channels, selected, force);
    }
    QLabel* label(const char* name) { return deck.findChild<QLabel*>(QString::fromLatin1(name)); }
    // findChild gives null for an unknown name and the result is dereferenced at once, so card 0
    // must exist. The name currentReading has no index, which suits a deck of one card.
    QString value() { return label("currentReading")->text(); }
    QString sign() { return label("numericSign_0")->text(); }
    QString unit() { return label("numericUnit_0")->text(); }
    QString caption() { return deck.findChild<NumericCaption*>(QStringLiteral("numericCaption_0"))->fullText(); }

    // The true makes this the view of a record: captions say 整段记录 and the activity line 记录快照. A
    // deck built with false says 本次采集 and follows the acquisition state.
    NumericDeck deck{nullptr, true};
    std::vector<ChannelDescriptor> channels{channel("a", "Force A", "kN"), channel("b", "Raw B"), companion("a")};
};

TEST_F(NumericCardReadings, EachTypeShowsItsValueSignAndUnit)
{
    // At three decimals -0.0004 shows the digits 0.000 and still a minus, because the sign comes
    // from the value and not from the rounded text.
    ChannelSnapshot a = reading("a", -0.0004);
    a.mean = 2.5;
    a.rms = 3.24;
    a.std = 1.125;
    a.min = -1.5;
    a.max = 4.0;
    a.overallMax = 12.0;
    a.overallMin = -13.0;
    // 3725.0456 s is 1 h, 2 min and 5.0456 s, and the seconds round to 05.046.
    a.time = 3725.0456;
    // As a 32-bit two's complement integer -1 has all bits set, hence eight F in type 10 and two
    // lines of sixteen ones in type 11.
    a.raw = -1.0;
    struct Case {
        int type;
        int decimals;
        const char* sign;
        const char* value;
        const char* unit;
    };
    // The sign is a label of its own, blank for values that are not negative, so the value column
    // holds magnitudes. Type 4 rounds -1.5 at no decimals to 2, and type 6 is the spread 4.0 -
    // (-1.5) = 5.5. Types 9 to 11 show a unit of their own instead of kN.
    const Case cases[] = {
        {0, 3, "−", "0.000", "kN"},
        {1, 2, " ", "2.50", "kN"},
        {2, 1, " ", "3.2", "kN"},
        {3, 3, " ", "1.125", "kN"},
        {4, 0, "−", "2", "kN"},
        {5, 3, " ", "4.000", "kN"},
        {6, 3, " ", "5.500", "kN"},
        {7, 1, " ", "12.0", "kN"},
        {8, 1, "−", "13.0", "kN"},
        {9, 3, " ", "01:02:05.046", "s"},
        {10, 3, " ", "FFFFFFFF", "raw"},
        {11, 3, " ", "1111111111111111\n1111111111111111", "raw"},
    };
    for (const Case& c : cases) {
        useCard(card("a", c.type, 100, c.decimals));
        update(running({a}));
        EXPECT_EQ(sign(), QString::fromUtf8(c.sign)) << c.type;
        EXPECT_EQ(value(), QString::fromUtf8(c.value)) << c.type;
        EXPECT_EQ(unit(), QString::fromUtf8(c.unit)) << c.type;
    }
    EXPECT_EQ(label("currentReading")->toolTip(), QStringLiteral("11111111111111111111111111111111"));
}

TEST_F(NumericCardReadings, CaptionNamesChannelTypeScopeAndInterval)
{
    useCard(card("a", 7, 2500));
    update(running({reading("a", 1.0)}));
    EXPECT_EQ(caption(), QStringLiteral("Force A · 整段最大值 · 整段记录 · 2.5秒"));
    NumericDeck live(nullptr, false);
    live.updateSnapshot({}, channels, "", true);
    // An empty channel id follows the selection, and nothing is selected here. The caption then
    // reports an unavailable channel, the reading is a dash and the unit is empty.
    ASSERT_TRUE(live.restoreConfiguration(configurationOf({card("", 8, 60000)})));
    live.updateSnapshot(running({}), channels, "", true);
    EXPECT_EQ(live.findChild<NumericCaption*>(QStringLiteral("numericCaption_0"))->fullText(),
              QStringLiteral("通道不可用 · 整段最小值 · 本次采集 · 60秒"));
    EXPECT_EQ(live.findChild<QLabel*>(QStringLiteral("currentReading"))->text(), QStringLiteral("—"));
    EXPECT_EQ(live.findChild<QLabel*>(QStringLiteral("numericUnit_0"))->text(), QString());
}

TEST_F(NumericCardReadings, TypeZeroTurnsRedAtOnceAndBack)
{
    // With an interval of a minute no later reading falls due by time, so an unforced update that
    // changes the text does so for another reason.
    useCard(card("a", 0, 60000));
    update(running({reading("a", 1.0)}));
    QLabel* reading0 = label("currentReading");
    EXPECT_EQ(reading0->styleSheet(), QStringLiteral("color:#3876ce;"));
    EXPECT_EQ(reading0->font().weight(), QFont::Medium);

    ChannelSnapshot over = reading("a", 2.0);
    over.flags = 8;
    update(running({over}), "a", false);
    EXPECT_EQ(value(), QStringLiteral("2.000")) << "not due by interval, due by the alarm";
    EXPECT_EQ(reading0->styleSheet(), QStringLiteral("color:#bf2026;"));
    EXPECT_EQ(label("numericUnit_0")->styleSheet(), QStringLiteral("color:#bf2026;"));
    EXPECT_EQ(reading0->font().weight(), QFont::Bold);
    EXPECT_EQ(reading0->toolTip(), QStringLiteral("⚠ 超量程\n2.000"));
    EXPECT_EQ(deck.findChild<QFrame*>(QStringLiteral("numericCard_0"))->toolTip(), QStringLiteral("⚠ 超量程"));

    // The end of the alarm refreshes the card at once too. The update after it brings no change of
    // alarm, so the interval rules again and 4.0 is not shown.
    update(running({reading("a", 3.0)}), "a", false);
    EXPECT_EQ(value(), QStringLiteral("3.000"));
    EXPECT_EQ(reading0->styleSheet(), QStringLiteral("color:#3876ce;"));
    EXPECT_EQ(reading0->font().weight(), QFont::Medium);
    update(running({reading("a", 4.0)}), "a", false);
    EXPECT_EQ(value(), QStringLiteral("3.000"));
}

// A signal that crosses the range, read by live-value, maximum and minimum
// cards of one channel at one interval, on updates that come at uneven times.
// The live card still turns red and back at once, and at every update the
// maximum reads at least and the minimum at most the live value: the cards
// read the same moment.
TEST_F(NumericCardReadings, CardsOfOneChannelReadTheSameMoment)
{
    // A sine of amplitude 6 with a period of 700 ms. It stays beyond the limit of 5 for about 130
    // ms around each peak and trough.
    const auto signal = [](std::int64_t ms) { return 6.0 * std::sin(2.0 * 3.14159265358979 * ms / 700.0); };
    std::int64_t now = 0;
    NumericDeck live(nullptr, false);
    // Due times depend on now and not on the real clock. The variable is declared before the deck
    // and so outlives it.
    live.setClock([&now] { return now; });
    // Samples the window one millisecond at a time, backwards from now, with the far end left out:
    // 0.1 s at now = 500 covers 401 to 500, which are 100 samples. Times before 0 are skipped,
    // which shortens the first windows.
    live.statisticsProvider = [&](const std::string&, double seconds) {
        WindowStatistics window{};
        window.min = std::numeric_limits<double>::infinity();
        window.max = -window.min;
        for (std::int64_t t = now; t > now - std::llround(seconds * 1000.0) && t >= 0; --t) {
            window.min = std::min(window.min, signal(t));
            window.max = std::max(window.max, signal(t));
            if (std::abs(signal(t)) > 5.0) window.flags = 1;
            ++window.count;
        }
        return window;
    };
    live.updateSnapshot({}, channels, "a", true);
    ASSERT_TRUE(live.restoreConfiguration(configurationOf({card("a", 0), card("", 5), card("a", 4)})));
    // Puts sign and magnitude back together, since the card shows them in two labels. A dash would
    // convert to 0.
    const auto shown = [&live](int index) {
        const NumericDeck::Card& c = live.cards()[static_cast<std::size_t>(index)];
        const double magnitude = c.valueLabel->text().toDouble();
        return c.signLabel->text() == QStringLiteral("−") ? -magnitude : magnitude;
    };
    int crossings = 0;
    int contradictions = 0;
    bool wasOut = false;
    for (int step = 0; step < 400; ++step) {
        // The gaps run from 17 to 45 ms in an uneven pattern: 17, 24, 31, 38, 45, 23 and so on.
        // None is as long as the 130 ms the signal spends beyond the limit, so no excursion falls
        // between two updates.
        now += 17 + (step * 7) % 29;
        ChannelSnapshot a = reading("a", signal(now));
        const bool out = std::abs(a.value) > 5.0;
        a.flags = out ? 8 : 0;
        live.updateSnapshot(running({a}), channels, "a", false);
        if (out != wasOut) {
            ++crossings;
            EXPECT_EQ(live.cards()[0].alarmShown, out) << "at " << now << " ms";
            EXPECT_EQ(shown(0), std::round(a.value * 1000.0) / 1000.0) << "at " << now << " ms";
        }
        wasOut = out;
        // The extremes are compared with the live reading as shown, also while the cards hold an
        // older moment. If the alarm refreshed the live card alone, it could show 5.2 beside a
        // maximum still at 4.8.
        if (!(shown(1) >= shown(0)) || !(shown(2) <= shown(0))) ++contradictions;
        EXPECT_GE(shown(1), shown(0)) << "maximum at " << now << " ms";
        EXPECT_LE(shown(2), shown(0)) << "minimum at " << now << " ms";
        if (contradictions > 5) break;
    }
    // Guards the test itself: without crossings the checks of the alarm would not have run.
    EXPECT_GE(crossings, 10);
}

TEST_F(NumericCardReadings, ACardWithNothingToReadLooksAgainAtTheNextUpdate)
{
    // An acquisition's first snapshot has no samples yet; a long card must not
    // wait its whole interval before it shows the samples that follow.
    ChannelSnapshot noSamples = reading("a", 1.0);
    noSamples.sampleCount = 0;
    WindowStatistics window{};
    deck.statisticsProvider = [&](const std::string&, double) { return window; };
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        useCard(card("a", type, 60000));
        // In the second round window still holds the numbers of the first, so the dash for type 1
        // comes from the sample count of 0 and not from an empty window.
        update(running({noSamples}));
        EXPECT_EQ(value(), QStringLiteral("—"));
        // A task start clears the display history: samples were counted, but
        // the zeros in the readings were never measured.
        ChannelSnapshot cleared = reading("a", 0.0);
        cleared.sampleCount = 1020;
        cleared.noReadings = true;
        update(running({cleared}), "a", false);
        EXPECT_EQ(value(), QStringLiteral("—"));
        // From here the window is empty. Type 0 reads the snapshot instead and is past its dash,
        // which is why the next check is for type 1.
        window = WindowStatistics{};
        update(running({reading("a", 2.0)}), "a", false); // an empty window reads nothing either
        if (type == 1) {
            EXPECT_EQ(value(), QStringLiteral("—"));
        }
        // Four samples whose mean equals the live value, so both types expect one text. A dash
        // does not start the interval, or this reading would wait a minute.
        window = WindowStatistics{4, 1.0, 3.0, 2.0, 2.0, 0.5, 0};
        update(running({reading("a", 2.0)}), "a", false);
        EXPECT_EQ(value(), QStringLiteral("2.000"));
        update(running({reading("a", 5.0)}), "a", false);
        EXPECT_EQ(value(), QStringLiteral("2.000")) << "a shown reading holds for the card's interval";
        window = WindowStatistics{4, 1.0, 9.0, 5.0, 5.0, 0.5, 0};
        update(running({reading("a", 5.0)}), "a", false);
        EXPECT_EQ(value(), QStringLiteral("2.000"));
    }
}

// A formula applied or deleted while the acquisition is stopped clears the
// samples: every card shows the blank reading of a stopped window at once,
// also one whose interval has not run out.
TEST_F(NumericCardReadings, SamplesClearedWhileStoppedBlankTheCardsAtOnce)
{
    useCard(card("a", 0, 60000));
    update(running({reading("a", 1.0)}));
    // Stopping refreshes the card without force: the text goes from 1.0 to the 2.0 that came with
    // the stop.
    EngineSnapshot stopped = running({reading("a", 2.0)});
    stopped.running = false;
    update(stopped, "a", false);
    EXPECT_EQ(value(), QStringLiteral("2.000")) << "a stopped window keeps the last reading";
    EngineSnapshot cleared = stopped;
    // Nothing but the sample count differs from the previous snapshot, so the drop to 0 has to
    // trigger the refresh.
    cleared.channels.front().sampleCount = 0;
    update(cleared, "a", false);
    EXPECT_EQ(value(), QStringLiteral("—"));
}

TEST_F(NumericCardReadings, StatisticsComeFromTheProviderOverTheCardsInterval)
{
    std::string askedId;
    double askedSeconds = 0.0;
    // The bounds are -2.0 and 6.0, so type 6 shows a spread of 8.0. The final 1 is the flag that
    // turns the card red.
    WindowStatistics window{4, -2.0, 6.0, 1.0, 2.0, 0.5, 1};
    deck.statisticsProvider = [&](const std::string& id, double seconds) {
        askedId = id;
        askedSeconds = seconds;
        return window;
    };
    useCard(card("a", 6, 2500));
    update(running({reading("a", 1.0)}));
    EXPECT_EQ(askedId, "a");
    EXPECT_DOUBLE_EQ(askedSeconds, 2.5);
    EXPECT_EQ(value(), QStringLiteral("8.000"));
    EXPECT_EQ(label("currentReading")->styleSheet(), QStringLiteral("color:#bf2026;")) << "window out of range";

    window = WindowStatistics{};
    update(running({reading("a", 1.0)}));
    EXPECT_EQ(sign(), QStringLiteral(" "));
    EXPECT_EQ(value(), QStringLiteral("—"));

    // An exception from the provider has to stay inside the deck: the card reads a dash and the
    // update returns normally.
    deck.statisticsProvider = [](const std::string&, double) -> WindowStatistics { throw std::runtime_error("gone"); };
    update(running({reading("a", 1.0)}));
    EXPECT_EQ(value(), QStringLiteral("—"));
}

TEST_F(NumericCardReadings, UnavailableInvalidAndNotApplicableReadings)
{
    ChannelSnapshot failing = reading("a", 1.0);
    // A fault text in status beats the value: the card shows 无效 although 1.0 is there, and the
    // tooltip gives the reason. The activity line reports the fault even in this view of a record.
    failing.status = "设备电气电压无效：无匹配标定、数据缺失或 ADC 报警";
    useCard(card("a", 0));
    update(running({failing}));
    EXPECT_EQ(value(), QStringLiteral("无效"));
    EXPECT_EQ(label("currentReading")->toolTip(), localize(QString::fromStdString(failing.status)));
    EXPECT_EQ(label("numericActivity_0")->text(), QStringLiteral("● 采集异常"));
    EXPECT_EQ(label("numericActivity_0")->styleSheet(), QStringLiteral("color:#bf2026;font-size:11px;"));

    update(running({reading("a", std::numeric_limits<double>::quiet_NaN())}));
    EXPECT_EQ(value(), QStringLiteral("无效"));

    ChannelSnapshot noSamples = reading("a", 1.0);
    noSamples.sampleCount = 0;
    update(running({noSamples}));
    EXPECT_EQ(value(), QStringLiteral("—"));

    ChannelSnapshot huge = reading("a", 1.0);
    huge.time = 1.0e300;
    useCard(card("a", 9));
    update(running({huge}));
    EXPECT_EQ(sign(), QStringLiteral(" "));
    EXPECT_EQ(value(), QStringLiteral("—"));

    ChannelDescriptor calculated = channel("math/x", "X");
    calculated.calculated = true;
    channels.push_back(calculated);
    // Three ways to have no raw code: 5.0 is whole but belongs to a calculated channel, 12.5 is
    // not whole, and 3000000000 is above 2147483647, the largest signed 32-bit integer.
    const std::pair<const char*, double> raws[] = {{"math/x", 5.0}, {"a", 12.5}, {"a", 3000000000.0}};
    for (const auto& [id, raw] : raws) {
        ChannelSnapshot s = reading(id, 1.0);
        s.raw = raw;
        useCard(card(QString::fromLatin1(id), 10));
        update(running({s}));
        EXPECT_EQ(value(), QStringLiteral("不适用")) << id << " " << raw;
    }
}

// The reading's width comes from a template of eights, which no number exceeds;
// the word shown for a faulty channel is wider than a template with few decimals.
TEST_F(NumericCardReadings, InvalidReadingIsNotCutToTheNumberTemplate)
{
    struct Case {
        const char* language;
        int decimals;
    };
    const Case cases[] = {{"zh_CN", 0}, {"zh_CN", 1}, {"en", 0}, {"en", 3}};
    ChannelSnapshot failing = reading("a", 1.0);
    failing.status = "Formula error";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.decimals));
        // The language belongs to the application, so it is switched before the card is set up. It
        // goes back to zh_CN after the loop because other tests compare Chinese texts.
        installLanguage(*qApp, QString::fromLatin1(c.language));
        useCard(card("a", 0, 100, c.decimals));
        update(running({failing}));
        QLabel* reading = label("currentReading");
        EXPECT_EQ(reading->text(), uiText("无效"));
        EXPECT_GE(reading->width(), QFontMetrics(reading->font()).horizontalAdvance(reading->text()));
        EXPECT_GE(label("numericSign_0")->x(), 0);
    }
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

TEST_F(NumericCardReadings, ActivityLineFollowsTheAcquisitionState)
{
    NumericDeck live(nullptr, false);
    live.setProperty("precisionTheme", true);
    ChannelDescriptor device = channel("a", "A");
    device.deviceId = "dev-a";
    ChannelDescriptor simulated = channel("s", "Sim");
    simulated.simulated = true;
    simulated.deviceId = "sim";
    const std::vector<ChannelDescriptor> list{device, simulated};
    live.updateSnapshot({}, list, "", true);
    ASSERT_TRUE(live.restoreConfiguration(configurationOf({card("a", 0), card("s", 0)})));
    auto line = [&](int i) { return live.findChild<QLabel*>(QStringLiteral("numericActivity_%1").arg(i)); };

    live.updateSnapshot(running({reading("a", 1), reading("s", 1)}), list, "", false);
    EXPECT_EQ(line(0)->text(), QStringLiteral("↗ 采集中"));
    EXPECT_EQ(line(1)->text(), QStringLiteral("↗ 模拟采集中"));
    EXPECT_EQ(line(0)->styleSheet(), QStringLiteral("color:#218665;font-size:11px;"));
    EngineSnapshot stopped = running({reading("a", 1)});
    stopped.running = false;
    live.updateSnapshot(stopped, list, "", false);
    EXPECT_EQ(line(0)->text(), QStringLiteral("● 采集停止"));
    EXPECT_EQ(line(0)->styleSheet(), QStringLiteral("color:#738197;font-size:11px;"));
    EngineSnapshot failed = stopped;
    // An error without a device is charged to both cards, so the simulated channel reports it too.
    failed.error = "device lost";
    live.updateSnapshot(failed, list, "", false);
    EXPECT_EQ(line(1)->text(), QStringLiteral("● 采集异常"));
    // Named for the device of the first card: the one beside it did not fail.
    failed.errorDevice = "dev-a";
    live.updateSnapshot(failed, list, "", false);
    EXPECT_EQ(line(0)->text(), QStringLiteral("● 采集异常"));
    EXPECT_EQ(line(1)->text(), QStringLiteral("● 采集停止"));

    useCard(card("a", 0));
    update(running({reading("a", 1)}));
    EXPECT_EQ(label("numericActivity_0")->text(), QStringLiteral("记录快照"));
    EXPECT_EQ(label("numericActivity_0")->styleSheet(), QStringLiteral("color:#738197;font-size:11px;"));
}

TEST_F(NumericCardReadings, ColoursFollowCurveColoursPaletteAndTheme)
{
    useCard(card("b", 0));
    update(running({reading("b", 1.0)}));
    EXPECT_EQ(label("currentReading")->styleSheet(), QStringLiteral("color:#33846d;")) << "palette entry of position 1";
    // Takes effect without a new snapshot. QColor gives its name in lower case, so #ABCDEF comes
    // back as #abcdef.
    deck.setCurveColors({{"b", QColor("#ABCDEF")}});
    EXPECT_EQ(label("currentReading")->styleSheet(), QStringLiteral("color:#abcdef;"));
    EXPECT_EQ(label("numericCaption_0")->styleSheet(), QStringLiteral("color:#738197;font-size:12px;"));

    setCurrentTheme(UiTheme::Dark, false);
    deck.applyTheme();
    EXPECT_EQ(label("numericCaption_0")->styleSheet(), QStringLiteral("color:#a1a9b8;font-size:12px;"));
    EXPECT_EQ(deck.findChild<QFrame*>(QStringLiteral("numericCard_0"))->styleSheet(),
              numericCardStyleSheet(0, UiTheme::Dark));
    // The next deck's expected colours are those of the light theme, and tests that run later
    // share the setting.
    setCurrentTheme(UiTheme::Light, false);

    NumericDeck plain(nullptr, true);
    plain.updateSnapshot({}, channels, "", true);
    ASSERT_TRUE(plain.restoreConfiguration(configurationOf({card("", 0)})));
    plain.updateSnapshot(running({}), channels, "", true);
    EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("numericCaption_0"))->styleSheet(), QStringLiteral("color:#687381;"));
    EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("currentReading"))->styleSheet(), QStringLiteral("color:#687381;"));
}

TEST_F(NumericCardReadings, CardsKeepTheWidthOfTheWidestNumberUntilTheSelectionChanges)
{
    useCard(card("", 0));
    update(running({reading("a", 12345.0), reading("b", 1.0)}));
    QFrame* frame = deck.findChild<QFrame*>(QStringLiteral("numericCard_0"));
    const int wide = frame->minimumWidth();
    // A shorter number does not shrink the card: widestDigits counts the digits before the point
    // and stays at the 5 of 12345.
    update(running({reading("a", 1.0), reading("b", 1.0)}));
    EXPECT_EQ(frame->minimumWidth(), wide);
    EXPECT_EQ(deck.cards()[0].widestDigits, 5);
    // Another channel starts the count afresh, so 1.0 needs one digit and the card may shrink.
    update(running({reading("a", 1.0), reading("b", 1.0)}), "b");
    EXPECT_EQ(deck.cards()[0].widestDigits, 1);
    EXPECT_LT(frame->minimumWidth(), wide);
}

} // namespace
} // namespace mirast::desktop
