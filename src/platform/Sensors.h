#pragma once

#include <memory>

#include "kelto/LocationPlatform.h"
#include "kelto/MotionPlatform.h"

namespace kelto::platform {

// The sensor backends of the platform configuration. With none configured (Linux has no sensors
// of its own), a stand-in answers that the service is not available, and says so once in the log:
// location managers that never deliver anything under a Restricted status and no way to ask for
// permission, and motion queries that fail.
LocationPlatform& locationPlatform();
MotionPlatform& motionPlatform();

// The host's own sensor backends as the library sees them: every call into them, and into the
// location managers they make, passes one gate, so that ending the library's use of them is
// final. Built by the platform from its configuration.
class HostSensors {
 public:
  HostSensors(std::shared_ptr<LocationPlatform> location, std::shared_ptr<MotionPlatform> motion);
  ~HostSensors();
  HostSensors(const HostSensors&) = delete;
  HostSensors& operator=(const HostSensors&) = delete;

  // Null when the host configured none.
  LocationPlatform* location() const;
  MotionPlatform* motion() const;

  // Closes the gate. With stopAndRelease, what the library started on the managers is stopped
  // first and the host's objects are let go afterwards; without (at process exit) nothing of the
  // host's is called or destroyed. Afterwards the managers keep what they are told and deliver
  // nothing, and motion queries fail.
  void close(bool stopAndRelease);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<LocationPlatform> location_;
  std::shared_ptr<MotionPlatform> motion_;
};

}  // namespace kelto::platform
