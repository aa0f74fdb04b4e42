// An unbounded multi-producer, single-consumer queue of tasks, stored in
// blocks of slots: a post claims the next slot with one fetch-and-add and
// builds the task in it, so queuing allocates nothing beyond what the task
// itself needs (one block per kSlots tasks, and none in steady traffic,
// which reuses a spare block).
#ifndef QOR_PLATFORM_TESK_TASK_QUEUE_H_
#define QOR_PLATFORM_TESK_TASK_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

namespace qor::platform::tesk {

// A cache line's size. What producers write on every post and what the
// consumer uses sit on lines of their own, so that neither side's work takes
// the other's line away.
inline constexpr std::size_t kCacheLine = 64;

// The queue of one active object. push() may be called on any thread at
// once; the consumer's side (ready, take, drain) belongs to one thread at a
// time: the active object's thread, or whoever has kept it out (the handle's
// destruction). The active object owns it.
//
// A position holds a block's lap (how many blocks came before it) in its
// upper half and a slot's offset in the block in its lower half. A producer
// adds one to the tail and owns the slot that the old value names; one that
// runs past the block's end owns nothing and waits for the producer that
// took the block's last slot to link the next block and move the tail to
// that block's first slot, which drops what the late ones added.
class TaskQueue {
 public:
  using Task = std::function<void()>;

  TaskQueue() : mTailBlock(new Block), mHead(mTailBlock.load()) {}
  ~TaskQueue();

  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Queues `task`, taking it over; moving a task cannot throw, so a claimed
  // slot is always filled. True when the consumer may be asleep and must be
  // woken: markConsumerAsleep() was called and not yet undone.
  bool push(Task&& task) noexcept;

  // The consumer's side. True when the oldest queued task has been fully
  // built. Before it blocks, the consumer calls markConsumerAsleep() and then
  // claimedAfterMark(): a push() that this last look misses returns true.
  bool ready() const { return mHead->slots[mHeadOffset].state.load(std::memory_order_acquire); }
  void markConsumerAsleep() { mConsumerAsleep.store(true); }
  void markConsumerAwake() { mConsumerAsleep.store(false, std::memory_order_relaxed); }
  // True when a push() has claimed a slot that is not yet taken: its task
  // is ready, or will be within a few instructions of the push().
  bool claimedAfterMark() const { return claimedEnd() != mHeadPosition; }

  // Takes the oldest task out of the queue; only when ready().
  Task take();

  // Destroys, unrun, every task whose slot a push() has claimed, waiting
  // for those still being built. It reads the tail sequentially
  // consistently: a push() whose claim it misses claims later, so that
  // push()'s caller sees what the caller of drain() stored before (with
  // sequential consistency too).
  void drain();

  // True when every position handed out has been taken and marked finished
  // (finish()); usable on any thread.
  bool finished() const { return mTail.load() == mFinished.load(); }
  // The consumer's side: the tasks taken so far are finished.
  void finish() { mFinished.store(mHeadPosition, std::memory_order_release); }
  // The same, ordered before the caller's next sequentially consistent load.
  void finishBeforeLookingAround() { mFinished.store(mHeadPosition); }

 private:
  static constexpr std::uint64_t kSlots = 255;
  static constexpr unsigned kOffsetBits = 32;
  static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;

  struct alignas(kCacheLine) Slot {
    alignas(Task) unsigned char storage[sizeof(Task)];
    std::atomic<bool> state{false};  // True once the task is built.
    Task* task() { return std::launder(reinterpret_cast<Task*>(storage)); }
  };

  // The post that links a block sets `lap` and `previous` before it
  // publishes the block. A producer that has claimed a slot in this block
  // or an earlier one may read them: the block is not reused before that
  // slot has been taken. Laps wrap around; they are only compared for
  // equality.
  struct Block {
    Slot slots[kSlots];
    std::atomic<Block*> next{nullptr};
    Block* previous = nullptr;
    std::uint32_t lap = 0;
  };

  static std::uint32_t lapOf(std::uint64_t position) {
    return static_cast<std::uint32_t>(position >> kOffsetBits);
  }
  static std::uint64_t offsetOf(std::uint64_t position) { return position & kOffsetMask; }
  static std::uint64_t firstPositionOf(std::uint32_t lap) {
    return static_cast<std::uint64_t>(lap) << kOffsetBits;
  }

  // A block for the tail to move on to: the spare one, or a new one.
  Block* newBlock();
  // Keeps `block` as the spare, or frees it when there is one already.
  void recycle(Block* block);
  // Claims the next slot.
  Slot& claim();
  // The block of `lap`, in which the caller has claimed a slot not yet
  // built: that block and every later one stay alive until it is.
  Block* blockOfLap(std::uint32_t lap) const;
  // Links the block after `full`, whose last slot the caller has claimed,
  // and moves the tail to its first slot.
  void linkAfter(Block* full);
  // Waits until the tail has moved past the lap of `overrun`.
  void waitForLink(std::uint64_t overrun) const;
  // The position after the last claimed slot.
  std::uint64_t claimedEnd() const;
  void advanceHead();

  // The producers' side.
  alignas(kCacheLine) std::atomic<std::uint64_t> mTail{0};
  std::atomic<Block*> mTailBlock;
  // Read by producers on every post, written by the consumer only around
  // sleeping.
  alignas(kCacheLine) std::atomic<bool> mConsumerAsleep{false};
  std::atomic<Block*> mSpare{nullptr};
  // The consumer's side.
  alignas(kCacheLine) Block* mHead;
  std::uint64_t mHeadOffset = 0;
  std::uint64_t mHeadPosition = 0;
  std::atomic<std::uint64_t> mFinished{0};
};

}  // namespace qor::platform::tesk

#endif  // QOR_PLATFORM_TESK_TASK_QUEUE_H_
