/*
 * Joins a service base from the host's configuration with a fixed path for each endpoint, and
 * passes the probe host and developer ids through unchanged. The configuration is looked up on
 * every call, so nothing read from it is cached here.
 */
#include "foundation/SdkSettings.h"

#include "foundation/Tracer.h"
#include "kelto/PlatformConfig.h"
#include "platform/Platform.h"

namespace kelto {
namespace {

// A base that cannot start a URL would leave a caller with a path alone; the placeholder of the
// default configuration keeps every getter answering a usable URL that reaches nothing real.
std::string endpoint(const std::string& configured, const std::string& fallback, const char* path) {
  std::string base = configured;
  if (base.find("://") == std::string::npos) {
    traceError("SdkSettings.endpoint : unusable service base '" + base + "'; using '" + fallback + "'");
    base = fallback;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

// A default-constructed configuration supplies the fallbacks, independent of what the host has
// set.
const PlatformConfig& defaults() {
  static const auto* config = new PlatformConfig;
  return *config;
}

const PlatformConfig& config() { return platform::Platform::instance().config(); }

}  // namespace

std::string SdkSettingsBase::getEventUrl() const {
  return endpoint(config().eventServiceBaseUrl, defaults().eventServiceBaseUrl, "/event");
}

std::string SdkSettingsBase::getPersonalizedEventUrl() const {
  return endpoint(config().personalizedPlacesIdentifyBaseUrl, defaults().personalizedPlacesIdentifyBaseUrl,
                  "/personalized_places/identify");
}

std::string SdkSettingsBase::getPoiPlaceDetectorUrl() const {
  return endpoint(config().poiDetectorBaseUrl, defaults().poiDetectorBaseUrl, "/place/detect");
}

std::string SdkSettingsBase::getPersonalizedPlaceDetectorUrl() const {
  return endpoint(config().personalizedPlacesDetectorBaseUrl, defaults().personalizedPlacesDetectorBaseUrl,
                  "/personalized_places/detect");
}

std::string SdkSettingsBase::getActivityConditionUrl() const {
  return endpoint(config().activityConditionBaseUrl, defaults().activityConditionBaseUrl, "/activity_v2/detect");
}

// Has no fallback, unlike the endpoints: an empty host reaches NetworkHelper, which then answers
// false.
std::string SdkSettingsBase::getReachabilityProbeHost() const { return config().reachabilityProbeHost; }

std::vector<std::string> SdkSettingsBase::getDeveloperUserIds() const { return config().developerUserIds; }

const SdkSettings& SdkSettingsManager::settings() {
  static const auto* settings = new SdkSettings;
  return *settings;
}

}  // namespace kelto
