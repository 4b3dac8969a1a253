#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelto/Date.h"
#include "kelto/Export.h"
#include "kelto/SensorError.h"

namespace kelto {

// The motion-activity history a host binds to the library.

// How sure the platform is of a sample. Backends may pass values beyond High; readers treat any
// other value as High.
enum class MotionActivityConfidence : int { Low = 0, Medium = 1, High = 2 };

// One sample of the platform's motion-activity history. Several flags may be true at once.
struct KELTO_API MotionActivitySample {
  MotionActivityConfidence confidence = MotionActivityConfidence::Low;
  std::optional<Date> startDate;  // when the activity began; a faulty platform may leave it out
  bool stationary = false;
  bool walking = false;
  bool running = false;
  bool automotive = false;
  bool cycling = false;
  bool unknown = false;
  std::string context;  // where the sample came from, for the host's own diagnostics
};

class KELTO_API MotionPlatform {
 public:
  // Runs a block on the queue the caller names (for instance by adding it to an operation queue).
  using Executor = std::function<void(std::function<void()>)>;
  // Either a list of samples (oldest first, possibly empty) or no list and, usually, an error.
  using Handler =
      std::function<void(std::optional<std::vector<MotionActivitySample>> samples, std::optional<SensorError> error)>;

  virtual ~MotionPlatform() = default;

  // Asks for the samples between two dates. Returns at once; the handler is called exactly once,
  // later, through the given executor. Safe to call from any thread.
  virtual void query(Date from, Date to, Executor queue, Handler handler) = 0;
};

}  // namespace kelto
