#include "platform/MainQueue.h"

#include <chrono>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/WorkTracker.h"

namespace kelto::platform {

MainQueue::MainQueue(const Clock& clock, Executor hostExecutor)
    : clock_(clock), hostExecutor_(std::move(hostExecutor)) {
  if (!hostExecutor_) ownQueue_ = std::make_unique<SerialQueue>("main");
  if (!clock_.isVirtual()) timerThread_ = std::thread([this] { timerLoop(); });
}

MainQueue::~MainQueue() {
  {
    MutexLock lock(&m_);
    stopping_ = true;
  }
  cv_.notifyAll();
  if (timerThread_.joinable()) timerThread_.join();
}

void MainQueue::post(std::function<void()> block) {
  if (!block || closed_->load(std::memory_order_acquire)) return;
  if (ownQueue_) {
    ownQueue_->async([block = std::move(block), closed = closed_] {
      if (!closed->load(std::memory_order_acquire)) block();
    });
    return;
  }
  HostGate::Pass pass(hostGate_);
  if (!pass) return;
  auto token = std::make_shared<WorkToken>();
  hostExecutor_([block = std::move(block), token, closed = closed_]() mutable {
    if (!closed->load(std::memory_order_acquire)) block();
    // The block goes before the token, so what it captured is already released when the work stops
    // being counted.
    block = nullptr;
    token.reset();
  });
}

void MainQueue::close(bool releaseHost) {
  std::map<Key, Timer> dropped;
  {
    MutexLock lock(&m_);
    closed_->store(true, std::memory_order_release);
    for (auto& [id, cancelled] : handedOver_) *cancelled = true;
    // At exit the timers' blocks are left where they are: destroying what they hold could run
    // host code while the process tears down.
    if (releaseHost) {
      dropped.swap(timers_);
      dates_.clear();
      handedOver_.clear();
    }
  }
  cv_.notifyAll();
  hostGate_.close();
  if (!releaseHost) return;
  hostExecutor_ = nullptr;
  // The threads of a queue whose use has ended would only wait for ever. (At exit they are left
  // alone: a thread may still be on its way through them.)
  {
    MutexLock lock(&m_);
    stopping_ = true;
  }
  cv_.notifyAll();
  if (timerThread_.joinable() && timerThread_.get_id() != std::this_thread::get_id()) timerThread_.join();
  if (ownQueue_) ownQueue_->stop();
}

bool MainQueue::isClosed() const { return closed_->load(std::memory_order_acquire); }

bool MainQueue::isCurrent() const { return ownQueue_ && ownQueue_->isCurrent(); }

MainQueue::TimerId MainQueue::after(double seconds, std::function<void()> fire) {
  // Negative and NaN delays both fail the test and count as zero.
  return at(clock_.now() + (seconds > 0 ? seconds : 0.0), std::move(fire));
}

MainQueue::TimerId MainQueue::at(Date date, std::function<void()> fire) {
  TimerId id;
  {
    MutexLock lock(&m_);
    id = nextId_++;
    if (closed_->load(std::memory_order_relaxed)) return id;
    timers_.emplace(Key{date, id}, Timer{std::move(fire), std::make_shared<bool>(false)});
    dates_.emplace(id, date);
  }
  // The new timer may be due before the one the thread is waiting for.
  cv_.notifyAll();
  return id;
}

void MainQueue::cancel(TimerId id) {
  MutexLock lock(&m_);
  auto d = dates_.find(id);
  if (d != dates_.end()) {
    timers_.erase(Key{d->second, id});
    dates_.erase(d);
  }
  auto h = handedOver_.find(id);
  if (h != handedOver_.end()) {
    *h->second = true;
    handedOver_.erase(h);
  }
  cv_.notifyAll();
}

std::optional<Date> MainQueue::nextTimerDate() const {
  MutexLock lock(&m_);
  if (timers_.empty() || closed_->load(std::memory_order_relaxed)) return std::nullopt;
  return timers_.begin()->first.first;
}

std::size_t MainQueue::pendingTimers() const {
  MutexLock lock(&m_);
  return timers_.size();
}

std::size_t MainQueue::fireDueTimers() {
  std::vector<std::pair<TimerId, Timer>> due;
  {
    MutexLock lock(&m_);
    if (closed_->load(std::memory_order_relaxed)) return 0;
    const Date now = clock_.now();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
      auto it = timers_.begin();
      TimerId id = it->first.second;
      handedOver_.emplace(id, it->second.cancelled);
      due.emplace_back(id, std::move(it->second));
      dates_.erase(id);
      timers_.erase(it);
    }
  }
  // Posted without m_ held, since an executor may run the block at once and the block locks m_.
  // With timers at 10, 12 and 15 and a clock at 12, the first two are posted, in that order.
  for (auto& [timerId, timer] : due) {
    // An init-capture: Clang before 16 cannot capture a structured binding by name.
    post([this, id = timerId, fire = std::move(timer.fire), cancelled = timer.cancelled]() {
      {
        // Decides the race with cancel: a cancel before this point stops the timer, a later one
        // has no effect. fire runs unlocked, so it may set or cancel timers.
        MutexLock lock(&m_);
        if (*cancelled) return;
        handedOver_.erase(id);
      }
      fire();
    });
  }
  return due.size();
}

void MainQueue::timerLoop() {
  MutexLock lock(&m_);
  while (!stopping_) {
    if (timers_.empty() || closed_->load(std::memory_order_relaxed)) {
      cv_.wait(m_);
      continue;
    }
    const double wait = timers_.begin()->first.first - clock_.now();
    if (wait > 0) {
      // Re-check against the clock after each wake-up so that a timer never fires early.
      cv_.waitFor(m_, std::chrono::duration<double>(std::min(wait, 1.0)));
      continue;
    }
    // fireDueTimers locks m_ itself, so holding it here would deadlock.
    lock.unlock();
    fireDueTimers();
    lock.lock();
  }
}

}  // namespace kelto::platform
