/*
 * Tests the smaller widgets and helper functions of the window one at a time, on bare widgets
 * instead of a whole main window. Widgets with known size hints let the expected geometry be
 * worked out by hand, and a small struct wires a table, its model and its header together for the
 * header tests. Much of the tested work is queued, so a test changes something, lets events run
 * with drainEvents and only then measures. The event filter and the language belong to the
 * application, so the tests that set them put them back.
 */
#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "text_lines.h"
#include "window_fixture.h"
#include "desktop/mainwindow/layout_geometry_observer.h"
#include "desktop/mainwindow/numeric_scroll_area.h"
#include "desktop/mainwindow/spin_editor_spacing.h"
#include "desktop/mainwindow/status_table_header.h"
#include "desktop/mainwindow/toolbar_rows.h"
#include "desktop/mainwindow/window_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTextLayout>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

// A row whose size hint is exactly the given size.
class FixedHint : public QWidget {
public:
    explicit FixedHint(QSize hint) : hint_(hint) {}
    QSize sizeHint() const override { return hint_; }
    // Half the width but the full height, so a result tells which hint was used: 200 x 30 has a
    // minimum of 100 x 30.
    QSize minimumSizeHint() const override { return {hint_.width() / 2, hint_.height()}; }

private:
    QSize hint_;
};

TEST(LayoutGeometryObserver, CoalescesABurstIntoOneCallOnTheNextTurn)
{
    QWidget watched;
    int calls = 0;
    // Declared after the widget it watches and the counter it raises, so it is destroyed before
    // both.
    LayoutGeometryObserver observer(nullptr, {&watched}, [&calls] { ++calls; });
    watched.resize(100, 50);
    watched.show();
    watched.move(10, 10);
    watched.resize(120, 60);
    // All four changes were made without returning to the event loop, so a call counted here would
    // have come straight from a geometry event.
    EXPECT_EQ(calls, 0) << "never inside the geometry event";
    testing::drainEvents(3);
    EXPECT_EQ(calls, 1);
    // A change after the first call has to lead to a second one, which shows that the observer
    // does not stop after one burst.
    watched.resize(130, 60);
    testing::drainEvents(3);
    EXPECT_EQ(calls, 2);
}

// `width` and `secondHidden` are what a case sets up; the other fields are the expected result.
// `second` stays empty where the second row is hidden, and is not compared then.
struct RowsCase {
    int width;
    bool secondHidden;
    bool stacked;
    int height;
    QRect first;
    QRect second;
};

TEST(ToolbarRows, PlacesRowsSideBySideOrStackedByWidth)
{
    // first hint 200 x 30, second 100 x 20, minimum row height 36, reserve 12.
    const RowsCase cases[] = {
        {400, false, false, 36, {0, 0, 200, 36}, {288, 0, 100, 36}},
        // Stacked, the first row is only as high as it needs.
        {300, false, true, 30 + 20 + 4, {0, 0, 200, 30}, {188, 30, 100, 20}},
        {150, false, true, 54, {0, 0, 138, 30}, {38, 30, 100, 20}},
        {150, true, true, 36, {0, 0, 138, 36}, {}},
    };
    // The second row ends 12 pixels before the right edge: at width 400 it starts at 400 - 12 -
    // 100 = 288, at 300 it starts at 188. At 300 the hints 200 + 100 leave nothing for the
    // reserve, so the rows stack. At 150 the first row is cut to 150 - 12 = 138. With the second
    // row hidden, the first gets the minimum height of 36 instead of its own 30.
    for (const RowsCase& c : cases) {
        auto* first = new FixedHint({200, 30});
        auto* second = new FixedHint({100, 20});
        ToolbarRows rows(first, second, 36, 12);
        second->setHidden(c.secondHidden);
        // Only the width is given; the height is passed back unchanged because working it out is
        // the toolbar's task.
        rows.resize(c.width, rows.height());
        rows.arrange();
        EXPECT_EQ(rows.isStacked(), c.stacked) << c.width;
        EXPECT_EQ(rows.height(), c.height) << c.width;
        EXPECT_EQ(first->geometry(), c.first) << c.width;
        if (!c.secondHidden) {
            EXPECT_EQ(second->geometry(), c.second) << c.width;
        }
    }
}

