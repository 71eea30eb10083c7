#include "controller_fixture.h"

#include "desktop/controller/channel_preferences.h"

namespace mirast::desktop::testing {
namespace {

using ChannelPreferences = ControllerTest;

TEST_F(ChannelPreferences, RenameChecksTheNameAndStoresItTrimmed)
{
    struct Case {
        QString name;
        bool accepted;
        QString stored;
    };
    const QString refused = QStringLiteral("通道名称需为1～64个可显示字符，不能包含换行");
    const std::vector<Case> cases{
        {QStringLiteral("  AI1  "), true, QStringLiteral("AI1")},
        {QString(64, QLatin1Char('x')), true, QString(64, QLatin1Char('x'))},
        {QString(65, QLatin1Char('x')), false, {}},
        {QStringLiteral("左\n右"), false, {}},
        {QStringLiteral("a\tb"), false, {}},
        {QStringLiteral("   "), false, {}},
        {QStringLiteral("应变 1"), true, QStringLiteral("应变 1")},
    };
    for (const Case& test : cases) {
        SetUp();
        auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
        QSignalSpy messages(controller.get(), &Controller::message);
        QSignalSpy channelsChanged(controller.get(), &Controller::channelsChanged);
        const bool result = controller->renameChannel("dev/ai1", test.name);
        const std::string label = test.name.toStdString();
        EXPECT_EQ(result, test.accepted) << label;
        ASSERT_EQ(messages.count(), 1) << label;
        const QString shown = messages.front().front().toString();
        const QString key = channelPreferenceKey("channelNames", "dev/ai1");
        if (test.accepted) {
            EXPECT_EQ(shown, QStringLiteral("通道名称已保存：") + test.stored) << label;
            EXPECT_EQ(QSettings().value(key).toString(), test.stored) << label;
            EXPECT_EQ(controller->channels().front().name, test.stored.toStdString()) << label;
            EXPECT_EQ(channelsChanged.count(), 1) << label;
        } else {
            EXPECT_EQ(shown, refused) << label;
            EXPECT_FALSE(QSettings().contains(key)) << label;
            EXPECT_EQ(channelsChanged.count(), 0) << label;
        }
    }
}

TEST_F(ChannelPreferences, RenameOfAnUnknownChannelIsRefused)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    QSignalSpy messages(controller.get(), &Controller::message);
    EXPECT_FALSE(controller->renameChannel("dev/ai9", QStringLiteral("名称")));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("请选择要修改名称的通道"));
}

TEST_F(ChannelPreferences, RenameFollowsTheChannelIntoANewController)
{
    {
        auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
        QSignalSpy selection(controller.get(), &Controller::selectionChanged);
        ASSERT_TRUE(controller->renameChannel("dev/ai1", QStringLiteral("主梁")));
        EXPECT_EQ(selection.count(), 1);
    }
    auto reopened = fakeController({mirast::testing::makeChannel("dev/ai1")});
    EXPECT_EQ(reopened->channels().front().name, "主梁");
}

} // namespace
} // namespace mirast::desktop::testing
