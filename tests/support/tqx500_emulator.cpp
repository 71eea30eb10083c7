/*
 * Simulates the measuring device at the far end of a serial line. Host bytes enter through
 * receive(), are cut into commands and executed, and the answers queue in output_ until
 * takeOutput() fetches them. Time passes only through advance(), which moves the device clock on
 * and queues the sample frames that have fallen due between the answers. Tests bend this by
 * scripting the answer to a command, disturbing the frames or setting the stored data directly.
 * The public calls that touch changing state lock mutex_; the helpers below them expect it to be
 * held already.
 */
#include "support/tqx500_emulator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace mirast::testing {
namespace {

using wire::Bytes;
using wire::Command;

// Packs a version so that plain comparison orders it: 0.17.11 becomes 17 * 256 + 11 = 4363, above
// 0.17.8 with 4360. This holds while minor and patch stay below 256.
constexpr std::uint32_t version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch)
{
    return major << 16 | minor << 8 | patch;
}

constexpr std::uint8_t kErrorRefused = 1;
constexpr std::uint8_t kErrorArgument = 2;
constexpr std::uint8_t kErrorState = 3;
constexpr std::uint8_t kErrorAdc = 4;
constexpr std::uint8_t kErrorCrc = 6;

// The rate command accepts exactly these values, in thousandths of a hertz: 2500 is 2.5 Hz.
constexpr std::array<std::uint32_t, 15> kRatesMilliHz{
    2500,    5000,    10000,   20000,   50000,    60000,    100000,   400000,
    1200000, 2400000, 4800000, 7200000, 14400000, 19200000, 38400000,
};
// From this rate on, frames carry several samples and use bank 1; below it, bank 0 and, from
// firmware 0.13.0, one sample per frame.
constexpr std::uint32_t kFastRateMilliHz = 60000;

// A sawtooth that is easy to check: sample 0 gives -1000000, each further sample adds 1000, sample
// 1999 gives 999000 and sample 2000 starts over.
std::int32_t defaultSignal(std::uint64_t n) { return static_cast<std::int32_t>((n * 1000) % 2000000) - 1000000; }

// Limits a 64-bit product to what the 32-bit wire field holds, so a large code pins at the end of
// the range instead of changing sign.
std::int32_t clampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

wire::Bank defaultBank(std::uint8_t number, std::uint32_t rateMilliHz, std::int32_t nanovoltsPerCode)
{
    wire::Bank bank;
    bank.bank = number;
    bank.present = true;
    bank.mode = 2;
    bank.chop = number == 0;
    bank.sequence = 7;
    bank.rateMilliHz = rateMilliHz;
    // The table stores codes times 256, which still fits: 8000000 * 256 = 2048000000 is below the
    // 32-bit limit of 2147483647. The nanovolts come from the code before that scaling.
    for (const std::int32_t code : {-8000000, -4000000, 0, 4000000, 8000000})
        bank.points.emplace_back(code * 256, clampToInt32(std::int64_t{code} * nanovoltsPerCode));
    return bank;
}

// Writes the lowest byte first, whatever the byte order of the test machine: 0x11223344 becomes 44
// 33 22 11.
void copyWord(std::uint32_t word, std::uint8_t* to)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Lists the operations that answer with data and not with an acknowledgement. It must match the
// cases in dataFor(): an operation listed only here would get empty data and so an argument error.
bool isDataOp(std::uint8_t op)
{
    switch (op) {
    case 5:
    case 6:
    case 15:
    case 21:
    case 38:
    case 44:
    case 51:
    case 53:
    case 54:
    case 240:
        return true;
    default:
        return false;
    }
}

} // namespace

// The status and sensor are copied from config_ because the parameter has been moved from by then,
// so config_ has to be declared before them.
Tqx500Emulator::Tqx500Emulator(Tqx500EmulatorConfig config)
    : config_(std::move(config)), status_(config_.status), sensor_(config_.sensor)
{
    // The emulator starts idle and without TEDS whatever the configured status says;
    // startSampling() and setTeds() turn these on.
    status_.acquiring = false;
    status_.tedsPresent = false;
    nextSequence_ = config_.firstFrameSequence;
    if (!config_.signal)
        config_.signal = defaultSignal;
    // Gives the second bank its number even for older firmware, where both banks otherwise stay
    // empty.
    banks_[1].bank = 1;
    if (electricalFirmware()) {
        banks_ = {defaultBank(0, 10000, config_.nanovoltsPerCode), defaultBank(1, 4800000, config_.nanovoltsPerCode)};
    }
}

