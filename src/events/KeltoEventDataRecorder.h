#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/EventDataRecorderDispatcher.h"
#include "events/HttpDataDirectorySender.h"
#include "events/IEventDataRecorder.h"
#include "platform/SerialQueue.h"
#include "platform/Sync.h"

namespace kelto {

class EventDataFileRecorder;
class IEasyScheduler;
class ILocationManager;
class OneTimeAlarm;

// The outcome of one upload attempt.
struct UploadEventArgs {
  UploadEventArgs(std::vector<std::string> filesUploaded, double totalFileSize, bool success)
      : filesUploaded(std::move(filesUploaded)), totalFileSize(totalFileSize), success(success) {}

  // The paths handed to the directory sender; empty when nothing was sent.
  const std::vector<std::string> filesUploaded;
  // Their summed size in bytes when the upload started.
  const double totalFileSize;
  // The directory sender's outcome; true with nothing to send, false when held back for wifi.
  const bool success;
};

// One event directory together with its upload: the storage stack for the directory and a
// one-shot upload alarm kept across relaunches in the user defaults. When the alarm elapses the
// current file is closed, the wifi rule decides whether to upload now, the finished files go to a
// new directory sender, and whatever the outcome the alarm is re-armed a full interval later.
class KeltoEventDataRecorder : public IEventDataRecorder, public std::enable_shared_from_this<KeltoEventDataRecorder> {
 public:
  using SenderFactory = std::function<std::shared_ptr<HttpDataDirectorySender>()>;
  using UploadCompletion = std::function<void(const UploadEventArgs&)>;

  static constexpr const char* UPLOAD_TIMER_KEY_PREFIX = "brisko:KeltoEventDataRecorder:";
  static constexpr const char* UPLOADER_QUEUE_LABEL = "brisko:EventUploader";
  // A draw below this (out of 100) makes the upload wait for wifi.
  static constexpr std::uint32_t uploadThreshold = 90;

  // Builds the storage stack, restores the persisted alarm (or creates and stores a new one an
  // interval from now) and, unless isTesting, starts it: an overdue alarm uploads at once.
  static std::shared_ptr<KeltoEventDataRecorder> create(std::string logsDirectory, double uploadInterval,
                                                        std::string uploadUrl,
                                                        SenderFactory createHttpDataDirectorySender, bool isTesting,
                                                        std::shared_ptr<ILocationManager> locationManager,
                                                        std::shared_ptr<IEasyScheduler> scheduler);

  // The same, leaving the restored alarm unstarted until startUploadAlarm(), for an owner that
  // must finish its own construction before an overdue upload may run.
  static std::shared_ptr<KeltoEventDataRecorder> createWithoutStarting(
      std::string logsDirectory, double uploadInterval, std::string uploadUrl,
      SenderFactory createHttpDataDirectorySender, bool isTesting, std::shared_ptr<ILocationManager> locationManager,
      std::shared_ptr<IEasyScheduler> scheduler);

  // Starts the current alarm unless isTesting (a second call does nothing).
  void startUploadAlarm();

  // Queue on the recorder's own queue and return at once.
  void write(EventType type, JsonValue details) override;
  void writeDeferred(EventType type, DetailsBuilder build) override;
  void flush() override;

  // "KeltoEventDataRecorder(" + the directory + ")".
  std::string description() const;

  // Upload now without waiting for the alarm; forceUpload skips the wifi rule, forceUploadInternal
  // applies it. Both re-arm the alarm a full interval later before calling onComplete.
  void forceUpload(UploadCompletion onComplete);
  void forceUploadInternal(UploadCompletion onComplete);

  const std::string& logsDirectory() const { return logsDirectory_; }
  const std::string& uploadTimerKey() const { return uploadTimerKey_; }
  const std::string& uploadUrl() const { return uploadUrl_; }
  double uploadInterval() const { return uploadInterval_; }
  bool isTesting() const { return isTesting_; }
  std::shared_ptr<OneTimeAlarm> uploadAlarm() const;
  EventDataRecorderDispatcher& eventRecorder() const { return *eventRecorder_; }
  // The finished event files, listed in step with the recorder's queue so that the file being
  // written is never among them. Not to be called from the recorder's own queue.
  std::vector<std::string> getFilesReadyForUploading() const;

  // The upload queue shared by every recorder.
  static platform::SerialQueue& eventUploaderQueue();

  struct Key {
    explicit Key() = default;
  };
  KeltoEventDataRecorder(Key, std::string logsDirectory, double uploadInterval, std::string uploadUrl,
                         SenderFactory createHttpDataDirectorySender, bool isTesting,
                         std::shared_ptr<ILocationManager> locationManager, std::shared_ptr<IEasyScheduler> scheduler);

 private:
  static std::shared_ptr<OneTimeAlarm> getOrCreateAlarm(const std::string& key, double uploadInterval);
  std::function<void()> startAlarm();
  void upload(bool checkWifi, UploadCompletion onComplete);
  void uploadAndResetAlarm(bool checkWifi, UploadCompletion onComplete);
  void uploadInternal(const UploadCompletion& onComplete, bool checkWifi);
  void resetAlarm();
  static double getFileSize(const std::string& path);

  std::shared_ptr<EventDataFileRecorder> fileRecorder_;
  std::unique_ptr<EventDataRecorderDispatcher> eventRecorder_;
  const std::string logsDirectory_;
  const double uploadInterval_;
  const std::string uploadTimerKey_;
  const std::string uploadUrl_;
  const SenderFactory createHttpDataDirectorySender_;
  const bool isTesting_;
  const std::shared_ptr<ILocationManager> locationManager_;
  // Where the upload alarm is started.
  const std::shared_ptr<IEasyScheduler> scheduler_;

  // Guards uploadAlarm_ and is held through a whole re-arm, so that two outcomes arriving
  // together (a forced upload and the alarm's own) can never leave two alarms pending.
  mutable platform::Mutex alarmMutex_;
  std::shared_ptr<OneTimeAlarm> uploadAlarm_ GUARDED_BY(alarmMutex_);
};

}  // namespace kelto
