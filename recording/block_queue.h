#pragma once

#include "core/sample_block.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mirast {

// A block on its way to the writer thread with what the producer found while
// checking it: what it counts against the queue limit and the times of its
// first and last samples, so that the writer thread need not work them out again.
struct QueuedBlock {
    SampleBlockPtr block;
    std::uint64_t cost = 0;
    double firstSeconds = 0.0;
    double lastSeconds = 0.0;
};

// The blocks between one producer at a time and one consumer, in chunks the
// producer fills and the consumer empties with no lock between them: a lock
// taken for every small block by both sides made each wait for the other
// whenever they ran at once. Emptied chunks go back to the producer, so that
// a steady stream allocates nothing.
class BlockQueue {
public:
    BlockQueue();
    ~BlockQueue();
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    // Producer side; producers take turns among themselves.
    void push(QueuedBlock queued);
    // How many blocks were pushed; the consumer compares it with its own count.
    std::uint64_t pushed() const { return pushed_.load(std::memory_order_seq_cst); }

    // Consumer side. Whether a pushed block is still to be taken.
    bool hasBlocks() const { return pushed() != taken_; }
    // Moves up to `most` blocks into `to`, answers the sum of their costs.
    std::uint64_t take(std::vector<QueuedBlock>& to, std::size_t most);

private:
    static constexpr std::uint32_t kChunkBlocks = 256;
    struct Chunk {
        std::array<QueuedBlock, kChunkBlocks> blocks;
        std::atomic<Chunk*> next{nullptr};
    };

    Chunk* freshChunk();
    void giveBack(Chunk* chunk);

    // Producer's: the chunk being filled and how far. A block counted in
    // pushed_ is in place, and so is the chunk it lies in. Each side's own
    // state and the count between them lie in cache lines of their own, so
    // that neither side's bookkeeping moves the other's lines between cores.
    alignas(64) Chunk* tail_ = nullptr;
    std::uint32_t written_ = 0;
    alignas(64) std::atomic<std::uint64_t> pushed_{0};
    // Consumer's: the chunk being emptied and how far.
    alignas(64) Chunk* head_ = nullptr;
    std::uint32_t read_ = 0;
    std::uint64_t taken_ = 0;
    // Every chunk made, for the destructor, and the emptied ones on their way
    // back to the producer.
    alignas(64) std::mutex chunksMutex_;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<Chunk*> spares_;
};

} // namespace mirast
