/*
 * Starts a ServicePlayer on a scenario's replies, posts to it over HTTP, then compares both the
 * answers and the player's own record of the requests with one table of steps. The other test
 * needs no server: it calls serviceReplies directly on a scenario it keeps changing, so each
 * expectation rests on the places and scripts set up to that point.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <string>
#include <vector>

#include "Scenario.h"
#include "ServicePlayer.h"

namespace replay {
namespace {

TEST(ServicePlayerTest, AnswersEachPathsRepliesInTurnAndRepeatsTheLast) {
  Scenario scenario;
  scenario.services[kPoiDetectPath] = {ServiceReply{200, R"({"places":[]})"}, ServiceReply{500, ""}};
  ServicePlayer player(serviceReplies(scenario));
  std::string error;
  ASSERT_TRUE(player.start(error)) << error;
  httplib::Client client(player.baseUrl());

  struct Step {
    const char* path;
    int status;
    std::string body;
  };
  // The first path has two replies for three requests, so the third must get the 500 again. The
  // last two paths have no script here, and their defaults differ: 404 for one, 200 for the other.
  const std::vector<Step> steps = {
      {kPoiDetectPath, 200, R"({"places":[]})"},
      {kPoiDetectPath, 500, ""},
      {kPoiDetectPath, 500, ""},
      {kActivityDetectPath, 404, ""},
      {kEventPath, 200, ""},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // The query is sent, yet the recorded path is compared without it below.
    auto response = client.Post((std::string(steps[i].path) + "?app_id=a&user_id=u").c_str(),
                                "request " + std::to_string(i), "application/json");
    // A request that failed to connect gives an empty result, which the next lines would
    // dereference.
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, steps[i].status);
    EXPECT_EQ(response->body, steps[i].body);
  }
  const auto received = player.received();
  ASSERT_EQ(received.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(received[i].path, steps[i].path);
    EXPECT_EQ(received[i].body, "request " + std::to_string(i));
    EXPECT_EQ(received[i].status, steps[i].status);
  }
}

TEST(ServicePlayerTest, TheIdentificationServiceNamesTheScenariosHomeAndWorkUnlessScripted) {
  Scenario scenario;
  scenario.home = StoredPlace{{52.52, 13.405}, 80};
  EXPECT_EQ(serviceReplies(scenario).at(kIdentifyPath).at(0).body,
            R"({"home":{"latitude":52.52,"longitude":13.405,"radius":80.0}})");
  scenario.work = StoredPlace{{52.5, 13.45}, 120.5};
  EXPECT_EQ(serviceReplies(scenario).at(kIdentifyPath).at(0).body,
            R"({"home":{"latitude":52.52,"longitude":13.405,"radius":80.0},)"
            R"("work":{"latitude":52.5,"longitude":13.45,"radius":120.5}})");
  // Home and work are still set, so this shows the script replacing the generated reply.
  scenario.services[kIdentifyPath] = {ServiceReply{503, ""}};
  EXPECT_EQ(serviceReplies(scenario).at(kIdentifyPath).at(0).status, 503);
}

}  // namespace
}  // namespace replay
