#include "events/SdkEventRecorder.h"

#include <mutex>
#include <utility>

#include "events/EventHttpDataDirectorySender.h"
#include "events/KeltoEventDataRecorder.h"
#include "events/PersonalizedHttpDataDirectorySender.h"
#include "foundation/Constants.h"
#include "foundation/ProcessGraphHook.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "platform/Platform.h"
#include "platform/Sync.h"

namespace kelto {

namespace {
constexpr double UploadInterval = 6 * Constants::HOUR;
constexpr double PersonalizedUploadInterval = Constants::DAY;
// With one upload a day and twelve days of retention, a visit file is sent in about twelve
// successive uploads before it is deleted.
constexpr double PersonalizedLogsPreservationInterval = 12 * Constants::DAY;
constexpr const char* LogsSubdirectory = "logs";
// Names both the recorder's directory and the subdirectory in which its sender writes the merged
// file.
constexpr const char* PersonalizedLogsSubdirectory = "personalized_logs";

// Null until a pair is published and never reset to null; a replaced pair is not deleted, so
// references from instance() stay valid.
std::atomic<SdkEventRecorder*> gInstalled{nullptr};
// The platform the installed pair was built for: the pair of an ended platform is not this one's.
std::atomic<std::uint64_t> gInstalledGeneration{0};

// Read without building the platform: a diagnostic before the host has configured it must not
// fix it.
std::uint64_t currentGeneration() { return platform::Platform::generation(); }

// The flag lets writers skip the mutex when no observer is set; the pointer itself is touched only
// under the mutex.
struct ObserverSlot {
  std::atomic<bool> set{false};
  platform::Mutex m;
  std::shared_ptr<const SdkEventRecorder::WriteObserver> observer GUARDED_BY(m);
};

ObserverSlot& observerSlot() {
  // Allocated once and never freed, so a write during static destruction still finds a live slot.
  static auto* const slot = new ObserverSlot;
  return *slot;
}

void notifyObserver(EventType type, const JsonValue& details) {
  ObserverSlot& slot = observerSlot();
  if (!slot.set.load(std::memory_order_acquire)) return;
  std::shared_ptr<const SdkEventRecorder::WriteObserver> observer;
  {
    // Only the pointer copy happens under the lock. The observer runs outside it, so it may itself
    // write events or replace the observer without deadlock, and the copy keeps it alive until its
    // call ends.
    platform::MutexLock lock(&slot.m);
    observer = slot.observer;
  }
  if (observer) (*observer)(type, details);
}
}  // namespace

void SdkEventRecorder::setWriteObserverForTesting(WriteObserver observer) {
  ObserverSlot& slot = observerSlot();
  platform::MutexLock lock(&slot.m);
  // An empty function is stored as null, so the flag below turns false and notifyObserver()
  // returns early again.
  slot.observer = observer ? std::make_shared<const WriteObserver>(std::move(observer)) : nullptr;
  slot.set.store(slot.observer != nullptr, std::memory_order_release);
}

SdkEventRecorder::SdkEventRecorder(std::shared_ptr<KeltoEventDataRecorder> eventRecorder,
                                   std::shared_ptr<KeltoEventDataRecorder> personalizedEventRecorder)
    : eventRecorder_(std::move(eventRecorder)), personalizedEventRecorder_(std::move(personalizedEventRecorder)) {}

SdkEventRecorder* SdkEventRecorder::create(std::shared_ptr<IEasyScheduler> scheduler,
                                           std::shared_ptr<ILocationManager> locationManager,
                                           std::shared_ptr<KeltoPersonalizedPlacesRepository> repository) {
  const bool testing = isTesting.load();
  const auto& settings = SdkSettingsManager::settings();

  auto eventRecorder = KeltoEventDataRecorder::createWithoutStarting(
      LogsSubdirectory, UploadInterval, settings.getEventUrl(),
      [] { return std::make_shared<EventHttpDataDirectorySender>(); }, testing, locationManager, scheduler);

  auto personalizedEventRecorder = KeltoEventDataRecorder::createWithoutStarting(
      PersonalizedLogsSubdirectory, PersonalizedUploadInterval, settings.getPersonalizedEventUrl(),
      [repository = std::move(repository)] {
        // Runs for each sender made, not once at set-up, so the cut-off moves with the clock: a
        // sender made on day 20 deletes files created before day 8.
        return std::make_shared<PersonalizedHttpDataDirectorySender>(
            PersonalizedLogsSubdirectory, SdkAppContext::getCurrentDate() - PersonalizedLogsPreservationInterval,
            repository);
      },
      testing, locationManager, scheduler);

  trace("SdkEventRecorder.setting_up");
  return new SdkEventRecorder(std::move(eventRecorder), std::move(personalizedEventRecorder));
}

bool SdkEventRecorder::install(SdkEventRecorder* recorder) {
  SdkEventRecorder* expected = nullptr;
  if (!recorder) return false;
  gInstalledGeneration.store(currentGeneration(), std::memory_order_release);
  // Succeeds only from null; on false the given recorder was not published.
  return gInstalled.compare_exchange_strong(expected, recorder, std::memory_order_acq_rel);
}

void SdkEventRecorder::replace(SdkEventRecorder* recorder) {
  if (!recorder) return;
  // Stored before the pointer, so a thread that acquires the new pointer also sees its generation.
  gInstalledGeneration.store(currentGeneration(), std::memory_order_release);
  gInstalled.store(recorder, std::memory_order_release);
}

void SdkEventRecorder::startUploadAlarms() {
  // The null checks make this harmless on the detached pair.
  if (eventRecorder_) eventRecorder_->startUploadAlarm();
  if (personalizedEventRecorder_) personalizedEventRecorder_->startUploadAlarm();
}

SdkEventRecorder& SdkEventRecorder::instance() {
  SdkEventRecorder* recorder = gInstalled.load(std::memory_order_acquire);
  if (recorder && gInstalledGeneration.load(std::memory_order_acquire) == currentGeneration()) return *recorder;
  ProcessGraphHook::build();
  // Built now, or being built by this very thread (then the earlier pair, if any, takes it).
  if (SdkEventRecorder* built = gInstalled.load(std::memory_order_acquire)) return *built;
  return const_cast<SdkEventRecorder&>(detached());
}

const SdkEventRecorder& SdkEventRecorder::detached() {
  // Never destroyed, like the installed pair.
  static const SdkEventRecorder* const pair = new SdkEventRecorder(nullptr, nullptr);
  return *pair;
}

void SdkEventRecorder::writeDeferred(EventType type, std::function<JsonValue()> build) const {
  if (!build) return;
  // A deferred builder runs on one recorder's queue, while a Visit needs its details twice. A
  // Debug event is built here even if write() then drops it; wouldWrite() lets a caller avoid that
  // cost.
  if (observerSlot().set.load(std::memory_order_acquire) || !eventRecorder_ || !personalizedEventRecorder_ ||
      type == EventType::Debug || type == EventType::Visit) {
    write(type, build());
    return;
  }
  eventRecorder_->writeDeferred(type, std::move(build));
}

// Mirrors the conditions in write() and must change with them: a wrong true only wastes the
// building of details, a wrong false loses an event.
bool SdkEventRecorder::wouldWrite(EventType type) const {
  if (type != EventType::Debug || observerSlot().set.load(std::memory_order_acquire)) return true;
  // Without recorders, write() says so once: that line is kept.
  if (!eventRecorder_ || !personalizedEventRecorder_) return true;
  return SdkAppContext::isKeltoApp();
}

void SdkEventRecorder::write(EventType type, JsonValue details) const {
  notifyObserver(type, details);
  // Either recorder missing drops every type, not just Visit. The exchange lets exactly one thread
  // log the line, once per process.
  if (!eventRecorder_ || !personalizedEventRecorder_) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) traceError("SdkEventRecorder.write : no event recorder is installed; events are dropped");
    return;
  }
  if (type == EventType::Debug && !SdkAppContext::isKeltoApp()) return;
  // Must come before the move below, or the personal-place recorder would receive moved-from
  // details.
  if (type == EventType::Visit) personalizedEventRecorder_->write(type, details);
  eventRecorder_->write(type, std::move(details));
}

}  // namespace kelto
