#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "kelto/Date.h"
#include "platform/Clock.h"
#include "platform/HostGate.h"
#include "platform/SimAccess.h"
#include "platform/Sync.h"

namespace kelto::platform {

class SerialQueue;

// The application's main queue and its run loop's one-shot timers.
// By default a library-owned thread named "main" runs it; a host may hand over an executor that
// posts onto its own main loop instead. Timers never fire before their date on the platform clock;
// under a virtual clock they fire only when the harness moves time (or finds them already due).
class KELTO_SIM_ACCESS MainQueue {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  using TimerId = std::uint64_t;

  MainQueue(const Clock& clock, Executor hostExecutor);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // FIFO posting onto the main queue.
  void post(std::function<void()> block);

  // True while the calling thread runs a block of the library-owned main thread. With a host
  // executor the library cannot tell, and answers false.
  bool isCurrent() const;

  // One-shot timer at now + seconds (a non-positive delay fires at the next turn of the loop).
  TimerId after(double seconds, std::function<void()> fire);
  TimerId at(Date date, std::function<void()> fire);
  // Invalidates a timer; a timer whose fire was already handed to the queue but has not run yet
  // does not run either. Unknown or spent ids are ignored.
  void cancel(TimerId id);

  std::optional<Date> nextTimerDate() const;
  std::size_t pendingTimers() const;
  // Hands every timer that is due on the clock to the queue, in date order (ties in creation order).
  // Returns how many were handed over.
  std::size_t fireDueTimers();

  // Ends the queue's use: the timers are dropped and never fire, later posts and timers are
  // dropped, and a block handed over earlier that the loop has not run yet does nothing when it
  // runs. Returns once no call into the host's executor is under way; with releaseHost the
  // executor is then let go (at process exit it is kept: destroying it would run host code) and
  // the queue's own threads end.
  void close(bool releaseHost);
  bool isClosed() const;

 private:
  struct Timer {
    std::function<void()> fire;
    std::shared_ptr<bool> cancelled;
  };
  using Key = std::pair<Date, TimerId>;

  void timerLoop();

  const Clock& clock_;
  Executor hostExecutor_;
  std::unique_ptr<SerialQueue> ownQueue_;
  // Shared with the blocks already handed to an executor, which may run after the close.
  const std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  HostGate hostGate_;

  mutable Mutex m_;
  CondVar cv_;
  std::map<Key, Timer> timers_ GUARDED_BY(m_);
  std::map<TimerId, Date> dates_ GUARDED_BY(m_);
  std::map<TimerId, std::shared_ptr<bool>> handedOver_ GUARDED_BY(m_);
  TimerId nextId_ GUARDED_BY(m_) = 1;
  bool stopping_ GUARDED_BY(m_) = false;
  std::thread timerThread_;
};

}  // namespace kelto::platform
