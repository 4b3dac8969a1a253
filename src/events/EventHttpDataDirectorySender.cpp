#include "events/EventHttpDataDirectorySender.h"

#include <utility>

#include "foundation/Tracer.h"
#include "platform/FileSystem.h"
#include "platform/Sync.h"

namespace kelto {

namespace {
// Tells whether the file sender answered before sendFile returned; the chain then goes on in the
// caller's loop instead of nesting one call deeper per file.
struct Step {
  platform::Mutex m;
  bool returned GUARDED_BY(m) = false;
  bool finishedEarly GUARDED_BY(m) = false;
};
}  // namespace

void EventHttpDataDirectorySender::send(std::shared_ptr<DataFileSender> fileSender, std::vector<std::string> files,
                                        OnComplete onComplete) {
  fileSender_ = std::move(fileSender);
  files_ = std::move(files);
  remaining_ = files_.size();
  onComplete_ = std::move(onComplete);
  sendRemaining();
}

void EventHttpDataDirectorySender::sendRemaining() {
  auto self = shared_from_this();
  while (remaining_ > 0) {
    // Counted down before the send, so a resumed call starts at the next file: with three files,
    // index 2 goes first, then 1, then 0.
    --remaining_;
    const std::string file = files_[remaining_];
    auto step = std::make_shared<Step>();
    auto finish = [self, step, file](bool accepted) {
      if (accepted) {
        self->onSuccess(file);
      } else {
        self->errorOccured_ = true;
      }
      bool goOnHere = false;
      {
        // Whichever side takes this lock second carries on, so the chain is neither dropped nor
        // run twice.
        platform::MutexLock lock(&step->m);
        if (step->returned) {
          goOnHere = true;
        } else {
          step->finishedEarly = true;
        }
      }
      if (goOnHere) self->sendRemaining();
    };
    fileSender_->sendFile(
        file, [finish](const platform::HttpData&) { finish(true); }, [finish] { finish(false); });
    bool finishedEarly = false;
    {
      platform::MutexLock lock(&step->m);
      step->returned = true;
      finishedEarly = step->finishedEarly;
    }
    // The completion will carry the chain on from its own thread.
    if (!finishedEarly) return;
  }
  // Moved out first, so this object no longer holds what the callback captured.
  OnComplete done = std::move(onComplete_);
  onComplete_ = nullptr;
  fileSender_.reset();
  if (done) done(!errorOccured_);
}

void EventHttpDataDirectorySender::onSuccess(const std::string& file) {
  if (auto attributes = platform::FileSystem::attributes(file); !attributes.ok()) {
    Tracer::logError(
        LOG_SOURCE, "send",
        "Error getting attributes of file: '" + file + "', error: '" + attributes.status().message() + "'");
    return;
  }
  if (platform::Status removed = platform::FileSystem::removeItem(file); !removed.ok()) {
    Tracer::logError(LOG_SOURCE, "send", "Error removing file: '" + file + "', error: '" + removed.message() + "'");
  }
}

}  // namespace kelto
