#include "sensing/TimedLocationPuller.h"

#include <utility>

#include "scheduling/OneTimeAlarm.h"
#include "foundation/OperationDispatcher.h"
#include "foundation/IRunnerContext.h"
#include "foundation/Tracer.h"
#include "platform/SerialQueue.h"
#include "foundation/ILocationManager.h"
#include "foundation/LocationRequest.h"

namespace kelto {

namespace {
bool onLibraryQueue() {
  const platform::SerialQueue* queue = platform::SerialQueue::current();
  return queue != nullptr && queue->label() == DefaultOperationDispatcher::kSdkQueueLabel;
}
}  // namespace

TimedLocationPuller::TimedLocationPuller(double timeToPullInterval, double accuracy,
                                         std::optional<int> maxNumberOfReadings)
    : timeToPullInterval(timeToPullInterval), accuracy(accuracy), maxNumberOfReadings_(maxNumberOfReadings) {}

void TimedLocationPuller::start(std::shared_ptr<IRunnerContext> runnerContext, OnTimeHasExpired onTimeHasExpired) {
  auto self = weak_from_this().lock();
  if (!runnerContext || !self) {
    traceError("TimedLocationPuller.start : no runner context, or not held by a shared_ptr");
    return;
  }
  stopInternal();
  ++pull_;

  // The request comes first and the fields are in place before the alarm is started: an alarm
  // that is already due rings inside its start, and its clean-up must find the request to remove.
  runnerContext->locationManager()->requestLocationUpdatesWith(std::make_shared<LocationRequest>(accuracy, self));
  runnerContext_ = runnerContext;
  locationChangedArgs_.emplace();
  onTimeHasExpired_ = std::move(onTimeHasExpired);

  auto alarm = OneTimeAlarm::withInterval(timeToPullInterval);
  alarm_ = alarm;
  std::weak_ptr<OneTimeAlarm> weakAlarm = alarm;
  alarm->start(runnerContext->scheduler(), [self, weakAlarm] {
    if (onLibraryQueue()) {
      self->alarmRang(weakAlarm.lock());
    } else {
      DefaultOperationDispatcher::dispatch([self, weakAlarm] { self->alarmRang(weakAlarm.lock()); });
    }
  });
}

void TimedLocationPuller::stop() { stopInternal(); }

void TimedLocationPuller::onLocationChanged(const std::shared_ptr<LocationChangedArgs>& args) {
  if (locationChangedArgs_) locationChangedArgs_->push_back(args);
  if (!maxNumberOfReadings_) return;
  if (!locationChangedArgs_) return;
  if (static_cast<long long>(locationChangedArgs_->size()) < *maxNumberOfReadings_) return;
  handOverThenCleanUp();
}

// Only the alarm of the running pull counts: one handed over from another thread may arrive after
// its pull ended or was replaced.
void TimedLocationPuller::alarmRang(const std::shared_ptr<OneTimeAlarm>& alarm) {
  if (!alarm || alarm != alarm_) return;
  handOverThenCleanUp();
}

// While the closure runs the request is still held, the alarm still pending and the readings
// still kept; only the closure itself is already taken, so it can never run twice for a pull.
void TimedLocationPuller::handOverThenCleanUp() {
  const std::uint64_t pull = pull_;
  if (onTimeHasExpired_ && locationChangedArgs_) {
    OnTimeHasExpired closure = std::move(*onTimeHasExpired_);
    onTimeHasExpired_.reset();
    auto self = weak_from_this().lock();  // the closure may drop the caller's last reference
    closure(*locationChangedArgs_);
    if (pull_ != pull) return;  // the closure started a new pull
  }
  stopInternal();
}

void TimedLocationPuller::stopInternal() {
  std::shared_ptr<IRunnerContext> context = std::move(runnerContext_);
  std::shared_ptr<OneTimeAlarm> alarm = std::move(alarm_);
  runnerContext_.reset();
  alarm_.reset();
  onTimeHasExpired_.reset();
  locationChangedArgs_.reset();
  if (context) {
    if (auto self = weak_from_this().lock()) context->locationManager()->removeLocationUpdatesFor(self);
  }
  if (alarm) alarm->stop();
}

}  // namespace kelto
