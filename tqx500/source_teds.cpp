/*
 * Reads and writes the TEDS memory and stores the portable calibration in the device. A TEDS read
 * starts from one summary frame, takes longer memory from page reads where the firmware has them,
 * then derives the template and bridge data. It also remembers the TEDS serial, which the portable
 * calibration check accepts as an alternative to the sensor's serial. Both writes send 8 bytes per
 * command, commit, and compare what the device returns with the image. For the portable image the
 * commit may still be pending, so its read-back is polled.
 */
#include "tqx500/source.h"

#include "tqx500/portable_crc.h"
#include "tqx500/teds_codec.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace mirast::tqx500 {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kTedsPages = 0x001110; // 0.17.16: the last firmware without page reads
// Packed one byte per part: 0x11 is 17 and 0x12 is 18, so this is 0.17.18, the lowest version
// writeTeds accepts.
constexpr std::uint32_t kTedsWriting = 0x001112;
constexpr auto kTedsReadTimeout = 4000ms;
constexpr auto kTedsCommitTimeout = 8000ms;
constexpr std::uint8_t kTedsReadable = 0;
constexpr std::uint8_t kTedsAbsent = 1;
constexpr std::size_t kTedsPageBytes = 64;
constexpr std::size_t kTedsWriteStep = 8;
// 36 pairs of 4-byte words cover 288 bytes. This must agree with the size of PortableImage: bytes
// beyond it would not be sent, and a shorter image would be padded with zeros.
constexpr std::uint32_t kPortableWordPairs = 36;
constexpr auto kPortableCommitPause = 50ms;
constexpr auto kPortableCommitPoll = 30ms;
constexpr auto kPortableCommitLimit = 4s;

std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Lowest byte first: bytes 34 12 at the end of the data give 0x1234, with the missing upper
    // bytes zero.
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4 && offset + i < bytes.size(); ++i)
        word |= std::uint32_t{bytes[offset + i]} << (8 * i);
    return word;
}

bool sameNameplate(const std::optional<BridgeSensorSettings>& channel, const BridgeSensorSettings& image)
{
    // An empty channel never matches. The numbers are compared exactly, without tolerance.
    return channel && channel->unitCode == image.unitCode && channel->sensitivityMvPerV == image.sensitivityMvPerV &&
           channel->range == image.range && channel->valid == image.valid;
}

} // namespace

TedsReadout Source::readTeds()
{
    if (acquiring_)
        throw std::logic_error("请先停止采集再读取 TEDS");
    TedsReadout readout = decodeTeds(request(kOpReadTeds, kFrameTeds, 0, 0, 0, kTedsReadTimeout));
    // Paging comes before the template steps below, so they work on the longer memory when there
    // is one.
    if (firmware_ > kTedsPages && readout.error != kTedsAbsent)
        readTedsPages(readout);
    const bool readable = readout.error == kTedsReadable;
    if (readable && readout.templateId == 0 && readout.memory.size() > 9) {
        // The id is looked up in the memory itself when the frame gave none; 0 again means nothing
        // was found and the text stays as it was.
        if (const std::uint8_t id = extractTedsTemplateId(readout.memory); id != 0) {
            readout.templateId = id;
            readout.text = std::string(tedsTemplateName(id));
        }
    }
    if (readable && readout.templateId == kTedsBridgeTemplateId)
        readout.bridge = decodeTedsBridgeTemplate(readout.memory);
    status_.auxFlag = readout.present && readable;
    // The serial is cleared when this read gives none, so one from an earlier read cannot satisfy
    // checkPortableFits.
    if (readout.present && readable && readout.serial != 0)
        tedsSerial_ = std::to_string(readout.serial);
    else
        tedsSerial_.reset();
    return readout;
}

void Source::readTedsPages(TedsReadout& readout)
{
    // The page frame echoes the sequence of its own command, so the frame is
    // fetched before the sequence is read.
    auto page = [this](std::uint8_t index) {
        const Frame frame = request(kOpReadTedsPage, kFrameTedsPage, index);
        return decodeTedsPage(frame, link_.sequence(), index);
    };
    TedsPage first = page(0);
    std::vector<std::uint8_t> bytes = std::move(first.bytes);
    // A total of 64 bytes fits in page 0; anything longer takes page 1 as well, and no further
    // page is read.
    if (first.totalLength > kTedsPageBytes) {
        const TedsPage second = page(1);
        bytes.insert(bytes.end(), second.bytes.begin(), second.bytes.end());
    }
    // The paged bytes replace the summary frame's memory only if they are at least as long, so
    // paging never shortens it.
    if (bytes.size() >= readout.memory.size())
        readout.memory = std::move(bytes);
}

