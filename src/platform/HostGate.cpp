#include "platform/HostGate.h"

#include <algorithm>
#include <vector>

namespace kelto::platform {
namespace {
// The gates the current thread is inside of, one entry per call, so that a close from within
// one of those calls does not wait for itself.
thread_local std::vector<const HostGate*> tInside;
}  // namespace

HostGate::Pass::Pass(HostGate& gate) : gate_(gate), entered_(gate.enter()) {}

HostGate::Pass::~Pass() {
  if (entered_) gate_.leave();
}

bool HostGate::enter() {
  MutexLock lock(&m_);
  if (closed_) return false;
  ++inside_;
  tInside.push_back(this);
  return true;
}

void HostGate::leave() {
  {
    MutexLock lock(&m_);
    --inside_;
    tInside.erase(std::find(tInside.rbegin(), tInside.rend(), this).base() - 1);
  }
  cv_.notifyAll();
}

void HostGate::close() {
  MutexLock lock(&m_);
  closed_ = true;
  const auto own = static_cast<int>(std::count(tInside.begin(), tInside.end(), this));
  while (inside_ > own) cv_.wait(m_);
}

bool HostGate::isClosed() const {
  MutexLock lock(&m_);
  return closed_;
}

}  // namespace kelto::platform
