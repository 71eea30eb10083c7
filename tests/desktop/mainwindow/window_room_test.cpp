/*
 * Builds real windows at fixed sizes, languages and themes and measures whether texts, cards,
 * plots, tables and buttons have the room they need. A test calls build(), brings up the state it
 * wants, handles pending events and then compares widget rectangles with viewports, size hints or
 * font metrics. Nested widgets are compared after mapping both into one coordinate system, and a
 * scroll bar maximum of 0 is taken as proof that the content fits in that direction. Settings and
 * language are shared by the whole process, so each build resets them before it creates the
 * window.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/toolbar_rows.h"
#include "desktop/mainwindow/two_line_button.h"
#include "replay_view_fixture.h"
#include "window_fixture.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/plots/plot_canvas.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/spectrum_plot.h"
#include "desktop/plots/waveform.h"
#include "desktop/panels/numeric_deck.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QDockWidget>
#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mirast::desktop {
namespace {

// Lower limits, in pixels, for the area inside the axes. The plot widgets are taller, as their
// labels need room as well.
constexpr int kMinimumWaveformPlot = 180;
constexpr int kMinimumSpectrumPlot = 140;

struct Size {
    int width;
    int height;
};

// Tests also pick entries by index: 0 as the laptop size, 1 as the middle one and 2 as the wide
// one that panels and names must fit in. Changing the order changes what those tests check.
const Size kSizes[] = {{1280, 720}, {1440, 960}, {1920, 1080}};
const char* const kLanguages[] = {"zh_CN", "en", "zh_TW"};

// Builds the prefix of the failure messages, such as "en 1280x720 preview". The same checks run in
// nested loops, so without it a failure would not tell which round it came from.
std::string where(const char* language, Size size, const char* what)
{
    std::ostringstream out;
    out << language << ' ' << size.width << 'x' << size.height << ' ' << what;
    return out.str();
}

// The height of the area a plot draws its data in, painted at its current size.
int waveformPlotHeight(Waveform* waveform)
{
    // grab() renders the widget at once, so the plot rectangle belongs to the present size. The
    // cast drops fractions: a height of 179.9 counts as 179 and misses a limit of 180.
    waveform->grab();
    return static_cast<int>(waveform->plotRect().height());
}

// Gives 0 or less as long as the plot has not laid out its axes, which is why callers poll it
// until it is positive before they rely on the rectangle.
int spectrumPlotHeight(SpectrumPlot* plot)
{
    plot->grab();
    return static_cast<int>(plot->plotRect().height());
}

// A widget shows all of itself when it lies inside every ancestor up to the
// window, or inside the viewport of a scroll area that can bring it into view.
bool clippedBy(const QWidget* widget, QString& by, const QWidget* upTo = nullptr)
{
    // Everything is compared in the window's coordinates. A child 90 pixels wide at x 20 in a
    // parent 100 pixels wide reaches 110 and counts as clipped, even though the child's own size
    // is right.
    QRect rect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    // Walks up from the direct parent and stops before the window or before upTo, neither of which
    // is tested. Passing the content widget of a scroll area keeps its viewport out of the walk,
    // so a widget that is merely scrolled away does not count as cut.
    for (const QWidget* parent = widget->parentWidget(); parent && !parent->isWindow() && parent != upTo;
         parent = parent->parentWidget()) {
        const QRect parentRect(parent->mapTo(widget->window(), QPoint(0, 0)), parent->size());
        // The innermost ancestor that does not contain the widget is reported, by class name if it
        // has no object name. When nothing clips, the caller's string is left as it was.
        if (!parentRect.contains(rect)) {
            by = parent->objectName().isEmpty() ? QString::fromLatin1(parent->metaObject()->className())
                                                : parent->objectName();
            return true;
        }
    }
    return false;
}

// There is no window until build() is called, so a test that skips it works on a null pointer. An
// ASSERT inside one of the expect helpers leaves that helper only; the calling test runs on.
class WindowRoomTest : public ::testing::Test {
protected:
    // Destroys the window before clearing the store, so that late writes are wiped too. The
    // language goes back to zh_CN because it is installed on the application object, which
    // outlives this test.
    void TearDown() override
    {
        window.reset();
        QSettings().clear();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
    }

    // The order matters: the old window goes first so it cannot write into the cleared store, and
    // language and theme are set before the new window creates its texts and styles. Settings are
    // lost here, so a test that wants a stored layout back has to create its window directly.
    void build(const char* language, Size size, UiTheme theme = UiTheme::Light)
    {
        window.reset();
        QSettings().clear();
        installLanguage(*qApp, QString::fromLatin1(language));
        setCurrentTheme(theme, false);
        window = testing::makeSimulatorWindow();
        window->resize(size.width, size.height);
        window->show();
        testing::drainEvents(10);
    }

    // findChild() matches name and type, so a widget of that name but of another class gives null,
    // just as a missing one does.
    template <typename T>
    T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Returns the first deck that is not marked as a replay deck, or null if there is none. The
    // window holds decks of both kinds, so taking the first one found would not do.
    PlotDeck* liveDeck() const
    {
        for (PlotDeck* deck : window->findChildren<PlotDeck*>())
            if (!deck->replayDeck()) return deck;
        return nullptr;
    }

    // Every text button and tab of the header and the acquisition rows shows
    // its whole text.
    void expectRowsUnclipped(const std::string& context)
    {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || button->text().isEmpty()) continue;
            // Buttons that sit in another top-level window, such as a menu or a detached panel,
            // are left out: their size says nothing about the rows of this one.
            if (!button->window()->isWindow() || button->window() != window.get()) continue;
            const QWidget* header = find<QWidget>("brandHeader");
            const QWidget* actions = find<QWidget>("acquisitionActions");
            const bool inRows = header->isAncestorOf(button) || actions->isAncestorOf(button)
                                || find<QWidget>("measurementDisplayActions")->isAncestorOf(button);
            if (!inRows) continue;
            // Two separate ways to lose text are checked: a button squeezed below its size hint,
            // and a button of full size that sticks out of an ancestor.
            EXPECT_GE(button->width(), button->sizeHint().width())
                << context << ": " << button->objectName().toStdString() << " cuts \"" << button->text().toStdString()
                << '"';
            QString by;
            EXPECT_FALSE(clippedBy(button, by))
                << context << ": " << button->objectName().toStdString() << " cut by " << by.toStdString();
        }
        auto* tabs = find<QTabBar>("workspaceTabs");
        for (int i = 0; i < tabs->count(); ++i) {
            // A tab needs its text and its icon side by side, so the icon's width is added to the
            // measured text. A tab must also lie inside the bar, since a bar that is too narrow
            // scrolls tabs out of its rectangle.
            EXPECT_GE(tabs->tabRect(i).width(),
                      tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)) + tabs->iconSize().width())
                << context << ": tab " << tabs->tabText(i).toStdString();
            EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << context << ": tab " << tabs->tabText(i).toStdString();
        }
        QString by;
        EXPECT_FALSE(clippedBy(tabs, by)) << context << ": tabs cut by " << by.toStdString();
    }

    // The cards sit in a viewport tall enough for all of each card.
    void expectCardsWhole(const std::string& context)
    {
        // Checks the height of the cards only; a strip wider than its viewport is accepted here,
        // whereas expectCardsInRow() rejects it.
        auto* area = find<QScrollArea>("numericScrollArea");
        ASSERT_TRUE(area) << context;
        ASSERT_TRUE(area->isVisible()) << context;
        const QWidget* viewport = area->viewport();
        int cards = 0;
        // The pattern is anchored at both ends, so it finds numericCard_0 or numericCard_12 but
        // not a widget whose name merely begins that way.
        for (QWidget* card : area->widget()->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^numericCard_\\d+$")))) {
            if (!card->isVisible()) continue;
            ++cards;
            const QRect inViewport(card->mapTo(viewport, QPoint(0, 0)), card->size());
            EXPECT_GE(inViewport.top(), 0) << context << ": " << card->objectName().toStdString();
            // QRect::bottom() is the last row inside the rectangle, so the limit is height - 1: in
            // a viewport 100 pixels high, the last row that fits is 99.
            EXPECT_LE(inViewport.bottom(), viewport->height() - 1)
                << context << ": " << card->objectName().toStdString() << " cut, card " << card->height()
                << " px, viewport " << viewport->height() << " px";
            // Card 0 keeps its value in a label with a name of its own. For the others the number
            // after the underscore is carried over: numericCard_3 leads to numericValue_3. A card
            // without such a label is skipped.
            auto* value = card->findChild<QLabel*>(card->objectName() == QStringLiteral("numericCard_0")
                                                       ? QStringLiteral("currentReading")
                                                       : QStringLiteral("numericValue_")
                                                             + card->objectName().section(QLatin1Char('_'), 1));
            if (value) {
                EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(value->text()))
                    << context << ": " << value->objectName().toStdString() << " \"" << value->text().toStdString()
                    << '"';
                QString by;
                // The walk stops at the card's parent, so the card itself is still tested as an
                // ancestor but the strip around it is not.
                EXPECT_FALSE(clippedBy(value, by, card->parentWidget())) << context << ": " << value->objectName().toStdString()
                                                   << " cut by " << by.toStdString();
            }
        }
        // Without this the loop could pass by finding no card at all.
        EXPECT_GE(cards, 1) << context;
        EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << context << ": the cards scroll sideways only";
    }

    // Every card of the area lies whole in its viewport, which scrolls
    // neither way.
    void expectCardsInRow(const char* areaName, const std::string& context)
    {
        // The stricter sibling of expectCardsWhole(): the strip may scroll in neither direction
        // and a card must lie inside the viewport on all four sides.
        auto* area = find<QScrollArea>(areaName);
        ASSERT_TRUE(area && area->isVisible()) << context;
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << context << ": the cards scroll sideways";
        EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << context << ": the cards scroll up and down";
        const QRect viewport = area->viewport()->rect();
        int cards = 0;
        for (QWidget* card : area->widget()->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^numericCard_\\d+$")))) {
            if (!card->isVisible()) continue;
            ++cards;
            const QRect shown(card->mapTo(area->viewport(), QPoint(0, 0)), card->size());
            EXPECT_TRUE(viewport.contains(shown)) << context << ": " << card->objectName().toStdString() << " at "
                                                  << shown.x() << ',' << shown.y() << ' ' << shown.width() << 'x'
                                                  << shown.height() << " in a viewport " << viewport.width() << 'x'
                                                  << viewport.height();
        }
        // At least three cards must have been seen, so that sharing the width of a row is really
        // put to the test.
        EXPECT_GE(cards, 3) << context;
    }

    // The properties panel shows its buttons' whole texts, on two lines
    // where it is narrow, and never scrolls sideways.
    void expectPropertiesPanelFits(const std::string& context)
    {
        auto* dock = find<QDockWidget>("propertiesDock");
        ASSERT_TRUE(dock->isVisible()) << context;
        // A maximum above 0 would mean that the panel's content is wider than the panel, whatever
        // position the bar is at.
        EXPECT_EQ(find<QScrollArea>("propertiesScrollArea")->horizontalScrollBar()->maximum(), 0)
            << context << ": properties panel " << dock->width() << " px wide";
        for (const char* name : {"editInspectorChannel", "showInspectorDetails"}) {
            auto* button = find<TwoLineButton>(name);
            ASSERT_TRUE(button) << context << ": " << name;
            // The size needed is worked out from the text as it is shown, line breaks included:
            // font metrics measure the lines and the style adds its padding and frame. A broken
            // text needs less width but more height, so both are compared.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->shownText();
            const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, option.text);
            const QSize needed = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button);
            EXPECT_GE(button->width(), needed.width()) << context << ": " << name << " cuts its text";
            EXPECT_GE(button->height(), needed.height()) << context << ": " << name << " cuts its lines";
            // Line breaks and spaces are taken out of both texts before comparing. "Show\ndetails"
            // and "Show details" both become "Showdetails", while a text shortened with an
            // ellipsis would differ.
            EXPECT_EQ(QString(option.text).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                      button->text().remove(QLatin1Char(' ')))
                << context << ": " << name;
        }
    }

    // Paints each view of the live deck and measures the area inside its axes, so a waveform
    // widget that is tall but mostly labels does not pass.
    void expectWaveformsRoomy(const std::string& context)
    {
        PlotDeck* deck = liveDeck();
        ASSERT_TRUE(deck) << context;
        for (const PlotDeck::View& view : deck->views()) {
            EXPECT_GE(waveformPlotHeight(view.waveform), kMinimumWaveformPlot)
                << context << ": " << view.waveform->objectName().toStdString();
        }
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowRoomTest, LivePageGivesPlotsAndCardsRoomAtCommonSizesInEveryLanguage)
{
    for (const char* language : kLanguages) {
        for (Size size : kSizes) {
            build(language, size);
            // The checks run on a live preview, as values and states change the texts that have to
            // fit.
            ASSERT_TRUE(window->controller().startPreview());
            testing::drainEvents(10);
            const std::string context = where(language, size, "preview");
            expectRowsUnclipped(context);
            expectCardsWhole(context);
            expectWaveformsRoomy(context);
            expectPropertiesPanelFits(context);
            // The header keeps to one row where its texts allow: in Chinese
            // at every size; the English tabs and scenario need 1920 px.
            if (std::string(language) != "en" || size.width >= 1920) {
                EXPECT_FALSE(find<ToolbarRows>("brandHeader")->isStacked()) << context << ": the header wraps";
            }
            if (size.width >= 1440) {
                // Beside both side panels the acquisition and display buttons
                // share one row, leaving the plots its height.
                auto* rows = qobject_cast<ToolbarRows*>(find<QWidget>("acquisitionActions")->parentWidget());
                ASSERT_TRUE(rows) << context;
                EXPECT_FALSE(rows->isStacked()) << context << ": the button row wraps";
            }

            auto* toggle = find<QPushButton>("toggleLiveSpectrum");
            // The spectrum takes height away from what was just measured, so rows, cards and
            // waveforms are all checked a second time with it open.
            toggle->click();
            testing::drainEvents(10);
            const std::string spectrumContext = where(language, size, "preview with spectrum");
            auto* spectrum = find<SpectrumPlot>("liveSpectrumPlot");
            // The spectrum is computed from incoming data and arrives some time later, so its
            // height is polled for up to ten seconds instead of being read once.
            ASSERT_TRUE(spectrum->isVisible()) << spectrumContext;
            // The plot lays out its axes once the first spectrum has come.
            EXPECT_TRUE(QTest::qWaitFor([&] { return spectrumPlotHeight(spectrum) > 0; }, 10000)) << spectrumContext;
            EXPECT_GE(spectrumPlotHeight(spectrum), kMinimumSpectrumPlot) << spectrumContext;
            expectRowsUnclipped(spectrumContext);
            expectCardsWhole(spectrumContext);
            expectWaveformsRoomy(spectrumContext);
            window->close();
        }
    }
}

// The numeric cards share the width of their row: at the common sizes, in
// every language and theme, none is cut on the live or the replay page.
TEST_F(WindowRoomTest, NumericCardsFitTheirRowOnTheLiveAndReplayPages)
{
    // The directory and the recording in it are deleted when this object goes out of scope, so it
    // has to outlive the last window that reads the file.
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.mra"));
    std::vector<SampleBlock> blocks;
    // Ten blocks of ten values each, starting at 0, 10 and so on up to 90, so the starts advance
    // by exactly the block length and the 100 values follow one another without a gap.
    for (std::uint64_t start = 0; start < 100; start += 10)
        blocks.push_back(testing::valueBlock("math/a", start, std::vector<double>(10, 47.5)));
    testing::writeRecording(recording, {testing::tenHertzChannel("math/a")}, blocks);
    for (const char* language : kLanguages) {
        for (const UiTheme theme : {UiTheme::Light, UiTheme::Dark}) {
            // The two smaller sizes are the ones where the cards compete for width.
            for (Size size : {kSizes[0], kSizes[1]}) {
                build(language, size, theme);
                const char* themeName = theme == UiTheme::Dark ? "dark" : "light";
                ASSERT_TRUE(window->controller().startPreview());
                testing::drainEvents(10);
                expectCardsInRow("numericScrollArea", where(language, size, themeName) + " live");
                // The preview is stopped before the recording is loaded, so the replay page is
                // measured without live data still coming in.
                window->controller().stopPreview();
                ASSERT_TRUE(window->loadRecording(recording));
                testing::drainEvents(10);
                expectCardsInRow("replayNumericScrollArea", where(language, size, themeName) + " replay");
                window->close();
            }
        }
    }
}

// Seven or eight cards the user left take two rows at 1440 x 960, four in the
// first, every row in view on the live page and every caption shortened
// before its card's gear; the page's scroll bar, shown or hidden, changes no
// card's row.
TEST_F(WindowRoomTest, SevenAndEightCardsTakeTwoRowsWhateverThePageScrollBar)
{
    struct Bar {
        const char* name;
        Qt::ScrollBarPolicy policy;
        bool tallPage; // a page taller than the window brings the bar as it would come
        bool shown;
    };
    // The three ways cover a bar that is there without need, one that comes because the page is
    // too tall, and one that is kept away although the page is too tall. The first and the last
    // set the policy against what the page's height asks for.
    const Bar bars[] = {
        {"bar forced on", Qt::ScrollBarAlwaysOn, false, true},
        {"bar brought by a taller page", Qt::ScrollBarAsNeeded, true, true},
        {"bar forced off under a taller page", Qt::ScrollBarAlwaysOff, true, false},
    };
    // One kind for each card, so captions of different length are tried. A round with seven cards
    // uses the first seven.
    const int kinds[] = {0, 2, 5, 1, 3, 4, 6, 9};
    for (const char* language : {"en", "zh_CN"}) {
        for (const int count : {7, 8}) {
            // This first window serves only to tell the key under which the deck keeps its layout;
            // the window that is measured is built further down.
            build(language, kSizes[1]);
            // The cards the user left, which the window builds as it opens.
            QJsonArray cards;
            for (int k = 0; k < count; ++k)
                cards.append(QJsonObject{{"channel", ""}, {"type", kinds[k]}, {"intervalMs", 100}, {"decimals", 3},
                                         {"width", 280}, {"height", 100}});
            const QString key = find<NumericDeck>("numericDeck")->layoutKey();
            ASSERT_FALSE(key.isEmpty());
            // Destroyed before the cards are written, so it cannot replace them with its own
            // layout on the way out.
            window.reset();
            QSettings().setValue(key, QJsonDocument(QJsonObject{{"version", 1}, {"cards", cards}, {"arranged", 1}})
                                          .toJson(QJsonDocument::Compact));
            window = testing::makeSimulatorWindow();
            window->resize(kSizes[1].width, kSizes[1].height);
            window->show();
            ASSERT_TRUE(window->controller().startPreview());
            testing::drainEvents(20);
            auto* deck = find<NumericDeck>("numericDeck");
            // The count also proves that the stored cards were read: a window that ignored them
            // would show its default set.
            ASSERT_EQ(deck->cards().size(), static_cast<std::size_t>(count));
            auto* page = find<QScrollArea>("livePageScrollArea");
            auto* strip = find<QScrollArea>("numericScrollArea");
            // The top of each card, and every card whole in the strip and on the page.
            const auto rows = [&](const std::string& context) {
                // Collects each card's top within its parent. That value does not depend on how
                // far the page is scrolled, so the lists taken under different scroll bars can be
                // compared directly.
                std::vector<int> tops;
                const QRect onPage(page->viewport()->mapToGlobal(QPoint(0, 0)), page->viewport()->size());
                const QRect inStrip(strip->viewport()->mapToGlobal(QPoint(0, 0)), strip->viewport()->size());
                for (int k = 0; k < count; ++k) {
                    auto* card = deck->findChild<QWidget*>(QStringLiteral("numericCard_%1").arg(k));
                    const QRect rect(card->mapToGlobal(QPoint(0, 0)), card->size());
                    // A card has to lie inside two viewports: the strip's own and that of the page
                    // around it. Being whole in the strip is not enough if the page has scrolled
                    // the strip away.
                    EXPECT_TRUE(inStrip.contains(rect) && onPage.contains(rect))
                        << context << ": card " << k << " out of view";
                    // The caption gives way to the card's gear.
                    auto* caption = card->findChild<QLabel*>(QStringLiteral("numericCaption_%1").arg(k));
                    auto* gear = card->findChild<QWidget*>(QStringLiteral("editNumeric_%1").arg(k));
                    // Where the caption's text ends, counted from the card's left edge: the start
                    // of the label's content plus the width of the text it now holds. The label
                    // itself may reach further, so its right edge would be too strict.
                    const int captionEnd = caption->mapTo(card, caption->contentsRect().topLeft()).x()
                                           + caption->fontMetrics().horizontalAdvance(caption->text());
                    EXPECT_LT(captionEnd, gear->x()) << context << ": \"" << caption->text().toStdString() << '"';
                    tops.push_back(card->y());
                }
                return tops;
            };
            const std::string context = where(language, kSizes[1], count == 7 ? "7 cards" : "8 cards");
            const std::vector<int> tops = rows(context);
            ASSERT_EQ(tops.size(), static_cast<std::size_t>(count));
            // Cards 0 to 3 must share the first top and the rest the fifth card's top. With seven
            // cards the second row holds 4, 5 and 6.
            for (int k = 0; k < count; ++k)
                EXPECT_EQ(tops[k], k < 4 ? tops[0] : tops[4]) << context << ": card " << k;
            EXPECT_GT(tops[4], tops[0]) << context;
            for (const Bar& bar : bars) {
                page->setVerticalScrollBarPolicy(bar.policy);
                // A minimum 400 pixels above the viewport's height makes the page overflow for
                // certain; 0 lifts that again for the case that does not want it.
                page->widget()->setMinimumHeight(bar.tallPage ? page->viewport()->height() + 400 : 0);
                testing::drainEvents(20);
                const std::string barContext = context + ", " + bar.name;
                EXPECT_EQ(page->verticalScrollBar()->isVisible(), bar.shown) << barContext;
                // A scroll bar takes width from the viewport. If the cards were arranged by that
                // width, one could move to another row as the bar came or went; equal lists show
                // that none does.
                EXPECT_EQ(rows(barContext), tops) << barContext;
                EXPECT_EQ(strip->horizontalScrollBar()->maximum(), 0) << barContext << ": the cards scroll sideways";
            }
            window->close();
        }
    }
}

// On a laptop's screen the replay page with eight cards shows every card
// whole, none under the plot, and every button of its rows whole; the page
// scrolls rather than squeezing one over the other or cutting its right side.
TEST_F(WindowRoomTest, TheReplayPageScrollsRatherThanSqueezingItsCardsAndButtons)
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.mra"));
    std::vector<SampleBlock> blocks;
    for (std::uint64_t start = 0; start < 100; start += 10)
        blocks.push_back(testing::valueBlock("math/a", start, std::vector<double>(10, 47.5)));
    testing::writeRecording(recording, {testing::tenHertzChannel("math/a")}, blocks);
    const int kinds[] = {0, 2, 5, 1, 3, 4, 6, 9};
    for (const char* language : kLanguages) {
        build(language, kSizes[0], UiTheme::Dark);
        // The panels as a first start on this screen places them: the status
        // panel a tab beside the channel properties.
        window->findChild<QAction*>(QStringLiteral("restoreDefaultLayout"))->trigger();
        ASSERT_TRUE(window->loadRecording(recording));
        QJsonArray cards;
        for (const int kind : kinds)
            cards.append(QJsonObject{{"channel", ""}, {"type", kind}, {"intervalMs", 100}, {"decimals", 3},
                                     {"width", 280}, {"height", 100}});
        auto* deck = find<NumericDeck>("replayNumericDeck");
        // The cards are given to the deck directly, which needs no second window, and the
        // assertion stops the test if the deck refuses them.
        ASSERT_TRUE(deck->restoreConfiguration(QJsonObject{{"version", 1}, {"cards", cards}}));
        testing::drainEvents(20);
        // The 0 stands for leaving the panel as it was placed. At 340 the properties dock takes
        // width from the page, so cards and buttons have less room in the second round.
        for (const int panelWidth : {0, 340}) {
            // As placed, then with the channel properties widened by the user.
            if (panelWidth > 0)
                window->resizeDocks({find<QDockWidget>("propertiesDock")}, {panelWidth}, Qt::Horizontal);
            testing::drainEvents(20);
            const std::string context =
                where(language, kSizes[0], "replay, 8 cards") + (panelWidth > 0 ? ", a wide side panel" : "");
            auto* strip = find<QScrollArea>("replayNumericScrollArea");
            auto* plot = find<QWidget>("replayPlotDeck");
            ASSERT_TRUE(strip && strip->isVisible() && plot) << context;
            // Climbs from the strip to the nearest scroll area around it. If there is none, page
            // stays null and the steps that depend on it are skipped.
            QScrollArea* page = nullptr;
            for (QWidget* up = strip->parentWidget(); up && !page; up = up->parentWidget())
                page = qobject_cast<QScrollArea*>(up);
            for (std::size_t k = 0; k < std::size(kinds); ++k) {
                auto* card = deck->findChild<QWidget*>(QStringLiteral("numericCard_%1").arg(k));
                ASSERT_TRUE(card) << context;
                if (page)
                    page->ensureWidgetVisible(card, 0, 0);
                // Both rectangles are read only after the page has been scrolled to the card,
                // because scrolling moves the strip and the card together on the screen.
                const QRect rect(card->mapToGlobal(QPoint(0, 0)), card->size());
                const QRect view(strip->viewport()->mapToGlobal(QPoint(0, 0)), strip->viewport()->size());
                EXPECT_TRUE(view.contains(rect)) << context << ": card " << k << " cut";
                EXPECT_FALSE(rect.intersects(QRect(plot->mapToGlobal(QPoint(0, 0)), plot->size())))
                    << context << ": card " << k << " under the plot";
                QString by;
                // The walk ends at the strip's content widget, so viewports further out, which can
                // scroll, are not counted as cutting the card.
                EXPECT_FALSE(clippedBy(card, by, strip->widget()))
                    << context << ": card " << k << " cut by " << by.toStdString();
            }
            // The plot must not pay for the cards either: below its minimum size hint its own
            // parts would no longer fit.
            EXPECT_GE(plot->height(), plot->minimumSizeHint().height()) << context << ": the plot squeezed";
            QWidget* workspaces = find<QWidget>("workspaces");
            const QRect shown(workspaces->mapToGlobal(QPoint(0, 0)), workspaces->size());
            if (page)
                EXPECT_LE(page->widget()->width(), page->viewport()->width()) << context << ": the page's right side cut";
            for (QAbstractButton* button : strip->parentWidget()->findChildren<QAbstractButton*>()) {
                // Buttons inside the plot deck belong to another row and are left out, as are
                // hidden ones and those without text.
                if (!button->isVisible() || button->text().isEmpty() || plot->isAncestorOf(button)) continue;
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << context << ": " << button->objectName().toStdString() << " cuts its text";
                const QRect rect(button->mapToGlobal(QPoint(0, 0)), button->size());
                // Only the right edge is compared, since the page may scroll up and down but has
                // no way to reveal something cut at the side.
                EXPECT_LE(rect.right(), shown.right())
                    << context << ": " << button->objectName().toStdString() << " out of view";
            }
        }
        window->close();
    }
}

// At 1440 x 960 the status panel under the replay page gives it the height
// its eight cards and its whole plot need, as it does for the live page.
TEST_F(WindowRoomTest, TheStatusPanelYieldsToTheReplayPage)
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.mra"));
    std::vector<SampleBlock> blocks;
    for (std::uint64_t start = 0; start < 100; start += 10)
        blocks.push_back(testing::valueBlock("math/a", start, std::vector<double>(10, 47.5)));
    testing::writeRecording(recording, {testing::tenHertzChannel("math/a")}, blocks);
    for (const char* language : {"en", "zh_CN"}) {
        build(language, kSizes[1]);
        window->findChild<QAction*>(QStringLiteral("restoreDefaultLayout"))->trigger();
        // Loading the recording brings up the replay page whose needs the status panel has to
        // respect; the cards are added afterwards, so the panel must also give way to a page that
        // grows.
        ASSERT_TRUE(window->loadRecording(recording));
        QJsonArray cards;
        for (const int kind : {0, 2, 5, 1, 3, 4, 6, 9})
            cards.append(QJsonObject{{"channel", ""}, {"type", kind}, {"intervalMs", 100}, {"decimals", 3},
                                     {"width", 280}, {"height", 100}});
        ASSERT_TRUE(find<NumericDeck>("replayNumericDeck")->restoreConfiguration(QJsonObject{{"version", 1}, {"cards", cards}}));
        testing::drainEvents(20);
        const std::string context = where(language, kSizes[1], "replay, 8 cards");
        auto* status = find<QDockWidget>("channelStatusDock");
        // With the status panel hidden the comparison below would say nothing about it yielding.
        ASSERT_TRUE(status->isVisible()) << context;
        QWidget* waveform = find<QWidget>("replayWaveform");
        QWidget* strip = find<QWidget>("replayNumericScrollArea");
        const QRect plot(waveform->mapToGlobal(QPoint(0, 0)), waveform->size());
        // The waveform and the dock sit in different branches of the widget tree, so both are
        // mapped to the screen before their edges are compared.
        const QRect statusRect(status->mapToGlobal(QPoint(0, 0)), status->size());
        // The time axis is drawn along the waveform's bottom.
        EXPECT_LT(plot.bottom(), statusRect.top()) << context << ": the plot runs under the status panel";
        QString by;
        EXPECT_FALSE(clippedBy(waveform, by)) << context << ": the plot cut by " << by.toStdString();
        // Without an upTo argument the walk runs up to the window and includes the page's
        // viewport, so strip and waveform must be in view without any scrolling.
        EXPECT_FALSE(clippedBy(strip, by)) << context << ": the cards cut by " << by.toStdString();
        window->close();
    }
}

// At the smallest size the spectrum opens below the fold; switching it on
// scrolls the live page until its plot shows whole, and a scroll of the user's
// own afterwards is kept.
TEST_F(WindowRoomTest, SwitchingTheSpectrumOnScrollsItIntoView)
{
    for (const char* language : kLanguages) {
        build(language, kSizes[0]);
        ASSERT_TRUE(window->controller().startPreview());
        testing::drainEvents(10);
        const std::string context = where(language, kSizes[0], "spectrum switched on");
        auto* area = find<QScrollArea>("livePageScrollArea");
        auto* plot = find<SpectrumPlot>("liveSpectrumPlot");
        // The plot's position is taken relative to the viewport, so it changes with scrolling: y
        // is negative once the plot has moved above the top edge.
        const auto plotInView = [&] {
            const QRect rect(plot->mapTo(area->viewport(), QPoint(0, 0)), plot->size());
            return area->viewport()->rect().contains(rect);
        };
        // The page starts at the top, so a value above 0 further down can only come from switching
        // the spectrum on.
        ASSERT_EQ(area->verticalScrollBar()->value(), 0) << context;
        find<QPushButton>("toggleLiveSpectrum")->click();
        testing::drainEvents(10);
        ASSERT_TRUE(plot->isVisible()) << context;
        EXPECT_GT(area->verticalScrollBar()->value(), 0) << context << ": the spectrum fits without scrolling";
        EXPECT_TRUE(plotInView()) << context << ": plot at " << plot->mapTo(area->viewport(), QPoint(0, 0)).y()
                                  << ", " << plot->height() << " px high, viewport " << area->viewport()->height()
                                  << " px";

        // triggerAction() moves the bar the way a user's input does and emits actionTriggered,
        // which a plain setValue() would not.
        area->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        // Twenty extra pixels force a new layout of the page. It must not take that as a reason to
        // scroll back to the spectrum.
        window->resize(kSizes[0].width, kSizes[0].height + 20);
        testing::drainEvents(10);
        EXPECT_EQ(area->verticalScrollBar()->value(), 0) << context << ": the user's scroll is kept";
        window->controller().stopPreview();
        window->close();
    }
}

// The replay page scrolls as the live page does, and switching its spectrum
// on brings the spectrum's plot into view.
TEST_F(WindowRoomTest, SwitchingTheReplaySpectrumOnScrollsItIntoView)
{
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.mra"));
    std::vector<SampleBlock> blocks;
    for (std::uint64_t start = 0; start < 100; start += 10)
        blocks.push_back(testing::valueBlock("math/a", start, std::vector<double>(10, 47.5)));
    testing::writeRecording(recording, {testing::tenHertzChannel("math/a")}, blocks);
    for (const char* language : kLanguages) {
        build(language, kSizes[0]);
        ASSERT_TRUE(window->loadRecording(recording));
        testing::drainEvents(10);
        const std::string context = where(language, kSizes[0], "replay spectrum switched on");
        auto* area = find<QScrollArea>("replayPageScrollArea");
        auto* plot = find<SpectrumPlot>("replaySpectrumPlot");
        ASSERT_TRUE(area && plot) << context;
        ASSERT_EQ(area->verticalScrollBar()->value(), 0) << context;
        auto* toggle = find<QPushButton>("toggleReplaySpectrum");
        // click() does nothing on a disabled button, so without this the test would fail later on
        // a plot that was never switched on.
        ASSERT_TRUE(toggle->isEnabled()) << context;
        toggle->click();
        testing::drainEvents(10);
        ASSERT_TRUE(plot->isVisible()) << context;
        // Both edges of the plot must be inside the viewport, so a page scrolled just far enough
        // to show the top of the plot does not pass.
        const QRect rect(plot->mapTo(area->viewport(), QPoint(0, 0)), plot->size());
        EXPECT_TRUE(area->viewport()->rect().contains(rect))
            << context << ": plot at " << rect.y() << ", " << rect.height() << " px high, viewport "
            << area->viewport()->height() << " px";
        window->close();
    }
}

// Placing the spectrum cursor keeps the live page as wide as the window: the
// page does not scroll sideways, and the plot's axis labels, the title and
// the frequency limit stay in view, with the reading whole beside them.
TEST_F(WindowRoomTest, ThePlacedSpectrumCursorFitsItsHeader)
{
    for (const char* language : kLanguages) {
        for (const Size size : {kSizes[0], kSizes[1]}) {
            build(language, size);
            ASSERT_TRUE(window->controller().startPreview());
            find<QPushButton>("toggleLiveSpectrum")->click();
            testing::drainEvents(10);
            const std::string context = where(language, size, "spectrum cursor");
            auto* plot = find<SpectrumPlot>("liveSpectrumPlot");
            // The click position below is computed from the plot rectangle, which has no usable
            // size until the first spectrum has been laid out.
            ASSERT_TRUE(QTest::qWaitFor([&] { return spectrumPlotHeight(plot) > 0; }, 10000)) << context;
            auto* area = find<QScrollArea>("livePageScrollArea");
            // Compares left and right only. The page may be scrolled up or down at this point, and
            // what matters is that the reading has not pushed anything out sideways.
            const auto inView = [&](QWidget* widget) {
                const QRect rect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
                return rect.left() >= 0 && rect.right() < area->viewport()->width();
            };
            // Places the cursor at 30 percent of the plot's width: with a left edge at 50 and a
            // width of 1000 that is x = 350, well inside the axes.
            plot->pickFrequency(plot->plotRect().left() + 0.3 * plot->plotRect().width());
            testing::drainEvents(10);
            auto* reading = find<QLabel>("spectrumCursorReading");
            ASSERT_TRUE(reading->isVisible()) << context;
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << context << ": the page scrolls sideways";
            EXPECT_EQ(area->horizontalScrollBar()->value(), 0) << context;
            for (const char* name : {"spectrumTitle", "spectrumFrequencyLimit", "spectrumResolution", "liveSpectrumPlot"})
                EXPECT_TRUE(inView(find<QWidget>(name))) << context << ": " << name;
            // The tool tip carries the whole reading. If the label had to shorten its text the two
            // would differ.
            EXPECT_EQ(reading->text(), reading->toolTip()) << context << ": the reading is cut";
            EXPECT_GE(reading->width(), reading->sizeHint().width()) << context;
            window->controller().stopPreview();
            window->close();
        }
    }
}

// Frames added to the single frame are placed anew with it, each keeps a
// readable plot, and the deck scrolls to the frames that do not fit.
TEST_F(WindowRoomTest, SeveralFramesScrollInTheDeckWithoutOverlapping)
{
    build("zh_CN", kSizes[0]);
    // The scenario supplies more than one channel, so the frames can show different ones.
    ASSERT_TRUE(window->controller().setScenario(true));
    ASSERT_TRUE(window->controller().startPreview());
    testing::drainEvents(10);
    PlotDeck* deck = liveDeck();
    ASSERT_TRUE(deck);
    const std::vector<ChannelDescriptor> channels = window->controller().visibleChannels();
    ASSERT_GE(channels.size(), 2u);
    std::vector<PlotFrame> frames(3, defaultPlotFrame());
    // The first frame gets the placement of a lone frame, at 0, 0 with a width and height of 1,
    // while the other two keep the default placement. Taken literally the frames would lie on top
    // of each other, so the deck has to arrange them anew.
    frames[0].x = frames[0].y = 0;
    frames[0].width = frames[0].height = 1;
    // The index is capped at the last channel: with two channels the frames show channels 0, 1 and
    // 1, so three frames work even when there are fewer channels.
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].channels = {channels[std::min(i, channels.size() - 1)].id};
    deck->setConfiguration(frames, 0, std::nullopt);
    testing::drainEvents(10);
    ASSERT_EQ(deck->views().size(), 3u);
    std::vector<QRect> placed;
    for (const PlotCanvas::Item& item : deck->canvas()->items())
        placed.push_back(item.frame->geometry());
    // Compares each pair once, here 0-1, 0-2 and 1-2. Frames that merely touch do not intersect.
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(placed[i].intersects(placed[j])) << "frames " << i << " and " << j << " overlap";
    expectWaveformsRoomy("zh_CN 1280x720 three frames");
    auto* area = deck->findChild<QScrollArea*>(QStringLiteral("plotScrollArea"));
    // Three frames of readable height do not fit in the smallest window, so the deck has to
    // scroll. The next check keeps the viewport at least as high as one frame.
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the deck scrolls to the frames below";
    EXPECT_GE(area->viewport()->height(), placed.front().height()) << "a whole frame is in view";
}

// The configuration table shows every column, its title and its editors
// without scrolling sideways; titles and cell texts take a second line where
// one is too wide, and where even that leaves the table too narrow the side
// panels lend it their width while its page is shown.
TEST_F(WindowRoomTest, ConfigurationTableFitsWithoutScrollingSideways)
{
    struct Case {
        const char* language;
        Size size;
        bool severalDevices;
    };
    const Case cases[] = {
        {"zh_CN", kSizes[1], false}, {"zh_TW", kSizes[1], false}, {"en", kSizes[1], false},
        {"zh_CN", kSizes[1], true},  {"zh_TW", kSizes[1], true},  {"en", kSizes[1], true},
        {"zh_CN", kSizes[2], false}, {"en", kSizes[2], false},    {"zh_TW", kSizes[2], false},
        {"zh_CN", kSizes[2], true},  {"en", kSizes[2], true},
    };
    for (const Case& c : cases) {
        {
            build(c.language, c.size);
            if (c.severalDevices) {
                // This scenario has several devices, which gives the table more content to fit
                // than the plain one.
                ASSERT_TRUE(window->controller().setScenario(true));
                testing::drainEvents(10);
            }
            // Tab 0 is the configuration page. The side panels react to the switch, so widths are
            // read only after the events that follow it.
            find<QTabBar>("workspaceTabs")->setCurrentIndex(0);
            testing::drainEvents(20);
            const std::string context =
                where(c.language, c.size, c.severalDevices ? "configuration, several devices" : "configuration");
            auto* table = find<QTableView>("configTable");
            ASSERT_TRUE(table && table->isVisible()) << context;
            EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << context;
            // The title checks need the header's own functions, so the cast has to succeed before
            // the columns are gone through.
            auto* header = qobject_cast<DividedTableHeader*>(table->horizontalHeader());
            ASSERT_TRUE(header) << context;
            for (int column = 0; column < header->count(); ++column) {
                // A hidden column has no width, so its title would fail a check that means nothing
                // for it.
                if (header->isSectionHidden(column)) continue;
                EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
                    << context << ": title of column " << column << " cut";
                const QString title = header->shownTitle(column);
                const QFontMetrics metrics(header->font());
                // The height is measured from the title with its line breaks: two lines of 18
                // pixels need about 36, which the header must offer in full.
                EXPECT_GE(header->height(), metrics.size(0, title).height())
                    << context << ": title of column " << column << " taller than the header";
                for (const QString& line : title.split(QLatin1Char('\n')))
                    EXPECT_LE(metrics.horizontalAdvance(line), header->sectionSize(column))
                        << context << ": title line \"" << line.toStdString() << "\" of column " << column;
                for (int row = 0; row < table->model()->rowCount(); ++row) {
                    const QModelIndex index = table->model()->index(row, column);
                    // Cells that hold an editor widget are measured in the second loop, where the
                    // widget and not the cell's text decides.
                    if (table->indexWidget(index)) continue;
                    const QString text = index.data().toString();
                    const QFontMetrics cellMetrics(table->font());
                    // Text may use the column's width less 16 pixels: a column of 116 leaves 100.
                    // The 1000 pixels of height are just room to wrap into, so the result tells
                    // how tall the text becomes at that width.
                    const QRect shown = cellMetrics.boundingRect(QRect(0, 0, header->sectionSize(column) - 16, 1000),
                                                                 Qt::TextWordWrap, text);
                    EXPECT_LE(shown.height(), table->rowHeight(row))
                        << context << ": \"" << text.toStdString() << "\" in column " << column << " cut";
                    // Wrapping happens between words only. A single word wider than the column
                    // makes the measured rectangle wider than allowed, which the height check
                    // would miss.
                    EXPECT_LE(shown.width(), header->sectionSize(column) - 16)
                        << context << ": \"" << text.toStdString() << "\" in column " << column << " cut";
                }
                for (int row = 0; row < table->model()->rowCount(); ++row) {
                    QWidget* editor = table->indexWidget(table->model()->index(row, column));
                    if (!editor || !editor->isVisible()) continue;
                    // For a combo box the text it shows now has to fit the edit field, which the
                    // style places beside the arrow. Its size hint would be the wrong measure,
                    // since it normally allows for the longest entry.
                    if (auto* box = qobject_cast<QComboBox*>(editor)) {
                        QStyleOptionComboBox option;
                        option.initFrom(box);
                        option.rect = box->rect();
                        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                         QStyle::SC_ComboBoxEditField, box);
                        EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->currentText()))
                            << context << ": " << box->objectName().toStdString() << " cuts \""
                            << box->currentText().toStdString() << '"';
                    } else {
                        EXPECT_GE(editor->width(), editor->sizeHint().width())
                            << context << ": " << editor->objectName().toStdString();
                    }
                    // The whole editor must be inside the viewport, top and bottom included, so
                    // rows that need scrolling down to would fail as well.
                    const QRect inViewport(editor->mapTo(table->viewport(), QPoint(0, 0)), editor->size());
                    EXPECT_TRUE(table->viewport()->rect().contains(inViewport))
                        << context << ": " << editor->objectName().toStdString() << " out of view";
                }
            }
            // At 1920 pixels there is enough width for the table beside both panels, so neither
            // may be hidden.
            if (c.size.width >= 1920) {
                for (const char* name : {"devicesDock", "propertiesDock"})
                    EXPECT_TRUE(find<QDockWidget>(name)->isVisible()) << context << ": " << name << " gave way";
            }
        }
    }
}

// The side panels lend the configuration page their width only while it is
// shown and needs it; a panel the user opens there stays, and the stored
// layout keeps every panel.
TEST_F(WindowRoomTest, SidePanelsLendTheirWidthToTheConfigurationPageOnly)
{
    build("en", kSizes[1]);
    ASSERT_TRUE(window->controller().setScenario(true));
    testing::drainEvents(10);
    auto* tabs = find<QTabBar>("workspaceTabs");
    auto* properties = find<QDockWidget>("propertiesDock");
    auto* devices = find<QDockWidget>("devicesDock");
    auto* table = find<QTableView>("configTable");
    // Tab 0 is the configuration page and tab 1 the live page. Panels are hidden and shown in
    // answer to the switch, so the events are handled before a test line looks at them.
    auto show = [&](int tab) {
        tabs->setCurrentIndex(tab);
        testing::drainEvents(20);
    };

    show(0);
    EXPECT_TRUE(properties->isHidden()) << "the properties panel gives way first";
    // The menu entry has to agree with the hidden panel; only then does the trigger further down
    // open the panel instead of closing it.
    EXPECT_FALSE(properties->toggleViewAction()->isChecked());
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);

    show(1);
    EXPECT_TRUE(properties->isVisible()) << "back on the live page";
    EXPECT_TRUE(devices->isVisible());

    show(0);
    ASSERT_TRUE(properties->isHidden());
    // From here the panel is shown by the user's choice. The page must not hide it again, even
    // though the table still wants the width.
    properties->toggleViewAction()->trigger();
    testing::drainEvents(20);
    EXPECT_TRUE(properties->isVisible()) << "the user's own choice stays";

    // Leaving the page ends that choice, so the next visit may borrow the width once more.
    show(1);
    show(0);
    EXPECT_TRUE(properties->isHidden()) << "the page borrows it again once left and shown";
    window->resize(kSizes[2].width, kSizes[2].height);
    testing::drainEvents(20);
    EXPECT_TRUE(properties->isVisible()) << "a window grown wide enough gives it back";
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    // Shrinking back to 1440 pixels must bring the borrowing back without a change of tab.
    window->resize(kSizes[1].width, kSizes[1].height);
    testing::drainEvents(20);
    EXPECT_TRUE(properties->isHidden());

    // Tabbed with the status panel it would leave the status panel in place;
    // the device tree gives way instead.
    show(1);
    // Layout 2 puts the properties and the status panel into one tab group. Hiding the properties
    // panel would free no width there, as the column stays open for the other tab.
    window->applyPanelLayout(2);
    show(0);
    EXPECT_FALSE(window->tabifiedDockWidgets(properties).isEmpty());
    EXPECT_FALSE(properties->isHidden());
    EXPECT_TRUE(devices->isHidden());
    show(1);
    EXPECT_TRUE(devices->isVisible());
    // The configuration page is shown again before closing, so the window closes while the device
    // dock is lent out. What is stored must be the layout without that loan.
    show(0);

    window->close();
    testing::drainEvents(10);
    window.reset();
    window = testing::makeSimulatorWindow();
    window->show();
    testing::drainEvents(20);
    // isHidden() is used since a dock behind a tab or on its way to the screen may not be visible
    // in full, yet has not been hidden.
    EXPECT_FALSE(find<QDockWidget>("propertiesDock")->isHidden()) << "the stored layout keeps the panels";
    EXPECT_FALSE(find<QDockWidget>("devicesDock")->isHidden()) << "the stored layout keeps the panels";
}

// A layout stored under another language brings the properties panel back
// wide enough for this language's texts.
TEST_F(WindowRoomTest, PropertiesPanelWidensForTheLanguageItStartsIn)
{
    build("zh_CN", kSizes[1]);
    auto* dock = find<QDockWidget>("propertiesDock");
    // Brings the panel down to the smallest width it accepts with Chinese texts, which makes the
    // stored width as tight as possible for the longer English ones.
    window->resizeDocks({dock}, {dock->minimumWidth()}, Qt::Horizontal);
    testing::drainEvents(10);
    window->close();
    window.reset();
    // The language changes between the two windows while the store stays as it is. build() would
    // clear the store and with it the narrow width this test is about.
    installLanguage(*qApp, QStringLiteral("en"));
    window = testing::makeSimulatorWindow();
    window->show();
    testing::drainEvents(10);
    for (const char* name : {"showInspectorDetails", "editInspectorChannel"}) {
        auto* button = find<QPushButton>(name);
        // The plain size hint is the measure: the width that was stored must have been widened to
        // it, and the panel must not scroll sideways instead.
        EXPECT_GE(button->width(), button->sizeHint().width()) << name;
    }
    EXPECT_EQ(find<QScrollArea>("propertiesScrollArea")->horizontalScrollBar()->maximum(), 0);
}

// The calibration page shows both its methods without scrolling sideways, and
// every button on it shows its whole text inside the page.
TEST_F(WindowRoomTest, CalibrationPageFitsWithoutScrollingSideways)
{
    for (const char* language : kLanguages) {
        for (Size size : {kSizes[0], kSizes[1]}) {
            build(language, size);
            window->setWorkspace(3);
            auto* modes = find<QTabWidget>("calibrationModes");
            auto* area = find<QScrollArea>("calibrationScrollArea");
            ASSERT_TRUE(modes && area);
            // Multipoint calibration comes first and sensitivity second, so both methods are also
            // measured after a switch and not just in the state the page opens in.
            for (int tab : {1, 0}) {
                modes->setCurrentIndex(tab);
                testing::drainEvents(20);
                const std::string context = where(language, size, tab == 1 ? "multipoint calibration" : "sensitivity");
                EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0)
                    << context << ": page " << area->widget()->minimumSizeHint().width() << " px, view "
                    << area->viewport()->width() << " px";
                for (QPushButton* button : area->widget()->findChildren<QPushButton*>()) {
                    // Buttons of the method not shown at the moment are invisible and are examined
                    // in the other round.
                    if (!button->isVisible() || button->text().isEmpty()) continue;
                    EXPECT_GE(button->width(), button->sizeHint().width())
                        << context << ": " << button->objectName().toStdString() << " cuts its text";
                    QString by;
                    // The walk stops before the page's content widget, so a button below the fold
                    // is fine while one cut by a box on the page is not.
                    EXPECT_FALSE(clippedBy(button, by, area->widget()))
                        << context << ": " << button->objectName().toStdString() << " cut by " << by.toStdString();
                    // Measured in the page's coordinates. As the page cannot scroll sideways,
                    // these match the viewport's across the width, and the last visible column is
                    // width - 1.
                    const QRect onPage(button->mapTo(area->widget(), QPoint(0, 0)), button->size());
                    EXPECT_LE(onPage.right(), area->viewport()->width() - 1)
                        << context << ": " << button->objectName().toStdString() << " out of view";
                }
            }
            window->close();
        }
    }
}

// Where a cell of the status table breaks its text: the style sheet pads the
// cell by 8 px on either side and the style keeps a margin inside that.
int cellTextWidth(const QTableView* table, int sectionWidth)
{
    // The style's focus margin plus one pixel is kept on each side, inside the padding. With a
    // margin of 2, a column of 120 leaves 120 - 16 - 2 * 3 = 98 pixels for text.
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    return sectionWidth - 2 * 8 - 2 * margin;
}

// With several devices, and their long names, the status table still shows
// every device name and status whole, on at most two lines, without
// scrolling sideways; the device names get their one line back once the
// window is wide enough.
TEST_F(WindowRoomTest, StatusTableShowsEveryStatusWhole)
{
    using Column = ChannelModel::Column;
    for (const char* language : kLanguages) {
        for (Size size : {kSizes[0], kSizes[1]}) {
            build(language, size);
            ASSERT_TRUE(window->controller().setScenario(true));
            ASSERT_TRUE(window->controller().startPreview());
            testing::drainEvents(20);
            const std::string context = where(language, size, "status table, several devices");
            auto* table = find<QTableView>("valuesTable");
            ASSERT_TRUE(table && table->isVisible()) << context;
            const QFontMetrics metrics(table->font());
            // Measures the texts as they would wrap in their columns. It is a function because the
            // same rules must hold during the preview and after it has stopped, when the status
            // texts are different.
            const auto expectCellsWhole = [&](const std::string& context) {
                EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << context;
                for (int row = 0; row < table->model()->rowCount(); ++row) {
                    for (int column : {int(Column::deviceColumn), int(Column::statusColumn)}) {
                        const QModelIndex index = table->model()->index(row, column);
                        QString text = index.data().toString();
                        // A live status is drawn with a dot in front of it, which the model's text
                        // does not contain. It is added here so that the measured text is as wide
                        // as the one on screen.
                        if (column == Column::statusColumn && index.data(ChannelModel::liveIndicatorRole).toBool())
                            text.prepend(QStringLiteral("● "));
                        const int width = cellTextWidth(table, table->columnWidth(column));
                        const QRect shown = metrics.boundingRect(QRect(0, 0, width, 1000), Qt::TextWordWrap, text);
                        EXPECT_LE(shown.width(), width) << context << ": \"" << text.toStdString() << "\" cut";
                        // Chinese text takes the taller lines of its fallback font.
                        const int line = metrics.boundingRect(QRect(0, 0, 100000, 1000), 0, text).height();
                        // The single line is measured from the same text with ample width, so both
                        // heights come from the same fonts. A line of 20 pixels allows 40, and a
                        // third line would exceed that.
                        EXPECT_LE(shown.height(), 2 * line)
                            << context << ": \"" << text.toStdString() << "\" takes more than two lines";
                    }
                }
            };
            // Asks the first row whether it is live. The check waits for this, since before the
            // first data the dot is missing and the status would be measured too narrow.
            const auto live = [&] {
                return table->model()->index(0, Column::statusColumn).data(ChannelModel::liveIndicatorRole).toBool();
            };
            ASSERT_TRUE(QTest::qWaitFor(live, 10000)) << context;
            expectCellsWhole(context);
            // Stopping changes the status texts, so the cells are measured again after the table
            // has been updated.
            window->controller().stopPreview();
            testing::drainEvents(20);
            expectCellsWhole(where(language, size, "status table, several devices, stopped"));
            // At the widest size the test asks for more than fitting: each device name must need
            // no more than the width of its column on a single line.
            window->resize(kSizes[2].width, kSizes[2].height);
            testing::drainEvents(20);
            for (int row = 0; row < table->model()->rowCount(); ++row) {
                const QString device = table->model()->index(row, Column::deviceColumn).data().toString();
                EXPECT_GE(cellTextWidth(table, table->columnWidth(Column::deviceColumn)), metrics.horizontalAdvance(device))
                    << where(language, kSizes[2], "status table") << ": \"" << device.toStdString() << "\" wraps";
            }
            window->close();
        }
    }
}

} // namespace
} // namespace mirast::desktop
