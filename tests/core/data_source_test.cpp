/*
 * Pins down what a DataSource does when an implementation adds nothing of its own, using
 * FakeDataSource as the plain implementation. Queries about optional features answer false or
 * empty, commands for them throw std::logic_error with a fixed message, and calibrationSource
 * returns the source itself for its physical channels. The messages are compared as text, so
 * rewording one means changing it here too.
 */
#include "core/data_source.h"
#include "support/failure_text.h"
#include "support/fake_data_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace mirast {
namespace {

using testing::expectFailure;
using testing::FakeDataSource;
using testing::makeChannel;

TEST(DataSource, DefaultsAnswerEmptyOrFalse)
{
    FakeDataSource source;
    EXPECT_FALSE(source.supportsTeds());
    EXPECT_FALSE(source.tedsPresent());
    EXPECT_FALSE(source.supportsPortableCalibration());
    EXPECT_FALSE(source.portableCalibration().has_value());
    EXPECT_FALSE(source.supportsExcitationPreheat());
    // Switching preheat on must not throw even though it is unsupported. The request has no
    // effect, and the state read back on the next line is still false.
    source.setExcitationPreheat(true);
    EXPECT_FALSE(source.excitationPreheatEnabled());
    EXPECT_TRUE(source.recallCalibration().empty());
}

TEST(DataSource, UnsupportedCommandsFailWithTheirMessages)
{
    // Channel "a" exists in the source, so the failures below come from the unsupported command
    // and not from an unknown channel id.
    FakeDataSource source({makeChannel("a")});
    expectFailure<std::logic_error>([&] { source.configureMeasurementType("a", MeasurementType::iepe, 5.0); },
                                    "This channel does not support switching input modes");
    expectFailure<std::logic_error>([&] { source.configureBridgeExcitation("a", 5.0); },
                                    "此通道不支持切换桥路激励电压");
    expectFailure<std::logic_error>([&] { source.configureSensor("a", {}, 12u); }, "该设备不支持桥式传感器参数设置");
    expectFailure<std::logic_error>([&] { source.saveCalibration({{0, 0}, {1, 1}}, 1); }, "该设备未提供标定写入接口");
    expectFailure<std::logic_error>([&] { source.readStoredCalibration(); }, "此数据源不支持读取设备标定表");
    expectFailure<std::logic_error>([&] { source.readTeds(); }, "此数据源不支持读取 TEDS 电子铭牌");
    expectFailure<std::logic_error>([&] { source.savePortableCalibration({}); },
                                    "跨电脑标定需要升级采集器固件至 0.17.13；当前设备的旧点表保持不变");
}

TEST(DataSource, CalibrationSourceRoutesPhysicalChannelsOnly)
{
    ChannelDescriptor math = makeChannel("math/sum", "math");
    // The calculated flag is what sets this channel apart from "a". It is listed in the source,
    // yet it cannot be calibrated because it has no physical input.
    math.calculated = true;
    FakeDataSource source({makeChannel("a"), math});
    const DataSource& constSource = source;

    // Addresses are compared because the identity of the returned object matters. An empty id
    // names no channel and is still accepted as meaning the source itself.
    EXPECT_EQ(&source.calibrationSource(""), &source);
    EXPECT_EQ(&source.calibrationSource("a"), &source);
    EXPECT_EQ(&constSource.calibrationSource("a"), &source);
    // A calculated channel and an unknown id are refused with the same exception and message.
    for (const char* id : {"math/sum", "missing"}) {
        expectFailure<std::invalid_argument>([&] { source.calibrationSource(id); }, "请选择物理输入通道执行标定操作");
    }
}

// The non-const overload must route through the const one, so a source that
// overrides only the const overload changes both.
TEST(DataSource, NonConstCalibrationSourceUsesConstOverride)
{
    struct Routing : FakeDataSource {
        FakeDataSource member;
        const DataSource& calibrationSource(const std::string&) const override { return member; }
    } routing;
    EXPECT_EQ(&routing.calibrationSource("x"), &routing.member);
}

} // namespace
} // namespace mirast