std::uint32_t Tqx500Emulator::firmware() const
{
    const wire::Version& v = config_.version;
    return version(v.major, v.minor, v.patch);
}

bool Tqx500Emulator::electricalFirmware() const { return firmware() >= version(0, 17, 11); }

// Decides by firmware version which operations the device knows; execute() rejects the others.
// Operation 53 depends on the measurement protocol instead. A new operation needs an entry here
// and in apply(), or in isDataOp() and dataFor() if it returns data.
bool Tqx500Emulator::supports(std::uint8_t op) const
{
    const std::uint32_t v = firmware();
    if (op == 38)
        return v >= version(0, 17, 8);
    if (op >= 40 && op <= 47)
        return electricalFirmware();
    if (op >= 48 && op <= 52)
        return v >= version(0, 17, 13);
    if (op == 53)
        return config_.version.measurementProtocol == 1;
    if (op == 54)
        return v >= version(0, 17, 17);
    if (op == 55 || op == 56)
        return v >= version(0, 17, 18);
    switch (op) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 19:
    case 20:
    case 21:
    case 24:
    case 31:
    case 240:
        return true;
    default:
        return false;
    }
}

void Tqx500Emulator::receive(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    if (hungUp_)
        return;
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    std::size_t used = 0;
    // The host may split its writes anywhere. Of 20 bytes received, the first 16 run as a command
    // and the other 4 stay in input_ until 12 more arrive.
    for (; input_.size() - used >= wire::kCommandSize; used += wire::kCommandSize) {
        const std::span<const std::uint8_t, wire::kCommandSize> packet(input_.data() + used, wire::kCommandSize);
        const Command command = wire::parseCommand(packet);
        // Recorded before it runs, so commands() also shows those that were refused or left
        // unanswered.
        commands_.push_back(command);
        execute(command);
        // A scripted answer can cut the line in the middle of the input; commands behind it are
        // then discarded without being recorded.
        if (hungUp_) {
            input_.clear();
            return;
        }
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
}

void Tqx500Emulator::execute(const Command& command)
{
    Scripted scripted{Tqx500Answer::normal, 0};
    // Each command uses up one scripted answer of its operation, in the order they were queued,
    // even while answering is switched off. With none left, the command is answered normally.
    if (auto it = scripts_.find(command.op); it != scripts_.end() && !it->second.empty()) {
        scripted = it->second.front();
        it->second.pop_front();
    }
    // Marks the cases in which no answer will come, so the test can tell that the host is waiting
    // in vain.
    keepsHostWaiting_ =
        !answering_ || scripted.answer == Tqx500Answer::silent || scripted.answer == Tqx500Answer::answerLost;
    if (!answering_ || scripted.answer == Tqx500Answer::silent)
        return;
    // Comes before the remaining scripted answers: an operation the firmware lacks is rejected as
    // such, whatever error was scripted.
    if (!supports(command.op)) {
        emitBytes(wire::rejectFrame(command.op, command.seq, kErrorRefused));
        return;
    }
    if (scripted.answer == Tqx500Answer::reject) {
        emitBytes(wire::rejectFrame(command.op, command.seq, scripted.errorCode));
        return;
    }
    // The command is acknowledged with the scripted error and leaves the device unchanged.
    if (scripted.answer == Tqx500Answer::errorAck) {
        answer(command, scripted.errorCode);
        return;
    }
    // Claims success without applying anything, so a host that reads the setting back finds the
    // old value.
    if (scripted.answer == Tqx500Answer::ignored) {
        answer(command, 0);
        return;
    }
    // The device carries the command out but the host hears nothing, so repeating it meets a
    // device that has already changed.
    if (scripted.answer == Tqx500Answer::answerLost) {
        Bytes unsent;
        apply(command, unsent);
        return;
    }
    if (scripted.answer == Tqx500Answer::lostAfter) {
        Bytes unsent;
        apply(command, unsent);
        hungUp_ = true;
        // Answers and samples that the host hadn't fetched are lost together with the line.
        output_.clear();
        return;
    }
    Bytes data;
    const std::uint8_t error = apply(command, data);
    if (error == 0 && !data.empty())
        answerData(command, scripted.answer, data);
    else
        answer(command, error);
    // A commit still being stored has the host ask again until its own
    // limit: it waits on the device as for an answer that will not come.
    if (command.op == 51 && error == 0 && portableCommitState_ == 1)
        keepsHostWaiting_ = true;
}

void Tqx500Emulator::answer(const Command& command, std::uint8_t error)
{
    emitBytes(wire::ackFrame(command.op, command.seq, error));
}

// Normally the data alone is the answer. The two scripted modes add a success acknowledgement
// before or after it, to test a host against either order.
void Tqx500Emulator::answerData(const Command& command, Tqx500Answer mode, const Bytes& data)
{
    if (mode == Tqx500Answer::ackThenData)
        answer(command, 0);
    emitBytes(data);
    if (mode == Tqx500Answer::dataThenAck)
        answer(command, 0);
}

// Returns the error code, with 0 for success. Data is filled only for data operations; execute()
// answers everything else with an acknowledgement.
std::uint8_t Tqx500Emulator::apply(const Command& command, Bytes& data)
{
    if (isDataOp(command.op)) {
        // Commits are brought up to date before data is read, so a host polling for completion
        // sees the state that fits the current device time.
        settleCommits();
        data = dataFor(command);
        return data.empty() ? kErrorArgument : 0;
    }
    switch (command.op) {
    case 1:
    case 2:
    case 7:
    case 46:
    case 47:
        return applySampling(command);
    case 3:
    case 4:
    case 19:
    case 20:
    case 24:
        return applySettings(command);
    case 11:
    case 12:
    case 13:
    case 14:
        return applyCalibration(command);
    case 40:
    case 41:
    case 42:
    case 43:
    case 45:
        return applyElectrical(command);
    case 48:
    case 49:
    case 50:
    case 52:
        return applyPortable(command);
    case 55:
    case 56:
        return applyTeds(command);
    case 31:
        return applyDeviceSerial(command);
    default:
        return kErrorRefused;
    }
}

Bytes Tqx500Emulator::dataFor(const Command& command)
{
    switch (command.op) {
    case 5:
        return tedsAnswer();
    case 6:
        return wire::statusFrame(status_);
    case 15:
        return wire::calibrationFrame(calibration_, false);
    case 38:
        return wire::calibrationFrame(calibration_, true);
    case 21:
        return wire::sensorFrame(sensor_);
    case 44:
        // Empty data means a bad argument: apply() turns it into the argument error.
        return command.a <= 1 ? wire::bankFrame(banks_[command.a]) : Bytes{};
    case 51:
        return command.a <= 2 ? portableChunk(command.a) : Bytes{};
    case 53:
        return wire::measurementTypesFrame(config_.measurementTypes, command.seq, command.a);
    case 240:
        return wire::versionFrame(config_.version);
    case 54: {
        if (command.a > 1)
            return {};
        // Both bounds are cut to the stored size. With 96 bytes, page 0 holds bytes 0 to 63 and
        // page 1 the remaining 32; with 32 bytes, page 1 is sent with no content. The full size
        // goes along with each page.
        const std::size_t first = std::min<std::size_t>(64 * command.a, tedsMemory_.size());
        const std::size_t count = std::min<std::size_t>(64, tedsMemory_.size() - first);
        const std::span<const std::uint8_t> page(tedsMemory_.data() + first, count);
        return wire::tedsPageFrame(tedsHeader_.status, command.seq, static_cast<std::uint8_t>(command.a), page,
                                   static_cast<std::uint16_t>(tedsMemory_.size()));
    }
    default:
        return {};
    }
}

std::uint8_t Tqx500Emulator::applySampling(const Command& command)
{
    switch (command.op) {
    case 1:
        // A second start is refused, since it would reset the sample count in the middle of a run.
        if (status_.acquiring)
            return kErrorState;
        if (!status_.adcReady)
            return kErrorAdc;
        startSampling();
        return 0;
    // Both stop operations succeed on an idle device too, so a host may send them without knowing
    // its state.
    case 2:
    case 46:
        status_.acquiring = false;
        return 0;
    case 7:
        status_.excitationOn = command.a != 0;
        return 0;
    default: // 47, preparation before a start
        return command.a == 1 ? 0 : kErrorArgument;
    }
}

std::uint8_t Tqx500Emulator::applySettings(const Command& command)
{
    // While samples are running only the six-wire switch may change; a new rate would alter the
    // sample interval from which due times are computed.
    if (status_.acquiring && command.op != 19)
        return kErrorState;
    switch (command.op) {
    case 3:
        if (std::find(kRatesMilliHz.begin(), kRatesMilliHz.end(), command.a) == kRatesMilliHz.end())
            return kErrorArgument;
        status_.rateMilliHz = command.a;
        return 0;
    case 4: {
        // From firmware 0.14.0 on, 32 is the only gain accepted. Older firmware takes the powers
        // of two up to 32, so 8 passes and 12 is refused.
        const bool fixed = firmware() >= version(0, 14, 0);
        const bool valid =
            fixed ? command.a == 32 : (command.a >= 1 && command.a <= 32 && std::has_single_bit(command.a));
        if (!valid)
            return kErrorArgument;
        status_.gain = static_cast<std::uint16_t>(command.a);
        return 0;
    }
    case 19:
        status_.sixWire = command.a != 0;
        return 0;
    case 20:
        sensor_.configured = true;
        sensor_.serial = command.a;
        sensor_.sensitivityMicro = static_cast<std::int32_t>(command.b);
        // The third word packs two fields: 0x0102 means unit code 2, read as a signed byte, and
        // direction 1.
        sensor_.unitCode = static_cast<std::int8_t>(command.c & 0xFF);
        sensor_.direction = static_cast<std::uint8_t>((command.c >> 8) & 0xFF);
        return 0;
    default: // 24, the range
        sensor_.rangeMilli = command.a & 0xFFFFFF;
        return 0;
    }
}

// A table is written in steps: 11 opens it with the number of points and the direction, 12 sets
// one point and 13 makes it the device's calibration. Until 13 the old calibration stays readable.
std::uint8_t Tqx500Emulator::applyCalibration(const Command& command)
{
    const std::uint32_t limit = firmware() >= version(0, 17, 8) ? 11 : 10;
    switch (command.op) {
    case 11:
        if (command.a < 2 || command.a > limit || command.b < 1 || command.b > 3)
            return kErrorArgument;
        calibrationWrite_ = CalibrationWrite{command.a, static_cast<std::uint8_t>(command.b), {}};
        // All points get their place at once, so they may arrive in any order; one that isn't sent
        // keeps its default value.
        calibrationWrite_->points.resize(command.a);
        return 0;
    case 12:
        if (!calibrationWrite_ || command.a >= calibrationWrite_->count)
            return kErrorState;
        calibrationWrite_->points[command.a] = {static_cast<std::int32_t>(command.b),
                                                static_cast<std::int32_t>(command.c)};
        return 0;
    case 13:
        if (!calibrationWrite_)
            return kErrorState;
        // The gain and rate stored with the table are those in force at the commit, not at the
        // opening.
        calibration_ = {1,     calibrationWrite_->direction, status_.gain,
                        false, status_.rateMilliHz,          calibrationWrite_->points};
        calibrationWrite_.reset();
        return 0;
    default: // 14, abandon
        calibrationWrite_.reset();
        return 0;
    }
}

// Writes both banks as one set: 40 opens it, 41 describes a bank, 42 sets a point, 43 commits and
// 45 abandons. The work is done on bankWrite_, so the active banks don't change before the commit.
std::uint8_t Tqx500Emulator::applyElectrical(const Command& command)
{
    if (command.op == 40) {
        if (command.a != 1)
            return kErrorArgument;
        bankWrite_ = std::array<wire::Bank, 2>{};
        (*bankWrite_)[1].bank = 1;
        return 0;
    }
    if (command.op == 45) {
        bankWrite_.reset();
        return 0;
    }
    if (!bankWrite_)
        return kErrorState;
    if (command.op == 41) {
        // The low byte is the bank and the rest the number of points: 0x0B01 describes bank 1 with
        // 11 points.
        const std::uint32_t number = command.a & 0xFF;
        const std::uint32_t count = command.a >> 8;
        if (number > 1 || count < 2 || count > 11)
            return kErrorArgument;
        wire::Bank& bank = (*bankWrite_)[number];
        // Mode and sequence are provisional here; the commit sets both.
        bank = {static_cast<std::uint8_t>(number), true, 1, number == 0, status_.gain, 0, command.b, command.c, 0, {}};
        bank.points.resize(count);
        return 0;
    }
    if (command.op == 42) {
        // Here the bank sits above the low byte and the point in it: 0x0103 is point 3 of bank 1.
        // The limit to 1 keeps the reference inside the array until the check below refuses a
        // larger number. A bank not described before has no points, so each index is refused.
        wire::Bank& bank = (*bankWrite_)[std::min<std::uint32_t>(command.a >> 8, 1)];
        const std::uint32_t index = command.a & 0xFF;
        if ((command.a >> 8) > 1 || index >= bank.points.size())
            return kErrorArgument;
        bank.points[index] = {static_cast<std::int32_t>(command.b), static_cast<std::int32_t>(command.c)};
        return 0;
    }
    // 43, commit: the written banks become the device's under a new sequence.
    const std::uint32_t sequence = std::max(banks_[0].sequence, banks_[1].sequence) + 1;
    // Both banks are replaced, so one that wasn't described in this write is absent afterwards.
    // With the default banks at sequence 7, the first commit gets 8.
    banks_ = *bankWrite_;
    // Mode 1 means still being stored and 2 means done. With a latency set, settleCommits() makes
    // the change later.
    const std::uint8_t mode = commitLatencyMs_ > 0.0 ? 1 : 2;
    for (wire::Bank& bank : banks_) {
        bank.mode = bank.present ? mode : 0;
        bank.sequence = bank.present ? sequence : 0;
    }
    if (mode == 1)
        electricalDoneMs_ = deviceMs_ + commitLatencyMs_;
    bankWrite_.reset();
    return 0;
}

// Writes the image in steps: 48 opens it with the expected checksum, 49 fills in 8 bytes, 50
// checks and stores it and 52 abandons it.
std::uint8_t Tqx500Emulator::applyPortable(const Command& command)
{
    switch (command.op) {
    case 48:
        if (command.a != 1)
            return kErrorArgument;
        portableWrite_ = PortableWrite{command.b, {}};
        return 0;
    case 49:
        // Index 35 is the last slot: 36 slots of 8 bytes make 288 bytes, which are read back as
        // three chunks of 96.
        if (!portableWrite_ || command.a > 35)
            return kErrorArgument;
        copyWord(command.b, portableWrite_->image.data() + 8 * command.a);
        copyWord(command.c, portableWrite_->image.data() + 8 * command.a + 4);
        return 0;
    case 50:
        if (!portableWrite_)
            return kErrorState;
        // On a wrong checksum the stored image stays as it was, the commit state reports 3 and the
        // host has to begin again with 48.
        if (wire::crc32(portableWrite_->image) != portableWrite_->crc) {
            portableCommitState_ = 3;
            portableWrite_.reset();
            return kErrorCrc;
        }
        portable_ = portableWrite_->image;
        portableCommitState_ = commitLatencyMs_ > 0.0 ? 1 : 2;
        if (portableCommitState_ == 1)
            portableDoneMs_ = deviceMs_ + commitLatencyMs_;
        ++portableSequence_;
        portableWrite_.reset();
        return 0;
    default: // 52, abandon
        portableWrite_.reset();
        return 0;
    }
}

std::uint8_t Tqx500Emulator::applyTeds(const Command& command)
{
    if (command.op == 55) {
        // The argument is a byte offset in steps of 8; the highest, 120, fills bytes 120 to 127.
        if (command.a % 8 != 0 || command.a >= 128)
            return kErrorArgument;
        // The buffer grows to hold the new bytes and doesn't shrink, so pieces may come in any
        // order; gaps are zero.
        tedsWrite_.resize(std::max<std::size_t>(tedsWrite_.size(), command.a + 8));
        copyWord(command.b, tedsWrite_.data() + command.a);
        copyWord(command.c, tedsWrite_.data() + command.a + 4);
        return 0;
    }
    const std::uint32_t length = command.a;
    // The length must be 32, 64, 96 or 128 and already have been written. This is tested first
    // because the checksum below reads that many bytes from the buffer.
    const bool shaped = length >= 32 && length <= 128 && length % 32 == 0 && tedsWrite_.size() >= length;
    const bool intact = shaped && wire::crc32(std::span(tedsWrite_).first(length)) == command.b;
    // A bad length and a bad checksum give the same error, and both discard the collected bytes.
    if (!intact) {
        tedsWrite_.clear();
        return kErrorCrc;
    }
    tedsMemory_.assign(tedsWrite_.begin(), tedsWrite_.begin() + length);
    tedsWrite_.clear();
    tedsError_ = 0;
    status_.tedsPresent = true;
    return 0;
}

std::uint8_t Tqx500Emulator::applyDeviceSerial(const Command& command)
{
    // The top bit says that more pieces follow, the rest is the length of this one. A serial of 12
    // characters comes as 0x80000008 and then 4.
    const std::uint32_t length = command.a & 0x7FFFFFFFU;
    if (length < 1 || length > 8)
        return kErrorArgument;
    std::uint8_t chunk[8];
    copyWord(command.b, chunk);
    copyWord(command.c, chunk + 4);
    serialWrite_.append(reinterpret_cast<const char*>(chunk), length);
    if ((command.a >> 31) == 0) {
        // The new serial takes effect with the last piece and is cut to 24 characters.
        config_.version.deviceSerial = serialWrite_.substr(0, 24);
        serialWrite_.clear();
    }
    return 0;
}

// A pending commit completes once its latency has passed on the device clock.
void Tqx500Emulator::settleCommits()
{
    // Runs only when the host asks for data, so banks() can still show mode 1 after the latency
    // has passed. Absent banks stay at mode 0.
    if (electricalDoneMs_ && deviceMs_ >= *electricalDoneMs_) {
        for (wire::Bank& bank : banks_)
            bank.mode = bank.present ? 2 : 0;
        electricalDoneMs_.reset();
    }
    if (portableDoneMs_ && deviceMs_ >= *portableDoneMs_) {
        portableCommitState_ = 2;
        portableDoneMs_.reset();
    }
}

// Applies to later commits; one already pending keeps its due time. The latency counts on the
// device clock, and 0 completes a commit at once.
void Tqx500Emulator::setCommitLatency(double deviceMilliseconds)
{
    std::lock_guard lock(mutex_);
    commitLatencyMs_ = deviceMilliseconds;
}

Bytes Tqx500Emulator::tedsAnswer() const
{
    if (tedsError_ != 0)
        return wire::tedsErrorFrame(tedsError_);
    return wire::tedsFrame(tedsHeader_, tedsMemory_);
}

// The index must be 0 to 2, which dataFor() checks; chunk 2 ends at byte 288. Without an image the
// chunk still reports the commit state.
Bytes Tqx500Emulator::portableChunk(std::uint32_t index) const
{
    wire::PortableChunk chunk;
    chunk.index = static_cast<std::uint8_t>(index);
    chunk.commitState = portableCommitState_;
    if (portable_) {
        chunk.stored = true;
        chunk.sequence = portableSequence_;
        chunk.imageCrc = wire::crc32(*portable_);
        std::copy_n(portable_->begin() + 96 * index, 96, chunk.bytes.begin());
    }
    return wire::portableChunkFrame(chunk);
}

// Samples count from 0 again, while the frame sequence runs on from the previous run.
void Tqx500Emulator::startSampling()
{
    status_.acquiring = true;
    samplingStartMs_ = deviceMs_;
    nextSample_ = 0;
}

std::size_t Tqx500Emulator::samplesPerFrame() const
{
    if (firmware() < version(0, 13, 0))
        return 32;
    if (status_.rateMilliHz < kFastRateMilliHz)
        return 1;
    return electricalFirmware() ? 15 : 32;
}

double Tqx500Emulator::sampleIntervalMs() const
{
    // Converts thousandths of a hertz to milliseconds: 60000 gives 16.67 ms. The lower limit of 1
    // avoids dividing by a rate of 0.
    return 1.0e6 / static_cast<double>(std::max<std::uint32_t>(status_.rateMilliHz, 1));
}

void Tqx500Emulator::advance(double hostMilliseconds)
{
    std::lock_guard lock(mutex_);
    if (hungUp_)
        return;
    // The ratio lets the device clock run faster or slower than the host's, as two real clocks do.
    deviceMs_ += hostMilliseconds * config_.clockRatio;
    emitDueFrames();
}

// A frame falls due when its last sample has been taken. With 15 samples at 60 Hz the first one is
// sent about 233 ms after the start, which is 14 intervals. The loop ends because emitFrame()
// moves nextSample_ on in each of its paths.
void Tqx500Emulator::emitDueFrames()
{
    while (status_.acquiring) {
        const std::size_t count = samplesPerFrame();
        const double lastSampleMs =
            samplingStartMs_ + static_cast<double>(nextSample_ + count - 1) * sampleIntervalMs();
        if (lastSampleMs > deviceMs_)
            return;
        emitFrame(count);
    }
}

void Tqx500Emulator::emitFrame(std::size_t count)
{
    // A pause uses up samples but no sequence number, so the host sees a jump in device time with
    // unbroken numbering.
    if (outputPaused_) {
        nextSample_ += count;
        return;
    }
    wire::Samples frame;
    frame.electrical = electricalFirmware();
    frame.countAsZero = firmware() < version(0, 13, 0);
    frame.sequence = nextSequence_++;
    const double firstSampleMs = samplingStartMs_ + static_cast<double>(nextSample_) * sampleIntervalMs();
    // Added as signed 64-bit values so that a negative shift works, then wrapped to 32 bits like a
    // device counter: 4294967290 plus 10 ms becomes 4.
    frame.deviceTimeMs =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(config_.deviceClockMs) +
                                   static_cast<std::int64_t>(std::floor(firstSampleMs)) + clockShiftMs_);
    for (std::size_t i = 0; i < count; ++i)
        frame.codes.push_back(config_.signal(nextSample_ + i));
    if (frame.electrical) {
        for (const std::int32_t code : frame.codes)
            frame.nanovolts.push_back(clampToInt32(std::int64_t{code} * config_.nanovoltsPerCode));
        // By default one bit is set for each sample; 15 samples give 0x7FFF.
        frame.validMask = validMask_.value_or(static_cast<std::uint16_t>((1U << count) - 1));
        frame.bank = status_.rateMilliHz >= kFastRateMilliHz ? 1 : 0;
        // Names the table version the values belong to, so the number changes in the stream after
        // a commit.
        frame.tableSequence = banks_[frame.bank].sequence;
    }
    if (framesInvalid_ > 0) {
        frame.invalid = true;
        --framesInvalid_;
    }
    nextSample_ += count;
    // A dropped frame has already taken its sequence number, so the host can see the gap. It also
    // counts against the frames to be marked invalid.
    if (framesToDrop_ > 0) {
        --framesToDrop_;
        return;
    }
    if (!streaming_)
        return;
    emitBytes(wire::samplesFrame(frame));
    samplesSent_ += count;
}

