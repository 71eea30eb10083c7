/*
 * Switches the bridge excitation, writes the two electrical tables and writes the device serial,
 * each confirmed by reading the device again. Excitation changes go through one helper that sends
 * the switch and refreshes the cached status. The tables are sent between a begin and a commit,
 * then polled until the commit settles, and only a verified read-back replaces the cached copy.
 * The serial goes out in pieces and is checked against the version frame, either through a
 * connected Source or by a free function that works on a bare transport.
 */
#include "tqx500/source.h"

#include "tqx500/byte_order.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace mirast::tqx500 {
namespace {

using namespace std::chrono_literals;

constexpr auto kCommitPoll = 30ms;
// With 30 ms between reads, this allows roughly 133 pauses before the wait is given up.
constexpr auto kCommitLimit = 4s;
constexpr std::uint8_t kBankCommitPending = 1;
constexpr std::uint8_t kBankCommitted = 2;
constexpr std::size_t kSerialPiece = 8;
// Top bit of the length word; the piece length sits in the low bits.
constexpr std::uint32_t kMorePieces = 0x80000000U;

const char* const kElectricalGate = "写入电气表需要停止采样并使用固件0.17.11或0.17.12";
const char* const kExcitationMismatch = "激励开关读回不一致，请检查设备状态";
const char* const kSerialRule = "序列号须为1至24个可打印ASCII字符";
const char* const kSerialBusy = "请先停止采集并关闭激励再写入序列号";

bool sameTable(const ElectricalBank& read, const ElectricalBank& written)
{
    // Two absent tables do not count as the same. Profile, mode and sequence are left out of the
    // comparison.
    return read.present && written.present && read.rateMilliHz == written.rateMilliHz && read.points == written.points;
}

void checkSerialText(const std::string& serial)
{
    const bool printable = std::all_of(serial.begin(), serial.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E;
    });
    // The empty test is needed because all_of is true for an empty string. Length is counted in
    // bytes, and a space is allowed.
    if (serial.empty() || serial.size() > 24 || !printable)
        throw std::invalid_argument(kSerialRule);
}

std::uint32_t pieceWord(const std::string& serial, std::size_t from)
{
    // The first character lands in the lowest byte: "AB" gives 0x4241. Places past the end stay
    // zero, so a start beyond the text gives 0.
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4 && from + i < serial.size(); ++i)
        word |= std::uint32_t{static_cast<unsigned char>(serial[from + i])} << (8 * i);
    return word;
}

// Sends the serial in pieces of eight characters; every piece but the last
// says that more follow.
template <typename Send> void sendSerialPieces(const std::string& serial, Send&& send)
{
    // Ten characters go out as two pieces, with length words 0x80000008 and 0x00000002.
    for (std::size_t from = 0; from < serial.size(); from += kSerialPiece) {
        const std::size_t length = std::min(kSerialPiece, serial.size() - from);
        const bool more = from + length < serial.size();
        send(static_cast<std::uint32_t>(length) | (more ? kMorePieces : 0U), pieceWord(serial, from),
             pieceWord(serial, from + 4));
    }
}

bool verifiedFactoryFirmware(const Version& version)
{
    // Accepts 1.0.0 to 1.0.99 here, and 0.17.9 to 0.17.19 below.
    if (version.major == 1 && version.minor == 0 && version.patch < 100)
        return true;
    return version.major == 0 && version.minor == 17 && version.patch >= 9 && version.patch <= 19;
}

// Lends a transport the caller keeps to a link that wants to own one.
class BorrowedTransport : public Transport {
public:
    // Holds a plain reference, so the inner transport must outlive this object. Destroying the
    // link that owns this wrapper leaves the caller's transport alive.
    explicit BorrowedTransport(Transport& inner) : inner_(inner) {}
    void write(std::span<const std::uint8_t> bytes) override { inner_.write(bytes); }
    std::vector<std::uint8_t> read() override { return inner_.read(); }

private:
    Transport& inner_;
};

} // namespace

