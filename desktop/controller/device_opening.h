#pragma once

#include "tqx500/serial_endpoint.h"
#include "tqx500/source.h"
#include "tqx500/transport.h"

#include <atomic>
#include <optional>
#include <string>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mirast::desktop {

// One device opened and identified on a thread of its own: its port opened
// and the device source built, which waits for the device's first answers,
// then the rest of what a connection asks of the device before it joins (the
// excitation kept warm, the bridge's TEDS read, an older device's stored
// point table). A device that answers late or never holds up only this
// thread. The owner takes the ready source on its own thread once `finished`
// has run.
class DeviceOpening {
public:
    // Opens the port; may wait for it to be let go, and then leaves (throwing)
    // once `abandoned` is set.
    using Open = std::function<std::unique_ptr<tqx500::Transport>(const tqx500::SerialEndpoint&,
                                                                  const std::atomic<bool>& abandoned)>;

    struct Requests {
        bool disambiguateBySerial = false;
        // Switch the excitation on, as the devices already connected keep it.
        bool preheat = false;
        // Read the TEDS of a bridge input, as a connection does.
        bool readTeds = false;
        // Read the point table a device without a readable portable
        // calibration (older firmware, or none stored) keeps for its bridge
        // input, which this computer's calibration file is checked against.
        bool readStoredTable = false;
        // The time the device's source runs on: its answer time-outs and pauses.
        tqx500::SourceClock clock = tqx500::SourceClock::steady();
        // Runs as the opening is abandoned, on the abandoning thread: wakes
        // `open` where it waits for its port.
        std::function<void()> wakeOpen;
    };
    // The TEDS read of the connection, for the bridge channel it names.
    struct TedsReading {
        std::string channelId;
        std::optional<TedsReadout> readout;
        std::string failure; // why the read failed, when it did
    };

    // The stored point table of the connection, for the bridge channel it names.
    struct StoredTableReading {
        std::string channelId;
        StoredCalibration table;
        std::exception_ptr failure; // the read's own failure, to be rethrown as it was
    };

    // `finished` runs on the opening's thread once the source is ready or
    // the opening failed; it must not throw.
    DeviceOpening(tqx500::SerialEndpoint endpoint, Requests requests, Open open, std::function<void()> finished);
    // Abandons the opening and waits for its thread, which says goodbye to a
    // device it had opened (within the device's answer time).
    ~DeviceOpening();

    DeviceOpening(const DeviceOpening&) = delete;
    DeviceOpening& operator=(const DeviceOpening&) = delete;

    const tqx500::SerialEndpoint& endpoint() const { return endpoint_; }
    bool disambiguatesBySerial() const { return requests_.disambiguateBySerial; }
    bool finished() const { return finished_.load(); }
    // The device's next wait for an answer gives up at once; a device already
    // opened is then left as a disconnected one is (its excitation switched
    // off) and its port closes as the opening ends. `finished` comes after
    // that goodbye.
    void abandon() noexcept;
    // The pre-heat the user wants now: a device still opening is left warm or
    // cold accordingly before it is handed over. Any thread.
    void setPreheat(bool on) noexcept;
    // Waits for the thread; the ready source, or the opening's failure
    // rethrown. Once only.
    std::unique_ptr<tqx500::Source> take();
    // After take(): the TEDS read, when one was asked for and the device has
    // a bridge input.
    const std::optional<TedsReading>& tedsReading() const { return teds_; }
    // After take(): the stored table, when one was asked for and the device
    // has a bridge input and no readable portable calibration.
    const std::optional<StoredTableReading>& storedTableReading() const { return storedTable_; }

private:
    void run(std::function<void()> finished) noexcept;
    void prepare(tqx500::Source& source);
    void keepPreheat(tqx500::Source& source);
    void readTeds(tqx500::Source& source);
    void readStoredTable(tqx500::Source& source);

    tqx500::SerialEndpoint endpoint_;
    Requests requests_;
    Open open_;
    std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
    // Lets the goodbye of an abandoned opening through its line.
    std::shared_ptr<std::atomic<bool>> farewell_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> preheat_{false};
    std::mutex mutex_; // orders abandoning against finishing
    std::atomic<bool> finished_{false};
    std::unique_ptr<tqx500::Source> source_;
    std::optional<TedsReading> teds_;
    std::optional<StoredTableReading> storedTable_;
    std::exception_ptr failure_;
    std::thread thread_; // started last, once everything it uses exists
};

// The device's byte stream that sets `lost` the moment a read or write finds
// the line gone (a hang-up or an I/O error), on whichever thread uses it.
std::unique_ptr<tqx500::Transport> watchLine(std::unique_ptr<tqx500::Transport> transport,
                                             std::shared_ptr<std::atomic<bool>> lost);

} // namespace mirast::desktop