TEST(ToolbarRows, SizeHintsCountTheSecondRowOnlyWhileShown)
{
    auto* first = new FixedHint({200, 30});
    auto* second = new FixedHint({100, 20});
    ToolbarRows rows(first, second, 0, 12);
    // Side by side, both widths count, with 16 between them and the reserve of 12: 328 in all.
    EXPECT_EQ(rows.sizeHint().width(), 200 + 100 + 16 + 12);
    // The minimum assumes stacked rows, so the wider one decides: the larger of 100 and 50, plus
    // 12. Hiding the second row therefore leaves it at 112, while the preferred width drops to
    // 212.
    EXPECT_EQ(rows.minimumSizeHint().width(), 100 + 12);
    second->hide();
    EXPECT_EQ(rows.sizeHint().width(), 200 + 12);
    EXPECT_EQ(rows.minimumSizeHint().width(), 100 + 12);
}

TEST(NumericScrollArea, HeightFollowsTheDeckShowingEveryRow)
{
    // The height is the hint, raised to at least 60, plus 4: 59 gives 64 and 200 gives 204. The
    // hint of -1, which Qt uses for "no hint", ends at the same lower limit, and the large hints
    // show no upper one.
    const std::pair<int, int> cases[] = {{-1, 64}, {0, 64}, {59, 64}, {60, 64}, {200, 204},
                                         {235, 239}, {236, 240}, {316, 320}, {424, 428}};
    for (const auto& [hint, height] : cases)
        EXPECT_EQ(NumericScrollArea::heightFor(hint), height) << hint;
    auto* deck = new FixedHint({300, 200});
    NumericScrollArea area(deck, "numericScrollArea");
    EXPECT_EQ(area.objectName(), QStringLiteral("numericScrollArea"));
    EXPECT_EQ(area.maximumHeight(), 204);
    EXPECT_EQ(area.sizeHint(), QSize(300, 204));
}

TEST(SpinEditorSpacing, IndentsSpinBoxesOfTheWindowOnly)
{
    QWidget window;
    auto* spacing = new SpinEditorSpacing(&window);
    // On the application the filter sees the events of every widget, so it has to tell by itself
    // which spin boxes belong to its window. A dialog with the window as parent counts, a separate
    // top-level widget does not.
    qApp->installEventFilter(spacing);
    auto* inside = new QSpinBox(&window);
    // Declared after its parent so that it is destroyed first and leaves the parent's list of
    // children; the parent would otherwise try to delete an object on the stack.
    QDialog dialog(&window);
    auto* inDialog = new QSpinBox(&dialog);
    QWidget other;
    auto* outside = new QSpinBox(&other);
    window.show();
    dialog.show();
    other.show();
    testing::drainEvents(3);
    EXPECT_EQ(inside->findChild<QLineEdit*>()->textMargins().left(), 16);
    EXPECT_EQ(inDialog->findChild<QLineEdit*>()->textMargins().left(), 16);
    EXPECT_EQ(outside->findChild<QLineEdit*>()->textMargins().left(), 0);
    // Taken off while all widgets still exist, so their destruction does not pass through the
    // filter.
    qApp->removeEventFilter(spacing);
}

// The id doubles as the name and the device id as the device name, so the second argument is also
// the text the device column is fitted to.
ChannelDescriptor channel(const std::string& id, const std::string& device)
{
    ChannelDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = id;
    descriptor.deviceId = device;
    descriptor.deviceName = device;
    return descriptor;
}

// The order of the members matters: the header is built from the table and the model, so both have
// to be declared before it.
struct StatusTable {
    QWidget window;
    QTableView* table = new QTableView(&window);
    ChannelModel model;
    StatusTableHeader* header = new StatusTableHeader(table, &model);

    StatusTable()
    {
        table->setHorizontalHeader(header);
        setupTable(table, &model);
        // Set after setupTable so that this mode is the one that holds. Interactive sections keep
        // a width given by resizeSection, which a stretched section would not.
        header->setSectionResizeMode(QHeaderView::Interactive);
        header->resizeSection(0, 160);
        window.resize(900, 300);
        // The table is in no layout here, so resizing the window alone would not resize it.
        table->resize(900, 300);
        window.show();
        testing::drainEvents(3);
    }
};

