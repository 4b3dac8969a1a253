#pragma once

#include "platform/Sync.h"

namespace kelto::platform {

// Guards every call the library makes into a host object (its executor, its sensor backends).
// A call passes only while the gate is open; closing waits for the calls already inside to come
// back, so once close() returns the host object may die. No lock is held across the call itself.
class HostGate {
 public:
  HostGate() = default;
  HostGate(const HostGate&) = delete;
  HostGate& operator=(const HostGate&) = delete;

  // Held around one call into the host. False when the gate is closed: the call must not happen.
  class Pass {
   public:
    explicit Pass(HostGate& gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const { return entered_; }

   private:
    HostGate& gate_;
    bool entered_;
  };

  // Closes the gate and returns once no call is inside, apart from those of the calling thread
  // (a host may end the library's use from inside one of its own callbacks).
  void close();
  bool isClosed() const;

 private:
  bool enter();
  void leave();

  mutable Mutex m_;
  CondVar cv_;
  int inside_ GUARDED_BY(m_) = 0;
  bool closed_ GUARDED_BY(m_) = false;
};

}  // namespace kelto::platform