void Tqx500Emulator::emitBytes(const Bytes& frame) { output_.insert(output_.end(), frame.begin(), frame.end()); }

// Cuts at maxBytes without regard to frame borders, so a small limit tests how the host joins
// split frames.
Bytes Tqx500Emulator::takeOutput(std::size_t maxBytes)
{
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min(maxBytes, output_.size());
    Bytes taken(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(count));
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

std::size_t Tqx500Emulator::pendingOutput() const
{
    std::lock_guard lock(mutex_);
    return output_.size();
}

std::vector<Command> Tqx500Emulator::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::size_t Tqx500Emulator::commandCount(std::uint8_t op) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(commands_.begin(), commands_.end(), [op](const Command& c) { return c.op == op; }));
}

void Tqx500Emulator::script(std::uint8_t op, Tqx500Answer answer, std::uint8_t errorCode)
{
    std::lock_guard lock(mutex_);
    scripts_[op].push_back({answer, errorCode});
}

// While off, commands are still recorded but not applied; sample frames go on.
void Tqx500Emulator::setAnswering(bool answering)
{
    std::lock_guard lock(mutex_);
    answering_ = answering;
}

// While off, frames are made and numbered but not sent, so the numbering shows a gap once it is on
// again.
void Tqx500Emulator::setStreaming(bool streaming)
{
    std::lock_guard lock(mutex_);
    streaming_ = streaming;
}

