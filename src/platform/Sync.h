#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

// Lock annotations that Clang's thread-safety analysis checks (-Wthread-safety); other compilers
// see nothing. A member written GUARDED_BY(m_) may only be touched with m_ held; a function marked
// EXCLUSIVE_LOCKS_REQUIRED(m_) is called with it held, LOCKS_EXCLUDED(m_) without it.
#if defined(__clang__)
#define KELTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELTO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KELTO_THREAD_ANNOTATION(capability(x))
#define SCOPED_LOCKABLE KELTO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KELTO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KELTO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) KELTO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) KELTO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) KELTO_THREAD_ANNOTATION(exclusive_locks_required(__VA_ARGS__))
#define SHARED_LOCKS_REQUIRED(...) KELTO_THREAD_ANNOTATION(shared_locks_required(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) KELTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define EXCLUSIVE_LOCK_FUNCTION(...) KELTO_THREAD_ANNOTATION(exclusive_lock_function(__VA_ARGS__))
#define SHARED_LOCK_FUNCTION(...) KELTO_THREAD_ANNOTATION(shared_lock_function(__VA_ARGS__))
#define EXCLUSIVE_TRYLOCK_FUNCTION(...) KELTO_THREAD_ANNOTATION(exclusive_trylock_function(__VA_ARGS__))
#define UNLOCK_FUNCTION(...) KELTO_THREAD_ANNOTATION(unlock_function(__VA_ARGS__))
#define ASSERT_EXCLUSIVE_LOCK(...) KELTO_THREAD_ANNOTATION(assert_exclusive_lock(__VA_ARGS__))
#define LOCK_RETURNED(x) KELTO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KELTO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kelto::platform {

class CondVar;

// A mutex the analysis knows about. Lock it through MutexLock.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void unlock() UNLOCK_FUNCTION() { mu_.unlock(); }
  // Tells the analysis the calling thread holds the mutex where it cannot see so itself.
  void assertHeld() ASSERT_EXCLUSIVE_LOCK() {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for its scope; unlock() and lock() let a scope step out to call a client and back.
class SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex* mu) EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_->lock(); }
  ~MutexLock() UNLOCK_FUNCTION() {
    if (held_) mu_->unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() UNLOCK_FUNCTION() {
    held_ = false;
    mu_->unlock();
  }
  void lock() EXCLUSIVE_LOCK_FUNCTION() {
    mu_->lock();
    held_ = true;
  }

 private:
  Mutex* const mu_;
  bool held_ = true;
};

// A condition variable over a Mutex. It waits on the mutex's own std::mutex, so waiting and
// notifying cost what std::condition_variable costs.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mu) EXCLUSIVE_LOCKS_REQUIRED(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // Returns false when the deadline passed without a notification.
  template <class Clock, class Duration>
  bool waitUntil(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline) EXCLUSIVE_LOCKS_REQUIRED(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool notified = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  template <class Rep, class Period>
  bool waitFor(Mutex& mu, const std::chrono::duration<Rep, Period>& timeout) EXCLUSIVE_LOCKS_REQUIRED(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool notified = cv_.wait_for(lock, timeout) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

// A mutex many readers may hold at once, or one writer.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  void lock() EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void unlock() UNLOCK_FUNCTION() { mu_.unlock(); }
  void lockShared() SHARED_LOCK_FUNCTION() { mu_.lock_shared(); }
  void unlockShared() UNLOCK_FUNCTION() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class SCOPED_LOCKABLE ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex* mu) SHARED_LOCK_FUNCTION(mu) : mu_(mu) { mu_->lockShared(); }
  ~ReaderMutexLock() UNLOCK_FUNCTION() { mu_->unlockShared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex* const mu_;
};

class SCOPED_LOCKABLE WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex* mu) EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_->lock(); }
  ~WriterMutexLock() UNLOCK_FUNCTION() { mu_->unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex* const mu_;
};

// A mutex the thread holding it may lock again. The analysis does not follow re-entry, so its
// users mark what it guards in comments and take it through RecursiveMutexLock.
class RecursiveMutex {
 public:
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }

 private:
  std::recursive_mutex mu_;
};

class RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex* mu) : mu_(mu) { mu_->lock(); }
  ~RecursiveMutexLock() { mu_->unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex* const mu_;
};

// A recursive monitor: the thread holding it may enter again.
class RecursiveMonitor {
 public:
  void enter() { m_.lock(); }
  void exit() { m_.unlock(); }
  // Not checked: the block may state that its caller's Locker is held, which is what this call
  // makes true.
  template <class F>
  NO_THREAD_SAFETY_ANALYSIS auto sync(F&& block) -> decltype(block()) {
    RecursiveMutexLock lock(&m_);
    return block();
  }

 private:
  RecursiveMutex m_;
};

// A signed 32-bit counter incremented atomically; increment() answers the new value.
class AtomicCounter32 {
 public:
  explicit AtomicCounter32(std::int32_t start = 0) : value_(start) {}
  // Wraps around like the platform's 32-bit atomic increment instead of overflowing.
  std::int32_t increment() {
    const auto previous = static_cast<std::uint32_t>(value_.fetch_add(1, std::memory_order_relaxed));
    return static_cast<std::int32_t>(previous + 1u);
  }
  std::int32_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> value_{0};
};

}  // namespace kelto::platform