TEST(StatusTableHeader, SelectAllShowsOnlyInExportModeWithExportableChannels)
{
    StatusTable status;
    status.model.setChannels({channel("a", "d1"), channel("b", "d1")}, false, false);
    testing::drainEvents(3);
    EXPECT_FALSE(status.header->selectAll()->isVisible());
    status.model.setChannels({channel("a", "d1"), channel("b", "d1")}, true, false);
    // Export mode is on but the list of candidates is empty, so the button has to stay hidden;
    // mode and candidates are both needed.
    status.model.resetExportChannels({});
    testing::drainEvents(3);
    EXPECT_FALSE(status.header->selectAll()->isVisible()) << "export mode without candidates";
    status.model.resetExportChannels({"a", "b"});
    testing::drainEvents(3);
    ASSERT_TRUE(status.header->selectAll()->isVisible());
    EXPECT_EQ(status.header->selectAll()->toolTip(), QStringLiteral("全选通道"));
    // The tool tip names what the next click will do, so it changes with the check state. No
    // events are run between the clicks: state and tool tip have to follow at once.
    status.header->selectAll()->click();
    EXPECT_EQ(status.model.exportCheckState(), Qt::Checked);
    EXPECT_EQ(status.header->selectAll()->toolTip(), QStringLiteral("取消全选通道"));
    status.header->selectAll()->click();
    EXPECT_EQ(status.model.exportCheckState(), Qt::Unchecked);
}

TEST(StatusTableHeader, HeadingCoversTheChannelColumnText)
{
    StatusTable status;
    status.model.setChannels({channel("a", "d1")}, false, false);
    testing::drainEvents(3);
    QLabel* heading = status.header->heading();
    EXPECT_EQ(heading->objectName(), QStringLiteral("statusChannelHeading"));
    EXPECT_EQ(heading->text(), status.model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString());
    EXPECT_GT(heading->width(), 100) << "within the 160-pixel channel column";
    // The first section was set to 160 pixels, so the heading label must not reach into the device
    // column.
    EXPECT_LE(heading->geometry().right(), 160);
    EXPECT_EQ(heading->height(), status.header->height());
}

TEST(StatusTableHeader, KeepsADeviceColumnWidthSetByHand)
{
    StatusTable status;
    status.model.setChannels({channel("a", "short")}, false, false);
    testing::drainEvents(3);
    const int fitted = status.header->sectionSize(1);
    status.model.setChannels({channel("a", "a much longer device name than before")}, false, false);
    testing::drainEvents(3);
    EXPECT_GT(status.header->sectionSize(1), fitted) << "refitted while untouched";
    // Stands for the user dragging the column edge. The short name set next would shrink the
    // column if it were still being fitted, so an unchanged 333 shows that fitting has stopped.
    status.header->resizeSection(1, 333);
    status.model.setChannels({channel("a", "short")}, false, false);
    testing::drainEvents(3);
    EXPECT_EQ(status.header->sectionSize(1), 333);
}

// The lines a cell `width` pixels wide breaks `text` into.
QStringList cellLines(const QFont& font, const QString& text, int width)
{
    return mirast::testing::laidOutLines(font, text, width, QTextOption::WordWrap);
}

// The narrowest width at which a cell shows `text` on at most two lines.
int twoLines(const QFont& font, const QString& text)
{
    // Tries one pixel more each time, since the wrapping depends on the font and the words and
    // cannot be computed directly.
    int width = 1;
    while (cellLines(font, text, width).size() > 2)
        ++width;
    return width;
}

