#pragma once

#include "events/EventType.h"
#include "kelto/JsonValue.h"

namespace kelto {

// What every layer of a recorder stack offers: append one event, and close the current file.
class IEventDataRecorder {
 public:
  virtual ~IEventDataRecorder() = default;
  virtual void write(EventType type, JsonValue details) = 0;
  virtual void flush() = 0;
};

}  // namespace kelto
