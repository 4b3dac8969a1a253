/*
 * Feeds a table of byte strings to isValidUtf8 and compares each verdict with the expected one.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelto::platform {
namespace {

TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryMalformedKind) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // A refused row can still decode to something: C0 AF gives 0x2F, the slash, but that fits in one
  // byte, and ED A0 80 gives U+D800, a surrogate, which UTF-8 does not allow.
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ascii", "plain", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation byte", "\x80", false},
      {"overlong two-byte slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut off", "\xE2\x82", false},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace kelto::platform
