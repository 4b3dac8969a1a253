#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/Log.h"
#include "platform/SimAccess.h"
#include "platform/Sync.h"
#include "platform/WorkTracker.h"

namespace kelto::platform {

// A labelled serial dispatch queue: blocks run one at a time, in the order they were posted,
// on the queue's own worker thread.
class KELTO_SIM_ACCESS SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs what is already queued, then joins the worker. Destroyed by one of its own blocks, it
  // leaves the worker to run the rest after that block and end on its own.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  void async(std::function<void()> block);

  // Runs what is already queued, then ends the worker and joins it (called on the worker, it
  // ends once the running block returns). The queue itself stays: a block handed over once the
  // worker has ended runs at once on the caller's thread, so that no sync waits for ever.
  void stop();

  // Runs the block on the queue and waits for its value. Called from the queue's own thread it
  // would wait for itself for ever, so the block then runs inline and an error line is written.
  template <class F>
  auto sync(F&& block) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (isCurrent()) {
      reportInlineSync();
      return block();
    }
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(block));
    std::future<R> result = task->get_future();
    async([task] { (*task)(); });
    return result.get();
  }

  // True on the queue's worker thread while it runs one of this queue's blocks.
  bool isCurrent() const;

  // The queue whose block the calling thread is running, if any.
  static const SerialQueue* current();

  // Runs fn once the block the calling thread is running returns, before the block counts as
  // done; returns false (and keeps nothing) on a thread that runs no serial queue's block.
  static bool atEndOfCurrentBlock(std::function<void()> fn);

 private:
  void run();
  void reportInlineSync() const;

  std::string label_;
  Mutex m_;
  CondVar cv_;
  std::deque<std::function<void()>> items_ GUARDED_BY(m_);
  bool stopping_ GUARDED_BY(m_) = false;
  // The worker has taken its last block and returned.
  bool workerEnded_ GUARDED_BY(m_) = false;
  // Held by stop while it joins the worker.
  Mutex joinMutex_;
  std::thread worker_;
};

// A labelled operation queue running at most maxConcurrent operations at once (in FIFO start order).
class OperationQueue {
 public:
  OperationQueue(std::string label, int maxConcurrent = 1);
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  const std::string& label() const { return label_; }
  int maxConcurrentOperationCount() const { return maxConcurrent_; }
  void addOperation(std::function<void()> op);
  bool isCurrent() const;
  // As SerialQueue::stop: what is queued runs, the workers end, and an operation added once they
  // have ended runs at once on the caller's thread.
  void stop();

 private:
  void run();

  std::string label_;
  int maxConcurrent_;
  Mutex m_;
  CondVar cv_;
  std::deque<std::function<void()>> items_ GUARDED_BY(m_);
  bool stopping_ GUARDED_BY(m_) = false;
  int idle_ GUARDED_BY(m_) = 0;
  // Workers started and not yet returned.
  int running_ GUARDED_BY(m_) = 0;
  // Grows under the lock; joined by stop or the destructor once no worker is started any more.
  std::vector<std::thread> workers_;
  // Held by stop while it joins the workers.
  Mutex joinMutex_;
};

}  // namespace kelto::platform
