#include "recording/block_queue.h"

#include <algorithm>

namespace mirast {

BlockQueue::BlockQueue()
{
    chunks_.push_back(std::make_unique<Chunk>());
    tail_ = head_ = chunks_.back().get();
}

BlockQueue::~BlockQueue() = default;

void BlockQueue::push(QueuedBlock queued)
{
    if (written_ == kChunkBlocks) {
        Chunk* next = freshChunk();
        tail_->next.store(next, std::memory_order_release);
        tail_ = next;
        written_ = 0;
    }
    tail_->blocks[written_++] = std::move(queued);
    // Sequentially consistent, so that a consumer announcing that it waits
    // either finds this block or is seen waiting by the producer.
    pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
}

std::uint64_t BlockQueue::take(std::vector<QueuedBlock>& to, std::size_t most)
{
    const std::uint64_t count = std::min<std::uint64_t>(pushed_.load(std::memory_order_acquire) - taken_, most);
    std::uint64_t cost = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (read_ == kChunkBlocks) {
            // The producer linked the next chunk before it pushed the block
            // counted beyond this one, and does not touch this one again.
            Chunk* next = head_->next.load(std::memory_order_acquire);
            giveBack(head_);
            head_ = next;
            read_ = 0;
        }
        QueuedBlock& queued = head_->blocks[read_++];
        cost += queued.cost;
        to.push_back(std::move(queued));
    }
    taken_ += count;
    return cost;
}

BlockQueue::Chunk* BlockQueue::freshChunk()
{
    std::lock_guard lock(chunksMutex_);
    if (spares_.empty()) {
        chunks_.push_back(std::make_unique<Chunk>());
        return chunks_.back().get();
    }
    Chunk* chunk = spares_.back();
    spares_.pop_back();
    chunk->next.store(nullptr, std::memory_order_relaxed);
    return chunk;
}

void BlockQueue::giveBack(Chunk* chunk)
{
    std::lock_guard lock(chunksMutex_);
    spares_.push_back(chunk);
}

} // namespace mirast
