#include "events/SdkEventRecorder.h"

#include <utility>

#include "events/EventHttpDataDirectorySender.h"
#include "events/KeltoEventDataRecorder.h"
#include "events/PersonalizedHttpDataDirectorySender.h"
#include "foundation/Constants.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkComponents.h"
#include "foundation/SdkSettings.h"
#include "foundation/Tracer.h"
#include "places/PersonalizedPlacesRepository.h"

namespace kelto {

namespace {
constexpr double UploadInterval = 6 * Constants::HOUR;
constexpr double PersonalizedUploadInterval = Constants::DAY;
constexpr double PersonalizedLogsPreservationInterval = 12 * Constants::DAY;
constexpr const char* LogsSubdirectory = "logs";
constexpr const char* PersonalizedLogsSubdirectory = "personalized_logs";

// Nothing in here may record an event or call Tracer: it runs while instance() is being built.
SdkEventRecorder* build() {
  const bool testing = SdkEventRecorder::isTesting.load();
  auto locationManager = SdkComponents::shared()->locationManager();
  const auto& settings = SdkSettingsManager::settings();

  auto eventRecorder = KeltoEventDataRecorder::createWithoutStarting(
      LogsSubdirectory, UploadInterval, settings.getEventUrl(),
      [] { return std::make_shared<EventHttpDataDirectorySender>(); }, testing, locationManager);

  auto personalizedEventRecorder = KeltoEventDataRecorder::createWithoutStarting(
      PersonalizedLogsSubdirectory, PersonalizedUploadInterval, settings.getPersonalizedEventUrl(),
      [] {
        return std::make_shared<PersonalizedHttpDataDirectorySender>(
            PersonalizedLogsSubdirectory, SdkAppContext::getCurrentDate() - PersonalizedLogsPreservationInterval,
            std::make_shared<PersonalizedPlacesRepository>());
      },
      testing, locationManager);

  trace("SdkEventRecorder.setting_up");
  return new SdkEventRecorder(std::move(eventRecorder), std::move(personalizedEventRecorder));
}
}  // namespace

SdkEventRecorder::SdkEventRecorder(std::shared_ptr<KeltoEventDataRecorder> eventRecorder,
                                   std::shared_ptr<KeltoEventDataRecorder> personalizedEventRecorder)
    : eventRecorder_(std::move(eventRecorder)),
      personalizedEventRecorder_(std::move(personalizedEventRecorder)) {}

SdkEventRecorder& SdkEventRecorder::instance() {
  // Never destroyed: worker threads may still record while the process exits.
  static SdkEventRecorder* const recorder = build();
  // The alarms start only once the pair is published: an overdue one uploads at once, and that
  // upload's lines ask for instance() again.
  static std::atomic<bool> alarmsStarted{false};
  if (!alarmsStarted.load(std::memory_order_acquire) && !alarmsStarted.exchange(true)) {
    recorder->eventRecorder_->startUploadAlarm();
    recorder->personalizedEventRecorder_->startUploadAlarm();
  }
  return *recorder;
}

void SdkEventRecorder::write(EventType type, JsonValue details) const {
  if (type == EventType::Debug && !SdkAppContext::isKeltoApp()) return;
  if (type == EventType::Visit) personalizedEventRecorder_->write(type, details);
  eventRecorder_->write(type, std::move(details));
}

}  // namespace kelto
