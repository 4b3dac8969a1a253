// Foreign bytes as a service's reply: the JSON reader, everything a caller does with a document
// it accepts, and the reply parsers of the detection services and the home and work store.
// Nothing may crash, leak or overflow, and an accepted document must write back to text that
// reads as the same document.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "detection/PersonalizedPlaceDetector.h"
#include "detection/PoiPlaceOnServerDetector.h"
#include "events/EventSink.h"
#include "kelto/JsonValue.h"
#include "kelto/PersonalizedPlace.h"
#include "places/PersonalizedPlacesRepository.h"
#include "runtime/ProcessGraph.h"

using namespace kelto;

namespace {
std::vector<std::shared_ptr<PersonalizedPlace>>* placesToLookFor = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietPlatform();
  placesToLookFor = new std::vector<std::shared_ptr<PersonalizedPlace>>{
      std::make_shared<PersonalizedPlace>(52.5, 13.4, 100.0, PersonalizedPlaceType::Home),
      std::make_shared<PersonalizedPlace>(52.4, 13.3, 150.0, PersonalizedPlaceType::Work)};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = JsonValue::parse(text);
  if (!parsed.value) {
    if (parsed.error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  const JsonValue& document = *parsed.value;
  const JsonValue copy = document;
  if (!(copy == document)) __builtin_trap();
  if (auto compact = document.write(false); compact.text) {
    auto back = JsonValue::parse(*compact.text);
    if (!back.value || !(*back.value == document)) __builtin_trap();
  }
  (void)document.write(true);
  (void)Tracer::description(document);
  for (const auto& key : document.keys()) (void)document[key].asString();

  (void)PoiPlaceOnServerDetector::parseJsonToPoiPlace(document);
  (void)PersonalizedPlaceDetector::parseJsonResponse(document, *placesToLookFor);
  // The store writes to the user defaults: only for replies that name a home or a work place.
  if (document.contains("home") || document.contains("work")) {
    // Recording its updates as the graph's own store does, through a graph built at the first.
    static auto* const repository =
        new PersonalizedPlacesRepository(std::make_shared<const EventSink>(ProcessGraph::shared().eventRecorder()));
    repository->updatePersonalizedPlaces(text);
  }
  return 0;
}
