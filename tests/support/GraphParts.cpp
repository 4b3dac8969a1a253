/*
 * Forwards to the single graph behind ProcessGraph::shared(), so tests get the same recorder,
 * cached home and hour edges as other users of that graph.
 */
#include "GraphParts.h"

#include "engine/HourEdges.h"

#include "events/EventSink.h"
#include "events/SdkEventRecorder.h"
#include "places/PersonalizedPlacesRepository.h"
#include "runtime/ProcessGraph.h"

namespace kelto::testing {

const SdkEventRecorder& processEventRecorder() { return ProcessGraph::shared().eventRecorder(); }

std::shared_ptr<const EventSink> processEvents() { return std::make_shared<const EventSink>(processEventRecorder()); }

// Builds a new repository and a new sink on each call; only the recorder underneath is shared.
std::shared_ptr<PersonalizedPlacesRepository> placesRepository() {
  return std::make_shared<PersonalizedPlacesRepository>(processEvents());
}

std::shared_ptr<CachedHome> processHome() { return ProcessGraph::shared().cachedHome(); }

std::shared_ptr<HourEdges> processHourEdges() { return ProcessGraph::shared().hourEdges(); }

}  // namespace kelto::testing