void Tqx500Emulator::setOutputPaused(bool paused)
{
    std::lock_guard lock(mutex_);
    outputPaused_ = paused;
}

void Tqx500Emulator::dropNextFrames(std::size_t count)
{
    std::lock_guard lock(mutex_);
    framesToDrop_ += count;
}

void Tqx500Emulator::shiftNextSequence(std::int32_t delta)
{
    std::lock_guard lock(mutex_);
    // The cast wraps at 16 bits: 65535 plus 1 gives 0, and 0 minus 1 gives 65535.
    nextSequence_ = static_cast<std::uint16_t>(nextSequence_ + delta);
}

void Tqx500Emulator::shiftDeviceClock(std::int64_t milliseconds)
{
    std::lock_guard lock(mutex_);
    clockShiftMs_ += milliseconds;
}

void Tqx500Emulator::markNextFramesInvalid(std::size_t count)
{
    std::lock_guard lock(mutex_);
    framesInvalid_ += count;
}

// Stays in force for all later electrical frames until it is called with no value, which brings
// back the full mask.
void Tqx500Emulator::overrideValidMask(std::optional<std::uint16_t> mask)
{
    std::lock_guard lock(mutex_);
    validMask_ = mask;
}

void Tqx500Emulator::injectUnknownFrame(std::uint8_t type)
{
    std::lock_guard lock(mutex_);
    emitBytes(Bytes{type, 0, 0, 0, 0, 0, 0, 0});
}

