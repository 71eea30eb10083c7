/*
 * Exercises the device tree of a whole main window running on simulated channels, together with
 * the inspector, sidebar, tabs and status bar that follow it. Each test gets a fresh window from
 * the fixture, finds widgets by object name and compares them with what the controller reports.
 * Selection is checked in both directions between tree and controller, and renaming goes from an
 * inline editor through a deferred step to the controller. Work done on the acquisition thread
 * becomes visible through poll(), so tests that depend on it poll until a condition holds.
 */
#include "desktop/mainwindow/main_window.h"
#include "window_fixture.h"

#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/plots/plot_trace_rules.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace mirast::desktop {
namespace {

class ChannelTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = testing::makeFreshSimulatorWindow();
    }
    // The window is destroyed here, while the fixture is still whole, rather than later with its
    // members.
    void TearDown() override { window.reset(); }

    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return window->findChild<T*>(name);
    }
    QTreeWidget* tree() const { return find<QTreeWidget>(QStringLiteral("deviceTree")); }
    Controller& controller() { return window->controller(); }
    // Looks a channel up by the id under UserRole, walking devices and their children alike. The
    // result is null when no row carries the id, so callers assert on it before using it.
    QTreeWidgetItem* itemOf(const std::string& id) const
    {
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString() == QString::fromStdString(id))
                return *it;
        return nullptr;
    }
    // Lets a committed editor close and go, and the deferred rename run.
    static void settle()
    {
        // Posted events can post further ones: closing an editor schedules its deletion, and the
        // rename itself is deferred. Several turns let such chains finish. DeferredDelete is sent
        // explicitly because processEvents() alone does not deliver deletions that were requested
        // at the same event loop level.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Rows 0 to 5 exist in the inspector. The label is dereferenced unchecked, so a row outside
    // that range would crash the test rather than fail it.
    QString value(int row) const
    {
        return find<QLabel>(QStringLiteral("inspectorValue_%1").arg(row))->text();
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(ChannelTreeTest, GroupsTheVisibleChannelsByDeviceWithPaletteDots)
{
    ASSERT_TRUE(controller().setScenario(true));
    const auto& channels = controller().visibleChannels();
    ASSERT_GE(channels.size(), 9U);
    std::vector<std::string> devices;
    // Collects device ids in order of first appearance: channels on devices A, A, B give [A, B].
    // The tree must list its top-level rows in that same order, which the index d relies on below.
    for (const ChannelDescriptor& channel : channels)
        if (std::find(devices.begin(), devices.end(), channel.deviceId) == devices.end())
            devices.push_back(channel.deviceId);
    ASSERT_EQ(tree()->topLevelItemCount(), static_cast<int>(devices.size()));
    int children = 0;
    for (int d = 0; d < tree()->topLevelItemCount(); ++d) {
        QTreeWidgetItem* device = tree()->topLevelItem(d);
        EXPECT_EQ(device->data(0, Qt::UserRole + 1).toString(), QString::fromStdString(devices[d]));
        // A device row keeps its id under UserRole + 1 and leaves UserRole unset. That is how a
        // device is told from a channel, and why itemOf() finds channels.
        EXPECT_FALSE(device->data(0, Qt::UserRole).isValid());
        EXPECT_TRUE(device->isExpanded());
        children += device->childCount();
    }
    EXPECT_EQ(children, static_cast<int>(channels.size()));
    EXPECT_EQ(tree()->topLevelItem(0)->text(0), measurementDeviceName(channels.front()));

    // Position 8 is included because the palette repeats after eight colours: 8 % 8 = 0, so the
    // ninth channel has the same dot as the first. The earlier check for at least nine channels
    // makes this index valid.
    for (std::size_t position : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
        QTreeWidgetItem* item = itemOf(channels[position].id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(0), dataText(channels[position].name));
        EXPECT_TRUE(item->flags() & Qt::ItemIsEditable);
        const QPixmap dot = item->data(0, Qt::DecorationRole).value<QPixmap>();
        ASSERT_EQ(dot.size(), QSize(12, 12));
        const QImage image = dot.toImage();
        // In the 12 by 12 pixmap, (6, 6) lies inside the dot and shows its colour, while the
        // corner (0, 0) lies outside the circle and has to stay transparent.
        EXPECT_EQ(image.pixelColor(6, 6).rgb(), curvePaletteColor(position % 8).rgb()) << position;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
}

TEST_F(ChannelTreeTest, ChoosingItemsSelectsChannelsAndDescribesDevices)
{
    ASSERT_TRUE(controller().setScenario(true));
    const auto& channels = controller().visibleChannels();
    // The id is copied, so the comparison below does not depend on the controller's channel list
    // staying unchanged through the selection.
    const std::string second = channels[1].id;
    QTreeWidgetItem* item = itemOf(second);
    ASSERT_NE(item, nullptr);
    tree()->setCurrentItem(item);
    EXPECT_EQ(controller().selectedChannelId(), second);

    // A selection made elsewhere moves the current item without feeding back.
    const std::string last = channels.back().id;
    controller().selectChannel(last);
    EXPECT_EQ(tree()->currentItem(), itemOf(last));
    EXPECT_EQ(controller().selectedChannelId(), last);

    // A device is not a channel: making it current changes the properties text but leaves the
    // controller on the channel selected before.
    tree()->setCurrentItem(tree()->topLevelItem(0));
    EXPECT_EQ(controller().selectedChannelId(), last);
    EXPECT_EQ(find<QLabel>(QStringLiteral("channelProperties"))->text(),
              QStringLiteral("<h3>") + tree()->topLevelItem(0)->text(0).toHtmlEscaped()
                  + QStringLiteral("</h3><p>模拟设备</p><p>独立设备时钟</p>"));

    // A row of the configuration table selects too.
    auto* table = find<QTableView>(QStringLiteral("configTable"));
    table->selectionModel()->setCurrentIndex(table->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(controller().selectedChannelId(), channels.front().id);
}

TEST_F(ChannelTreeTest, RenamesInPlaceButNotWhileRecording)
{
    // A copy, not a reference: the rename below changes the controller's descriptor, while this
    // one keeps the old name for comparison and the id for finding the row again.
    const ChannelDescriptor channel = controller().visibleChannels().front();
    tree()->setFocus();
    tree()->setCurrentItem(itemOf(channel.id));
    auto* action = find<QAction>(QStringLiteral("renameChannelAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_F2));
    action->trigger();
    auto* editor = tree()->findChild<QLineEdit*>(QStringLiteral("inlineChannelName"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->maxLength(), 64);
    // The text has a whole line inside the editor's frame and padding, and
    // the editor stays on its row.
    QStyleOptionFrame frame;
    // The style is asked for the area left to the text once frame and padding are taken off, using
    // the editor's real size. A contents area lower than the font's height would cut letters off,
    // even if the editor as a whole looked tall enough.
    frame.initFrom(editor);
    frame.rect = editor->rect();
    frame.lineWidth = editor->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, editor);
    const QRect contents = editor->style()->subElementRect(QStyle::SE_LineEditContents, &frame, editor);
    EXPECT_GE(contents.height(), editor->fontMetrics().height()) << contents.height();
    const QRect row = tree()->visualItemRect(itemOf(channel.id));
    // Both rectangles are in viewport coordinates, so they compare directly. One pixel of offset
    // allows for rounding of the centres, and two extra pixels of height for the frame.
    EXPECT_LE(std::abs(editor->geometry().center().y() - row.center().y()), 1);
    EXPECT_LE(editor->height(), row.height() + 2);
    editor->setText(QStringLiteral("  ") + dataText(channel.name) + QStringLiteral(" "));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    EXPECT_EQ(controller().visibleChannels().front().name, channel.name) << "blanks alone change nothing";

    // The item is looked up by id again instead of being kept from before, so the test holds even
    // if the tree rebuilt its rows in the meantime. The same goes for the lookups after the
    // rename.
    tree()->setCurrentItem(itemOf(channel.id));
    action->trigger();
    editor = tree()->findChild<QLineEdit*>(QStringLiteral("inlineChannelName"));
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Load cell"));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    EXPECT_EQ(controller().visibleChannels().front().name, "Load cell");
    ASSERT_NE(itemOf(channel.id), nullptr);
    EXPECT_EQ(itemOf(channel.id)->text(0), QStringLiteral("Load cell"));

    QTemporaryDir folder;
    ASSERT_TRUE(controller().startPreview());
    ASSERT_TRUE(controller().startRecording(folder.filePath(QStringLiteral("r.mra"))));
    controller().poll();
    // Called directly, so the refusal is tested in the editing method itself and does not hinge on
    // the action being disabled. It shows in two ways: a message in the status bar and no editor
    // in the tree.
    window->editTreeChannelName(itemOf(channel.id));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("请先停止记录并等待保存完成，再修改通道名称"));
    EXPECT_EQ(tree()->findChild<QLineEdit*>(QStringLiteral("inlineChannelName")), nullptr);
    // Recording is ended before the preview that feeds it.
    controller().stopRecording();
    controller().stopPreview();
}

TEST_F(ChannelTreeTest, InspectorDescribesTheSelectedChannel)
{
    const ChannelDescriptor channel = controller().visibleChannels().front();
    controller().selectChannel(channel.id);
    window->refreshInspector();
    EXPECT_EQ(find<QLabel>(QStringLiteral("inspectorDevice"))->text(), measurementDeviceName(channel));
    // Format 'g' with precision 8 keeps large rates in plain digits: 1000000 prints as "1000000
    // SPS", where the default precision of 6 would give "1e+06 SPS".
    EXPECT_EQ(value(2), QStringLiteral("%1 SPS").arg(channel.rate.hertz(), 0, 'g', 8));
    EXPECT_EQ(value(4), QStringLiteral("关闭"));
    EXPECT_EQ(value(5), QStringLiteral("模拟数据专用"));
    for (int row = 0; row < 6; ++row) {
        auto* label = find<QLabel>(QStringLiteral("inspectorValue_%1").arg(row));
        // Plain text keeps a value that happens to contain markup characters from being rendered
        // as HTML. The dynamic property is checked as well, on each of the six labels.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->property("inspectorValue").toBool());
    }
    auto* edit = find<QPushButton>(QStringLiteral("editInspectorChannel"));
    ASSERT_TRUE(edit->isEnabled());
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(find<QTabBar>(QStringLiteral("workspaceTabs"))->currentIndex(), 0);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("showInspectorDetails"))->text(), QStringLiteral("查看设备与标定详情"));
}

TEST_F(ChannelTreeTest, TheReplayPageShowsTheRecordingContext)
{
    // Tab index and stack index must agree; 3 is the replay page. With no recording open, the tree
    // is empty and the inspector shows dashes instead of the live channel's values.
    find<QTabBar>(QStringLiteral("workspaceTabs"))->setCurrentIndex(3);
    ASSERT_EQ(find<QStackedWidget>(QStringLiteral("workspaces"))->currentIndex(), 3);
    EXPECT_EQ(tree()->topLevelItemCount(), 0) << "no recording is open";
    EXPECT_EQ(find<QLabel>(QStringLiteral("inspectorDevice"))->text(), QStringLiteral("—"));
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(value(row), QStringLiteral("—")) << row;
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("editInspectorChannel"))->isEnabled());
    EXPECT_EQ(find<QLabel>(QStringLiteral("sidebarDeviceInfo"))->text(),
              QStringLiteral("回放<br><span style=\"color:#b6c7df\">●</span> 未打开记录"));
    // isHidden() is true only for a widget that was itself hidden, so the check looks at the
    // label's parent and works without the window being shown.
    EXPECT_TRUE(find<QLabel>(QStringLiteral("statusPageNumber"))->parentWidget()->isHidden());

    // Leaving the replay page brings the live channels back, and the tree's current item must
    // again match the controller's selection, which the detour did not clear.
    find<QTabBar>(QStringLiteral("workspaceTabs"))->setCurrentIndex(1);
    EXPECT_EQ(tree()->currentItem(), itemOf(controller().selectedChannelId()));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("editInspectorChannel"))->isEnabled());
}

