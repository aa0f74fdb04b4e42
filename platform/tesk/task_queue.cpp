#include "task_queue.h"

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
  Slot& slot = claim();
  new (slot.storage) Task(std::move(task));
  slot.state.store(true, std::memory_order_release);
  // Sequentially consistent, as the claim is, with the consumer's
  // markConsumerAsleep() and claimedAfterMark(): either it sees the claim,
  // or this post sees it asleep.
  return mConsumerAsleep.load();
}

TaskQueue::Slot& TaskQueue::claim() {
  for (;;) {
    const std::uint64_t position = mTail.fetch_add(1);
    const std::uint64_t offset = offsetOf(position);
    if (offset >= kSlots) {
      waitForLink(position);
      continue;
    }
    Block* block = blockOfLap(lapOf(position));
    if (offset + 1 == kSlots) {
      linkAfter(block);
    }
    return block->slots[offset];
  }
}

TaskQueue::Block* TaskQueue::blockOfLap(std::uint32_t lap) const {
  // The tail's block is the claimed slot's one unless later producers have
  // filled it meanwhile and linked more blocks after it.
  Block* block = mTailBlock.load(std::memory_order_acquire);
  while (block->lap != lap) {
    block = block->previous;
  }
  return block;
}

void TaskQueue::linkAfter(Block* full) {
  Block* next = newBlock();
  next->lap = static_cast<std::uint32_t>(full->lap + 1);
  next->previous = full;
  // Before this post's task is marked built, so that the consumer finds the
  // link when it has taken the block's last task.
  full->next.store(next, std::memory_order_release);
  mTailBlock.store(next, std::memory_order_release);
  // After the block: a producer that claims a slot of the new lap finds it.
  mTail.store(firstPositionOf(next->lap));
}

void TaskQueue::waitForLink(std::uint64_t overrun) const {
  spinUntil([&] { return lapOf(mTail.load(std::memory_order_acquire)) != lapOf(overrun); });
}

std::uint64_t TaskQueue::claimedEnd() const {
  const std::uint64_t tail = mTail.load();
  // Past the block's end, the tail counts producers waiting for the link.
  return offsetOf(tail) < kSlots ? tail
                                 : firstPositionOf(static_cast<std::uint32_t>(lapOf(tail) + 1));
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
  for (const std::uint64_t end = claimedEnd(); mHeadPosition != end;) {
    spinUntil([this] { return ready(); });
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
  mHeadPosition = firstPositionOf(mHead->lap);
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