void Tqx500Emulator::injectBytes(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    output_.insert(output_.end(), bytes.begin(), bytes.end());
}

// From here on receive() and advance() do nothing. Output already queued can still be taken,
// unlike after a scripted loss.
void Tqx500Emulator::hangUp()
{
    std::lock_guard lock(mutex_);
    hungUp_ = true;
    input_.clear();
}

// Has to be called before the command's bytes reach receive(): execute() sets the waiting flag for
// that command, and a later call here would erase it.
void Tqx500Emulator::noteHostWrite()
{
    std::lock_guard lock(mutex_);
    hostWriteThreads_.push_back(std::this_thread::get_id());
    // The host now waits for the answer to this command, whatever became of
    // the one before.
    keepsHostWaiting_ = false;
}

std::vector<std::thread::id> Tqx500Emulator::hostWriteThreads() const
{
    std::lock_guard lock(mutex_);
    return hostWriteThreads_;
}

bool Tqx500Emulator::hungUp() const
{
    std::lock_guard lock(mutex_);
    return hungUp_;
}

bool Tqx500Emulator::keepsHostWaiting() const
{
    std::lock_guard lock(mutex_);
    // A line that is gone fails the host's reads at once.
    return keepsHostWaiting_ && !hungUp_;
}

// Replaces the whole status, including whether the device is sampling; to change one field, start
// from status().
void Tqx500Emulator::setStatus(const wire::Status& status)
{
    std::lock_guard lock(mutex_);
    status_ = status;
}

