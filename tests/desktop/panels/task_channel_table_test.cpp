/*
 * Drives a TaskChannelTable as a user would and checks that the rows and the owner's choices stay
 * in step. The table works through pointers to maps keyed by channel id, so a choice belongs to
 * the channel and not to its row. rebuild fills the rows from those maps, enters defaults for new
 * channels and returns the channels that can serve as a trigger. After a rebuild the tests call
 * syncSelectAllCheck to bring the header box in line.
 */
#include "desktop/panels/task_channel_table.h"

#include "core/channel_descriptor.h"
#include "desktop/foundation/i18n.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

ChannelDescriptor channel(const char* id, bool validScale, bool calculated = false)
{
    ChannelDescriptor c;
    c.id = id;
    c.name = id;
    c.deviceName = "Dev";
    // Simulated channels count as physical ones here: whether a row offers auto tare depends on
    // the scale and on calculated.
    c.simulated = true;
    c.scale.valid = validScale;
    c.calculated = calculated;
    return c;
}

// The draft's choices, kept by the owner of the table.
struct Choices {
    std::map<std::string, bool> selection;
    std::map<std::string, bool> autoTare;
    std::map<std::string, double> tareSeconds;
    // The table keeps these addresses, so the Choices object must stay in place and outlive it.
    // The tests declare it before the table for that reason.
    TaskChannelChoices pointers() { return {&selection, &autoTare, &tareSeconds}; }
};

QCheckBox* autoTareCheck(TaskChannelTable& table, int row)
{
    // Gives null for a row without the box, which is how a test sees that auto tare is not
    // offered. The name holds the row number, so look the box up again after a rebuild.
    return table.findChild<QCheckBox*>(QStringLiteral("acquisitionTaskChannelAutoTare_%1").arg(row));
}

QDoubleSpinBox* tareSeconds(TaskChannelTable& table, int row)
{
    return table.findChild<QDoubleSpinBox*>(QStringLiteral("acquisitionTaskChannelAutoTareSeconds_%1").arg(row));
}

TEST(TaskChannelTable, BuildsTheHeaderWithItsSelectAllBox)
{
    Choices choices;
    TaskChannelTable table(choices.pointers());
    EXPECT_EQ(table.objectName(), "acquisitionTaskChannels");
    EXPECT_EQ(table.columnCount(), 4);
    EXPECT_EQ(table.horizontalHeaderItem(3)->text(), QString::fromUtf8("调零时长（秒）"));
    EXPECT_EQ(table.horizontalHeaderItem(2)->toolTip(), TaskChannelTable::autoTareTimingToolTip());
    EXPECT_TRUE(TaskChannelTable::autoTareTimingToolTip().startsWith(QString::fromUtf8("自动调零时机说明：\n• 倒计时")));
    EXPECT_EQ(table.headingLabel()->objectName(), "taskChannelHeading");
    EXPECT_EQ(table.selectAllBox()->objectName(), "selectAllAcquisitionTaskChannels");
    EXPECT_EQ(table.selectAllBox()->toolTip(), uiText("Select All"));
    EXPECT_EQ(table.selectAllBox()->accessibleName(), uiText("Select All"));
    EXPECT_EQ(table.horizontalHeader()->height(), 38);
    EXPECT_EQ(table.columnWidth(1), 200);
    EXPECT_FALSE(table.verticalHeader()->isVisible());
    // With no rows yet there is nothing to select, so the box starts disabled and unchecked.
    EXPECT_FALSE(table.selectAllBox()->isEnabled());
    EXPECT_EQ(table.selectAllBox()->checkState(), Qt::Unchecked);
}

