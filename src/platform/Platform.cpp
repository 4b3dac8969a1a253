#include "platform/Platform.h"

#include <cstdlib>
#include <filesystem>

#include "platform/Log.h"

namespace kelto::platform {
namespace {
struct Holder {
  Mutex m;
  std::optional<PlatformConfig> pending;
  PlatformBackends pendingBackends;
  Platform* instance = nullptr;
};
Holder& holder() {
  static auto* h = new Holder;
  return *h;
}

std::string defaultDocumentsDirectory(const PlatformConfig& config) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = std::filesystem::temp_directory_path().string();
  }
  std::string app = config.bundleIdentifier.value_or("default");
  // A bundle identifier is a name, not a path: keep it from walking out of the data folder.
  for (char& c : app) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (app.empty() || app == "." || app == "..") app = "default";
  return base + "/kelto/" + app + "/Documents";
}
}  // namespace

Platform& Platform::instance() {
  auto& h = holder();
  MutexLock lock(&h.m);
  if (!h.instance) {
    h.instance = new Platform(h.pending.value_or(PlatformConfig{}), std::move(h.pendingBackends));
    h.pending.reset();
  }
  return *h.instance;
}

bool Platform::configure(PlatformConfig config) {
  auto& h = holder();
  {
    MutexLock lock(&h.m);
    if (!h.instance) {
      h.pending = std::move(config);
      return true;
    }
  }
  logLine(LogLevel::Error, "Platform.configure : the platform is already in use; configuration refused");
  return false;
}

bool Platform::configureBackends(const std::function<void(PlatformBackends&)>& change) {
  auto& h = holder();
  {
    MutexLock lock(&h.m);
    if (!h.instance) {
      if (change) change(h.pendingBackends);
      return true;
    }
  }
  logLine(LogLevel::Error, "Platform.configureBackends : the platform is already in use; backends refused");
  return false;
}

bool Platform::isFixed() {
  auto& h = holder();
  MutexLock lock(&h.m);
  return h.instance != nullptr;
}

Platform::Platform(PlatformConfig config, PlatformBackends backends)
    : config_(std::move(config)), backends_(std::move(backends)) {
  clock_ = backends_.clock ? backends_.clock : std::make_shared<SystemClock>();
  mainQueue_ = std::make_unique<MainQueue>(*clock_, config_.mainExecutor);
  documentsDirectory_ =
      config_.documentsDirectory.empty() ? defaultDocumentsDirectory(config_) : config_.documentsDirectory;
  while (documentsDirectory_.size() > 1 && documentsDirectory_.back() == '/') documentsDirectory_.pop_back();
  applicationDirectory_ = std::filesystem::path(documentsDirectory_).parent_path().string();
  info_ = config_.infoDictionary.isObject() ? config_.infoDictionary : JsonValue::object();
}

JsonValue Platform::infoValue(const std::string& key) const {
  MutexLock lock(&infoMutex_);
  return info_[key];
}

void Platform::setInfoValue(const std::string& key, JsonValue value) {
  MutexLock lock(&infoMutex_);
  if (value.isNull()) {
    info_.erase(key);
  } else {
    info_.set(key, std::move(value));
  }
}

}  // namespace kelto::platform
