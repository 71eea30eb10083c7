/*
 * Shows the simulator window in English and Chinese at two sizes and checks that no column title
 * of the math channels or calibration points table is cut off. The fixture rebuilds the window for
 * each combination from cleared settings, and two helpers bring a table's page to the front and
 * return the table. A free function then compares the laid-out section widths with font metrics
 * and with the edges of the view. A table is measurable only while its page is showing, so each
 * check runs before the other helper switches the workspace.
 */
#include "window_fixture.h"

#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mirast::desktop {
namespace {

// The window's style sheet sets the sections' weight and their padding on
// either side of the title.
constexpr int kSectionPadding = 8;

class TableHeaderRoomTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The window goes first, so that anything it might store while it is destroyed is cleared
        // as well.
        window.reset();
        QSettings().clear();
        // The language belongs to the application, which outlives the fixture, so the last one
        // built would otherwise stay for later tests.
        installLanguage(*qApp, QStringLiteral("zh_CN"));
    }

    void build(const char* language, int width, int height)
    {
        window.reset();
        QSettings().clear();
        installLanguage(*qApp, QString::fromLatin1(language));
        setCurrentTheme(UiTheme::Light, false);
        window = testing::makeSimulatorWindow();
        window->resize(width, height);
        window->show();
        testing::drainEvents(10);
    }

    QTableWidget* mathTable()
    {
        window->setWorkspace(0);
        window->findChild<QTabWidget*>(QStringLiteral("configurationTabs"))->setCurrentIndex(1);
        testing::drainEvents(20);
        return window->findChild<QTableWidget*>(QStringLiteral("mathChannelsTable"));
    }

    QTableWidget* calibrationTable()
    {
        window->setWorkspace(3);
        window->findChild<QTabWidget*>(QStringLiteral("calibrationModes"))->setCurrentIndex(1);
        testing::drainEvents(20);
        return window->findChild<QTableWidget*>(QStringLiteral("calibrationPoints"));
    }

    std::unique_ptr<MainWindow> window;
};

// Every title is painted whole: its section is as wide as each of its lines
// plus the padding, and lies inside the table's view without scrolling.
void expectTitlesWhole(QTableWidget* table, const std::string& context)
{
    // A failed assertion here leaves only this function; the calling test goes on with its next
    // table.
    ASSERT_TRUE(table && table->isVisible()) << context;
    auto* header = qobject_cast<DividedTableHeader*>(table->horizontalHeader());
    ASSERT_TRUE(header) << context;
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << context;
    QFont font = header->font();
    // Measured in a lighter weight, the lines would come out narrower and a cut title could pass.
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    for (int column = 0; column < header->count(); ++column) {
        const QString title = header->shownTitle(column);
        const std::string where = context + " \"" + title.toStdString() + '"';
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << where;
        // Each line of a broken title must fit by itself: one of 60 pixels needs a section of at
        // least 60 + 2 * 8 = 76.
        for (const QString& line : title.split(QLatin1Char('\n')))
            EXPECT_GE(header->sectionSize(column), metrics.horizontalAdvance(line) + 2 * kSectionPadding) << where;
        EXPECT_GE(header->sectionViewportPosition(column), 0) << where;
        EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), header->viewport()->width())
            << where << " runs out of view";
    }
}

TEST_F(TableHeaderRoomTest, MathAndCalibrationTitlesAreWholeAtCommonSizes)
{
    const struct {
        int width;
        int height;
    } sizes[] = {{1280, 720}, {1440, 960}};
    for (const char* language : {"en", "zh_CN"}) {
        for (const auto& size : sizes) {
            const std::string context =
                std::string(language) + ' ' + std::to_string(size.width) + 'x' + std::to_string(size.height);
            build(language, size.width, size.height);
            expectTitlesWhole(mathTable(), context + " math");
            expectTitlesWhole(calibrationTable(), context + " calibration");
        }
    }
}

} // namespace
} // namespace mirast::desktop
