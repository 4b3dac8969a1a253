#include "foundation/EasyTimer.h"

#include <utility>

#include "foundation/OperationDispatcher.h"
#include "platform/Platform.h"

namespace kelto {

EasyTimer::EasyTimer(double interval) : interval_(interval) {}

std::function<void()> EasyTimer::callback() const {
  platform::MutexLock lock(&m_);
  return callback_;
}

void EasyTimer::reset(std::function<void()> callback) {
  {
    platform::MutexLock lock(&m_);
    callback_ = std::move(callback);
  }
  // The posted block and, once armed, the platform timer keep this timer alive, so an owner may
  // arm it and let go of it.
  DefaultOperationDispatcher::dispatchOnMainQueue([self = shared_from_this()] {
    self->stopInternal();
    self->timer_ = platform::Platform::instance().mainQueue().after(self->interval_, [self] {
      // The timer has fired and is spent; forget it before running the action.
      self->timer_.reset();
      self->callMeBack();
    });
  });
}

void EasyTimer::stop() {
  DefaultOperationDispatcher::dispatchOnMainQueue([self = shared_from_this()] { self->stopInternal(); });
}

void EasyTimer::callMeBack() {
  std::function<void()> callback = this->callback();
  if (callback) DefaultOperationDispatcher::dispatch(std::move(callback));
}

void EasyTimer::stopInternal() {
  if (timer_) {
    platform::Platform::instance().mainQueue().cancel(*timer_);
    timer_.reset();
  }
}

}  // namespace kelto
