/*
 * Checks the small widgets, icon engines, table delegate, header and folder helpers of the desktop
 * foundation by driving the real objects and reading back their properties, signals and rendered
 * pixels. Drawing tests grab a widget or ask an engine for a pixmap, then compare single pixels at
 * positions worked out from the geometry, so those positions assume a device pixel ratio of 1.
 * Animations are moved along by setting their current time, not by waiting. The current theme is
 * shared by the whole process, which is why the themed fixtures put it back, and the folder tests
 * clear the stored setting they use for the same reason. The widgets need a QApplication that
 * exists before the tests run.
 */
#include "desktop/foundation/brand_icon_canvas.h"
#include "desktop/foundation/combo_options_model.h"
#include "desktop/foundation/device_status_slide.h"
#include "desktop/foundation/display_settings_button.h"
#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/item_delegate.h"
#include "desktop/foundation/settings_icon_engine.h"
#include "desktop/foundation/theme.h"
#include "desktop/foundation/theme_switch_button.h"
#include "desktop/foundation/user_storage_dir.h"
#include "desktop/foundation/workspace_icon_engine.h"

#include <QApplication>
#include <QHeaderView>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// Paints with the theme given and restores the light default afterwards.
class ThemedTest : public ::testing::Test {
protected:
    // googletest runs TearDown even after a fatal assertion, so a test that stops halfway in Dark
    // cannot change the colours seen by the next one. Several tests below expect light colours
    // without setting the theme themselves.
    void TearDown() override { setCurrentTheme(UiTheme::Light, false); }
};

using ThemeSwitchButtonTest = ThemedTest;

