/*
 * Packs a loading calibration into a fixed byte image and unpacks it again. Encoding validates the
 * sensor, builds the scale from the points and stores that scale's points rather than the
 * caller's. Decoding checks a few header bytes, fills the structure, then encodes it again and
 * compares. The encoder thus holds the full set of rules, and a change to it also changes what
 * decoding accepts.
 */
#include "tqx500/portable_calibration.h"

#include "core/scale_model.h"
#include "tqx500/byte_order.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace mirast::tqx500 {
namespace {

constexpr std::uint32_t kSchema = 1;
constexpr std::uint16_t kGain = 32;
constexpr std::size_t kMinPoints = 2;
constexpr std::size_t kMaxPoints = 11;
constexpr std::size_t kSerialOffset = 32;
constexpr std::size_t kSerialWidth = 16;
constexpr std::size_t kRevisionOffset = 48;
constexpr std::size_t kRevisionWidth = 64;
// Eleven points of 16 bytes from here end at 112 + 176 = 288, the size of the image, so neither
// the limit nor this offset can grow alone.
constexpr std::size_t kPointsOffset = 112;
constexpr double kMaxMicrovolts = 250000.0;

// A text fits when it is not empty, leaves room for its terminator and
// holds no zero byte that would cut it short on reading.
bool fitsTextField(const std::string& text, std::size_t width)
{
    return !text.empty() && text.size() < width && text.find('\0') == std::string::npos;
}

bool validMetadata(const PortableLoadingCalibration& c)
{
    return c.gain == kGain && c.electricalSequence != 0 && c.mode >= 1 && c.mode <= 3 && c.direction <= 1 &&
           fitsTextField(c.sensorSerial, kSerialWidth) && fitsTextField(c.revision, kRevisionWidth);
}

void writeText(PortableImage& image, std::size_t offset, const std::string& text)
{
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Needs a zero byte within the field: a 16-byte serial holds at most 15 characters, and a
// sixteenth leaves no terminator and throws.
std::string readText(const PortableImage& image, std::size_t offset, std::size_t width)
{
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = begin + static_cast<std::ptrdiff_t>(width);
    const auto terminator = std::find(begin, end, 0);
    if (terminator == end)
        throw std::invalid_argument("Unterminated portable calibration text");
    return std::string(begin, terminator);
}

// The point count must be bounded before decoding reads the points, since a count of 12 would run
// past the image.
void checkSchema(const PortableImage& image)
{
    const std::uint8_t count = image[4];
    if (readU32(image, 0) != kSchema || count < kMinPoints || count > kMaxPoints || image[7] > 1 || image[13] != 0 ||
        image[14] > 1)
        throw std::invalid_argument("Invalid portable calibration schema");
}

} // namespace

PortableImage encodePortableCalibration(const PortableLoadingCalibration& calibration)
{
    validateSensorSettings(calibration.sensor);
    // The image holds the points in the order and form the scale uses.
    const ScaleModel scale = loadingScale(calibration.points, calibration.revision);
    if (!validMetadata(calibration))
        throw std::invalid_argument("Invalid portable calibration metadata");

    // Starts from zeros, which supply the text terminators and fill the unused point slots;
    // decoding relies on this when it compares images.
    PortableImage image{};
    writeU32(image, 0, kSchema);
    image[4] = static_cast<std::uint8_t>(scale.points.size());
    image[5] = calibration.mode;
    image[6] = calibration.sensor.unitCode;
    image[7] = calibration.enabled ? 1 : 0;
    writeU32(image, 8, calibration.electricalSequence);
    writeU16(image, 12, kGain);
    image[14] = calibration.sixWire ? 1 : 0;
    image[15] = calibration.direction;
    writeF64(image, 16, calibration.sensor.sensitivityMvPerV);
    writeF64(image, 24, calibration.sensor.range);
    writeText(image, kSerialOffset, calibration.sensorSerial);
    writeText(image, kRevisionOffset, calibration.revision);
    for (std::size_t i = 0; i < scale.points.size(); ++i) {
        const CalibrationPoint& p = scale.points[i];
        if (std::abs(p.input) > kMaxMicrovolts)
            throw std::invalid_argument("Portable voltage out of range");
        writeF64(image, kPointsOffset + 16 * i, p.input);
        writeF64(image, kPointsOffset + 16 * i + 8, p.value);
    }
    return image;
}

PortableLoadingCalibration decodePortableCalibration(const PortableImage& image)
{
    checkSchema(image);
    PortableLoadingCalibration c;
    c.mode = image[5];
    c.sensor.unitCode = image[6];
    c.enabled = image[7] == 1;
    c.electricalSequence = readU32(image, 8);
    c.gain = readU16(image, 12);
    c.sixWire = image[14] == 1;
    c.direction = image[15];
    c.sensor.sensitivityMvPerV = readF64(image, 16);
    c.sensor.range = readF64(image, 24);
    // The image has no byte for this flag, so it is set before the sensor goes through validation
    // again in the encoder.
    c.sensor.valid = true;
    c.sensorSerial = readText(image, kSerialOffset, kSerialWidth);
    c.revision = readText(image, kRevisionOffset, kRevisionWidth);
    for (std::size_t i = 0; i < image[4]; ++i)
        c.points.push_back({readF64(image, kPointsOffset + 16 * i), readF64(image, kPointsOffset + 16 * i + 8)});
    // Catches what the schema check leaves: a wrong gain or mode, points out of the scale's order,
    // stray bytes after a text. With two points, bytes 144 to 287 must be zero.
    if (encodePortableCalibration(c) != image)
        throw std::invalid_argument("Noncanonical portable calibration payload");
    return c;
}

} // namespace mirast::tqx500