// Where the device column can give way, a state breaks only between words:
// Chinese, which has no spaces, is set whole rather than broken between two
// characters of a word ("真实设备已连/接"), and English at a space.
TEST(StatusTableHeader, AStateBreaksOnlyBetweenWords)
{
    using C = ChannelModel::Column;
    for (const char* language : {"zh_CN", "zh_TW", "en"}) {
        SCOPED_TRACE(language);
        // Installed before the table is built, so that heading, model and column widths all start
        // out in this language.
        installLanguage(*qApp, QString::fromLatin1(language));
        StatusTable status;
        for (int column : {2, 3, 4, 5, 8, 11})
            status.table->setColumnHidden(column, true);
        // The state column takes whatever width the other columns leave, so the viewport width set
        // below decides how much room the state gets.
        status.header->setSectionResizeMode(C::statusColumn, QHeaderView::Stretch);
        status.model.setChannels({channel("a", "TQX500 · /dev/ttyACM0 · firmware 0.17.19 · SN 0001")}, false, false);
        testing::drainEvents(3);
        const QFont font = status.table->font();
        const QString device = status.model.index(0, C::deviceColumn).data().toString();
        const QString state = status.model.index(0, C::statusColumn).data().toString();
        // Room for the state on one line beside the device name on two, and
        // 50 pixels for each cell's padding, margins and decoration.
        int others = 0;
        for (int column = 0; column < status.header->count(); ++column)
            if (column != C::deviceColumn && column != C::statusColumn && !status.header->isSectionHidden(column))
                others += status.header->sectionSize(column);
        // With 300 pixels for the other columns, 180 for the device and 90 for the state, this
        // gives 300 + 180 + 90 + 100 = 670.
        const int viewport = others + twoLines(font, device) + QFontMetrics(font).horizontalAdvance(state) + 2 * 50;
        // The table is wider than its viewport by the frame and any scroll bar; adding that
        // difference makes the viewport itself the wanted width. The ASSERT stops the test if it
        // came out differently, as the widths below would then mean nothing.
        status.table->resize(viewport + status.table->width() - status.table->viewport()->width(), 300);
        testing::drainEvents(3);
        ASSERT_EQ(status.table->viewport()->width(), viewport);

        const int margin = status.table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, status.table) + 1;
        // What is left for text once 8 pixels and the margin are taken off both sides: a 120-pixel
        // section with a margin of 3 leaves 120 - 16 - 6 = 98.
        const auto textWidth = [&](int column) { return status.header->sectionSize(column) - 2 * 8 - 2 * margin; };
        const QStringList lines = cellLines(font, state, textWidth(C::statusColumn));
        ASSERT_LE(lines.size(), 2) << state.toStdString();
        // Each line but the last has to end in a space. A Chinese state has none, so it passes
        // only when it stands on one line.
        for (qsizetype i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i - 1].endsWith(QLatin1Char(' '))) << "\"" << lines.join('/').toStdString() << '"';
        EXPECT_LE(cellLines(font, device, textWidth(C::deviceColumn)).size(), 2) << device.toStdString();
    }
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

TEST(WindowHelpers, DeviceStatusArrowPagesByItsStep)
{
    QWidget row;
    int paged = 0;
    QToolButton* next = makeDeviceStatusArrow(&row, "nextDeviceStatus", QStringLiteral("下一台设备"),
                                              QStringLiteral("›"), 1, [&paged](int step) { paged += step; });
    EXPECT_EQ(next->objectName(), QStringLiteral("nextDeviceStatus"));
    EXPECT_TRUE(next->property("deviceStatusArrow").toBool());
    EXPECT_EQ(next->accessibleName(), QStringLiteral("下一台设备"));
    EXPECT_EQ(next->size(), QSize(26, 24));
    next->click();
    next->click();
    // The callback adds up the step it is given, so two clicks with step 1 make 2.
    EXPECT_EQ(paged, 2);
}

TEST(WindowHelpers, InspectorRowsShowValuesAsPlainText)
{
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    QLabel* value = makeInspectorRow(layout, QStringLiteral("传感器"), "inspectorSensor");
    value->setText(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(value->objectName(), QStringLiteral("inspectorSensor"));
    EXPECT_EQ(value->textFormat(), Qt::PlainText);
    EXPECT_TRUE(value->property("inspectorValue").toBool());
    // The helper returns the value label only; the row around it is reached as the label's parent.
    EXPECT_EQ(value->parentWidget()->objectName(), QStringLiteral("inspectorRow"));
}

TEST(WindowHelpers, BrandWindowIconHoldsEveryUsualSize)
{
    // Neither square nor of a usual icon size, so the widths listed below cannot come from the
    // image as it is; it has to be scaled down for some and up for others.
    QImage image(40, 60, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    const QIcon icon = brandWindowIcon(image);
    QList<int> sizes;
    for (const QSize& size : icon.availableSizes())
        sizes.push_back(size.width());
    EXPECT_EQ(sizes, (QList<int>{16, 20, 24, 32, 48, 64, 128, 256, 512, 1024}));
}

} // namespace
} // namespace mirast::desktop
