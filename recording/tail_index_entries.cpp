#include "recording/tail_index_entries.h"

#include "recording/memory_prefault.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

namespace mirast {
namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

constexpr std::uint64_t kFailed = std::numeric_limits<std::uint64_t>::max();

} // namespace

// The decompressing thread publishes how many content bytes are there, or
// kFailed; the reading thread waits on that count.
struct TailIndexEntries::Stream {
    std::shared_ptr<const void> owner;
    mra::ByteSpan payload;
    mra::TailIndexContent content;
    std::atomic<std::uint64_t> ready{0};
    std::atomic<bool> stop{false};
    bool whole = false; // read only after the thread has been joined
    std::thread thread;

    ~Stream() { end(); }

    void run()
    {
        prefaultForWrite(content.bytes.get(), content.size);
        try {
            whole = mra::decompressInSteps(payload, content.bytes.get(), content.size, [this](std::size_t produced) {
                ready.store(produced, std::memory_order_release);
                ready.notify_all();
                return !stop.load(std::memory_order_relaxed);
            });
        } catch (...) {
            whole = false;
        }
        if (!whole) {
            ready.store(kFailed, std::memory_order_release);
            ready.notify_all();
        }
    }

    // How many bytes are there once at least `bytes` are; "Invalid compressed
    // recording tail index" when the content ends in a defect before.
    std::uint64_t waitFor(std::uint64_t bytes)
    {
        for (;;) {
            const std::uint64_t now = ready.load(std::memory_order_acquire);
            if (now == kFailed)
                fail("Invalid compressed recording tail index");
            if (now >= bytes)
                return now;
            ready.wait(now, std::memory_order_acquire);
        }
    }

    void end()
    {
        stop.store(true, std::memory_order_relaxed);
        if (thread.joinable())
            thread.join();
    }
};

TailIndexEntries::TailIndexEntries(mra::ByteSpan payload, std::shared_ptr<const void> owner,
                                   std::uint64_t frameOffsetEnd, std::uint64_t blockCount)
    : stream_(std::make_unique<Stream>()), frameOffsetEnd_(frameOffsetEnd)
{
    Stream& s = *stream_;
    s.owner = std::move(owner);
    s.payload = payload;
    s.content.size = mra::tailIndexContentSize(payload);
    s.content.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(s.content.size);
    s.thread = std::thread(&Stream::run, &s);
    // The keys come first and take a length each; their end is known only
    // once the lengths before it are there.
    const mra::ByteSpan content = s.content.span();
    std::uint64_t have = s.waitFor(std::min<std::uint64_t>(4, content.size()));
    for (;;) {
        const std::uint64_t needed = mra::TailIndexDecoder::headerBytes(content.first(have));
        if (needed <= have || have == content.size())
            break;
        have = std::min<std::uint64_t>(s.waitFor(std::min<std::uint64_t>(needed, content.size())), content.size());
    }
    decoder_.emplace(content);
    if (decoder_->size() != blockCount)
        fail("Invalid tail index entry count");
    entriesByKey_.assign(decoder_->keys().size(), 0);
}

TailIndexEntries::~TailIndexEntries() = default;

std::uint16_t TailIndexEntries::next(RecordingIndexEntry& e)
{
    stream_->waitFor(std::min(decoder_->position() + mra::kTailIndexEntryBytes, stream_->content.size));
    const std::uint16_t key = decoder_->next(e);
    if (e.location.frameOffset < 8 || e.location.frameOffset >= frameOffsetEnd_)
        fail("Invalid tail index entry location");
    ++entriesByKey_[key];
    return key;
}

mra::TailIndexContent TailIndexEntries::finish()
{
    if (stream_->thread.joinable())
        stream_->thread.join();
    if (!stream_->whole)
        fail("Invalid compressed recording tail index");
    return std::move(stream_->content);
}

} // namespace mirast
