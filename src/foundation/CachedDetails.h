#pragma once

#include <functional>
#include <optional>

#include "kelto/JsonValue.h"
#include "platform/Sync.h"

namespace kelto {

// A details dictionary built at the first read and kept; safe from any thread. The builder runs
// outside the lock, since it may read other details that take locks of their own; when two first
// readers race, the first one's dictionary is the one kept. A write replaces what is kept.
class CachedDetails {
 public:
  JsonValue get(const std::function<JsonValue()>& build) const {
    {
      platform::MutexLock lock(&mutex_);
      if (details_) return *details_;
    }
    JsonValue built = build();
    platform::MutexLock lock(&mutex_);
    if (!details_) details_ = std::move(built);
    return *details_;
  }

  void set(JsonValue details) {
    platform::MutexLock lock(&mutex_);
    details_ = std::move(details);
  }

 private:
  mutable platform::Mutex mutex_;
  mutable std::optional<JsonValue> details_ GUARDED_BY(mutex_);
};

}  // namespace kelto
