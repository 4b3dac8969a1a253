#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "events/IEventDataRecorder.h"
#include "platform/SerialQueue.h"
#include "platform/Sync.h"

namespace kelto {

// Moves every write and flush of the recorder it owns onto a serial queue of its own, so callers
// never wait for the disk and the records of one calling thread keep their order.
//
// What is waiting is held in one list, in call order, and the queue's block takes all of it at
// once: the records between two flushes reach the recorder as one batch. The list is bounded by
// the bytes its records hold; a writer that finds it full waits until the queue has made room
// (records are never dropped), so memory stays bounded however fast records arrive.
//
// A write holds the lock only to push its record. The two lists (the one writers fill and the one
// the queue works through) swap places and keep their storage, so a write allocates nothing once
// they have grown, and the queue wakes a writer only when one is waiting.
class EventDataRecorderDispatcher : public IEventDataRecorder {
 public:
  static constexpr const char* QUEUE_LABEL = "brisko:EventDataRecorderAsync";
  // The bound on what waits; a single record larger than this still goes through on its own.
  static constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

  explicit EventDataRecorderDispatcher(std::shared_ptr<IEventDataRecorder> innerDataRecorder,
                                       std::size_t maxQueuedBytes = kMaxQueuedBytes);
  ~EventDataRecorderDispatcher() override;

  void write(EventType type, JsonValue details) override;
  // Charged a fixed size: the builder's captures are all it holds until the queue builds it.
  void writeDeferred(EventType type, DetailsBuilder build) override;
  void flush() override;
  // Runs the inner flush on the queue and returns once it has run: everything queued before is
  // then in its file and the current file is closed.
  void flushSync();
  // Writes what is queued, closes the current file and ends the queue's thread, for the end of
  // the platform's use. Later records are dropped; a block handed over later runs at once on the
  // caller's thread.
  void close();

  // Runs the block on the queue, in step with the writes, and returns its value. Called from the
  // queue itself it runs inline, with an error line, instead of waiting for itself.
  template <class F>
  auto sync(F&& block) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (dispatchQueue_->isCurrent()) {
      reportInlineSync();
      return block();
    }
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(block));
    std::future<R> result = task->get_future();
    enqueueBlock([task] { (*task)(); });
    return result.get();
  }

  const std::shared_ptr<IEventDataRecorder>& innerDataRecorder() const { return innerDataRecorder_; }

  // What the waiting records hold, by the estimate the bound uses (diagnostics and tests).
  std::size_t queuedBytes() const;

  // What a record's details hold on the heap, by the sizes the JSON library and the standard
  // containers allocate (the allocator's own bookkeeping aside). Every value is counted, without
  // recursion; the usual record (an object of plain values) is counted without allocating.
  static std::size_t estimateBytes(const JsonValue& details);

 private:
  struct Item {
    Item(EventType type, JsonValue&& details, std::function<void()>&& block, DetailsBuilder&& build, std::size_t bytes)
        : record{type, std::move(details)}, block(std::move(block)), build(std::move(build)), bytes(bytes) {}
    // A record when block is empty; otherwise a block to run in step with the records.
    EventRecord record;
    std::function<void()> block;
    // When set, builds the record's details on the queue.
    DetailsBuilder build;
    std::size_t bytes = 0;
  };

  // Builds the item in its place in the list.
  void enqueue(EventType type, JsonValue&& details, std::function<void()>&& block, DetailsBuilder&& build,
               std::size_t bytes);
  void enqueueBlock(std::function<void()> block);
  void drain();
  void reportInlineSync() const;

  std::shared_ptr<IEventDataRecorder> innerDataRecorder_;
  const std::size_t maxQueuedBytes_;

  mutable platform::Mutex m_;
  platform::CondVar room_;
  std::vector<Item> items_ GUARDED_BY(m_);
  std::size_t queuedBytes_ GUARDED_BY(m_) = 0;
  std::size_t waitingWriters_ GUARDED_BY(m_) = 0;
  bool drainPosted_ GUARDED_BY(m_) = false;
  bool closed_ GUARDED_BY(m_) = false;

  // Touched on the queue only: the list taken from writers and the batch handed on, both kept
  // with their storage from one drain to the next.
  std::vector<Item> taken_;
  std::vector<EventRecord> batch_;

  // Declared last so it is drained and joined before the recorder its blocks use goes away.
  std::unique_ptr<platform::SerialQueue> dispatchQueue_;
};

}  // namespace kelto