void Source::setExcitationPreheat(bool on)
{
    std::lock_guard lock(mutex_);
    // A device without electrical tables ignores the call silently rather than throwing.
    if (!hasElectricalTables_)
        return;
    // After a switch that was cut or not answered the device may hold
    // either: it is asked again.
    if (!acquiring_ && on == preheatEnabled_ && on == status_.excitationOn && !excitationUnconfirmed_)
        return;
    // During acquisition only the wish is recorded; no command is sent.
    preheatEnabled_ = on;
    if (acquiring_)
        return;
    try {
        switchExcitation(on);
    } catch (...) {
        // The wish falls back to the last known status, so it does not claim a switch that was not
        // confirmed.
        preheatEnabled_ = status_.excitationOn;
        throw;
    }
    if (status_.excitationOn != on) {
        preheatEnabled_ = status_.excitationOn;
        throw std::runtime_error(kExcitationMismatch);
    }
}

void Source::switchExcitation(bool on)
{
    // Raised before the first command and lowered only after the new status is decoded. An
    // exception in between leaves it set, which keeps setExcitationPreheat from skipping the next
    // request as already done.
    excitationUnconfirmed_ = true;
    request(kOpSetExcitation, kFrameAck, on ? 1 : 0);
    status_ = decodeStatus(request(kOpReadStatus, kFrameStatus));
    excitationUnconfirmed_ = false;
}

void Source::setCalibrationExcitation(bool on)
{
    // Takes no lock itself; stopCalibrationCapture calls it with mutex_ already held.
    if (acquiring_)
        throw std::logic_error("请先停止采集再单独控制激励");
    switchExcitation(on);
    if (status_.excitationOn != on)
        throw std::runtime_error(kExcitationMismatch);
}

bool Source::stopCalibrationCapture(bool keepExcitation)
{
    std::lock_guard lock(mutex_);
    if (keepExcitation && hasElectricalTables_) {
        // The keep path returns true and marks acquisition as stopped only after the settings read
        // back show sampling off and excitation on. If they do not, the exception leaves before
        // setAcquiring(false).
        request(kOpStopKeepExcitation, kFrameAck);
        readSettings();
        if (status_.acquiring || !status_.excitationOn)
            throw std::runtime_error("保留激励停采后的状态读回不一致");
        setAcquiring(false);
        link_.clearAll();
        return true;
    }
    // Stopping must come first, because setCalibrationExcitation throws while acquiring_ is set.
    stopLocked();
    setCalibrationExcitation(false);
    return false;
}

void Source::writeElectricalBanks(const std::array<ElectricalBank, 2>& banks)
{
    if (!hasElectricalTables_ || acquiring_)
        throw std::logic_error(kElectricalGate);
    validateElectricalBanks(banks);
    // Kept to tell a fresh commit from the tables that were there before.
    const std::uint32_t oldSequence = readElectricalBank(0).sequence;
    try {
        sendElectricalBanks(banks);
        const std::array<ElectricalBank, 2> read = awaitElectricalCommit();
        const std::uint32_t sequence = read[0].sequence;
        // Both banks must be committed under one new, nonzero sequence. With 7 before, reading 8
        // and 8 passes, while 8 and 7, or 7 and 7, fails.
        if (read[0].mode != kBankCommitted || read[1].mode != kBankCommitted || sequence == 0 ||
            sequence == oldSequence || sequence != read[1].sequence)
            throw std::runtime_error("设备电气表提交未确认，请重新读回检查");
        bool same = sameTable(read[0], banks[0]) && sameTable(read[1], banks[1]);
        try {
            // Tables that match but break the validation rules are reported as a mismatch too.
            validateElectricalBanks(read);
        } catch (const std::invalid_argument&) {
            same = false;
        }
        if (!same)
            throw std::runtime_error("电气表写入后读回内容不一致");
        // Cached only after every check, so a failed write leaves the earlier tables and revision
        // in place. Sequence 8 gives the revision "firmware-electrical-v1/8".
        electricalBanks_ = read;
        voltageDescriptor_.scale.revision = "firmware-electrical-v1/" + std::to_string(sequence);
        updateVoltageDescriptor();
    } catch (...) {
        attemptAfterFailure([this] { request(kOpAbandonElectrical, kFrameAck); });
        throw;
    }
}

void Source::sendElectricalBanks(const std::array<ElectricalBank, 2>& banks)
{
    request(kOpBeginElectrical, kFrameAck, 1);
    for (std::uint32_t number = 0; number < 2; ++number) {
        const ElectricalBank& bank = banks[number];
        const auto count = static_cast<std::uint32_t>(bank.points.size());
        // Count and bank share one word: five points for bank 1 give 0x501.
        request(kOpElectricalBankHeader, kFrameAck, count << 8 | number, bank.rateMilliHz, bank.profile);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto& [code, nanovolts] = bank.points[i];
            // Point 3 of bank 1 is addressed as 0x103. The index must stay below 256 or it would
            // run into the bank number.
            request(kOpElectricalPoint, kFrameAck, i + 0x100 * number, static_cast<std::uint32_t>(code),
                    static_cast<std::uint32_t>(nanovolts));
        }
    }
    request(kOpCommitElectrical, kFrameAck);
}

