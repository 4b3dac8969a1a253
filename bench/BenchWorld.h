#pragma once

#include "events/SdkEventRecorder.h"
#include "kelto/testing/SimWorld.h"

namespace kelto::bench {

// One simulated platform for the whole benchmark process, with the event recorder already built so
// that its construction is not measured.
inline platform::SimWorld& world() {
  static auto* w = [] {
    auto* created = new platform::SimWorld();
    SdkEventRecorder::isTesting = true;
    SdkEventRecorder::instance();
    created->runUntilIdle();
    return created;
  }();
  return *w;
}

}  // namespace kelto::bench
