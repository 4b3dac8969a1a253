#include "scheduling/OneTimeAlarm.h"

#include <utility>

#include "foundation/Tracer.h"
#include "platform/Clock.h"

namespace kelto {

OneTimeAlarm::OneTimeAlarm(Key, Date fireDate) : fireDate_(fireDate) {}

std::shared_ptr<OneTimeAlarm> OneTimeAlarm::withFireDate(Date fireDate) {
  return std::make_shared<OneTimeAlarm>(Key{}, fireDate);
}

std::shared_ptr<OneTimeAlarm> OneTimeAlarm::withInterval(double interval) {
  return withFireDate(platform::now() + interval);
}

bool OneTimeAlarm::start(std::shared_ptr<IEasyScheduler> scheduler, std::function<void()> callback) {
  if (!scheduler) {
    // A plain line: alarms are started while the event recorders are being built.
    traceError("OneTimeAlarm.start : no scheduler given; not started");
    return false;
  }
  {
    platform::MutexLock lock(&m_);
    if (timerSet_) return false;
    timerSet_ = true;
    easyScheduler_ = scheduler;
    callback_ = std::move(callback);
  }
  // Stored first: an alarm already due runs its closure inside this call.
  scheduler->scheduleAlarm(fireDate_, shared_from_this());
  return true;
}

void OneTimeAlarm::stop() {
  std::shared_ptr<IEasyScheduler> scheduler;
  std::function<void()> dropped;
  {
    platform::MutexLock lock(&m_);
    scheduler = std::move(easyScheduler_);
    easyScheduler_.reset();
    dropped = std::move(callback_);
    callback_ = nullptr;
  }
  if (scheduler) scheduler->removeScheduledAlarm(shared_from_this());
}

void OneTimeAlarm::elapsed() {
  std::function<void()> callback;
  {
    platform::MutexLock lock(&m_);
    // Taken out before it runs: it then runs once even if it stops this alarm or the scheduler
    // calls again, and it may freely replace or start other alarms.
    callback = std::move(callback_);
    callback_ = nullptr;
  }
  if (callback) callback();
}

bool OneTimeAlarm::isStarted() const {
  platform::MutexLock lock(&m_);
  return timerSet_;
}

void OneTimeAlarm::encodeWithCoder(platform::Coder& coder) const { coder.encodeDate(kFireDateKey, fireDate_); }

std::shared_ptr<OneTimeAlarm> OneTimeAlarm::initWithCoder(const platform::Decoder& decoder) {
  // A plain line: alarms are restored while the event recorders are being built.
  trace("EasyAlarm.decoding");
  const std::optional<Date> fireDate = decoder.decodeDate(kFireDateKey);
  if (!fireDate) return nullptr;
  return withFireDate(*fireDate);
}

void OneTimeAlarm::registerForArchiving() {
  static const bool registered = [] {
    platform::Archiver::registerClass<OneTimeAlarm>(kArchivedClassName, &OneTimeAlarm::initWithCoder);
    return true;
  }();
  (void)registered;
}

platform::Bytes OneTimeAlarm::archive(const OneTimeAlarm& alarm) { return platform::Archiver::archive(alarm); }

std::shared_ptr<OneTimeAlarm> OneTimeAlarm::unarchive(const platform::Bytes& bytes) {
  registerForArchiving();
  return platform::Archiver::unarchiveAs<OneTimeAlarm>(bytes);
}

}  // namespace kelto