std::array<ElectricalBank, 2> Source::awaitElectricalCommit()
{
    // Only bank 0 is polled, and bank 1 is read once afterwards. Running out of time does not
    // throw here: the bank is returned still pending and writeElectricalBanks rejects its mode.
    const auto committed = link_.now();
    ElectricalBank slow = readElectricalBank(0);
    while (slow.mode == kBankCommitPending && link_.now() - committed < kCommitLimit) {
        link_.pause(kCommitPoll);
        slow = readElectricalBank(0);
    }
    return {slow, readElectricalBank(1)};
}

void Source::writeDeviceSerial(const std::string& serial)
{
    checkSerialText(serial);
    if (acquiring_)
        throw std::logic_error("请先停止采集再写入序列号");
    // The status is read afresh, so the check rests on the device's present state and not on the
    // cached one.
    status_ = decodeStatus(request(kOpReadStatus, kFrameStatus));
    if (status_.acquiring || status_.excitationOn)
        throw std::logic_error(kSerialBusy);
    sendSerialPieces(serial, [this](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        request(kOpDeviceSerialChunk, kFrameAck, a, b, c);
    });
    // Names and descriptors below change only once the device itself reports the new serial.
    version_ = decodeVersion(request(kOpReadVersion, kFrameVersion));
    if (version_.deviceSerial != serial)
        throw std::runtime_error("序列号写入后读回不一致，请重新连接检查设备实际值");
    descriptor_.deviceName = "TQX500 · " + endpoint_.port + " · SN " + serial;
    voltageDescriptor_.deviceName = descriptor_.deviceName;
    voltageDescriptor_.sensor.serial = serial;
    updateVoltageDescriptor();
}

Version writeFactoryDeviceSerial(Transport& transport, const std::string& serial)
{
    checkSerialText(serial);
    // The link lives only for this call and runs on real time.
    DeviceLink link(std::make_unique<BorrowedTransport>(transport), SourceClock::steady());
    auto ask = [&link](std::uint8_t op, std::uint8_t type, std::uint32_t a = 0, std::uint32_t b = 0,
                       std::uint32_t c = 0) {
        try {
            return link.request(op, type, a, b, c);
        } catch (const std::runtime_error& error) {
            // Only the device's own answers are translated; a failing serial
            // port or a garbled line keeps its text, so it is not mistaken
            // for a refusal.
            const std::string_view text(error.what());
            // Errors are told apart by the start of their text, so these prefixes must stay in
            // step with the messages the link throws.
            if (text.starts_with("TQX500 应答超时"))
                throw std::runtime_error("序列号操作应答超时，请重新连接检查实际值");
            if (text.starts_with("TQX500 拒绝命令"))
                throw std::runtime_error("设备拒绝序列号操作，请重新连接检查实际值");
            throw;
        }
    };
    const Version before = decodeVersion(ask(kOpReadVersion, kFrameVersion));
    // Model, maker and firmware are checked before any piece of the serial is sent.
    if (before.model != "TQX500" || before.maker != "MIRAST" || !verifiedFactoryFirmware(before))
        throw std::runtime_error("序列号写入仅支持已核实的MIRAST TQX500固件0.17.9至0.17.19及1.0.x");
    const DeviceStatus status = decodeStatus(ask(kOpReadStatus, kFrameStatus));
    if (status.acquiring || status.excitationOn)
        throw std::runtime_error(kSerialBusy);
    sendSerialPieces(serial, [&ask](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        ask(kOpDeviceSerialChunk, kFrameAck, a, b, c);
    });
    const Version after = decodeVersion(ask(kOpReadVersion, kFrameVersion));
    // Model and maker must also be unchanged, so a reply with another identity does not pass as
    // success.
    if (after.deviceSerial != serial || after.model != before.model || after.maker != before.maker)
        throw std::runtime_error("序列号读回不一致，请重新连接检查实际值");
    return after;
}

} // namespace mirast::tqx500