wire::Status Tqx500Emulator::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

wire::Sensor Tqx500Emulator::sensor() const
{
    std::lock_guard lock(mutex_);
    return sensor_;
}

std::string Tqx500Emulator::deviceSerial() const
{
    std::lock_guard lock(mutex_);
    return config_.version.deviceSerial;
}

// Leaves a pending commit alone: when it falls due, the present banks among these are set to mode
// 2.
void Tqx500Emulator::setBanks(const std::array<wire::Bank, 2>& banks)
{
    std::lock_guard lock(mutex_);
    banks_ = banks;
}

std::array<wire::Bank, 2> Tqx500Emulator::banks() const
{
    std::lock_guard lock(mutex_);
    return banks_;
}

void Tqx500Emulator::setCalibration(const wire::Calibration& calibration)
{
    std::lock_guard lock(mutex_);
    calibration_ = calibration;
}

wire::Calibration Tqx500Emulator::calibration() const
{
    std::lock_guard lock(mutex_);
    return calibration_;
}

void Tqx500Emulator::setTeds(const wire::TedsHeader& header, std::vector<std::uint8_t> memory)
{
    std::lock_guard lock(mutex_);
    tedsHeader_ = header;
    tedsMemory_ = std::move(memory);
    // Cuts the memory to the 128 bytes that two pages can carry; shorter memory isn't padded.
    tedsMemory_.resize(std::min<std::size_t>(tedsMemory_.size(), 128));
    tedsError_ = 0;
    status_.tedsPresent = true;
}

