#include "task_queue.h"

#include <thread>

#include "spin_wait.h"

namespace qor::platform::tesk {

TaskQueue::~TaskQueue() {
  drain();
  for (Block* block = mHead; block != nullptr;) {
    Block* next = block->next.load(std::memory_order_relaxed);
    delete block;
    block = next;
  }
  delete mSpare.load(std::memory_order_relaxed);
}

bool TaskQueue::push(Task&& task) noexcept {
  std::uint64_t offset = 0;
  Block* block = claim(offset);
  Slot& slot = block->slots[offset];
  new (slot.storage) Task(std::move(task));
  // Sequentially consistent with the consumer's markConsumerAsleep() and
  // readyAfterMark(): either it sees this task, or this post sees it asleep.
  slot.state.store(true);
  return mConsumerAsleep.load();
}

TaskQueue::Block* TaskQueue::claim(std::uint64_t& offset) {
  Block* prepared = nullptr;
  std::uint64_t tail = mTail.load(std::memory_order_acquire);
  Block* block = mTailBlock.load(std::memory_order_acquire);
  for (unsigned waits = 0;;) {
    offset = tail % kLap;
    if (offset == kSlots) {
      // Another post took the block's last slot and is linking the next
      // block: a few instructions, unless it was preempted.
      if (++waits % 64 == 0) {
        std::this_thread::yield();
      } else {
        pauseWhileSpinning();
      }
      tail = mTail.load(std::memory_order_acquire);
      block = mTailBlock.load(std::memory_order_acquire);
      continue;
    }
    const bool lastSlot = offset + 1 == kSlots;
    if (lastSlot && prepared == nullptr) {
      prepared = newBlock();
    }
    // A block read after a stale position fails here, since the position
    // moves on whenever the block does.
    if (mTail.compare_exchange_weak(tail, tail + 1, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      if (lastSlot) {
        mTailBlock.store(prepared, std::memory_order_release);
        mTail.store(tail + 2, std::memory_order_release);
        // Before this post's task is marked built, so that the consumer
        // finds the link when it has taken the block's last task.
        block->next.store(prepared, std::memory_order_release);
        prepared = nullptr;
      }
      if (prepared != nullptr) {
        recycle(prepared);
      }
      return block;
    }
    block = mTailBlock.load(std::memory_order_acquire);
  }
}

TaskQueue::Task TaskQueue::take() {
  Slot& slot = mHead->slots[mHeadOffset];
  Task* stored = slot.task();
  Task task(std::move(*stored));
  stored->~Task();
  slot.state.store(false, std::memory_order_relaxed);
  advanceHead();
  return task;
}

void TaskQueue::drain() {
  while (ready()) {
    take();
  }
}

void TaskQueue::advanceHead() {
  ++mHeadPosition;
  if (++mHeadOffset < kSlots) {
    return;
  }
  Block* done = mHead;
  mHead = done->next.load(std::memory_order_acquire);
  mHeadOffset = 0;
  ++mHeadPosition;  // The position that stood for linking the block.
  done->next.store(nullptr, std::memory_order_relaxed);
  recycle(done);
}

TaskQueue::Block* TaskQueue::newBlock() {
  Block* spare = mSpare.exchange(nullptr, std::memory_order_acq_rel);
  return spare != nullptr ? spare : new Block;
}

void TaskQueue::recycle(Block* block) {
  delete mSpare.exchange(block, std::memory_order_acq_rel);
}

}  // namespace qor::platform::tesk
