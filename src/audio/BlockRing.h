#pragma once
// A ring of fixed-size blocks of decoded frames between one producer thread and one consumer
// thread, without locks: the producer fills the block `Writable()` gives and publishes it,
// the consumer reads published blocks in order and releases them.
//
// Each block carries the generation it was decoded for and the stream frame it starts at, so
// that a consumer can tell audio from before a seek (a different generation) and drop it.
//
// Thread rules: at any time one thread may act as producer (Writable, Publish) and one as
// consumer (Peek, Release); a role may pass to another thread only with a happens-before
// between them (a lock both take, a thread start or join). Peek(index) is valid for indices
// from the last Release up to what the producer has published.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentova::audio::detail {

class BlockRing {
 public:
  struct Block {
    std::uint64_t generation = 0;
    std::int64_t start = 0;   // stream frame of the first frame in `data`
    std::int64_t frames = 0;  // frames in `data`
    std::byte* data = nullptr;
  };

  BlockRing(std::size_t blocks, std::size_t blockBytes)
      : storage_(blocks * blockBytes), blocks_(blocks), blockBytes_(blockBytes) {
    for (std::size_t i = 0; i < blocks; ++i) blocks_[i].data = storage_.data() + i * blockBytes;
  }
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  std::size_t blockBytes() const { return blockBytes_; }
  std::size_t capacity() const { return blocks_.size(); }

  // Producer: the next free block, or nullptr while the ring is full.
  Block* Writable() {
    const std::size_t written = written_.load(std::memory_order_relaxed);
    if (written - released_.load(std::memory_order_acquire) >= blocks_.size()) return nullptr;
    return &blocks_[written % blocks_.size()];
  }
  // Producer: hands the block Writable() gave to the consumer.
  void Publish() { written_.store(written_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Consumer: the index of the oldest block not yet released.
  std::size_t first() const { return released_.load(std::memory_order_relaxed); }
  // Consumer: the published block at `index` (first() <= index), or nullptr if there is none yet.
  const Block* Peek(std::size_t index) const {
    if (index >= written_.load(std::memory_order_acquire)) return nullptr;
    return &blocks_[index % blocks_.size()];
  }
  // Consumer: gives the blocks before `index` back to the producer.
  void Release(std::size_t index) { released_.store(index, std::memory_order_release); }

 private:
  std::vector<std::byte> storage_;
  std::vector<Block> blocks_;
  const std::size_t blockBytes_;
  std::atomic<std::size_t> written_{0};   // blocks published, ever
  std::atomic<std::size_t> released_{0};  // blocks released, ever
};

}  // namespace zentova::audio::detail
