// A recipe that can never fire on the host's configuration is said out loud: one warning per
// cause on standard error, and an error line and an Error event for every recipe concerned.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "events/EventType.h"
#include "events/SdkEventRecorder.h"
#include "kelto/CustomGeofence.h"
#include "kelto/FireTrigger.h"
#include "kelto/KeltoSdk.h"
#include "kelto/Recipe.h"
#include "kelto/RecipeFiredDelegate.h"
#include "kelto/testing/SimWorld.h"
#include "platform/Platform.h"

namespace kelto {
namespace {

using platform::SimWorld;

// Registration takes a delegate, but these tests look only at what registering says, so a fire is
// dropped here.
class Silent final : public RecipeFiredDelegate {
 public:
  void recipeFired(const std::shared_ptr<RecipeFiredArgs>&) override {}
};

// Counts matches that don't overlap, as each search resumes behind the last match: "aa" is found
// once in "aaa". The part must not be empty, or the search would stay at the same position.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The error events' messages, as the recorder is handed them.
class ErrorEvents {
 public:
  // The observer holds a pointer to this object, so it has to be cleared before the object goes
  // away; the destructor does that.
  ErrorEvents() {
    SdkEventRecorder::setWriteObserverForTesting([this](EventType type, const JsonValue& details) {
      if (type != EventType::Error) return;
      // Taken here and in all(), so a write on another thread can't change the list while it is
      // being read.
      std::lock_guard<std::mutex> lock(m_);
      messages_.push_back(details["msg"].asString());
    });
  }
  ~ErrorEvents() { SdkEventRecorder::setWriteObserverForTesting(nullptr); }
  // Joins the messages in the order they were written, one per line, so a test can search them as
  // a single text.
  std::string all() const {
    std::lock_guard<std::mutex> lock(m_);
    std::string text;
    for (const auto& message : messages_) text += message + "\n";
    return text;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> messages_;
};

// A geofence recipe depends on the location backend but on none of the service URLs, so it brings
// out the first cause alone and stays unmentioned when only URLs are missing.
std::shared_ptr<Recipe> geofenceRecipe(const std::string& name) {
  auto office = std::make_shared<CustomGeofence>(52.52, 13.405, 150.0, "office");
  return std::make_shared<Recipe>(name, FireTrigger::whenEntersGeofences({office}));
}

TEST(RegistrationWarnings, AProcessThatForgotTheConfigurationIsToldOnceOnStandardError) {
  // Nothing configured at all: the default data directory, kept out of the real home.
  const auto data = std::filesystem::temp_directory_path() / ("kelto-unconfigured-" + std::to_string(::getpid()));
  // Has to come before the first SDK call, so that the default directory is derived from it. The
  // process id in the name keeps parallel runs apart.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
  ErrorEvents errors;
  ::testing::internal::CaptureStderr();
  const bool first = KeltoSdk::registerWithRecipe(geofenceRecipe("first"), std::make_shared<Silent>());
  const bool second = KeltoSdk::registerWithRecipe(geofenceRecipe("second"), std::make_shared<Silent>());
  const std::string said = ::testing::internal::GetCapturedStderr();

  // Registration answers as it always has; the warning comes on top.
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(count(said, "KeltoSdk warning: no location backend is configured (PlatformConfig::locationPlatform)"), 1u)
      << said;
  // The single warning names the recipe that was registered first and speaks for the later ones;
  // the events below still name each recipe.
  EXPECT_NE(said.find("recipe \"first\" cannot fire, nor can any other"), std::string::npos) << said;
  const std::string events = errors.all();
  EXPECT_NE(events.find("recipe \"first\""), std::string::npos) << events;
  EXPECT_NE(events.find("recipe \"second\""), std::string::npos) << events;
  endPlatformUse();
  std::ifstream log(platform::Platform::instance().documentsDirectory() + "/log.txt");
  const std::string lines((std::istreambuf_iterator<char>(log)), {});
  // Unlike standard error, the log has one line per recipe, hence two.
  EXPECT_EQ(count(lines, "KeltoSdk.registerWithRecipe : no location backend is configured"), 2u) << lines;
  // With an error code, a failed cleanup doesn't throw and so can't fail the test.
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
}

TEST(RegistrationWarnings, ARecipeNeedingAServiceWithoutAUrlIsToldOncePerService) {
  SimWorld world;
  ErrorEvents errors;
  ::testing::internal::CaptureStderr();
  // The order matters: "arriveHome" comes first, so it is the name both personalized-place
  // warnings carry. "leaveWork" adds no warning, only a second error event for the identify URL.
  const std::vector<std::shared_ptr<Recipe>> recipes{
      std::make_shared<Recipe>("arriveHome", FireTrigger::whenEntersPersonalizedPlace(PersonalizedPlaceType::Home)),
      std::make_shared<Recipe>("leaveWork", FireTrigger::whenExitsPersonalizedPlace(PersonalizedPlaceType::Work)),
      std::make_shared<Recipe>("coffee", FireTrigger::whenEntersPoi(PoiType::Cafe)),
      geofenceRecipe("office"),
  };
  for (const auto& recipe : recipes) {
    SCOPED_TRACE(recipe->name());
    EXPECT_TRUE(KeltoSdk::registerWithRecipe(recipe, std::make_shared<Silent>()));
  }
  // Work still queued runs before the capture ends, so whatever it prints is checked too.
  world.runUntilIdle();
  const std::string said = ::testing::internal::GetCapturedStderr();

  struct Case {
    const char* warning;
    std::size_t recipesNamed;  // error events naming a recipe for this cause
  };
  // Entering a place needs both identify and detect, while exiting needs only identify. That gives
  // two events for identify ("arriveHome", "leaveWork") and one for detect.
  const Case cases[] = {
      {"no URL is set for /personalized_places/identify (PlatformConfig::personalizedPlacesIdentifyBaseUrl); "
       "recipe \"arriveHome\" cannot fire",
       2},
      {"no URL is set for /personalized_places/detect (PlatformConfig::personalizedPlacesDetectorBaseUrl); "
       "recipe \"arriveHome\" cannot fire",
       1},
      {"no URL is set for /place/detect (PlatformConfig::poiDetectorBaseUrl); recipe \"coffee\" cannot fire", 1},
  };
  const std::string events = errors.all();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    EXPECT_EQ(count(said, std::string("KeltoSdk warning: ") + c.warning + "\n"), 1u) << said;
    // Only the text before the semicolon is shared by all recipes with this cause. The rest names
    // one recipe, so counting the full warning would miss the event for "leaveWork".
    const std::string cause = std::string(c.warning).substr(0, std::string(c.warning).find(';'));
    EXPECT_EQ(count(events, cause), c.recipesNamed) << events;
  }
  // Three in total rules out any warning beyond the cases above.
  EXPECT_EQ(count(said, "KeltoSdk warning:"), 3u) << said;
  EXPECT_EQ(said.find("\"office\""), std::string::npos) << "a geofence needs no service";
  EXPECT_EQ(said.find("location backend"), std::string::npos);
}

TEST(RegistrationWarnings, ServicesWithTheirUrlsSetSayNothing) {
  // The test starts no service at these URLs: the warning depends on a URL being set, not on an
  // answer from it.
  SimWorld world(SimWorld::Options::withConfig([](PlatformConfig& config) {
    config.personalizedPlacesIdentifyBaseUrl = "http://127.0.0.1:9";
    config.personalizedPlacesDetectorBaseUrl = "http://127.0.0.1:9";
    config.poiDetectorBaseUrl = "http://127.0.0.1:9";
  }));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(KeltoSdk::registerWithRecipe(
      std::make_shared<Recipe>("arriveHome", FireTrigger::whenEntersPersonalizedPlace(PersonalizedPlaceType::Home)),
      std::make_shared<Silent>()));
  // Together with "arriveHome" this covers all three URLs whose absence is warned about in the
  // test above.
  EXPECT_TRUE(KeltoSdk::registerWithRecipe(
      std::make_shared<Recipe>("coffee", FireTrigger::whenEntersPoi(PoiType::Cafe)), std::make_shared<Silent>()));
  world.runUntilIdle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("KeltoSdk warning"), std::string::npos);
}

}  // namespace
}  // namespace kelto
