/*
 * Exercises the fixed-size byte image of a loading calibration in both directions. Most tests
 * start from one sample value and change a single thing, either before encoding it or in the
 * encoded bytes before decoding them. Refusals are compared by message, which tells which check
 * stopped the value. Together the tests pin the byte layout, the limits of the fields and the rule
 * that a calibration has one accepted byte form, so encoding a decoded image gives the same bytes
 * back.
 */
#include "tqx500/byte_order.h"
#include "tqx500/portable_calibration.h"

#include "support/portable_calibration_sample.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::tqx500 {
namespace {

PortableLoadingCalibration calibration() { return testing::samplePortableCalibration("S123", 0x01020304); }

// Turns the outcome of an action into text, so one table can hold accepted and refused cases side
// by side. An exception of another type than std::invalid_argument passes through and fails the
// running test.
std::string failure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no failure";
}

void expectSame(const PortableLoadingCalibration& a, const PortableLoadingCalibration& b)
{
    // Doubles are compared exactly, without a tolerance, because the image stores them as full
    // 64-bit values and a round trip must not change them.
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.sensor.unitCode, b.sensor.unitCode);
    EXPECT_EQ(a.sensor.sensitivityMvPerV, b.sensor.sensitivityMvPerV);
    EXPECT_EQ(a.sensor.range, b.sensor.range);
    EXPECT_EQ(a.sensor.valid, b.sensor.valid);
    EXPECT_EQ(a.sensorSerial, b.sensorSerial);
    EXPECT_EQ(a.revision, b.revision);
    EXPECT_EQ(a.electricalSequence, b.electricalSequence);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.direction, b.direction);
    EXPECT_EQ(a.sixWire, b.sixWire);
    EXPECT_EQ(a.enabled, b.enabled);
}

TEST(PortableCalibration, ImageHoldsEveryFieldAtItsPlace)
{
    PortableLoadingCalibration c = calibration();
    std::swap(c.points[0], c.points[2]); // stored in input order all the same
    const PortableImage image = encodePortableCalibration(c);
    const std::vector<std::uint8_t> head(image.begin(), image.begin() + 16);
    // Schema number 1 comes first, followed by 3 points, mode 2, unit 4 and enabled 1. The
    // sequence 0x01020304 is stored low byte first as 4, 3, 2, 1, then gain 32 in two bytes, then
    // the six-wire and direction bytes.
    const std::vector<std::uint8_t> expectedHead{1, 0, 0, 0, 3, 2, 4, 1, 4, 3, 2, 1, 32, 0, 1, 1};
    EXPECT_EQ(head, expectedHead);
    EXPECT_EQ(readF64(image, 16), 2.0);
    EXPECT_EQ(readF64(image, 24), 100.0);
    // The texts are padded with zeros to field widths of 16 and 64 bytes: 4 + 12 and 11 + 53.
    // Building the strings from iterators keeps those zeros in the comparison.
    EXPECT_EQ(std::string(image.begin() + 32, image.begin() + 48), std::string("S123") + std::string(12, '\0'));
    EXPECT_EQ(std::string(image.begin() + 48, image.begin() + 112), std::string("loading-rev") + std::string(53, '\0'));
    const double points[] = {-1000.5, -10.0, 0.0, 0.0, 2000.25, 20.0};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(readF64(image, 112 + 8 * i), points[i]) << i;
    // Three points of 16 bytes each end at 112 + 48 = 160. The slots behind them must be zero,
    // since the decoder refuses stray bytes there.
    for (std::size_t i = 160; i < image.size(); ++i)
        ASSERT_EQ(image[i], 0) << i;
}

TEST(PortableCalibration, ElevenPointsFillTheImage)
{
    PortableLoadingCalibration c = calibration();
    c.points.clear();
    for (int i = 0; i < 11; ++i)
        c.points.push_back({-5000.0 + 1000.0 * i, 1.0 + i});
    // Eleven points need 112 + 11 * 16 = 288 bytes, so no padding is left and the last load, 1 +
    // 10 = 11, sits at offset 280.
    const PortableImage image = encodePortableCalibration(c);
    EXPECT_EQ(image[4], 11);
    EXPECT_EQ(readF64(image, 280), 11.0);
    // 11.0 has the bit pattern 0x4026000000000000, so with the low byte first its top byte 0x40 is
    // the last one in the image.
    EXPECT_EQ(image[287], 0x40);
}

