/*
 * Checks the calibration panel through its widget tree: texts, ranges and sizes, the layout
 * directions at different widths, key handling, tab marks, theme colours and the choice of tab.
 * Widgets are found by object name, or by their place in a layout where the test reads no name.
 * Some tests also call the panel's methods or set its fields to bring about a state without a
 * running measurement. The theme is set through a free function and outlives a panel, so tests
 * that switch it end by going back to light.
 */
#include "calibration_panel_fixture.h"

#include "desktop/foundation/theme.h"
#include "desktop/panels/calibration_method_tabs.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

namespace mirast::desktop::testing {
namespace {

// The initialiser registers the environment before main runs, and GoogleTest then owns the object,
// so it must not be deleted here. The variable exists only to make that call happen.
[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

// Counts the key presses that reach a widget past the application's filters.
class KeySpy : public QObject {
public:
    int presses = 0;

protected:
    // Qt runs filters on the application object before those on the target widget, so a press
    // swallowed at application level never gets here and leaves the count unchanged. Returning
    // false lets the event go on to the widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++presses;
        return false;
    }
};

// Needs a header item in each column, since horizontalHeaderItem returns null for a column without
// one.
QStringList headers(const QTableWidget& table)
{
    QStringList texts;
    for (int column = 0; column < table.columnCount(); ++column)
        texts << table.horizontalHeaderItem(column)->text();
    return texts;
}

// Gives null when the card has no layout or one that is not a box layout.
QBoxLayout* boxOf(QWidget& card)
{
    return qobject_cast<QBoxLayout*>(card.layout());
}

TEST_F(CalibrationPanelTest, BuildsTheWorkspaceWithItsNamesTextsAndRanges)
{
    build({channelOf("a", InputKind::bridge)}, "a");
    EXPECT_EQ(panel->objectName(), "calibrationPage");
    auto* workspace = part<QWidget>("calibrationWorkspace");
    EXPECT_EQ(workspace->maximumWidth(), 1060);
    auto* modes = part<QTabWidget>("calibrationModes");
    ASSERT_EQ(modes->count(), 2);
    EXPECT_EQ(modes->tabText(0), "灵敏度换算");
    EXPECT_EQ(modes->tabText(1), "多点标定");
    EXPECT_EQ(modes->iconSize(), QSize(10, 10));
    EXPECT_EQ(modes->tabBar()->elideMode(), Qt::ElideNone);
    EXPECT_FALSE(modes->tabBar()->usesScrollButtons());

    EXPECT_EQ(part<QSpinBox>("calibrationPointCount")->value(), 6);
    EXPECT_EQ(part<QSpinBox>("calibrationPointCount")->maximum(), 6);
    EXPECT_EQ(part<QSpinBox>("calibrationDecimals")->value(), 3);
    auto* frequency = part<QDoubleSpinBox>("calibrationReferenceFrequency");
    EXPECT_EQ(frequency->suffix(), " Hz");
    EXPECT_EQ(frequency->minimum(), 1.0);
    auto* range = part<QDoubleSpinBox>("loadingSensorRange");
    // Qt shows this text in place of the number while the spin box stands at its minimum.
    EXPECT_EQ(range->specialValueText(), "未设置");
    EXPECT_EQ(range->maximum(), 16777.215);
    EXPECT_EQ(range->size(), QSize(320, 36));
    auto* unit = part<QComboBox>("loadingSensorUnit");
    EXPECT_EQ(unit->count(), 59);
    // With 59 entries the last index is 58, and its stored data is also 58, so the end of the list
    // would show a skipped or doubled entry.
    EXPECT_EQ(unit->itemData(58).toUInt(), 58u);
    EXPECT_EQ(unit->maxVisibleItems(), 16);
    EXPECT_EQ(part<QWidget>("loadingSensorUnitField")->size(), QSize(320, 36));
    EXPECT_EQ(part<QDoubleSpinBox>("simulatedCalibrationIepeRms")->suffix(), " V RMS");

    for (const char* name : {"nameplateSensorSerial", "loadingSensorSerial"}) {
        auto* serial = part<QLineEdit>(name);
        EXPECT_EQ(serial->size(), QSize(320, 36));
        EXPECT_EQ(serial->placeholderText(), "未设置");
        // Eleven characters must be Invalid, not Intermediate: a line edit refuses input that its
        // validator calls Invalid but lets Intermediate text stand.
        QString tooLong = QStringLiteral("12345678901");
        int position = 0;
        EXPECT_EQ(serial->validator()->validate(tooLong, position), QValidator::Invalid);
    }
    auto* table = part<QTableWidget>("calibrationPoints");
    EXPECT_EQ(table->columnCount(), 5);
    EXPECT_EQ(table->rowCount(), 0);
    // A bridge without nameplate proposes newtons.
    EXPECT_EQ(headers(*table), (QStringList{"方向 / 加载点", "目标载荷（N）", "ADC 原始码均值", "噪声 σ（count）",
                                             "样本数 / 状态"}));
    // The panel is never shown in this test, so isVisible would be false in any case; isVisibleTo
    // asks whether the header would appear if the table did.
    EXPECT_FALSE(table->verticalHeader()->isVisibleTo(table));
    // Inside a dialog, Return can trigger an autoDefault button, so no button of the panel may
    // have the flag.
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    for (const char* card : {"nameplateFields", "tedsCard", "nameplateInstructions", "loadingFields",
                             "loadingInstructions", "loadingPoints"})
        EXPECT_TRUE(part<QWidget>(card)->property("calibrationCard").toBool()) << card;
    EXPECT_TRUE(part<QWidget>("loadingInstructions")->property("instructions").toBool());
    EXPECT_FALSE(part<QWidget>("loadingFields")->property("instructions").toBool());
}

TEST_F(CalibrationPanelTest, PlacesTheApplyButtonInTheNameplateRowOrItsCard)
{
    // Creates the controller directly, because build passes null for the form, host and row that
    // this test varies.
    controller = fakeController({channelOf("a", InputKind::bridge)});
    {
        // The inner scope destroys this panel before the second one is built on the same
        // controller.
        CalibrationPanel alone(controller.get(), nullptr, nullptr, nullptr);
        QWidget* card = alone.findChild<QWidget*>("nameplateFields");
        QLayout* layout = card->layout();
        // With no row handed in, the button is the last item of the nameplate card's own layout.
        EXPECT_EQ(layout->itemAt(layout->count() - 1)->widget(),
                  alone.findChild<QPushButton*>("applyNameplateScale"));
    }
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    row->addWidget(new QPushButton("保存铭牌参数"));
    row->addWidget(new QPushButton("放弃修改"));
    auto* form = new QWidget;
    auto* formLayout = new QFormLayout(form);
    formLayout->addRow("一个很长很长的标签", new QLineEdit);
    CalibrationPanel withRow(controller.get(), form, &host, row);
    // The row already holds two buttons at indexes 0 and 1, so the panel must append its own at
    // index 2.
    EXPECT_EQ(row->itemAt(2)->widget()->objectName(), "applyNameplateScale");
    // Both forms share one label column.
    const int width = formLayout->labelForField(formLayout->itemAt(0, QFormLayout::FieldRole)->widget())->minimumWidth();
    // A minimum width is 0 until someone sets it, so without this check the comparison below could
    // pass with neither form aligned.
    EXPECT_GT(width, 0);
    auto* own = withRow.findChild<QLineEdit*>("nameplateSensorSerial");
    // The serial field's parent is the card, and the form is the second item of that card's
    // layout.
    auto* ownForm = qobject_cast<QFormLayout*>(own->parentWidget()->layout()->itemAt(1)->layout());
    ASSERT_NE(ownForm, nullptr);
    EXPECT_EQ(ownForm->labelForField(own)->minimumWidth(), width);
}

TEST_F(CalibrationPanelTest, CardRowsAndActionRowFollowTheWidth)
{
    build({channelOf("a", InputKind::bridge)}, "a");
    QWidget* fields = part<QWidget>("nameplateFields");
    QWidget* loadingFields = part<QWidget>("loadingFields");
    auto* loadingPoints = part<QWidget>("loadingPoints");
    // The action buttons sit in a nested layout that is the last item of the loading points card.
    auto* actions = qobject_cast<QBoxLayout*>(boxOf(*loadingPoints)->itemAt(boxOf(*loadingPoints)->count() - 1)->layout());
    ASSERT_NE(actions, nullptr);
    // Each tab page keeps its card row as the first item of its layout, reached here from a card
    // through its parent.
    auto* sensitivityRow = qobject_cast<QBoxLayout*>(fields->parentWidget()->layout()->itemAt(0)->layout());
    auto* loadingRow = qobject_cast<QBoxLayout*>(loadingFields->parentWidget()->layout()->itemAt(0)->layout());
    ASSERT_NE(sensitivityRow, nullptr);
    ASSERT_NE(loadingRow, nullptr);
    struct Case {
        int width;
        QBoxLayout::Direction cards;
        QBoxLayout::Direction actions;
    };
    // The widths stand on both sides of each limit: cards go side by side from 850 and stack at
    // 849, while the actions stay in a row down to 790 and stack at 789. The final 1200 proves
    // that stacking is undone when the panel grows again.
    const Case cases[] = {{850, QBoxLayout::LeftToRight, QBoxLayout::LeftToRight},
                          {849, QBoxLayout::TopToBottom, QBoxLayout::LeftToRight},
                          {790, QBoxLayout::TopToBottom, QBoxLayout::LeftToRight},
                          {789, QBoxLayout::TopToBottom, QBoxLayout::TopToBottom},
                          {1200, QBoxLayout::LeftToRight, QBoxLayout::LeftToRight}};
    // A hidden widget gets its resize event only when shown, so the panel must be visible before
    // the widths are tried.
    panel->show();
    for (const Case& c : cases) {
        panel->resize(c.width, 900);
        // Lets posted layout events run before the directions are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(sensitivityRow->direction(), c.cards) << c.width;
        EXPECT_EQ(loadingRow->direction(), c.cards) << c.width;
        EXPECT_EQ(actions->direction(), c.actions) << c.width;
        EXPECT_EQ(loadingRow->spacing(), 14);
    }
    // A caption too long for one row stacks the buttons instead of widening the page.
    part<QPushButton>("enableLoadingCalibration")->setText(QString(200, QChar('W')));
    // The loop ended at 1200, and resizing to an unchanged size sends no resize event, so the
    // width has to differ. At 1199 the actions would otherwise stay in a row, which leaves the
    // caption as the cause of the stacking.
    panel->resize(1199, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(actions->direction(), QBoxLayout::TopToBottom);
}

// A press is taken when the target's own filter never sees it. The cases vary the key, modifiers,
// repeat flag and target first; then the button, tab and visibility conditions are broken one at a
// time.
TEST_F(CalibrationPanelTest, ReturnOnTheMultipointTabIsTakenAsACapture)
{
    build({channelOf("a", InputKind::bridge)}, "a");
    panel->show();
    auto* modes = part<QTabWidget>("calibrationModes");
    modes->setCurrentIndex(1);
    auto* table = part<QTableWidget>("calibrationPoints");
    auto* range = part<QDoubleSpinBox>("loadingSensorRange");
    // Capturing needs a running preview; the shortcut only asks whether the
    // button is enabled.
    part<QPushButton>("captureCalibrationPoint")->setEnabled(true);
    KeySpy tableSpy;
    KeySpy rangeSpy;
    // Filters on the widgets themselves run after application filters, which is what lets the
    // count tell a taken press from one that got through.
    table->installEventFilter(&tableSpy);
    range->installEventFilter(&rangeSpy);
    struct Case {
        const char* name;
        QWidget* target;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool taken;
    };
    // Shift and the keypad modifier still count as a plain Return, while Ctrl and Alt do not.
    // Auto-repeat is passed on, so holding the key down does not capture again and again. The spin
    // box keeps its Return although the tab and button would allow a capture.
    const Case cases[] = {
        {"return", table, Qt::Key_Return, Qt::NoModifier, false, true},
        {"keypad enter", table, Qt::Key_Enter, Qt::KeypadModifier, false, true},
        {"shift return", table, Qt::Key_Return, Qt::ShiftModifier, false, true},
        {"ctrl return", table, Qt::Key_Return, Qt::ControlModifier, false, false},
        {"alt return", table, Qt::Key_Return, Qt::AltModifier, false, false},
        {"auto repeat", table, Qt::Key_Return, Qt::NoModifier, true, false},
        {"other key", table, Qt::Key_Space, Qt::NoModifier, false, false},
        {"spin box", range, Qt::Key_Return, Qt::NoModifier, false, false},
    };
    for (const Case& c : cases) {
        KeySpy& spy = c.target == table ? tableSpy : rangeSpy;
        const int before = spy.presses;
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
        // sendEvent delivers synchronously, so the count is final when it returns.
        QApplication::sendEvent(c.target, &press);
        // For "shift return" the count stays as it was and taken is true; for "ctrl return" it
        // rises and taken is false.
        EXPECT_EQ(spy.presses == before, c.taken) << c.name;
    }

    // Sends a plain Return to the table, the press that was taken above, so a pass can only come
    // from the condition changed just before the call.
    const auto passes = [&] {
        const int before = tableSpy.presses;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(table, &press);
        return tableSpy.presses > before;
    };
    part<QPushButton>("captureCalibrationPoint")->setEnabled(false);
    EXPECT_TRUE(passes()) << "capture disabled";
    // Restores the button so that the tab is the only condition that fails next.
    part<QPushButton>("captureCalibrationPoint")->setEnabled(true);
    modes->setCurrentIndex(0);
    EXPECT_TRUE(passes()) << "sensitivity tab";
    // Back on the multipoint tab with the button enabled, hiding the panel is the only change
    // left.
    modes->setCurrentIndex(1);
    panel->hide();
    EXPECT_TRUE(passes()) << "hidden panel";
}

TEST_F(CalibrationPanelTest, MethodTabsSizeTheirLabelsAndMarks)
{
    build({channelOf("a", InputKind::bridge)}, "a");
    auto* bar = dynamic_cast<CompactMethodTabBar*>(part<QTabWidget>("calibrationModes")->tabBar());
    ASSERT_NE(bar, nullptr);
    // Clears both marks first, so the widths below are for bare labels.
    panel->updateActiveMethodIndicator(false, false);
    for (int tab = 0; tab < 2; ++tab) {
        const int text = bar->fontMetrics().horizontalAdvance(bar->tabText(tab));
        // A 40 pixel label gives 68 and is raised to the floor of 84; a 70 pixel label gives 98.
        // Measuring with the bar's own font keeps the check independent of the platform font.
        EXPECT_EQ(bar->tabSizeHint(tab).width(), std::max(84, text + 28)) << tab;
        EXPECT_GE(bar->tabSizeHint(tab).height(), 36);
    }
    panel->updateActiveMethodIndicator(false, true);
    QWidget* mark = bar->tabButton(1, QTabBar::RightSide);
    ASSERT_NE(mark, nullptr);
    const int text = bar->fontMetrics().horizontalAdvance(bar->tabText(1));
    // The fixed parts add up to 45, so a 60 pixel label with a 40 pixel mark needs 145.
    EXPECT_EQ(bar->tabSizeHint(1).width(), std::max(84, text + 10 + 5 + 24 + mark->sizeHint().width() + 6));
}

TEST_F(CalibrationPanelTest, ActiveMethodMarksFollowTheFlagsAndTheTheme)
{
    build({channelOf("a", InputKind::bridge)}, "a");
    auto* modes = part<QTabWidget>("calibrationModes");
    struct Case {
        bool sensitivity;
        bool multipoint;
        int active;
    };
    // Multipoint wins when both flags are set. With neither, active is -1, which equals no tab
    // index, so both tabs must be unmarked. The order moves the mark, keeps it in place and
    // finally removes it on the same panel.
    const Case cases[] = {{true, false, 0}, {false, true, 1}, {true, true, 1}, {false, false, -1}};
    const QString offers[] = {"切换到灵敏度换算", "切换到多点标定"};
    const QString actives[] = {"当前通道已启用灵敏度换算", "当前通道已启用多点标定"};
    const char* badges[] = {"nameplateActiveTabBadge", "loadingActiveTabBadge"};
    for (const Case& c : cases) {
        panel->updateActiveMethodIndicator(c.sensitivity, c.multipoint);
        for (int tab = 0; tab < 2; ++tab) {
            const bool on = tab == c.active;
            EXPECT_EQ(modes->tabIcon(tab).isNull(), !on) << c.active << tab;
            EXPECT_EQ(modes->tabToolTip(tab), on ? actives[tab] : offers[tab]);
            auto* badge = qobject_cast<QLabel*>(modes->tabBar()->tabButton(tab, QTabBar::RightSide));
            EXPECT_EQ(badge != nullptr, on);
            if (badge) {
                EXPECT_EQ(badge->objectName(), badges[tab]);
                EXPECT_EQ(badge->text(), "已启用");
                EXPECT_EQ(badge->height(), 18);
            }
        }
        // Searches the whole panel, so a replaced badge still parented there would be counted too,
        // even if it had left the tab bar.
        EXPECT_EQ(panel->findChildren<QLabel*>(QRegularExpression("ActiveTabBadge$")).size(), c.active < 0 ? 0 : 1);
    }

    // Returns an empty string when there is no mark, so the colour check fails cleanly instead of
    // dereferencing null.
    const auto markSheet = [&] {
        QWidget* mark = modes->tabBar()->tabButton(0, QTabBar::RightSide);
        return mark ? mark->styleSheet() : QString();
    };
    setCurrentTheme(UiTheme::Light, false);
    panel->updateActiveMethodIndicator(true, false);
    EXPECT_TRUE(markSheet().contains("#e6f7ee"));
    // The same method in the other theme is drawn anew.
    setCurrentTheme(UiTheme::Dark, false);
    panel->updateActiveMethodIndicator(true, false);
    EXPECT_TRUE(markSheet().contains("#132e23"));
    setCurrentTheme(UiTheme::Light, false);
}

TEST_F(CalibrationPanelTest, ThemeRestylesCardsBannerAndRawView)
{
    // The theme is set before build so that the panel is first styled in light, whatever ran
    // earlier.
    setCurrentTheme(UiTheme::Light, false);
    build({channelOf("a", InputKind::bridge)}, "a");
    auto* raw = part<QLabel>("tedsRawInfoLabel");
    EXPECT_TRUE(raw->styleSheet().contains("font-family:Menlo,Consolas,monospace;"));
    setCurrentTheme(UiTheme::Dark, false);
    // The test calls applyTheme itself after each theme switch, and the sheets are read only after
    // that call.
    panel->applyTheme();
    for (const char* card : {"nameplateFields", "tedsCard", "loadingPoints"})
        EXPECT_EQ(part<QWidget>(card)->styleSheet(), calibrationCardStyleSheet(card, UiTheme::Dark)) << card;
    // The font list is expected to change along with the colours: Menlo, Consolas, monospace at
    // first, then monospace alone.
    EXPECT_TRUE(raw->styleSheet().contains("font-family:monospace;"));
    EXPECT_TRUE(raw->styleSheet().contains("#111317"));
    EXPECT_TRUE(part<QLabel>("tedsBindingBanner")->styleSheet().contains("#132e23"));
    setCurrentTheme(UiTheme::Light, false);
    panel->applyTheme();
    EXPECT_TRUE(part<QLabel>("tedsBindingBanner")->styleSheet().contains("#ecfdf5"));
}

TEST_F(CalibrationPanelTest, ChoosesTheTabOfTheMethodThatMatters)
{
    ChannelDescriptor calibrated = channelOf("b", InputKind::bridge);
    build({channelOf("a", InputKind::bridge), calibrated}, "a");
    auto* modes = part<QTabWidget>("calibrationModes");
    EXPECT_EQ(modes->currentIndex(), 0);
    // A capture target of 0 is enough to bring up the multipoint tab.
    panel->captureTarget = 0;
    panel->selectActiveMethod();
    EXPECT_EQ(modes->currentIndex(), 1);
    // With -1 and no unsaved calibration the choice falls back to the sensitivity tab, which also
    // shows that the earlier result does not stick.
    panel->captureTarget = -1;
    panel->selectActiveMethod();
    EXPECT_EQ(modes->currentIndex(), 0);
    // The dirty flag alone leads to multipoint as well, since the capture target is still -1.
    panel->calibrationDirty = true;
    panel->selectActiveMethod();
    EXPECT_EQ(modes->currentIndex(), 1);
}

} // namespace
} // namespace mirast::desktop::testing