// The memory is kept behind the error, so 0 makes it readable again. The error affects operation
// 5; the pages of operation 54 are still sent.
void Tqx500Emulator::setTedsError(std::uint8_t error)
{
    std::lock_guard lock(mutex_);
    tedsError_ = error;
    status_.tedsPresent = error == 0;
}

std::vector<std::uint8_t> Tqx500Emulator::tedsMemory() const
{
    std::lock_guard lock(mutex_);
    return tedsMemory_;
}

void Tqx500Emulator::setPortableImage(std::optional<std::array<std::uint8_t, wire::kPortableImageSize>> image,
                                      std::uint8_t commitState)
{
    std::lock_guard lock(mutex_);
    portable_ = image;
    portableCommitState_ = commitState;
    // A new image raises the sequence so the host can tell it from the old one; removing the image
    // doesn't.
    if (portable_)
        ++portableSequence_;
}

std::optional<std::array<std::uint8_t, wire::kPortableImageSize>> Tqx500Emulator::portableImage() const
{
    std::lock_guard lock(mutex_);
    return portable_;
}

// Counts samples whose frames were queued for the host, leaving out those paused, dropped or not
// streamed.
std::uint64_t Tqx500Emulator::samplesSent() const
{
    std::lock_guard lock(mutex_);
    return samplesSent_;
}

} // namespace mirast::testing
