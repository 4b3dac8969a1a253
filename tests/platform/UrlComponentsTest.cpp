/*
 * Checks that URLs split into parts that are still percent-encoded, that the parts join back into
 * the same text, and that malformed input yields an empty result. The split and encoding tests are
 * tables whose rows run as separately named tests. Encoding and decoding are tested as inverses
 * for valid UTF-8, and both refuse bytes that are not.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/UrlComponents.h"

using namespace kelto::platform;

namespace {

// One URL with its expected parts, still encoded. For query and host, nullopt means the part is
// absent and "" means its delimiter is there with nothing behind it; rebuilding the exact text
// depends on that difference.
struct SplitCase {
  const char* label;
  std::string url;
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; failures then show the label.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class UrlComponentsSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(UrlComponentsSplit, SplitsAndRebuildsUnchanged) {
  const SplitCase& c = GetParam();
  auto parts = UrlComponents::parse(c.url);
  ASSERT_TRUE(parts) << c.url;
  EXPECT_EQ(parts->scheme(), c.scheme);
  EXPECT_EQ(parts->percentEncodedHost(), c.host);
  EXPECT_EQ(parts->port(), c.port);
  EXPECT_EQ(parts->percentEncodedPath(), c.path);
  EXPECT_EQ(parts->percentEncodedQuery(), c.query);
  EXPECT_EQ(parts->percentEncodedFragment(), c.fragment);
  EXPECT_EQ(parts->string(), c.url);
}

// The lambda at the end turns labels into test names, so they must be unique and free of spaces
// and punctuation. In the IPv6 row the host keeps its brackets, the port is read after "]", and
// the query starts at the first "?" and keeps the second.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlComponentsSplit,
    ::testing::Values(
        SplitCase{"NoQuery", "https://poi.example.com/place/detect", "https", "poi.example.com", std::nullopt,
                  "/place/detect", std::nullopt, std::nullopt},
        // An empty query is kept apart from no query.
        SplitCase{"EmptyQuery", "https://poi.example.com/place/detect?", "https", "poi.example.com", std::nullopt,
                  "/place/detect", "", std::nullopt},
        SplitCase{"PortQueryFragment", "http://127.0.0.1:8080/event?x=1&y=a%20b#top", "http", "127.0.0.1", 8080,
                  "/event", "x=1&y=a%20b", "top"},
        SplitCase{"Ipv6LiteralAndQueryMarks", "http://[::1]:9/p?q=/?:@", "http", "[::1]", 9, "/p", "q=/?:@",
                  std::nullopt},
        SplitCase{"HostOnly", "https://host", "https", "host", std::nullopt, "", std::nullopt, std::nullopt},
        SplitCase{"HostAndEmptyQuery", "https://host?", "https", "host", std::nullopt, "", "", std::nullopt},
        SplitCase{"EmptyHost", "file:///tmp/a", "file", "", std::nullopt, "/tmp/a", std::nullopt, std::nullopt},
        SplitCase{"Relative", "/relative/path?k=v", std::nullopt, std::nullopt, std::nullopt, "/relative/path", "k=v",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UrlComponents, RefusesTextThatIsNotAUrl) {
  // In order: a raw space, non-hex digits after "%", a cut-off escape, a port above 65535, a
  // letter in the port, a scheme starting with a digit, raw non-ASCII bytes, a space in the host,
  // a raw "|", and an unclosed bracket.
  for (const char* bad :
       {"http://host/a b", "http://host/%zz", "http://host/%4", "http://host:99999/", "http://host:8o/",
        "1http://host/", "http://host/\xC3\xA9", "http://ho st/", "http://host/a|b", "http://[::1/"}) {
    EXPECT_FALSE(UrlComponents::parse(bad)) << bad;
  }
}

TEST(UrlComponents, SetPercentEncodedQueryIsNotEncodedAgain) {
  auto parts = UrlComponents::parse("https://h/p?x=%2F1");
  ASSERT_TRUE(parts);
  // Builds on the encoded query, as a caller appending parameters would. A second encoding would
  // turn %2F into %252F.
  const std::string query = *parts->percentEncodedQuery() + "&app_id=a%26b&user_id=U";
  ASSERT_TRUE(parts->setPercentEncodedQuery(query));
  EXPECT_EQ(parts->string(), "https://h/p?x=%2F1&app_id=a%26b&user_id=U");
  // The decoded form is lossy: %26 has become a plain "&", so the app_id value can no longer be
  // told from a separator.
  EXPECT_EQ(parts->query(), "x=/1&app_id=a&b&user_id=U");

  // Text that is not a valid encoded query is refused and changes nothing.
  EXPECT_FALSE(parts->setPercentEncodedQuery("a b"));
  EXPECT_FALSE(parts->setPercentEncodedQuery("a=%G1"));
  EXPECT_EQ(parts->percentEncodedQuery(), query);

  // Passing nullopt drops the "?" too, whereas an empty string stands for a query that is present
  // but empty.
  ASSERT_TRUE(parts->setPercentEncodedQuery(std::nullopt));
  EXPECT_EQ(parts->string(), "https://h/p");
}

TEST(UrlComponents, PartsThatDoNotMakeAUrlGiveNothing) {
  auto withHost = UrlComponents::parse("https://h");
  ASSERT_TRUE(withHost);
  ASSERT_TRUE(withHost->setPercentEncodedPath("no-slash"));
  EXPECT_FALSE(withHost->string());

  UrlComponents bare;
  // With no host set, a leading "//" would be read back as the start of one.
  ASSERT_TRUE(bare.setPercentEncodedPath("//looks-like-a-host"));
  EXPECT_FALSE(bare.string());
}

struct EncodeCase {
  const char* label;
  std::string value;
  std::string encoded;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.label; }

class QueryValueEncoding : public ::testing::TestWithParam<EncodeCase> {};

// The query-value set: what a URL query allows, less "=", "&" and "?".
TEST_P(QueryValueEncoding, EncodesExactlyTheCharactersOutsideTheSet) {
  // Left bare inside a value, "&" would end it and "=" could pass for the separator between name
  // and value.
  const auto set = UrlCharacterSet::urlQueryAllowed().removing("=&?");
  EXPECT_EQ(addingPercentEncoding(GetParam().value, set), GetParam().encoded);
  EXPECT_EQ(removingPercentEncoding(GetParam().encoded), GetParam().value);
}

// "%" itself must be escaped or decoding could not be reversed: "100%" becomes "100%25". Non-ASCII
// text is escaped byte by byte, and the control row passes a length of 4 so that the NUL does not
// end the string.
INSTANTIATE_TEST_SUITE_P(Table, QueryValueEncoding,
                         ::testing::Values(EncodeCase{"QueryDelimitersAndSpace", "a&b=c?d e", "a%26b%3Dc%3Fd%20e"},
                                           EncodeCase{"KeptMarks", "-._~!$'()*+,;:@/", "-._~!$'()*+,;:@/"},
                                           EncodeCase{"FallbackAppId", "N/a", "N/a"},
                                           EncodeCase{"UuidUserId", "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                                      "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                                           EncodeCase{"PercentSign", "100%", "100%25"},
                                           EncodeCase{"OtherAscii", "#[]\"<>\\^`{|}",
                                                      "%23%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
                                           EncodeCase{"NonAscii", "\xC3\xA9\xE2\x82\xAC", "%C3%A9%E2%82%AC"},
                                           EncodeCase{"ControlBytes", std::string("a\0b\n", 4), "a%00b%0A"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PercentEncoding, InvalidUtf8CannotBeEncoded) {
  const auto set = UrlCharacterSet::urlQueryAllowed();
  // A byte UTF-8 never uses, a lead byte without its continuation, an overlong "/", the surrogate
  // U+D800, and U+110000, one past the last code point.
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(addingPercentEncoding(bad, set)) << testing::PrintToString(bad);
    // "x%FF" is well-formed as an escape, but the byte it decodes to is not UTF-8, so decoding
    // fails as well.
    EXPECT_FALSE(removingPercentEncoding(*addingPercentEncoding("x", set) + "%FF"));
  }
  EXPECT_FALSE(removingPercentEncoding("%"));
  EXPECT_FALSE(removingPercentEncoding("%2"));
}

}  // namespace