// Waits for the acquisition thread's work, polling as the window's timer would.
template <typename Condition>
bool eventually(Controller& controller, Condition condition)
{
    // The steady clock keeps the 30 second cap unaffected by changes to the system time. The
    // condition is tested after each poll, so success returns at once and the cap is reached only
    // on failure.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < cap) {
        controller.poll();
        QCoreApplication::processEvents();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(ChannelTreeTest, RecordingChannelsOnTheReplayPageCannotBeRenamed)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("replay.mra"));
    ASSERT_TRUE(controller().startPreview());
    ASSERT_TRUE(controller().startRecording(path));
    // Waits for at least one written block, so that the file has data when recording is stopped.
    ASSERT_TRUE(eventually(controller(), [&] { return controller().snapshot().recording.blocksWritten > 0; }));
    controller().stopRecording();
    // stopRecording() does not mean the file is finished, so the test waits for the recording to
    // report state 3 before it stops the preview and loads the file.
    ASSERT_TRUE(eventually(controller(), [&] { return controller().snapshot().recording.state == 3; }));
    controller().stopPreview();
    // Loading also switches to the replay page, with no tab being clicked; the tree then lists the
    // recording's channels in place of the live ones.
    ASSERT_TRUE(window->loadRecording(path));
    ASSERT_EQ(find<QStackedWidget>(QStringLiteral("workspaces"))->currentIndex(), 3);

    ASSERT_FALSE(controller().visibleReplayChannels().empty());
    QTreeWidgetItem* item = itemOf(controller().visibleReplayChannels().front().id);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
    tree()->setCurrentItem(item);
    // Both routes into the editor are tried on a replay channel: the rename action and a double
    // click. The signal is emitted directly, which reaches the connected slots without
    // synthesising mouse events. settle() then gives a deferred editor the chance to appear before
    // its absence is asserted.
    find<QAction>(QStringLiteral("renameChannelAction"))->trigger();
    emit tree()->itemDoubleClicked(item, 0);
    settle();
    EXPECT_EQ(tree()->findChild<QLineEdit*>(QStringLiteral("inlineChannelName")), nullptr);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("editInspectorChannel"))->isEnabled());
    EXPECT_TRUE(find<QLabel>(QStringLiteral("sidebarDeviceInfo"))->text().startsWith(QStringLiteral("回放")));
}

} // namespace
} // namespace mirast::desktop