TEST_F(ThemeSwitchButtonTest, StartsAtItsEndWithFixedLookAndName)
{
    ThemeSwitchButton light(false, nullptr);
    ThemeSwitchButton dark(true, nullptr);
    EXPECT_EQ(light.progress(), 0.0);
    EXPECT_EQ(dark.progress(), 1.0);
    EXPECT_EQ(dark.objectName(), QStringLiteral("themeToggleButton"));
    EXPECT_EQ(dark.size(), QSize(64, 36));
    EXPECT_EQ(dark.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(dark.toolTip(), QStringLiteral("切换常规 / 深色主题"));
    EXPECT_EQ(dark.accessibleName(), QStringLiteral("切换常规 / 深色主题"));
    EXPECT_EQ(dark.animation()->duration(), 220);
    EXPECT_EQ(dark.animation()->easingCurve().type(), QEasingCurve::InOutCubic);
}

// Covers the three ways setDark can act: start a slide, leave a running slide alone, or jump. The
// light theme is the starting point, so the first call has a real distance to cover.
TEST_F(ThemeSwitchButtonTest, AnimatesOnceAndJumpsWithoutAnimation)
{
    ThemeSwitchButton button(false, nullptr);
    // stateChanged fires for stops as well as starts. A restart would therefore show up as extra
    // signals even if the animation were Running again by the time it is looked at.
    QSignalSpy started(button.animation(), &QAbstractAnimation::stateChanged);
    button.setDark(true, true);
    EXPECT_EQ(button.animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(button.animation()->endValue().toDouble(), 1.0);
    // The count is taken after the first start instead of being assumed, since only the change
    // caused by the second call matters.
    const int changes = started.count();
    button.setDark(true, true); // already heading there: the same animation keeps running
    EXPECT_EQ(started.count(), changes);

    // Jumping in the middle of a slide has to stop the animation too. If it kept running towards
    // 1.0, its next tick would pull the knob away from the light end.
    button.setDark(false, false);
    EXPECT_EQ(button.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(button.progress(), 0.0);
    EXPECT_FALSE(button.isDark());

    // An animated request with no distance to cover starts nothing: progress is already 0.0 and so
    // is the target.
    button.setDark(false, true); // at the light end already
    EXPECT_EQ(button.animation()->state(), QAbstractAnimation::Stopped);
}

// Guards against judging a request by the knob position alone. Starting light, setDark(true) heads
// for 1.0 while progress is still 0.0; the following setDark(false) finds the knob already at 0.0,
// yet must not return early, or the slide would go on and end dark. The loop runs the mirrored
// case as well.
TEST_F(ThemeSwitchButtonTest, TurningBackRightAfterAToggleEndsOnTheSideLastAskedFor)
{
    // A second click lands before the first slide has moved the knob.
    for (const bool dark : {false, true}) {
        ThemeSwitchButton button(dark, nullptr);
        button.setDark(!dark, true);
        button.setDark(dark, true);
        // The button may answer the second call by stopping or by sliding back, and both are
        // accepted. A running animation is pushed to its end here, so the checks below see the
        // final position without an event loop.
        if (button.animation()->state() == QAbstractAnimation::Running)
            button.animation()->setCurrentTime(button.animation()->duration());
        EXPECT_EQ(button.isDark(), dark);
        EXPECT_EQ(button.progress(), dark ? 1.0 : 0.0) << "started dark: " << dark;
    }
}

// Renders both end positions with grab(), which paints a widget without showing it. The button is
// 64 x 36, so y = 18 is the middle row; the knob centres mirror each other at x = 18 and x = 64 -
// 18 = 46.
TEST_F(ThemeSwitchButtonTest, KnobAndTrackFollowProgress)
{
    ThemeSwitchButton light(false, nullptr);
    ThemeSwitchButton dark(true, nullptr);
    const QImage l = light.grab().toImage();
    const QImage d = dark.grab().toImage();
    // Track ends: the light track shows at the right end, the dark one on the left.
    EXPECT_EQ(l.pixelColor(56, 18).rgb(), QColor("#ebf1fb").rgb());
    EXPECT_EQ(d.pixelColor(7, 18).rgb(), QColor("#1f242e").rgb());
    // The sun disc sits at the left knob's centre in light; the knob is on the right in dark.
    EXPECT_EQ(l.pixelColor(18, 18).rgb(), QColor("#fbbf24").rgb());
    // The sample is taken 6 px left of the right knob's centre, at x = 40, instead of in the
    // centre as for the sun disc.
    EXPECT_EQ(d.pixelColor(46 - 6, 18).rgb(), QColor("#fbbf24").rgb());
}

// A reset makes attached views drop their selection and current index, so the model should send
// one only when the list differs or the caller forces it. The counts are cumulative: each step
// adds one or nothing to the total before it.
TEST(ComboOptionsModel, ResetsOnlyForChangedListsOrWhenForced)
{
    ComboOptionsModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const ComboOptionsModel::Options options{{QStringLiteral("力"), 1}, {QStringLiteral("压力"), QStringLiteral("p")}};
    model.setOptions(options, false);
    EXPECT_EQ(resets.count(), 1);
    model.setOptions(options, false);
    EXPECT_EQ(resets.count(), 1);
    model.setOptions(options, true);
    EXPECT_EQ(resets.count(), 2);
    // The labels and the length stay the same and only the first value goes from 1 to 2. Comparing
    // labels alone would miss this and leave the old value in place.
    model.setOptions({{QStringLiteral("力"), 2}, {QStringLiteral("压力"), QStringLiteral("p")}}, false);
    EXPECT_EQ(resets.count(), 3);
    model.setOptions({{QStringLiteral("力"), 2}}, false);
    EXPECT_EQ(resets.count(), 4);

    EXPECT_EQ(model.rowCount(), 1);
    // An option has no children. Answering the full count for a valid parent would make the flat
    // list look like an endless tree.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    const QModelIndex first = model.index(0, 0);
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
        EXPECT_EQ(model.data(first, role).toString(), QStringLiteral("力"));
    // The option's value travels in UserRole, apart from its label; after the last setOptions it
    // is 2, not the 1 of the first list.
    EXPECT_EQ(model.data(first, Qt::UserRole).toInt(), 2);
    EXPECT_FALSE(model.data(first, Qt::EditRole).isValid());
    // Row 3 lies beyond the single row left, so data() has to return an invalid QVariant instead
    // of reading past the list.
    EXPECT_FALSE(model.data(model.index(3, 0), Qt::DisplayRole).isValid());
}

using DisplaySettingsButtonTest = ThemedTest;

TEST_F(DisplaySettingsButtonTest, IsAFlatGearWithItsTexts)
{
    DisplaySettingsButton button;
    EXPECT_EQ(button.size(), QSize(22, 22));
    EXPECT_EQ(button.toolTip(), QStringLiteral("编辑显示"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("编辑显示"));
    EXPECT_EQ(button.styleSheet(), QStringLiteral("border:0;padding:0;background:transparent;"));
    setCurrentTheme(UiTheme::Dark, false);
    const QImage image = button.grab().toImage();
    // A tooth at radius 7 on the right, the hole at the centre.
    const QColor tooth = image.pixelColor(11 + 7, 11);
    // Only a difference is asserted, not a colour. A blank button or a filled disc without a hole
    // would give the same colour at (18, 11) and (11, 11) and fail.
    const QColor hole = image.pixelColor(11, 11);
    EXPECT_NE(tooth, hole);
}

using IconEngineTest = ThemedTest;

// Pins which input wins when mode, state and theme disagree. Disabled beats On, as the fourth case
// shows; On with Normal, and Selected with Off, both give the accent colour in light.
TEST_F(IconEngineTest, WorkspaceIconColourFollowsModeStateAndTheme)
{
    struct Case {
        UiTheme theme;
        QIcon::Mode mode;
        QIcon::State state;
        const char* colour;
    };
    const Case cases[] = {
        {UiTheme::Light, QIcon::Normal, QIcon::Off, "#52627b"}, {UiTheme::Light, QIcon::Normal, QIcon::On, "#2f61e8"},
        {UiTheme::Light, QIcon::Selected, QIcon::Off, "#2f61e8"}, {UiTheme::Light, QIcon::Disabled, QIcon::On, "#9da5af"},
        {UiTheme::Dark, QIcon::Normal, QIcon::Off, "#a1a9b8"},  {UiTheme::Dark, QIcon::Active, QIcon::Off, "#fbbf24"},
        {UiTheme::Dark, QIcon::Disabled, QIcon::Off, "#5c6473"},
    };
    for (const Case& c : cases) {
        setCurrentTheme(c.theme, false);
        // The 40 x 40 pixmap doubles the design space, so the design point (10, 3) lands on pixel
        // (20, 6) and the design centre (10, 10) on (20, 20), which this icon leaves transparent.
        WorkspaceIconEngine engine(1); // target: the outer ring crosses (10, 3) in design space
        const QImage image = engine.pixmap(QSize(40, 40), c.mode, c.state).toImage();
        EXPECT_EQ(image.pixelColor(20, 6).rgb(), QColor(c.colour).rgb()) << c.colour;
        EXPECT_EQ(image.pixelColor(20, 20).alpha(), 0);
    }
    // QIcon copies an engine through clone() when it detaches, so the kind has to survive it;
    // otherwise a copied icon could turn into another one. The caller owns the clone, hence the
    // unique_ptr.
    std::unique_ptr<QIconEngine> copy(WorkspaceIconEngine(3).clone());
    EXPECT_EQ(static_cast<WorkspaceIconEngine*>(copy.get())->kind(), 3);
}

// The normal image is asked for with On and the active one with Off, so a colour that followed the
// state, as in the workspace icons, would make the first check fail.
TEST_F(IconEngineTest, SettingsIconColourFollowsModeOnly)
{
    setCurrentTheme(UiTheme::Light, false);
    SettingsIconEngine engine;
    QImage normal = engine.pixmap(QSize(48, 48), QIcon::Normal, QIcon::On).toImage();
    QImage active = engine.pixmap(QSize(48, 48), QIcon::Active, QIcon::Off).toImage();
    // Finds the first fully opaque pixel, row by row. Antialiased edges have an alpha below 255
    // and are skipped, so they cannot blur the comparison. An image without such a pixel gives 0,
    // which equals none of the expected colours because QColor::rgb() sets the alpha bits.
    auto inkOf = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255) return image.pixelColor(x, y).rgb();
        return QRgb(0);
    };
    EXPECT_EQ(inkOf(normal), QColor("#526783").rgb());
    EXPECT_EQ(inkOf(active), QColor("#2f61e8").rgb());
    setCurrentTheme(UiTheme::Dark, false);
    // The engine was built under the light theme and now paints in the dark colour, so the theme
    // must be read when painting and not kept from construction.
    EXPECT_EQ(inkOf(engine.pixmap(QSize(48, 48), QIcon::Disabled, QIcon::Off).toImage()), QColor("#5c6473").rgb());
}

using TableDelegateTest = ThemedTest;

struct ValuesTable {
    // Members are destroyed in reverse order, so the view goes before the model it shows. Rows
    // stand for channels; only columns 0 and 10 are given items.
    QStandardItemModel model{3, 11};
    QTableView view;
    // setItemDelegate() does not take ownership; the view frees the delegate because it is its
    // QObject parent.
    TableItemDelegate* delegate = new TableItemDelegate(&view);

    // The object name is a parameter because the delegate's behaviour depends on it: the live
    // status mark appears under "valuesTable" but not under "configTable".
    explicit ValuesTable(const char* name = "valuesTable")
    {
        view.setObjectName(QString::fromLatin1(name));
        view.setModel(&model);
        view.setItemDelegate(delegate);
        for (int row = 0; row < 3; ++row) {
            // Column 0 carries the channel id ("ch0", "ch1", "ch2") in UserRole, which is the key
            // for looking up curve colours, and is made read-only so that the focus frame rule can
            // be tested.
            auto* item = new QStandardItem(QStringLiteral("通道 %1").arg(row));
            item->setData(QStringLiteral("ch%1").arg(row), Qt::UserRole);
            item->setEditable(false);
            model.setItem(row, 0, item);
            auto* status = new QStandardItem(QStringLiteral("真实设备采集中"));
            // The text is the same in all three rows; the flag in UserRole + 1, true for row 0
            // only, is what tells a live row from the others.
            status->setData(row == 0, Qt::UserRole + 1);
            model.setItem(row, 10, status);
        }
    }

    // Returns the style option as the delegate would prepare it for painting one cell. The focus
    // flag is set beforehand, so a test can tell whether the delegate removed it.
    QStyleOptionViewItem option(int row, int column)
    {
        QStyleOptionViewItem option;
        option.widget = &view;
        option.rect = QRect(0, 0, 160, 44);
        option.state |= QStyle::State_HasFocus;
        // initStyleOption is protected, and the using-declaration makes its name reachable through
        // Access. The resulting member pointer still has a base class's type, so it can be called
        // on the real delegate, which is no Access object, and virtual dispatch still picks the
        // right override.
        struct Access : TableItemDelegate {
            using TableItemDelegate::initStyleOption;
        };
        void (TableItemDelegate::*init)(QStyleOptionViewItem*, const QModelIndex&) const = &Access::initStyleOption;
        (delegate->*init)(&option, model.index(row, column));
        return option;
    }
};

TEST_F(TableDelegateTest, LiveStatusGetsAGreenDot)
{
    ValuesTable table;
    const QStyleOptionViewItem live = table.option(0, 10);
    EXPECT_EQ(live.text, QStringLiteral("● 真实设备采集中"));
    EXPECT_EQ(live.palette.color(QPalette::Text), QColor("#218665"));
    EXPECT_EQ(table.option(1, 10).text, QStringLiteral("真实设备采集中"));
    setCurrentTheme(UiTheme::Dark, false);
    // A selected cell draws its text with HighlightedText, so the live colour has to be set there
    // as well as in Text or it would vanish on selection.
    EXPECT_EQ(table.option(0, 10).palette.color(QPalette::HighlightedText), QColor("#22c55e"));

    // Same model data under another object name: the text stays as stored, without the dot.
    ValuesTable other("configTable");
    EXPECT_EQ(other.option(0, 10).text, QStringLiteral("真实设备采集中"));
}

TEST_F(TableDelegateTest, ReadOnlyCellsLoseTheFocusFrame)
{
    ValuesTable table;
    // Cells in column 0 are not editable, so the delegate clears the flag that option() set. The
    // editable status cell below keeps it.
    EXPECT_FALSE(table.option(0, 0).state & QStyle::State_HasFocus);
    table.model.item(1, 10)->setEditable(true);
    EXPECT_TRUE(table.option(1, 10).state & QStyle::State_HasFocus);
}

// Row 1 is the only one with an entry in curveColors and takes "#ff0000" from there. Rows 0 and 2
// fall back to a palette colour chosen per row, so a partly filled map must not disturb the
// others.
TEST_F(TableDelegateTest, SwatchComesFromCurveColoursOrThePalette)
{
    ValuesTable table;
    QVariantMap colours;
    colours.insert(QStringLiteral("ch1"), QStringLiteral("#ff0000"));
    table.view.setProperty("curveColors", colours);
    struct Case {
        int row;
        const char* colour;
    };
    for (const Case& c : {Case{0, "#3876ce"}, Case{1, "#ff0000"}, Case{2, "#c8102e"}}) {
        const QStyleOptionViewItem option = table.option(c.row, 0);
        EXPECT_TRUE(option.features & QStyleOptionViewItem::HasDecoration);
        EXPECT_EQ(option.decorationSize, QSize(14, 14));
        const QImage swatch = option.icon.pixmap(option.decorationSize).toImage();
        EXPECT_EQ(swatch.pixelColor(7, 7).rgb(), QColor(c.colour).rgb()) << c.colour;
        // The corner pixel stays transparent, so the swatch does not fill its 14 x 14 square to
        // the edges.
        EXPECT_EQ(swatch.pixelColor(0, 0).alpha(), 0);
    }
}

// Once a row has a check box, its swatch is pushed to the right by that box. Rows without one get
// a wider decoration with blank space on the left, so that the swatches still line up; with no
// checkable row at all, the width stays 14, as the test above shows.
TEST_F(TableDelegateTest, ExportRowsWithoutCheckBoxKeepSwatchesInLine)
{
    ValuesTable table;
    table.model.item(0, 0)->setCheckable(true);
    table.model.item(0, 0)->setCheckState(Qt::Checked);
    const QStyleOptionViewItem checkable = table.option(0, 0);
    const QStyleOptionViewItem plain = table.option(1, 0);
    EXPECT_EQ(checkable.decorationSize, QSize(14, 14));
    // Fatal on purpose: the pixel positions below are computed from the extra width and mean
    // nothing without it.
    ASSERT_GT(plain.decorationSize.width(), 14);
    const int offset = plain.decorationSize.width() - 14;
    const QImage swatch = plain.icon.pixmap(plain.decorationSize).toImage();
    // The swatch takes the last 14 px. A decoration 34 px wide, for example, would give an offset
    // of 20 and a swatch centre at x = 27, with x = 3 in the blank part.
    EXPECT_EQ(swatch.pixelColor(offset + 7, 7).rgb(), QColor("#33846d").rgb());
    EXPECT_EQ(swatch.pixelColor(3, 7).alpha(), 0);
}

// Qt's own initStyleOption puts the foreground brush into Text only. The delegate must copy it to
// HighlightedText too, or a selected cell would lose its warning colour.
TEST_F(TableDelegateTest, ForegroundBrushKeepsItsColourWhenSelected)
{
    ValuesTable table;
    table.model.item(2, 10)->setForeground(QColor("#bf2026"));
    EXPECT_EQ(table.option(2, 10).palette.color(QPalette::HighlightedText), QColor("#bf2026"));
}

TEST_F(TableDelegateTest, EditorIsInsetAndCentred)
{
    ValuesTable table;
    QLineEdit editor;
    QStyleOptionViewItem option;
    option.rect = QRect(10, 100, 200, 44);
    table.delegate->updateEditorGeometry(&editor, option, table.model.index(0, 1));
    // The editor keeps 6 px free on both sides (x = 10 + 6 = 16, width = 200 - 12 = 188) and is at
    // most 36 px high. With a size hint of 24, for example, it would start at y = 100 + 10 = 110.
    const int height = std::min(36, editor.sizeHint().height());
    EXPECT_EQ(editor.geometry(), QRect(16, 100 + (44 - height) / 2, 188, height));
}

using DividedTableHeaderTest = ThemedTest;

TEST_F(DividedTableHeaderTest, DividersSitBetweenVisibleSectionsOnly)
{
    QStandardItemModel model(1, 3);
    QTableView view;
    auto* header = new DividedTableHeader(Qt::Horizontal, &view);
    view.setHorizontalHeader(header);
    view.setModel(&model);
    // A plain white section without borders ensures that the divider colour can only come from the
    // header's own painting.
    view.setStyleSheet(QStringLiteral("QHeaderView::section{background:white;border:0;}"));
    // Sections of 60 px end at x = 59, 119 and 179, which are the columns sampled below. The last
    // visible section gets no divider.
    for (int i = 0; i < 3; ++i) header->resizeSection(i, 60);
    view.resize(400, 200);
    view.show();
    const QImage image = header->grab().toImage();
    const int middle = header->height() / 2;
    EXPECT_EQ(image.pixelColor(59, middle).rgb(), QColor("#c8d2df").rgb());
    EXPECT_EQ(image.pixelColor(119, middle).rgb(), QColor("#c8d2df").rgb());
    EXPECT_NE(image.pixelColor(179, middle).rgb(), QColor("#c8d2df").rgb());
    // The divider does not run over the full height: 10 px above the middle, the same column no
    // longer has its colour.
    EXPECT_NE(image.pixelColor(59, middle - 10).rgb(), QColor("#c8d2df").rgb());

    // With section 2 hidden, section 1 becomes the last visible one, so its divider at x = 119 has
    // to go although its logical index is unchanged.
    header->hideSection(2);
    const QImage hidden = header->grab().toImage();
    EXPECT_NE(hidden.pixelColor(119, middle).rgb(), QColor("#c8d2df").rgb());
}

// Latin text breaks at a space, not at the hyphen of "Low-pass", while Chinese text can break
// between characters. For four characters, a split of 1 and 3 leaves a line three wide, and 2 and
// 2 is the narrowest. A single word stays whole, and blanks around the text are dropped.
TEST(TwoLineText, BreaksWhereTheWidestLineIsNarrowest)
{
    const QFontMetrics metrics(QApplication::font());
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Low-pass filter"), QStringLiteral("Low-pass\nfilter")},
        {QStringLiteral("Measurement type"), QStringLiteral("Measurement\ntype")},
        {QStringLiteral("测量类型"), QStringLiteral("测量\n类型")},
        {QStringLiteral("Excitation"), QStringLiteral("Excitation")},
        {QStringLiteral(" Unit "), QStringLiteral("Unit")},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(twoLineText(text, metrics), expected) << text.toStdString();
}

TEST_F(DividedTableHeaderTest, TitlesTakeASecondLineOnlyWhenTheirSectionIsTooNarrow)
{
    QStandardItemModel model(1, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("Low-pass filter"), QStringLiteral("Excitation")});
    QTableView view;
    auto* header = new DividedTableHeader(Qt::Horizontal, &view);
    view.setHorizontalHeader(header);
    view.setModel(&model);
    view.resize(600, 200);
    view.show();
    // These one-line sizes are measured before wrapping is switched on and serve as the reference
    // for everything below.
    const int singleWidth = header->sectionSizeHint(0);
    const int singleWord = header->sectionSizeHint(1);
    const int oneLine = header->sizeHint().height();

    header->setWrapsTitles(true);
    EXPECT_LT(header->sectionSizeHint(0), singleWidth) << "a breakable title asks for its two-line width";
    EXPECT_EQ(header->sectionSizeHint(1), singleWord) << "a single word cannot break";
    header->resizeSection(0, singleWidth + 10);
    EXPECT_EQ(header->shownTitle(0), QStringLiteral("Low-pass filter"));
    EXPECT_EQ(header->sizeHint().height(), oneLine);

    // The section shrinks to its own hint, which is now the two-line width. The title no longer
    // fits on one line, so it breaks and the header grows by at least one line spacing.
    header->resizeSection(0, header->sectionSizeHint(0));
    EXPECT_EQ(header->shownTitle(0), QStringLiteral("Low-pass\nfilter"));
    EXPECT_GE(header->sizeHint().height(), oneLine + header->fontMetrics().lineSpacing());
    // The view lays out its header and viewport again through the event loop, so the new position
    // of the rows can be read only after events have run.
    QApplication::processEvents();
    EXPECT_EQ(view.viewport()->geometry().top(), view.frameWidth() + header->sizeHint().height())
        << "the rows start below the taller header";

    // Widening the section again must bring the height back down; a header that only ever grew
    // would leave an empty line above the rows.
    header->resizeSection(0, singleWidth + 10);
    EXPECT_EQ(header->sizeHint().height(), oneLine);
}

TEST(DeviceStatusSlide, SlidesBothPagesAndHidesAtTheEnd)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* slide = new DeviceStatusSlide(&parent);
    EXPECT_TRUE(slide->isHidden());
    EXPECT_TRUE(slide->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(slide->direction(), 1);
    EXPECT_EQ(slide->animation()->duration(), 180);
    QPixmap outgoing(100, 50);
    outgoing.fill(Qt::red);
    QPixmap incoming(100, 50);
    incoming.fill(Qt::blue);
    slide->setPixmaps(outgoing, incoming);
    slide->setGeometry(0, 0, 100, 50);
    // isVisible() is true only when the parents are shown too, so the parent has to be visible
    // before the slide starts.
    parent.show();
    slide->start();
    EXPECT_TRUE(slide->isVisible());
    slide->animation()->setCurrentTime(90);
    // The progress is read back instead of being taken as 0.5, which keeps the test independent of
    // the easing curve. At 0.5 the seam would be at x = 50, with red at 49 and blue at 51.
    const double progress = slide->animation()->currentValue().toDouble();
    const int shift = qRound(progress * 100);
    const QImage image = slide->grab().toImage();
    EXPECT_EQ(image.pixelColor(100 - shift - 1, 25), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(100 - shift + 1, 25), QColor(Qt::blue));
    // Setting the time to the full duration finishes the animation, and that in turn hides the
    // slide and uncovers the page beneath.
    slide->animation()->setCurrentTime(180);
    EXPECT_TRUE(slide->isHidden());
}

TEST(BrandIconCanvas, DrawsTheTileAndCentresTheImage)
{
    QImage mark(10, 20, QImage::Format_ARGB32);
    mark.fill(QColor("#2f61e8"));
    // The 10 x 20 mark fits the 62 x 84 box by the smaller factor, min(6.2, 4.2) = 4.2, which
    // gives 42 x 84. Centred in 100 px it starts at x = 29, so x = 28 is still tile and x = 30 is
    // mark.
    const QImage canvas = windowsBrandIconCanvas(mark, 100);
    ASSERT_EQ(canvas.size(), QSize(100, 100));
    EXPECT_EQ(canvas.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(50, 50).rgb(), QColor("#2f61e8").rgb());
    // 42 wide, 84 high after scaling into 62 x 84: white tile beside it.
    EXPECT_EQ(canvas.pixelColor(50 - 22, 50).rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(canvas.pixelColor(50 - 20, 50).rgb(), QColor("#2f61e8").rgb());
}

TEST(UserStorageDir, OffersAFolderInTheDocumentsElseInTheHomeFolder)
{
    QTemporaryDir documents, home;
    ASSERT_TRUE(documents.isValid() && home.isValid());
    const QString inDocuments = QDir(documents.path()).filePath(QStringLiteral("MIRAST"));
    const QString inHome = QDir(home.path()).filePath(QStringLiteral("MIRAST"));
    // The call does more than build a path: it also creates the folder, as the next check shows.
    EXPECT_EQ(defaultUserStorageDir(documents.path(), home.path()), inDocuments);
    EXPECT_TRUE(QFileInfo(inDocuments).isDir());

    // A file named MIRAST blocks the folder in the documents: the home folder's is offered.
    QTemporaryDir blocked;
    QFile blocker(QDir(blocked.path()).filePath(QStringLiteral("MIRAST")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(defaultUserStorageDir(blocked.path(), home.path()), inHome);
    // An empty documents path counts as having no documents folder and leads to the home folder as
    // well.
    EXPECT_EQ(defaultUserStorageDir(QString(), home.path()), inHome);

    // The default never lies beside the program.
    const QString offered = defaultUserStorageDir();
    EXPECT_TRUE(offered.endsWith(QStringLiteral("/MIRAST"))) << offered.toStdString();
    EXPECT_FALSE(offered.startsWith(QCoreApplication::applicationDirPath())) << offered.toStdString();
}

TEST(UserStorageDir, DialogsOpenInTheFolderLastUsedWhileItExists)
{
    QStandardPaths::setTestModeEnabled(true);
    // QSettings outlives the process. A folder remembered by an earlier run would be returned here
    // instead of the fallback if it still existed.
    QSettings().remove(QLatin1String(kExportFolderKey));
    EXPECT_EQ(lastUsedFolder(kExportFolderKey, QStringLiteral("/fallback")), QStringLiteral("/fallback"));
    QTemporaryDir used;
    {
        // The inner scope matters: QTemporaryDir deletes its folder when it is destroyed, while
        // the setting goes on naming it.
        QTemporaryDir gone;
        // A file path is passed in and its folder is what gets remembered. The file itself need
        // not exist; a.csv is never created.
        rememberUsedFolder(kExportFolderKey, QDir(gone.path()).filePath(QStringLiteral("a.csv")));
        EXPECT_EQ(lastUsedFolder(kExportFolderKey, QStringLiteral("/fallback")), gone.path());
    }
    EXPECT_EQ(lastUsedFolder(kExportFolderKey, QStringLiteral("/fallback")), QStringLiteral("/fallback"))
        << "a removed folder is not offered";
    rememberUsedFolder(kExportFolderKey, QDir(used.path()).filePath(QStringLiteral("b.csv")));
    EXPECT_EQ(lastUsedFolder(kExportFolderKey, QStringLiteral("/fallback")), used.path());
    EXPECT_EQ(lastUsedFolder(kRecordingFolderKey, QStringLiteral("/recordings")), QStringLiteral("/recordings"))
        << "each kind of file keeps its own folder";
    QSettings().remove(QLatin1String(kExportFolderKey));
}

} // namespace
} // namespace mirast::desktop
