#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <string>

#include "platform/Sync.h"
#include "scheduling/IEasyScheduler.h"
#include "kelto/Date.h"
#include "platform/KeyedArchive.h"

namespace kelto {

// A one-shot alarm: one fire date, one closure run when the date has passed. It starts at most once
// in its life; an owner that wants to time something again makes a new alarm. Only the fire date is
// archived (class name "_TtC8KeltoSdk12OneTimeAlarm", key "fireDate"), so a restored alarm is new
// and must be started by its owner.
//
// Make it with withFireDate / withInterval (it hands itself to the scheduler). A started alarm is
// held by the scheduler until it runs or is stopped, and holds its scheduler and its closure.
// An owner starts and stops a given alarm from one thread at a time; the scheduler may call it back
// on another, so its few fields sit behind a mutex that is never held while it calls out.
class OneTimeAlarm : public IEasySchedulerCallback, public std::enable_shared_from_this<OneTimeAlarm> {
 public:
  static constexpr const char* kArchivedClassName = "_TtC8KeltoSdk12OneTimeAlarm";
  static constexpr const char* kFireDateKey = "fireDate";

  // An alarm for that instant.
  static std::shared_ptr<OneTimeAlarm> withFireDate(Date fireDate);
  // An alarm interval seconds after the system's current date (not the replaceable clock).
  static std::shared_ptr<OneTimeAlarm> withInterval(double interval);

  Date fireDate() const { return fireDate_; }

  // False, changing nothing, when the alarm was started before (also after stop or after it ran).
  // Otherwise stores the scheduler and the closure and schedules itself: an alarm already due runs
  // its closure inside this call, before it returns true.
  bool start(std::shared_ptr<IEasyScheduler> scheduler, std::function<void()> callback);

  // Takes the alarm off its scheduler and drops the closure. A started alarm never becomes
  // startable again; one never started stays startable.
  void stop();

  // Runs the closure once (a later call does nothing).
  void elapsed() override;

  // Whether start has ever succeeded.
  bool isStarted() const;

  // Archiving: only the fire date, under "fireDate".
  std::string archivedClassName() const { return kArchivedClassName; }
  void encodeWithCoder(platform::Coder& coder) const;
  // Writes the plain line "EasyAlarm.decoding", then builds a new (not started) alarm of the
  // archived fire date; nothing when the archive holds no date under "fireDate".
  static std::shared_ptr<OneTimeAlarm> initWithCoder(const platform::Decoder& decoder);
  // Binds the archived class name to initWithCoder in the archive registry. Idempotent; call it
  // before decoding archives by any other route than unarchive().
  static void registerForArchiving();
  // The archive of the alarm, and the alarm of an archive (nothing for anything else).
  static platform::Bytes archive(const OneTimeAlarm& alarm);
  static std::shared_ptr<OneTimeAlarm> unarchive(const platform::Bytes& bytes);

  // Use the factories; public only for std::make_shared.
  struct Key {
    explicit Key() = default;
  };
  OneTimeAlarm(Key, Date fireDate);

 private:
  mutable platform::Mutex m_;
  std::function<void()> callback_ GUARDED_BY(m_);
  const Date fireDate_;
  bool timerSet_ GUARDED_BY(m_) = false;
  std::shared_ptr<IEasyScheduler> easyScheduler_ GUARDED_BY(m_);
};

}  // namespace kelto
