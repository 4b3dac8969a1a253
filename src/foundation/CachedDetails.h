#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "kelto/JsonValue.h"

namespace kelto {

// A details dictionary built at the first read and kept; safe from any thread. The builder runs
// outside the lock, since it may read other details that take locks of their own; when two first
// readers race, the first one's dictionary is the one kept. A write replaces what is kept.
class CachedDetails {
 public:
  JsonValue get(const std::function<JsonValue()>& build) const {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (details_) return *details_;
    }
    JsonValue built = build();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!details_) details_ = std::move(built);
    return *details_;
  }

  void set(JsonValue details) {
    std::lock_guard<std::mutex> lock(mutex_);
    details_ = std::move(details);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::optional<JsonValue> details_;
};

}  // namespace kelto