TEST(TaskChannelTable, OnlyPhysicalChannelsWithAValidScaleOfferAutoTare)
{
    Choices choices;
    TaskChannelTable table(choices.pointers());
    // The calculated channel has a valid scale, so it is the calculated flag alone that denies it
    // auto tare. The two channels without auto tare show a dash in place of the controls.
    const auto options = table.rebuild({channel("scaled", true), channel("raw", false), channel("math/m", true, true)});
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_NE(autoTareCheck(table, 0), nullptr);
    EXPECT_EQ(autoTareCheck(table, 1), nullptr);
    EXPECT_EQ(table.item(1, 2)->text(), QString::fromUtf8("—"));
    EXPECT_EQ(table.item(2, 3)->text(), QString::fromUtf8("—"));
    EXPECT_EQ(table.item(2, 3)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(table.item(2, 0)->checkState(), Qt::Checked); // recordable all the same
    EXPECT_EQ(table.item(0, 1)->text(), "Dev");
    EXPECT_EQ(table.item(0, 0)->data(Qt::UserRole).toString(), "scaled");

    // Calculated channels cannot trigger; unscaled physical ones can.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].second.toString(), "scaled");
    EXPECT_EQ(options[1].second.toString(), "raw");
    EXPECT_EQ(options[1].first, QString::fromUtf8("raw · Dev"));
    // A channel that cannot be tared leaves no entry in the owner's map.
    EXPECT_EQ(choices.autoTare.count("raw"), 0u);
}

TEST(TaskChannelTable, ChoicesFollowTheChannelAcrossRebuilds)
{
    Choices choices;
    TaskChannelTable table(choices.pointers());
    table.rebuild({channel("a", true), channel("b", true)});
    // A channel the maps do not know yet is recorded, is not tared and gets a tare time of one
    // second.
    EXPECT_TRUE(choices.selection.at("a"));
    EXPECT_FALSE(choices.autoTare.at("a"));
    EXPECT_DOUBLE_EQ(choices.tareSeconds.at("a"), 1.0);
    QDoubleSpinBox* seconds = tareSeconds(table, 1);
    EXPECT_FALSE(seconds->isEnabled());
    EXPECT_EQ(seconds->minimum(), 0.2);
    EXPECT_EQ(seconds->maximum(), 30.0);

    autoTareCheck(table, 1)->setChecked(true);
    EXPECT_TRUE(seconds->isEnabled());
    seconds->setValue(2.5);
    table.item(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(choices.selection.at("b"));
    // Switching auto tare off greys the time out but keeps 2.5. It goes on again below so that the
    // rebuild has a checked box to restore.
    autoTareCheck(table, 1)->setChecked(false);
    EXPECT_FALSE(seconds->isEnabled());
    EXPECT_DOUBLE_EQ(seconds->value(), 2.5);
    autoTareCheck(table, 1)->setChecked(true);

    // "b" goes away and comes back in another row: its choices come with it.
    table.rebuild({channel("a", true)});
    EXPECT_EQ(table.rowCount(), 1);
    table.rebuild({channel("b", true), channel("a", true)});
    EXPECT_EQ(table.item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(autoTareCheck(table, 0)->isChecked());
    EXPECT_DOUBLE_EQ(tareSeconds(table, 0)->value(), 2.5);
    EXPECT_TRUE(tareSeconds(table, 0)->isEnabled());
    // Row 0 held a before the rebuild and holds b now. The edit must reach b's entry and leave a's
    // at 1.0.
    tareSeconds(table, 0)->setValue(4.0);
    EXPECT_DOUBLE_EQ(choices.tareSeconds.at("b"), 4.0);
    EXPECT_DOUBLE_EQ(choices.tareSeconds.at("a"), 1.0);
}

TEST(TaskChannelTable, SelectAllFollowsTheRowsAndSetsThemAll)
{
    Choices choices;
    TaskChannelTable table(choices.pointers());
    table.resize(600, 300);
    table.show();
    table.rebuild({channel("a", true), channel("b", false), channel("c", true)});
    table.syncSelectAllCheck();
    // Created after the first rebuild, so the spy counts edits alone and not the filling of the
    // rows.
    QSignalSpy edited(&table, &TaskChannelTable::selectionEdited);
    QCheckBox* all = table.selectAllBox();
    EXPECT_TRUE(all->isEnabled());
    EXPECT_EQ(all->checkState(), Qt::Checked);

    table.item(2, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(edited.count(), 1);
    all->click();
    EXPECT_EQ(all->checkState(), Qt::Checked);
    EXPECT_TRUE(choices.selection.at("c"));
    EXPECT_EQ(table.item(2, 0)->checkState(), Qt::Checked);
    all->click();
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    for (const char* id : {"a", "b", "c"})
        EXPECT_FALSE(choices.selection.at(id)) << id;
    // A plain tristate check box steps from unchecked to partially checked on a click. Here a
    // click must choose all or none, and the partial state comes from the rows alone.
    all->click();
    EXPECT_EQ(all->checkState(), Qt::Checked);
    // One row edit and three clicks: a click signals once, however many rows it changes.
    EXPECT_EQ(edited.count(), 4);

    table.rebuild({});
    table.syncSelectAllCheck();
    EXPECT_FALSE(all->isEnabled());
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
}

TEST(TaskChannelTable, HeaderWidgetsSitOverTheFirstSection)
{
    Choices choices;
    TaskChannelTable table(choices.pointers());
    table.resize(600, 300);
    table.show();
    table.rebuild({channel("a", true)});
    QHeaderView* header = table.horizontalHeader();
    const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->viewport()->height());
    EXPECT_TRUE(section.contains(table.selectAllBox()->geometry()));
    EXPECT_GT(table.headingLabel()->x(), table.selectAllBox()->x());
    EXPECT_LE(table.headingLabel()->geometry().right(), section.right());
    // The label lies over the header section, so mouse events have to pass through it to the
    // header.
    EXPECT_TRUE(table.headingLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Pixels of the info glyph's colour right of the tare-time title.
int glyphPixels(TaskChannelTable& table)
{
    QHeaderView* header = table.horizontalHeader();
    const QImage image = header->grab().toImage();
    const QColor glyph("#64748b");
    int count = 0;
    const int left = header->sectionViewportPosition(3);
    // The section is cut at the image's edge, as a wide column may reach past it. A pixel counts
    // when each colour channel is less than 24 away from the glyph's: its red is 100, so 77 to 123
    // will do, which lets slightly blended pixels in.
    for (int x = left; x < std::min(image.width(), left + header->sectionSize(3)); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAbs(image.pixelColor(x, y).red() - glyph.red()) < 24 &&
                qAbs(image.pixelColor(x, y).blue() - glyph.blue()) < 24 &&
                qAbs(image.pixelColor(x, y).green() - glyph.green()) < 24)
                ++count;
    return count;
}

TEST(TaskChannelTable, InfoGlyphNeedsRoomAfterTheTitle)
{
    Choices choices;
    TaskChannelTable table(choices.pointers());
    // Column 3 is the last one. While it stretches to fill the table, the widths set below would
    // not hold.
    table.horizontalHeader()->setStretchLastSection(false);
    table.resize(900, 300);
    table.show();
    table.setColumnWidth(3, 80);
    const int narrow = glyphPixels(table); // the clipped title only
    table.setColumnWidth(3, 260);
    // Pixels of the title may match the colour as well, so the count is compared with that of the
    // narrow column and not with zero.
    EXPECT_GT(glyphPixels(table), narrow + 15);
}

} // namespace
} // namespace mirast::desktop
