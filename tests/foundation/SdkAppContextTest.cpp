/*
 * Checks the process-wide context that requests and records draw on (app id, user id, session,
 * event counter, switches and clock), together with the settings and constants. The user id is
 * fixed at its first read, so a test that needs a particular stored value writes it to
 * UserDefaults after building the world and before calling userId. The switches behave the other
 * way and are read again on each call. Thread tests start several first readers or counters at
 * once and compare what they got.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "events/EventTestHelpers.h"
#include "events/KeltoEventDataRecorder.h"
#include "events/SdkEventRecorder.h"
#include "foundation/Constants.h"
#include "foundation/HttpHelper.h"
#include "foundation/SdkAppContext.h"
#include "foundation/SdkSettings.h"
#include "platform/Platform.h"
#include "platform/Random.h"
#include "platform/UserDefaults.h"
#include "kelto/testing/SimWorld.h"
#include "support/LogText.h"

namespace kelto {
namespace {

TEST(SdkAppContextTest, AppIdIsTheBundleIdentifierOrNa) {
  platform::SimWorld world(
      platform::SimWorld::Options::withConfig([](PlatformConfig& c) { c.bundleIdentifier = "com.example.host"; }));
  EXPECT_EQ(SdkAppContext::appId(), "com.example.host");
}

TEST(SdkAppContextTest, AppIdWithoutABundleIdentifierIsNa) {
  platform::SimWorld world(
      platform::SimWorld::Options::withConfig([](PlatformConfig& c) { c.bundleIdentifier.reset(); }));
  // Requests always carry an app_id, so a missing bundle identifier is replaced by this text and
  // not left empty.
  EXPECT_EQ(SdkAppContext::appId(), "N/a");
}

// The two switches of the information dictionary: on for true or a number other than zero,
// off for anything else, read afresh after every change.
TEST(SdkAppContextTest, InfoSwitchesAreOnOnlyForTrueOrANonZeroNumber) {
  platform::SimWorld world;
  struct Case {
    const char* name;
    JsonValue value;
    bool on;
  };
  // The type counts as well as the value: the texts "true" and "1" are off, while any nonzero
  // number is on, including 0.5 and -1.
  const Case cases[] = {
      {"true", JsonValue(true), true},     {"false", JsonValue(false), false},
      {"one", JsonValue(1), true},         {"zero", JsonValue(0), false},
      {"half", JsonValue(0.5), true},      {"zero point zero", JsonValue(0.0), false},
      {"minus one", JsonValue(-1), true},  {"text true", JsonValue("true"), false},
      {"text one", JsonValue("1"), false}, {"empty object", JsonValue::object(), false},
      {"absent", JsonValue(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row overwrites the one before it, so a value cached at an earlier read would fail the
    // next row that differs.
    platform::Platform::instance().setInfoValue("isKeltoApp", c.value);
    platform::Platform::instance().setInfoValue("brisko:sendDebugNotifications", c.value);
    EXPECT_EQ(SdkAppContext::isKeltoApp(), c.on);
    EXPECT_EQ(SdkAppContext::sendDebugNotifications(), c.on);
  }
}

TEST(SdkAppContextTest, FirstUserIdIsANewUuidStoredUnderItsKey) {
  platform::SimWorld world;
  const std::string id = SdkAppContext::userId();
  EXPECT_TRUE(platform::isUuidString(id)) << id;
  // The new id must be written back at once, or the next launch would make another one.
  EXPECT_EQ(platform::UserDefaults::standard().string("keltoSdkUserId"), id);
  // Equal addresses show that a reference to one lasting string is returned, not a fresh copy per
  // call.
  EXPECT_EQ(&SdkAppContext::userId(), &SdkAppContext::userId());
  EXPECT_EQ(SdkAppContext::userId(), id);
}

TEST(SdkAppContextTest, StoredUserIdIsUsedUnchangedWhateverItsForm) {
  platform::SimWorld world;
  // Has to come before the first userId call, which would otherwise create an id and keep it.
  platform::UserDefaults::standard().setString("keltoSdkUserId", "legacy id, not a uuid");
  EXPECT_EQ(SdkAppContext::userId(), "legacy id, not a uuid");
}

// A stored value that cannot be kept, with the name used for the test.
struct StoredUserIdCase {
  const char* name;
  std::string stored;
};

void PrintTo(const StoredUserIdCase& c, std::ostream* os) { *os << c.name; }

class DamagedStoredUserId : public ::testing::TestWithParam<StoredUserIdCase> {};

// Expects a damaged id to be replaced in memory and in UserDefaults alike, so that the next launch
// finds a usable one.
TEST_P(DamagedStoredUserId, IsReplacedByANewIdWithOneErrorLine) {
  platform::SimWorld world;
  platform::UserDefaults::standard().setString("keltoSdkUserId", GetParam().stored);
  const std::string id = SdkAppContext::userId();
  EXPECT_TRUE(platform::isUuidString(id)) << id;
  EXPECT_EQ(platform::UserDefaults::standard().string("keltoSdkUserId"), id);
  const std::string log = testing::logText();
  // Exactly one line: the replacement must be reported, and not repeated.
  EXPECT_EQ(testing::countOccurrences(
                log, "!!!ERROR!!!: SdkAppContext.userId : replaced a stored user id that is not in the library's form"),
            1u)
      << log;
}

// Each case in a process of its own: the id is fixed at its first read.
INSTANTIATE_TEST_SUITE_P(SdkAppContextTest, DamagedStoredUserId,
                         ::testing::Values(StoredUserIdCase{"Empty", ""},
                                           StoredUserIdCase{"TooLong", std::string(64 * 1024 + 1, 'a')},
                                           StoredUserIdCase{"NotUtf8", "\xff\xfe not utf-8"},
                                           StoredUserIdCase{"CutSequence", "cut \xe2\x82"}),
                         [](const ::testing::TestParamInfo<StoredUserIdCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SdkAppContextTest, AStoredUserIdOfTheLongestKeptLengthIsUsedAsItStands) {
  platform::SimWorld world;
  // Exactly 65536 bytes, the other side of the limit that the TooLong case passes by one.
  const std::string longest(64 * 1024, 'x');
  platform::UserDefaults::standard().setString("keltoSdkUserId", longest);
  EXPECT_EQ(SdkAppContext::userId(), longest);
}

// An unusual id that must still be kept. In the ControlCharacter row the literal is split after
// \x01, because a hex escape would otherwise take in the d, e and f that follow it.
struct KeptUserIdCase {
  const char* name;
  std::string stored;
  // Percent-encoded byte by byte with uppercase digits: a line break becomes %0A, and the two-byte
  // character 0xc2 0x85 becomes %C2%85.
  std::string inQuery;  // as the requests' query carries it
};

void PrintTo(const KeptUserIdCase& c, std::ostream* os) { *os << c.name; }

class KeptStoredUserId : public ::testing::TestWithParam<KeptUserIdCase> {};

// The collection service knows the user by the stored id, so an id of any form that every record
// and query can carry is used as it stands: the records escape it and the queries encode it.
TEST_P(KeptStoredUserId, IsUsedUnchangedAndReachesRecordsAndQueriesIntact) {
  const KeptUserIdCase& c = GetParam();
  SdkEventRecorder::isTesting = true;
  platform::SimWorld world;
  platform::UserDefaults::standard().setString("keltoSdkUserId", c.stored);
  EXPECT_EQ(SdkAppContext::userId(), c.stored);
  EXPECT_EQ(platform::UserDefaults::standard().string("keltoSdkUserId"), c.stored);

  // The probe entry marks this record so that it can be picked out of whatever else the logs
  // contain.
  SdkEventRecorder::instance().write(EventType::Warning, JsonValue::object({{"probe", "user id"}}));
  world.runUntilIdle();
  // The order matters: the queued write has to reach the recorder first, then the flush puts it on
  // disk, and only then can the files be read.
  SdkEventRecorder::instance().eventRecorder()->eventRecorder().flushSync();
  std::vector<JsonValue> probes;
  for (const auto& record : testing::recordsUnder(world.documentsDirectory() + "/logs")) {
    if (record["details"]["probe"] == JsonValue("user id")) probes.push_back(record);
  }
  ASSERT_EQ(probes.size(), 1u);
  // Compares the parsed value, so the record may escape the characters in any valid way as long as
  // they come back unchanged.
  EXPECT_EQ(probes[0]["user_id"], JsonValue(c.stored));

  platform::UrlRequest request(std::string("https://collector.example/event"));
  HttpHelper::appendAppContext("Probe", request);
  ASSERT_TRUE(request.url());
  EXPECT_NE(request.url()->find("&user_id=" + c.inQuery), std::string::npos) << *request.url();

  const std::string log = testing::logText();
  // A replaced id would leave a line with this prefix, so none may appear for an id that is kept.
  EXPECT_EQ(testing::countOccurrences(log, "SdkAppContext.userId"), 0u) << log;
}

// Each case in a process of its own: the id is fixed at its first read.
INSTANTIATE_TEST_SUITE_P(
    SdkAppContextTest, KeptStoredUserId,
    ::testing::Values(KeptUserIdCase{"ControlCharacter",
                                     "abc\x01"
                                     "def",
                                     "abc%01def"},
                      KeptUserIdCase{"LineBreak", "line\nbreak", "line%0Abreak"},
                      KeptUserIdCase{"Delete", "del\x7f", "del%7F"},
                      KeptUserIdCase{"SecondBlockControl", "c1\xc2\x85", "c1%C2%85"},
                      KeptUserIdCase{"LongerThanAUuid", std::string(129, 'a'), std::string(129, 'a')}),
    [](const ::testing::TestParamInfo<KeptUserIdCase>& info) { return std::string(info.param.name); });

TEST(SdkAppContextTest, FirstReadsFromManyThreadsAgreeOnOneUserIdAndSession) {
  platform::SimWorld world;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes to a slot of its own and no lock is needed.
  std::vector<std::string> users(8), sessions(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      users[i] = SdkAppContext::userId();
      sessions[i] = SdkAppContext::sessionId();
    });
  }
  for (auto& t : threads) t.join();
  // A set of size 1 means that all eight threads saw the same value, even where several of them
  // raced to create it.
  EXPECT_EQ(std::set<std::string>(users.begin(), users.end()).size(), 1u);
  EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()).size(), 1u);
  EXPECT_TRUE(platform::isUuidString(sessions[0]));
  EXPECT_NE(users[0], sessions[0]);
}

TEST(SdkAppContextTest, EventCounterGivesDistinctConsecutiveNumbersAcrossThreads) {
  platform::SimWorld world;
  EXPECT_EQ(SdkAppContext::getNextSessionEventId(), 1);
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  // One vector per thread keeps the pushes apart, so the counter is the only thing the threads
  // share.
  std::vector<std::vector<std::int32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) got[t].push_back(SdkAppContext::getNextSessionEventId());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::int32_t> all;
  for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCalls));
  // The first call took 1, so the 8 * 2000 = 16000 calls of the threads must cover 2 to 16001.
  // After sorting, element i is i + 2; a duplicate or a gap shifts some element and fails.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<std::int32_t>(i + 2));
}

TEST(SdkAppContextTest, SwitchesReadTheInformationDictionaryAfreshAtEveryRead) {
  platform::SimWorld world;
  struct Case {
    const char* name;
    JsonValue value;  // null: absent
    bool expected;
  };
  const std::vector<Case> cases = {
      {"absent", JsonValue(), false},     {"true", JsonValue(true), true},
      {"false", JsonValue(false), false}, {"one", JsonValue(1), true},
      {"zero", JsonValue(0), false},      {"half", JsonValue(0.5), true},
      {"text", JsonValue("true"), false}, {"dictionary", JsonValue::object({{"a", 1}}), false},
  };
  auto& platform = platform::Platform::instance();
  for (const auto& c : cases) {
    platform.setInfoValue("isKeltoApp", c.value);
    // Both keys get the same value because both switches follow the same rule; the lines after the
    // loop then set them differently to show that they are independent.
    platform.setInfoValue("brisko:sendDebugNotifications", c.value);
    EXPECT_EQ(SdkAppContext::isKeltoApp(), c.expected) << c.name;
    EXPECT_EQ(SdkAppContext::sendDebugNotifications(), c.expected) << c.name;
  }
  platform.setInfoValue("isKeltoApp", true);
  // A null value removes the entry, so the switch falls back to off while the other one stays on.
  platform.setInfoValue("brisko:sendDebugNotifications", JsonValue());
  EXPECT_TRUE(SdkAppContext::isKeltoApp());
  EXPECT_FALSE(SdkAppContext::sendDebugNotifications());
}

TEST(SdkAppContextTest, ClockFollowsTheVirtualClockAndCanBeReplacedWhileRead) {
  platform::SimWorld world;
  EXPECT_EQ(SdkAppContext::getCurrentDate(), world.now());
  world.clock().advance(90);
  EXPECT_EQ(SdkAppContext::getCurrentDate(), world.now());

  std::atomic<bool> stop{false};
  std::atomic<int> seenFixed{0};
  // Reads the clock in a tight loop while the main thread swaps it 200 times, so a replacement
  // that is not synchronized with readers has a chance to show.
  std::thread reader([&] {
    while (!stop) {
      if (SdkAppContext::getCurrentDate() == 1000.0) ++seenFixed;
    }
  });
  for (int i = 0; i < 200; ++i) {
    SdkAppContext::setGetCurrentDate([] { return 1000.0; });
    // Null brings the virtual clock back.
    SdkAppContext::setGetCurrentDate(nullptr);
  }
  // The fixed clock now stays in place until the reader has seen it at least once. Without that
  // wait the swaps could be over before the reader thread had run at all.
  SdkAppContext::setGetCurrentDate([] { return 1000.0; });
  while (seenFixed == 0) std::this_thread::yield();
  stop = true;
  // The reader uses stop and seenFixed by reference, so it must be joined before they go out of
  // scope.
  reader.join();
  EXPECT_EQ(SdkAppContext::getCurrentDate(), 1000.0);
  SdkAppContext::setGetCurrentDate(nullptr);
  EXPECT_EQ(SdkAppContext::getCurrentDate(), world.now());
  EXPECT_EQ(SdkAppContext::sdkVersion, 9);
}

TEST(SdkSettingsTest, EndpointsAreTheConfiguredBasesWithTheirFixedPaths) {
  platform::SimWorld world(platform::SimWorld::Options::withConfig([](PlatformConfig& c) {
    // The trailing slash must not be doubled: this base with the path gives a single slash before
    // "event".
    c.eventServiceBaseUrl = "http://127.0.0.1:8080/";
    // A base that is not a URL is ignored, and the detector endpoint expected below is built on
    // the default base.
    c.poiDetectorBaseUrl = "not a url";
    c.reachabilityProbeHost = "probe.example.invalid";
    c.developerUserIds = {"ABC", "DEF"};
  }));
  const SdkSettings& s = SdkSettingsManager::settings();
  // The settings are one shared object, not built anew for each call.
  EXPECT_EQ(&s, &SdkSettingsManager::settings());
  EXPECT_EQ(s.getEventUrl(), "http://127.0.0.1:8080/event");
  EXPECT_EQ(s.getPersonalizedEventUrl(),
            PlatformConfig{}.personalizedPlacesIdentifyBaseUrl + "/personalized_places/identify");
  EXPECT_EQ(s.getPoiPlaceDetectorUrl(), PlatformConfig{}.poiDetectorBaseUrl + "/place/detect");
  EXPECT_EQ(s.getPersonalizedPlaceDetectorUrl(),
            PlatformConfig{}.personalizedPlacesDetectorBaseUrl + "/personalized_places/detect");
  EXPECT_EQ(s.getActivityConditionUrl(), PlatformConfig{}.activityConditionBaseUrl + "/activity_v2/detect");
  EXPECT_EQ(s.getReachabilityProbeHost(), "probe.example.invalid");
  EXPECT_EQ(s.getDeveloperUserIds(), (std::vector<std::string>{"ABC", "DEF"}));
}

TEST(SdkSettingsTest, DefaultsReachNothingReal) {
  platform::SimWorld world;
  const SdkSettings& s = SdkSettingsManager::settings();
  for (const std::string& url : {s.getEventUrl(), s.getPersonalizedEventUrl(), s.getPoiPlaceDetectorUrl(),
                                 s.getPersonalizedPlaceDetectorUrl(), s.getActivityConditionUrl()}) {
    // Cuts out the host: it starts 3 characters after the "://" and ends at the next slash. With
    // the mark at 5 and that slash at 17, it takes 17 - 5 - 3 = 9 characters from position 8.
    const auto host = url.substr(url.find("://") + 3, url.find('/', url.find("://") + 3) - url.find("://") - 3);
    // ".invalid" is 8 characters long and is a reserved top-level domain that does not resolve.
    // The size check comes first so that the subtraction cannot wrap on a short host.
    EXPECT_TRUE(host.size() > 8 && host.substr(host.size() - 8) == ".invalid") << url;
  }
  EXPECT_TRUE(s.getDeveloperUserIds().empty());
  EXPECT_EQ(SdkSettingsManager::timeToPullLocationOnVisit, 120.0);
}

TEST(ConstantsTest, UnitsHaveTheirValues) {
  EXPECT_EQ(Constants::BYTES, 1);
  EXPECT_EQ(Constants::KILO_BYTES, 1024);
  EXPECT_EQ(Constants::NUM_BYTES_PER_UTF_8_CHARACTER, 1);
  // Counts the re-sends, not the sends: with the first attempt, a request goes out at most four
  // times, as the exchange's retry test expects.
  EXPECT_EQ(Constants::MAX_HTTP_RETRIES, 3);
  // The time units are in seconds, each built on the one before: 60, 60 * 60 = 3600 and 24 * 3600
  // = 86400.
  EXPECT_EQ(Constants::SECOND, 1.0);
  EXPECT_EQ(Constants::MINUTE, 60.0);
  EXPECT_EQ(Constants::HOUR, 3600.0);
  EXPECT_EQ(Constants::DAY, 86400.0);
}

}  // namespace
}  // namespace kelto