TEST(PortableCalibration, DecodingReturnsTheValueThatEncodesToTheSameBytes)
{
    struct Case {
        const char* name;
        std::function<void(PortableLoadingCalibration&)> change;
    };
    const Case cases[] = {
        {"typical", [](auto&) {}},
        {"two points, falling load, all flags off",
         [](auto& c) {
             // The inputs sit on both ends of the accepted range while the load falls as the input
             // rises, so only the input has to be ascending.
             c.points = {{-250000.0, 2147483.647}, {250000.0, -2147483.647}};
             c.enabled = false;
             c.sixWire = false;
             c.direction = 0;
             c.mode = 1;
         }},
        {"longest texts",
         [](auto& c) {
             // One character less than the field width, which leaves exactly one zero byte as
             // terminator; the next text does the same with 63 of 64.
             c.sensorSerial = std::string(15, 'x');
             c.revision = std::string(63, 'r');
         }},
        {"software unit, negative sensitivity",
         [](auto& c) {
             c.sensor = {58, -99.5, 16777.215, true};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortableLoadingCalibration value = calibration();
        c.change(value);
        const PortableImage image = encodePortableCalibration(value);
        const PortableLoadingCalibration decoded = decodePortableCalibration(image);
        expectSame(decoded, value);
        // Also catches a difference in anything that expectSame does not compare.
        EXPECT_EQ(encodePortableCalibration(decoded), image);
    }
}

TEST(PortableCalibration, EncoderRefusesWhatTheDeviceCannotHold)
{
    struct Case {
        const char* name;
        std::function<void(PortableLoadingCalibration&)> change;
        std::string text;
    };
    const std::string metadata = "Invalid portable calibration metadata";
    const std::string voltage = "Portable voltage out of range";
    // Voltage limits are inclusive: 250000.0 passes and 250000.001 does not. A zero byte inside
    // the serial is refused because the stored text would end there. The two Chinese messages ask
    // for a sensor unit and for 2 to 11 valid loading points.
    const Case cases[] = {
        {"gain 16", [](auto& c) { c.gain = 16; }, metadata},
        {"sequence 0", [](auto& c) { c.electricalSequence = 0; }, metadata},
        {"mode 0", [](auto& c) { c.mode = 0; }, metadata},
        {"mode 4", [](auto& c) { c.mode = 4; }, metadata},
        {"direction 2", [](auto& c) { c.direction = 2; }, metadata},
        {"empty serial", [](auto& c) { c.sensorSerial.clear(); }, metadata},
        {"16-character serial", [](auto& c) { c.sensorSerial = std::string(16, 's'); }, metadata},
        {"serial with a zero byte", [](auto& c) { c.sensorSerial = std::string("ab\0c", 4); }, metadata},
        {"64-character revision", [](auto& c) { c.revision = std::string(64, 'r'); }, metadata},
        {"250000 microvolts", [](auto& c) { c.points[2].input = 250000.0; }, "no failure"},
        {"above 250000 microvolts", [](auto& c) { c.points[2].input = 250000.001; }, voltage},
        {"below -250000 microvolts", [](auto& c) { c.points[0].input = -250001.0; }, voltage},
        {"sensor without unit", [](auto& c) { c.sensor.valid = false; }, "请选择传感器单位"},
        {"one point", [](auto& c) { c.points.resize(1); }, "标定需要 2 至 11 个有效加载点"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortableLoadingCalibration value = calibration();
        c.change(value);
        EXPECT_EQ(failure([&] { encodePortableCalibration(value); }), c.text);
    }
}

TEST(PortableCalibration, DecoderAcceptsOnlyTheCanonicalImage)
{
    struct Case {
        const char* name;
        std::function<void(PortableImage&)> change;
        std::string text;
    };
    const std::string schema = "Invalid portable calibration schema";
    const std::string noncanonical = "Noncanonical portable calibration payload";
    const std::string unterminated = "Unterminated portable calibration text";
    // Exchanges the first two 16-byte points, so the inputs run 0, -1000.5, 2000.25. Each point
    // stays valid and only the order is wrong.
    auto swapPoints = [](PortableImage& image) {
        std::swap_ranges(image.begin() + 112, image.begin() + 128, image.begin() + 128);
    };
    // The expected texts also fix which check reports a fault: a set high gain byte turns 32 into
    // 288 and fails as schema, while gain 16 fails as metadata. Bytes 40 and 100 lie behind the
    // terminators at 36 and 59, so the texts still read correctly but the padding is no longer
    // zero.
    const Case cases[] = {
        {"schema 2", [](auto& i) { i[0] = 2; }, schema},
        {"one point", [](auto& i) { i[4] = 1; }, schema},
        {"twelve points", [](auto& i) { i[4] = 12; }, schema},
        {"enabled 2", [](auto& i) { i[7] = 2; }, schema},
        {"gain high byte", [](auto& i) { i[13] = 1; }, schema},
        {"six-wire 2", [](auto& i) { i[14] = 2; }, schema},
        {"last padding byte", [](auto& i) { i[287] = 1; }, noncanonical},
        {"byte after the serial", [](auto& i) { i[40] = 'x'; }, noncanonical},
        {"byte after the revision", [](auto& i) { i[100] = 'x'; }, noncanonical},
        {"points out of order", swapPoints, noncanonical},
        {"serial without terminator", [](auto& i) { std::fill(i.begin() + 32, i.begin() + 48, 'x'); }, unterminated},
        {"revision without terminator", [](auto& i) { std::fill(i.begin() + 48, i.begin() + 112, 'r'); }, unterminated},
        {"empty serial", [](auto& i) { std::fill(i.begin() + 32, i.begin() + 48, 0); },
         "Invalid portable calibration metadata"},
        {"gain 16", [](auto& i) { i[12] = 16; }, "Invalid portable calibration metadata"},
        {"mode 0", [](auto& i) { i[5] = 0; }, "Invalid portable calibration metadata"},
        {"unknown unit", [](auto& i) { i[6] = 59; }, "请选择传感器单位"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortableImage image = encodePortableCalibration(calibration());
        c.change(image);
        EXPECT_EQ(failure([&] { decodePortableCalibration(image); }), c.text);
    }
}

TEST(PortableCalibration, FifteenCharacterSerialNeedsItsTerminator)
{
    PortableLoadingCalibration c = calibration();
    c.sensorSerial = std::string(15, 's');
    PortableImage image = encodePortableCalibration(c);
    EXPECT_EQ(decodePortableCalibration(image).sensorSerial, std::string(15, 's'));
    // Byte 47 is the last of the serial field, 32 to 47, and held the only terminator.
    image[47] = 's';
    EXPECT_EQ(failure([&] { decodePortableCalibration(image); }), "Unterminated portable calibration text");
}

} // namespace
} // namespace mirast::tqx500
