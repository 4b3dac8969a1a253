// docs/services.md tells a host what to serve. Its examples must be what the library reads: every
// example parses, and each reply example, handed to the library's own reading of that service,
// gives what the document says it gives.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "detection/PersonalizedPlaceDetector.h"
#include "detection/PlaceDetectionStrategyResult.h"
#include "detection/PoiPlaceOnServerDetector.h"
#include "kelto/PersonalizedPlace.h"
#include "kelto/PoiPlace.h"
#include "kelto/testing/SimWorld.h"
#include "places/PersonalizedPlacesRepository.h"
#include "support/GraphParts.h"

namespace kelto {
namespace {

// The examples by their fence's words after "json": "request /place/detect", "reply ...".
std::map<std::string, std::string> examples() {
  // KELTO_SOURCE_DIR has to be a string set by the build. If the document cannot be opened, the
  // loop ends at once and the map stays empty, which the callers report as missing examples.
  std::ifstream in(std::string(KELTO_SOURCE_DIR) + "/docs/services.md");
  std::map<std::string, std::string> found;
  std::string line, name, body;
  bool inside = false;
  while (std::getline(in, line)) {
    // The prefix is eight characters long with its trailing space, so the rest of the line is the
    // name, such as "reply /place/detect". A json fence with no words after it is skipped.
    if (!inside && line.rfind("```json ", 0) == 0) {
      inside = true;
      name = line.substr(8);
      body.clear();
    } else if (inside && line == "```") {
      inside = false;
      // On a repeated name emplace keeps the first body and the test fails. An example whose
      // closing fence is missing is never stored.
      EXPECT_TRUE(found.emplace(name, body).second) << "two examples named " << name;
    } else if (inside) {
      body += line + "\n";
    }
  }
  return found;
}

// ASSERT macros need a function returning void, so problems are recorded with ADD_FAILURE and a
// default value is returned, letting the caller go on to the next example.
JsonValue parsed(const std::map<std::string, std::string>& all, const std::string& name) {
  auto it = all.find(name);
  if (it == all.end()) {
    ADD_FAILURE() << "no example " << name;
    return JsonValue();
  }
  JsonParseResult result = JsonValue::parse(it->second);
  if (!result.value) {
    ADD_FAILURE() << name << " does not parse: " << result.error;
    return JsonValue();
  }
  return std::move(*result.value);
}

TEST(ServicesDocument, EveryServiceHasItsExamplesAndEachParsesAsAnObject) {
  const auto all = examples();
  for (const char* name : {"request /place/detect", "reply /place/detect", "request /personalized_places/detect",
                           "reply /personalized_places/detect", "reply /personalized_places/identify",
                           "request /activity_v2/detect", "reply /activity_v2/detect", "record /event"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(parsed(all, name).isObject());
  }
  // Matches the eight names above, so an example added to the document fails here until it is
  // listed too.
  EXPECT_EQ(all.size(), 8u);
}

TEST(ServicesDocument, TheReplyExamplesReadAsTheDocumentSays) {
  platform::SimWorld world;
  const auto all = examples();

  const auto poi = PoiPlaceOnServerDetector::parseJsonToPoiPlace(parsed(all, "reply /place/detect"));
  ASSERT_EQ(poi->places().size(), 1u);
  EXPECT_EQ(poi->confidence(), ConfidenceLevel::High);
  auto cafe = std::dynamic_pointer_cast<PoiPlace>(poi->places()[0]);
  ASSERT_NE(cafe, nullptr);
  EXPECT_EQ(cafe->name(), "Corner Cafe");

  auto home = std::make_shared<PersonalizedPlace>(52.52, 13.405, 120.0, PersonalizedPlaceType::Home);
  // The reply carries just a type and a confidence; the place itself is picked from the candidates
  // passed in, which is why the same pointer is expected back.
  const auto personal =
      PersonalizedPlaceDetector::parseJsonResponse(parsed(all, "reply /personalized_places/detect"), {home});
  ASSERT_EQ(personal->places().size(), 1u);
  EXPECT_EQ(personal->places()[0], home);
  EXPECT_EQ(personal->confidence(), ConfidenceLevel::High);

  PersonalizedPlacesRepository repository(kelto::testing::processEvents());
  // The repository does its own parsing, so it gets the raw text. A missing example makes at()
  // throw, which GoogleTest reports as a failure.
  repository.updatePersonalizedPlaces(std::string_view(all.at("reply /personalized_places/identify")));
  for (auto type : {PersonalizedPlaceType::Home, PersonalizedPlaceType::Work}) {
    SCOPED_TRACE(static_cast<int>(type));
    EXPECT_EQ(repository.getPlaces(type).size(), 1u);
  }

  // Checks that the member is a boolean; its value is left open.
  EXPECT_TRUE(parsed(all, "reply /activity_v2/detect")["matched"].isBool());
}

}  // namespace
}  // namespace kelto
