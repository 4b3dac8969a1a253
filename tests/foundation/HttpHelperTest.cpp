#include "foundation/HttpHelper.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/SdkAppContext.h"
#include "kelto/testing/SimWorld.h"
#include "foundation/ServicesTestSupport.h"

namespace kelto {
namespace {

using testing::TracedEvents;

constexpr const char* kSource = "PersonalizedPlaceDetector";

struct AppIdCase {
  const char* name;
  std::optional<std::string> bundleIdentifier;
  // The app id as it must appear in the query; none when it cannot be encoded.
  std::optional<std::string> encoded;
  friend void PrintTo(const AppIdCase& c, std::ostream* os) { *os << c.name; }
};

// The application id is fixed per process, so every case runs in a world of its own.
class AppContextEncodingTest : public ::testing::TestWithParam<AppIdCase> {
 protected:
  // The lambda needs no capture because GetParam() is static and the parameter is set before the
  // fixture is built. The world is declared before the events, so it is constructed first and
  // destroyed last.
  platform::SimWorld world{[] {
    platform::SimWorld::Options options;
    options.configure = [](PlatformConfig& config) { config.bundleIdentifier = GetParam().bundleIdentifier; };
    return options;
  }()};
  TracedEvents events;
};

TEST_P(AppContextEncodingTest, AppIdIsPercentEncodedOnceAfterAnyExistingQuery) {
  const AppIdCase& c = GetParam();
  const std::string& userId = SdkAppContext::userId();

  struct UrlCase {
    std::string url;
    std::string prefixOfNewUrl;
  };
  const std::vector<UrlCase> urls = {
      {"https://poi.example.test/place/detect", "https://poi.example.test/place/detect?"},
      {"https://poi.example.test/place/detect?x=1", "https://poi.example.test/place/detect?x=1&"},
      {"https://poi.example.test/place/detect?", "https://poi.example.test/place/detect?&"},
      {"https://poi.example.test/p?q=a%20b#frag", "https://poi.example.test/p?q=a%20b&"},
  };
  for (const auto& u : urls) {
    platform::UrlRequest request(u.url);
    HttpHelper::appendAppContext(kSource, request);
    if (c.encoded) {
      std::string expected = u.prefixOfNewUrl + "app_id=" + *c.encoded + "&user_id=" + userId;
      if (u.url.find('#') != std::string::npos) expected += "#frag";
      EXPECT_EQ(request.url(), expected);
    } else {
      EXPECT_EQ(request.url(), u.url);  // sent without the two parameters
    }
  }

  // A user id is a UUID, which goes out unchanged.
  EXPECT_EQ(userId.find_first_not_of("0123456789ABCDEFabcdef-"), std::string::npos);

  const auto encodingFailures = events.withTag("HttpHelper", "appendAppContext");
  const auto ownFailures = events.withTag(kSource, "appendAppContext");
  if (c.encoded) {
    EXPECT_TRUE(encodingFailures.empty());
    EXPECT_TRUE(ownFailures.empty());
  } else {
    ASSERT_EQ(encodingFailures.size(), urls.size());
    EXPECT_EQ(encodingFailures[0].details["msg"].stringValue(),
              "url encoding failed of app id: " + *c.bundleIdentifier);
    ASSERT_EQ(ownFailures.size(), urls.size());
    EXPECT_EQ(ownFailures[0].details["msg"].stringValue(), "problems appending app context to url: " + urls[0].url);
    EXPECT_EQ(ownFailures[0].type, EventType::Error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AppIds, AppContextEncodingTest,
    ::testing::Values(AppIdCase{"Plain", "com.example.simhost", "com.example.simhost"},
                      AppIdCase{"QuerySeparatorsAndSpace", "a&b=c?d e", "a%26b%3Dc%3Fd%20e"},
                      AppIdCase{"QueryMarksStayAsTheyAre", "x-._~!$'()*+,;:@/y", "x-._~!$'()*+,;:@/y"},
                      AppIdCase{"NonAscii", "caf\xC3\xA9", "caf%C3%A9"},
                      // No bundle identifier: the fallback "N/a", its slash included, goes out unchanged.
                      AppIdCase{"Fallback", std::nullopt, "N/a"}, AppIdCase{"NotUtf8", "bad\xFF", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppContextTest, RequestWithoutUrlIsLoggedAndLeftAlone) {
  platform::SimWorld world;
  TracedEvents events;
  platform::UrlRequest request;
  HttpHelper::appendAppContext(kSource, request);
  EXPECT_FALSE(request.url());
  const auto errors = events.withTag(kSource, "appendAppContext");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].details["msg"].stringValue(), "url on request does not exist");
}

TEST(AppContextTest, UrlThatCannotBeSplitKeepsItsText) {
  platform::SimWorld world;
  TracedEvents events;
  platform::UrlRequest request(std::string("not a url"));
  HttpHelper::appendAppContext(kSource, request);
  EXPECT_EQ(request.url(), "not a url");
  const auto errors = events.withTag(kSource, "appendAppContext");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].details["msg"].stringValue(), "problems appending app context to url: not a url");
}

}  // namespace
}  // namespace kelto
