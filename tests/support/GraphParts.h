#pragma once

#include <memory>

namespace kelto {
class CachedHome;
class EventSink;
class HourEdges;
class PersonalizedPlacesRepository;
class SdkEventRecorder;
}  // namespace kelto

namespace kelto::testing {

// For tests that build engine, sensing or places objects themselves: what the process graph
// hands the ones it builds. The first call builds the graph over the platform installed then.
const SdkEventRecorder& processEventRecorder();
// A sink bound to that recorder.
std::shared_ptr<const EventSink> processEvents();
// A home and work store whose updates record through it.
std::shared_ptr<PersonalizedPlacesRepository> placesRepository();
// The graph's cache of the stored home, which the components it builds round positions against.
std::shared_ptr<CachedHome> processHome();
// The graph's hour edges, which window runners started over the graph's contexts share.
std::shared_ptr<HourEdges> processHourEdges();

}  // namespace kelto::testing
