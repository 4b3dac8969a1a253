#include "events/KeltoEventDataRecorder.h"

#include <cmath>
#include <string>
#include <utility>

#include "scheduling/OneTimeAlarm.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/HttpDataFileSender.h"
#include "foundation/Extensions.h"
#include "foundation/NetworkHelper.h"
#include "foundation/Tracer.h"
#include "scheduling/WakeLock.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"

namespace kelto {

platform::SerialQueue& KeltoEventDataRecorder::eventUploaderQueue() {
  // One serial queue for all recorders, so two of them never prepare uploads at the same time. It
  // is never destroyed, so late blocks do not outlive it.
  static auto* queue = new platform::SerialQueue(UPLOADER_QUEUE_LABEL);
  return *queue;
}

KeltoEventDataRecorder::KeltoEventDataRecorder(Key, std::string logsDirectory, double uploadInterval,
                                               std::string uploadUrl, SenderFactory createHttpDataDirectorySender,
                                               bool isTesting, std::shared_ptr<ILocationManager> locationManager,
                                               std::shared_ptr<IEasyScheduler> scheduler)
    : logsDirectory_(std::move(logsDirectory)),
      uploadInterval_(uploadInterval),
      uploadTimerKey_(std::string(UPLOAD_TIMER_KEY_PREFIX) + logsDirectory_),
      uploadUrl_(std::move(uploadUrl)),
      createHttpDataDirectorySender_(std::move(createHttpDataDirectorySender)),
      isTesting_(isTesting),
      locationManager_(std::move(locationManager)),
      scheduler_(std::move(scheduler)) {
  // Everything here runs while the process-wide recorders are being built: nothing may record
  // an event, so only plain lines are written.
  auto directory = std::make_shared<EventDataDirectory>(logsDirectory_);
  // Kept here as well as in the dispatcher, because listing the files needs the file recorder's
  // own method; that call still goes through the dispatcher's queue.
  fileRecorder_ = std::make_shared<EventDataFileRecorder>(directory);
  eventRecorder_ = std::make_unique<EventDataRecorderDispatcher>(fileRecorder_);
  // The alarm is loaded but not started: weak_from_this is still empty inside a constructor, so an
  // action made here could never reach the recorder. The key contains the directory, so recorders
  // of different directories keep separate alarms.
  uploadAlarm_ = getOrCreateAlarm(uploadTimerKey_, uploadInterval_);
}

std::shared_ptr<KeltoEventDataRecorder> KeltoEventDataRecorder::createWithoutStarting(
    std::string logsDirectory, double uploadInterval, std::string uploadUrl,
    SenderFactory createHttpDataDirectorySender, bool isTesting, std::shared_ptr<ILocationManager> locationManager,
    std::shared_ptr<IEasyScheduler> scheduler) {
  return std::make_shared<KeltoEventDataRecorder>(Key{}, std::move(logsDirectory), uploadInterval, std::move(uploadUrl),
                                                  std::move(createHttpDataDirectorySender), isTesting,
                                                  std::move(locationManager), std::move(scheduler));
}

std::shared_ptr<KeltoEventDataRecorder> KeltoEventDataRecorder::create(
    std::string logsDirectory, double uploadInterval, std::string uploadUrl,
    SenderFactory createHttpDataDirectorySender, bool isTesting, std::shared_ptr<ILocationManager> locationManager,
    std::shared_ptr<IEasyScheduler> scheduler) {
  auto recorder = createWithoutStarting(std::move(logsDirectory), uploadInterval, std::move(uploadUrl),
                                        std::move(createHttpDataDirectorySender), isTesting, std::move(locationManager),
                                        std::move(scheduler));
  recorder->startUploadAlarm();
  return recorder;
}

std::shared_ptr<OneTimeAlarm> KeltoEventDataRecorder::getOrCreateAlarm(const std::string& key, double uploadInterval) {
  OneTimeAlarm::registerForArchiving();
  auto create = [uploadInterval] { return OneTimeAlarm::withInterval(uploadInterval); };
  auto alarm = UserDefaultsExtensions::getOrCreateObject<OneTimeAlarm>(key, create);
  if (!alarm) return alarm;
  // A date that is no number never rings, and one further ahead than an interval (a damaged
  // value, or the clock set back since) would hold every upload until then: either is treated as
  // no alarm at all.
  const Date fireDate = alarm->fireDate();
  if (std::isfinite(fireDate) && fireDate <= platform::now() + uploadInterval) return alarm;
  traceError("KeltoEventDataRecorder.getOrCreateAlarm : the stored upload alarm '" + key + "' fires at " +
             std::to_string(fireDate) +
             ", more than one interval from now or never; replaced by one an interval "
             "from now");
  auto fresh = create();
  UserDefaultsExtensions::setAndEncodeObject(fresh, key);
  return fresh;
}

void KeltoEventDataRecorder::startUploadAlarm() {
  if (isTesting_) return;
  platform::MutexLock lock(&alarmMutex_);
  // An overdue alarm runs startAlarm inside start(); that only flushes and hands over to the
  // upload queue, and never takes this mutex.
  if (uploadAlarm_ && !uploadAlarm_->isStarted()) uploadAlarm_->start(scheduler_, startAlarm());
}

std::shared_ptr<OneTimeAlarm> KeltoEventDataRecorder::uploadAlarm() const {
  platform::MutexLock lock(&alarmMutex_);
  // Returns a shared copy, so the caller can stop the alarm without holding the mutex, even if
  // resetAlarm replaces it meanwhile.
  return uploadAlarm_;
}

std::function<void()> KeltoEventDataRecorder::startAlarm() {
  // Weak, so an alarm waiting to ring does not keep the recorder alive; if the recorder is gone,
  // the ring does nothing.
  std::weak_ptr<KeltoEventDataRecorder> weak = weak_from_this();
  return [weak] {
    if (auto self = weak.lock()) self->uploadAndResetAlarm(true, nullptr);
  };
}

void KeltoEventDataRecorder::write(EventType type, JsonValue details) {
  eventRecorder_->write(type, std::move(details));
}

void KeltoEventDataRecorder::writeDeferred(EventType type, DetailsBuilder build) {
  eventRecorder_->writeDeferred(type, std::move(build));
}

void KeltoEventDataRecorder::flush() { eventRecorder_->flush(); }

std::string KeltoEventDataRecorder::description() const { return "KeltoEventDataRecorder(" + logsDirectory_ + ")"; }

// Blocks until the dispatcher's queue has run everything queued before it, so the list is never
// taken in the middle of a write. The upload queue waits here on the dispatcher's queue, so work
// on the dispatcher's queue must never wait for the upload queue.
std::vector<std::string> KeltoEventDataRecorder::getFilesReadyForUploading() const {
  auto fileRecorder = fileRecorder_;
  return eventRecorder_->sync([fileRecorder] { return fileRecorder->getFilesReadyForUploading(); });
}

void KeltoEventDataRecorder::forceUpload(UploadCompletion onComplete) {
  Tracer::log(description(), "force upload called");
  // Stopped so that it does not ring during this upload; resetAlarm starts a new one at the end.
  if (auto alarm = uploadAlarm()) alarm->stop();
  uploadAndResetAlarm(false, std::move(onComplete));
}

void KeltoEventDataRecorder::forceUploadInternal(UploadCompletion onComplete) {
  Tracer::log(description(), "force upload internal called");
  if (auto alarm = uploadAlarm()) alarm->stop();
  // Unlike forceUpload, this one passes true and so may end without uploading when there is no
  // Wi-Fi.
  uploadAndResetAlarm(true, std::move(onComplete));
}

void KeltoEventDataRecorder::uploadAndResetAlarm(bool checkWifi, UploadCompletion onComplete) {
  auto self = shared_from_this();
  upload(checkWifi, [self, onComplete = std::move(onComplete)](const UploadEventArgs& args) {
    // Runs for a failed or skipped upload as well, so the next try comes one interval later. It
    // goes before the caller's callback, which therefore already sees the new alarm.
    self->resetAlarm();
    if (onComplete) onComplete(args);
  });
}

void KeltoEventDataRecorder::upload(bool checkWifi, UploadCompletion onComplete) {
  // Waits on the caller's thread until the current file is closed, so events written before this
  // call are among the files listed later.
  eventRecorder_->flushSync();
  auto self = shared_from_this();
  eventUploaderQueue().async([self, checkWifi, onComplete = std::move(onComplete)] {
    if (self->locationManager_) {
      WakeLock::run(self->locationManager_, [&] { self->uploadInternal(onComplete, checkWifi); });
    } else {
      self->uploadInternal(onComplete, checkWifi);
    }
  });
}

// Runs on the upload queue. Each way out must complete exactly once: the alarm may be stopped by
// now, and only the completion sets a new one.
void KeltoEventDataRecorder::uploadInternal(const UploadCompletion& onComplete, bool checkWifi) {
  const std::string source = description();
  // Holds onComplete by reference, so it serves the exits inside this call; the callback given to
  // send may run later and takes a copy.
  auto complete = [&onComplete](UploadEventArgs args) {
    if (onComplete) onComplete(args);
  };
  if (checkWifi) {
    const std::uint32_t dice = platform::randomUniform(100);
    Tracer::log(source, "dice", std::to_string(dice));
    // A draw at or above uploadThreshold goes on without asking about the network, so a checked
    // upload is not bound to Wi-Fi every time.
    if (dice < uploadThreshold && !NetworkHelper().isWifiAvailable()) {
      Tracer::log(source, "reachability", "NoWifi");
      Tracer::log(source, "shouldUpload", "NoUpload");
      complete(UploadEventArgs({}, 0, false));
      return;
    }
  }
  Tracer::log(source, "shouldUpload", "YesUpload");
  Tracer::log(source, "reachability", "HaveWifi");

  if (getFilesReadyForUploading().empty()) {
    Tracer::log(source, "No files to upload (pre-lock)");
    // Having nothing to send counts as success, while the missing Wi-Fi above counts as failure.
    complete(UploadEventArgs({}, 0, true));
    return;
  }
  std::vector<std::string> files = getFilesReadyForUploading();
  if (files.empty()) {
    complete(UploadEventArgs({}, 0, true));
    Tracer::log(source, "No files to upload (post-lock)");
    return;
  }

  auto fileSender = std::make_shared<HttpDataFileSender>(uploadUrl_);
  double totalFileSize = 0;
  // A file whose size cannot be read adds 0: sizes of 300 and 200 and one unreadable give 500.
  for (const auto& file : files) totalFileSize += getFileSize(file);
  Tracer::log(source, "uploading", JsonValue::object({{"totalFileSize", totalFileSize}}));

  auto sender = createHttpDataDirectorySender_ ? createHttpDataDirectorySender_() : nullptr;
  if (!sender) {
    Tracer::logError(source, "uploading", "no directory sender");
    complete(UploadEventArgs(files, totalFileSize, false));
    return;
  }
  sender->send(fileSender, files, [onComplete, files, totalFileSize](bool success) {
    // Reports all files offered and their total size even when some were refused; success tells
    // whether all went through.
    if (onComplete) onComplete(UploadEventArgs(files, totalFileSize, success));
  });
}

void KeltoEventDataRecorder::resetAlarm() {
  platform::MutexLock lock(&alarmMutex_);
  if (uploadAlarm_) uploadAlarm_->stop();
  auto alarm = OneTimeAlarm::withInterval(uploadInterval_);
  // Stored before it is started, so a restarted process finds this date in getOrCreateAlarm and
  // waits just the rest of the interval.
  UserDefaultsExtensions::setAndEncodeObject(alarm, uploadTimerKey_);
  uploadAlarm_ = alarm;
  if (!isTesting_) alarm->start(scheduler_, startAlarm());
}

double KeltoEventDataRecorder::getFileSize(const std::string& path) {
  auto attributes = platform::FileSystem::attributes(path);
  return attributes ? static_cast<double>(attributes->size) : 0.0;
}

}  // namespace kelto
