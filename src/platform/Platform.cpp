#include "platform/Platform.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/JsonAccess.h"
#include "platform/Log.h"
#include "platform/Sensors.h"

namespace kelto::platform {
namespace {
struct Holder {
  Mutex m;
  std::optional<PlatformConfig> pending GUARDED_BY(m);
  PlatformBackends pendingBackends GUARDED_BY(m);
  Platform* instance GUARDED_BY(m) = nullptr;
  // The instance while no new configuration waits for it: the lock-free way in.
  std::atomic<Platform*> current{nullptr};
  // The current platform has ended; the next configuration starts a new one.
  bool ended GUARDED_BY(m) = false;
  bool reopen GUARDED_BY(m) = false;
  std::atomic<std::uint64_t> generation{0};
  // Ended platforms are never destroyed: a worker thread may still hold one.
  std::vector<Platform*> retired GUARDED_BY(m);
  // Handed to the next platform built, once it is there.
  std::vector<std::function<void(Platform&)>> waiting GUARDED_BY(m);
};
// Allocated once and never freed, so endAtExit() and late worker threads can still lock it while
// statics are destroyed.
Holder& holder() {
  static auto* h = new Holder;
  return *h;
}

// With no XDG_DATA_HOME, HOME=/home/user and the identifier a/b, the result is
// /home/user/.local/share/kelto/a_b/Documents.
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
  // The name .. holds no slash, so it passes the loop unchanged and needs this test of its own.
  if (app.empty() || app == "." || app == "..") app = "default";
  return base + "/kelto/" + app + "/Documents";
}

}  // namespace

// The library never calls a host object while the process exits: by then the host's own
// objects (a loop that lives in main, say) may be gone.
void Platform::endAtExit() {
  auto& h = holder();
  Platform* current = nullptr;
  {
    MutexLock lock(&h.m);
    if (!h.ended) current = h.instance;
    h.ended = true;
  }
  if (current) current->close(false);
}

Platform& Platform::instance() {
  auto& h = holder();
  if (Platform* current = h.current.load(std::memory_order_acquire)) return *current;
  std::vector<std::function<void(Platform&)>> waiting;
  Platform* platform = nullptr;
  {
    MutexLock lock(&h.m);
    if (!h.instance || h.reopen) {
      if (h.instance) h.retired.push_back(h.instance);
      h.instance = new Platform(h.pending.value_or(PlatformConfig{}), std::move(h.pendingBackends));
      h.pendingBackends = PlatformBackends{};
      h.pending.reset();
      h.ended = false;
      h.reopen = false;
      if (h.generation.fetch_add(1) == 0) std::atexit(endAtExit);
      h.current.store(h.instance, std::memory_order_release);
      waiting.swap(h.waiting);
    }
    platform = h.instance;
  }
  for (auto& work : waiting) work(*platform);
  return *platform;
}

void Platform::whenInUse(std::function<void(Platform&)> work) {
  auto& h = holder();
  Platform* platform = h.current.load(std::memory_order_acquire);
  if (!platform) {
    MutexLock lock(&h.m);
    if (!h.instance || h.reopen) {
      h.waiting.push_back(std::move(work));
      return;
    }
    platform = h.instance;
  }
  work(*platform);
}

std::uint64_t Platform::generation() { return holder().generation.load(); }

std::uint64_t Platform::currentGeneration() {
  auto& h = holder();
  // Published after its generation was counted.
  return h.current.load(std::memory_order_acquire) ? h.generation.load() : 0;
}

bool Platform::hasEnded() {
  auto& h = holder();
  MutexLock lock(&h.m);
  return h.ended && !h.reopen;
}

bool Platform::end() {
  auto& h = holder();
  Platform* current = nullptr;
  {
    MutexLock lock(&h.m);
    if (h.ended || !h.instance) return false;
    h.ended = true;
    current = h.instance;
  }
  // Called with the lock released: closing waits for host calls under way, and such a call may
  // itself need the holder's lock.
  current->close(true);
  return true;
}

void Platform::close(bool releaseHost) {
  sensors_->close(releaseHost);
  mainQueue_->close(releaseHost);
  presenterGate_.close();
  if (releaseHost) {
    // The configuration's own copies of the host's objects go too; nothing reads them once the
    // gates are closed.
    config_.locationPlatform.reset();
    config_.motionPlatform.reset();
    config_.mainExecutor = nullptr;
    config_.notificationPresenter = nullptr;
  }
}

bool Platform::presentThroughHost(const std::string& body) {
  // The pass is tested before the presenter is read, because close() clears that function once the
  // gate is closed.
  HostGate::Pass pass(presenterGate_);
  if (!pass || !config_.notificationPresenter) return false;
  config_.notificationPresenter(body);
  return true;
}

bool Platform::configure(PlatformConfig config) {
  auto& h = holder();
  {
    MutexLock lock(&h.m);
    if (!h.instance || h.ended) {
      h.pending = std::move(config);
      h.reopen = h.instance != nullptr;
      // Sends the next instance() down the locked path, where it sees reopen and builds the new
      // platform.
      h.current.store(nullptr, std::memory_order_release);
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
    if (!h.instance || h.ended) {
      // Runs under the holder's lock, so the change must not call a static function that takes it,
      // such as isFixed().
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
  return h.instance != nullptr && !h.ended;
}

Platform::Platform(PlatformConfig config, PlatformBackends backends)
    : config_(std::move(config)), backends_(std::move(backends)) {
  clock_ = backends_.clock ? backends_.clock : std::make_shared<SystemClock>();
  mainQueue_ = std::make_unique<MainQueue>(*clock_, config_.mainExecutor);
  sensors_ = std::make_unique<HostSensors>(config_.locationPlatform, config_.motionPlatform);
  documentsDirectory_ =
      config_.documentsDirectory.empty() ? defaultDocumentsDirectory(config_) : config_.documentsDirectory;
  while (documentsDirectory_.size() > 1 && documentsDirectory_.back() == '/') documentsDirectory_.pop_back();
  // Relies on the trimming above: /data/Documents gives /data, but with a trailing slash
  // parent_path() would give /data/Documents.
  applicationDirectory_ = std::filesystem::path(documentsDirectory_).parent_path().string();
  info_ = config_.infoDictionary.isObject() ? config_.infoDictionary : JsonValue::object();
}

Platform::~Platform() = default;

JsonValue Platform::infoValue(const std::string& key) const {
  MutexLock lock(&infoMutex_);
  return info_[key];
}

bool Platform::infoSwitch(std::string_view key) const {
  MutexLock lock(&infoMutex_);
  const nlohmann::json& info = JsonAccess::raw(info_);
  if (!info.is_object()) return false;
  const auto it = info.find(key);
  if (it == info.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  return false;
}

// Null removes the key. The version rises on every call, even when the dictionary ends up the
// same.
void Platform::setInfoValue(const std::string& key, JsonValue value) {
  MutexLock lock(&infoMutex_);
  if (value.isNull()) {
    info_.erase(key);
  } else {
    info_.set(key, std::move(value));
  }
  infoVersion_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace kelto::platform