TedsReadout Source::writeTeds(std::span<const std::uint8_t> image)
{
    if (acquiring_)
        throw std::logic_error("请先停止采集再烧写 TEDS");
    if (firmware_ < kTedsWriting)
        throw std::runtime_error("烧写 TEDS 需要 TQX500 固件 0.17.18 及以上版本");
    // Leaves 32, 64, 96 and 128 bytes as valid lengths.
    if (image.size() < 32 || image.size() > 128 || image.size() % 32 != 0)
        throw std::invalid_argument("TEDS 烧写数据长度须为 32 至 128 字节且为 32 字节整数倍");
    // Offsets count bytes: a 32-byte image goes out as four chunks at 0, 8, 16 and 24.
    for (std::size_t offset = 0; offset < image.size(); offset += kTedsWriteStep) {
        request(kOpTedsChunk, kFrameAck, static_cast<std::uint32_t>(offset), wordAt(image, offset),
                wordAt(image, offset + 4));
    }
    // The length and checksum of the whole image go with the commit, which is given twice the
    // time-out of a read.
    request(kOpCommitTeds, kFrameAck, static_cast<std::uint32_t>(image.size()), portableCrc(image), 0,
            kTedsCommitTimeout);
    TedsReadout readout = readTeds();
    // The memory read back may be longer than the image, so only its beginning is compared. The
    // size test must come first, or std::equal could run past the end.
    const bool written = readout.present && readout.error == kTedsReadable && readout.memory.size() >= image.size() &&
                         std::equal(image.begin(), image.end(), readout.memory.begin());
    if (!written)
        throw std::runtime_error("TEDS 烧写后回读校验不一致");
    status_.auxFlag = true;
    return readout;
}

void Source::savePortableCalibration(const PortableLoadingCalibration& calibration)
{
    if (!hasPortableCalibration_) {
        // Without device support the base class handles the request.
        DataSource::savePortableCalibration(calibration);
        return;
    }
    if (acquiring_)
        throw std::logic_error("Stop acquisition before saving portable calibration");
    const PortableImage image = encodePortableCalibration(calibration);
    // Only an enabled calibration has to fit the instrument; a disabled one is stored without this
    // check.
    if (calibration.enabled)
        checkPortableFits(calibration);
    // Passed by reference so that its value survives an exception and the handler can tell how far
    // the write got.
    bool commitSent = false;
    try {
        writePortableImage(image, commitSent);
        const std::optional<PortableImage> readBack = awaitPortableCommit();
        if (!readBack || *readBack != image)
            throw std::runtime_error("Portable calibration readback mismatch");
        // The cached calibration is decoded from the device's bytes, not copied from the argument.
        portable_ = decodePortableCalibration(*readBack);
        portableProblem_.clear();
    } catch (const std::exception& error) {
        // What the device now holds is uncertain, so the cached calibration is dropped.
        portable_.reset();
        // The abandon cannot undo a commit the device has carried out.
        attemptAfterFailure([this] { request(kOpAbandonPortable, kFrameAck); });
        // Once a commit may have been carried out, the caller gets UnconfirmedWrite; before that,
        // the original error.
        if (commitSent)
            throw UnconfirmedWrite(error.what());
        throw;
    } catch (...) {
        portable_.reset();
        attemptAfterFailure([this] { request(kOpAbandonPortable, kFrameAck); });
        throw;
    }
}

void Source::checkPortableFits(const PortableLoadingCalibration& calibration) const
{
    const SensorProfile& sensor = descriptor_.sensor;
    const bool serialMatch =
        calibration.sensorSerial == sensor.serial || (tedsSerial_ && calibration.sensorSerial == *tedsSerial_);
    const std::string& revision = calibration.revision;
    // This revision prefix waives the nameplate comparison, but not the serial, direction, gain,
    // wiring or table checks.
    const bool multipoint = revision.size() >= 11 && revision.starts_with("multipoint/");
    const bool instrument = multipoint || sameNameplate(sensor.bridgeSettings, calibration.sensor);
    const bool switchable = electricalBanks_[0].present && electricalBanks_[1].present;
    // The calibration is tied to the electrical table sequence. writeElectricalBanks insists on a
    // new sequence, so after a table write a calibration made under the old one no longer fits.
    const bool fits = serialMatch && instrument && calibration.direction == sensor.direction &&
                      calibration.gain == descriptor_.gain && calibration.sixWire == descriptor_.sixWire &&
                      switchable && calibration.electricalSequence == electricalBanks_[0].sequence;
    if (!fits)
        throw std::invalid_argument("Portable calibration conditions differ from the instrument");
}

void Source::writePortableImage(const PortableImage& image, bool& commitSent)
{
    // The checksum goes with the begin command here, whereas writeTeds sends it with the commit.
    request(kOpBeginPortable, kFrameAck, 1, portableCrc(image));
    for (std::uint32_t pair = 0; pair < kPortableWordPairs; ++pair)
        request(kOpPortableChunk, kFrameAck, pair, wordAt(image, 8 * pair), wordAt(image, 8 * pair + 4));
    // Set before the request, because a time-out leaves open whether the device acted. Only an
    // explicit refusal sets it back.
    commitSent = true;
    try {
        request(kOpCommitPortable, kFrameAck);
    } catch (const DeviceRefusal&) {
        commitSent = false;
        throw;
    }
}

// The firmware may still be storing the image when it acknowledges the commit;
// a pending commit is read again, as the electrical tables are, rather than
// taken for a failure.
std::optional<PortableImage> Source::awaitPortableCommit()
{
    // The limit runs from here and includes the first pause.
    const auto committed = link_.now();
    link_.pause(kPortableCommitPause);
    for (;;) {
        try {
            return readPortablePayload();
        } catch (const std::runtime_error& error) {
            // Recognised by its exact text, which must stay the same as the one
            // readPortablePayload throws. Other errors leave at once; a commit still pending after
            // 4 s rethrows this one, which savePortableCalibration turns into UnconfirmedWrite.
            const bool pending = std::string_view(error.what()) == "Portable calibration commit is pending";
            if (!pending || link_.now() - committed >= kPortableCommitLimit)
                throw;
        }
        link_.pause(kPortableCommitPoll);
    }
}

} // namespace mirast::tqx500
