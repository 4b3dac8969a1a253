#include "platform/SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace kelto::platform {
namespace {
thread_local const SerialQueue* tCurrentSerial = nullptr;
thread_local const OperationQueue* tCurrentOperation = nullptr;
// Points at the atEnd vector inside the worker's run(); null on a thread that runs no serial
// queue.
thread_local std::vector<std::function<void()>>* tAtEndOfBlock = nullptr;

// Set on a worker whose queue was destroyed by one of the queue's own blocks: the worker cannot
// join itself, so the destructor hands it the blocks still waiting, and the worker runs them
// without touching the queue again before it ends.
struct Orphaned {
  bool queueGone = false;
  std::deque<std::function<void()>> waiting;
};
thread_local Orphaned* tOrphaned = nullptr;

void nameThread(const std::string& label) {
  // Thread names are limited to 15 characters; keep the end, which carries the owner's name.
  std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
  pthread_setname_np(pthread_self(), name.c_str());
}
}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  if (worker_.get_id() == std::this_thread::get_id()) {
    {
      MutexLock lock(&m_);
      stopping_ = true;
      tOrphaned->waiting = std::move(items_);
    }
    tOrphaned->queueGone = true;
    // From here on no queue is current on this thread: nothing may reach this one through it.
    tCurrentSerial = nullptr;
    worker_.detach();
    return;
  }
  {
    MutexLock lock(&m_);
    stopping_ = true;
  }
  cv_.notifyAll();
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> block) {
  if (!block) return;
  {
    MutexLock lock(&m_);
    if (!workerEnded_) {
      WorkTracker::begin();
      items_.push_back(std::move(block));
      block = nullptr;
    }
  }
  if (block) {
    block();
    return;
  }
  cv_.notifyOne();
}

void SerialQueue::stop() {
  {
    MutexLock lock(&m_);
    stopping_ = true;
  }
  cv_.notifyAll();
  // Called by one of its own blocks, the worker ends once that block returns; a later stop or
  // the destructor joins it.
  MutexLock joining(&joinMutex_);
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool SerialQueue::isCurrent() const { return tCurrentSerial == this; }

const SerialQueue* SerialQueue::current() { return tCurrentSerial; }

bool SerialQueue::atEndOfCurrentBlock(std::function<void()> fn) {
  if (!tCurrentSerial || !tAtEndOfBlock || !fn) return false;
  tAtEndOfBlock->push_back(std::move(fn));
  return true;
}

void SerialQueue::reportInlineSync() const {
  logLine(LogLevel::Error,
          "SerialQueue.sync : synchronous dispatch onto '" + label_ + "' from its own queue; running the block inline");
}

void SerialQueue::run() {
  nameThread(label_);
  tCurrentSerial = this;
  std::vector<std::function<void()>> atEnd;
  tAtEndOfBlock = &atEnd;
  Orphaned orphaned;
  tOrphaned = &orphaned;
  for (;;) {
    std::function<void()> item;
    if (orphaned.queueGone) {
      if (orphaned.waiting.empty()) break;
      item = std::move(orphaned.waiting.front());
      orphaned.waiting.pop_front();
    } else {
      MutexLock lock(&m_);
      while (!stopping_ && items_.empty()) cv_.wait(m_);
      if (items_.empty()) {
        workerEnded_ = true;
        break;
      }
      item = std::move(items_.front());
      items_.pop_front();
    }
    item();
    item = nullptr;  // release the captures before the work is counted done
    // What the block left for its end may leave more; each runs once, in the order left.
    for (std::size_t i = 0; i < atEnd.size(); ++i) {
      std::function<void()> fn = std::move(atEnd[i]);
      fn();
    }
    atEnd.clear();
    WorkTracker::end();
  }
  tAtEndOfBlock = nullptr;
  tOrphaned = nullptr;
}

// A limit of 0 or less becomes 1; with no worker allowed, nothing would ever run.
OperationQueue::OperationQueue(std::string label, int maxConcurrent)
    : label_(std::move(label)), maxConcurrent_(std::max(1, maxConcurrent)) {}

OperationQueue::~OperationQueue() {
  {
    MutexLock lock(&m_);
    stopping_ = true;
  }
  cv_.notifyAll();
  for (auto& t : workers_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void OperationQueue::addOperation(std::function<void()> op) {
  if (!op) return;
  {
    MutexLock lock(&m_);
    // A worker that has not returned yet takes it; once all have, nobody would.
    if (!stopping_ || running_ > 0) {
      WorkTracker::begin();
      items_.push_back(std::move(op));
      op = nullptr;
      if (!stopping_ && idle_ == 0 && static_cast<int>(workers_.size()) < maxConcurrent_) {
        ++running_;
        workers_.emplace_back([this] { run(); });
      }
    }
  }
  if (op) {
    op();
    return;
  }
  cv_.notifyOne();
}

void OperationQueue::stop() {
  {
    MutexLock lock(&m_);
    stopping_ = true;
  }
  cv_.notifyAll();
  // No worker is started once stopping_ is set, so the list no longer changes. A worker that
  // calls this is left to end after its operation; the destructor lets it go.
  MutexLock joining(&joinMutex_);
  for (auto& t : workers_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

bool OperationQueue::isCurrent() const { return tCurrentOperation == this; }

void OperationQueue::run() {
  nameThread(label_);
  tCurrentOperation = this;
  for (;;) {
    std::function<void()> item;
    {
      MutexLock lock(&m_);
      ++idle_;
      while (!stopping_ && items_.empty()) cv_.wait(m_);
      --idle_;
      if (items_.empty()) {
        --running_;
        return;
      }
      item = std::move(items_.front());
      items_.pop_front();
    }
    item();
    item = nullptr;
    WorkTracker::end();
  }
}

}  // namespace kelto::platform
