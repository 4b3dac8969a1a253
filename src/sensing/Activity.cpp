/*
 * Converts a platform motion sample into an Activity, copying the flags unchanged, so one both
 * stationary and automotive stays both.
 */
#include "sensing/Activity.h"

#include "foundation/Tracer.h"

namespace kelto {

std::shared_ptr<Activity> Activity::createFrom(const MotionActivitySample& sample, const std::string& context) {
  if (!sample.startDate) {
    Tracer::logWarning("Activity", "start date is nil");
    return nullptr;
  }
  // The start date is dereferenced here, so the check must come first.
  return std::make_shared<Activity>(ActivityConfidences::convertFromCM(sample.confidence), *sample.startDate,
                                    sample.unknown, sample.stationary, sample.walking, sample.running,
                                    sample.automotive, sample.cycling, context);
}

}  // namespace kelto
