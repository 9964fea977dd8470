// Semantic-version parsing and precedence.
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace plim::update {
namespace {

int order(const char* a, const char* b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  auto c = compare(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(VersionOrder, FollowsPrecedenceRules) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.2.1", "1.2.1", 0},
      {"1.3.0", "1.2.1", 1},
      {"1.2.10", "1.2.9", 1},  // numbers, not text
      {"10.0.0", "9.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.2.1-rc.1", "1.2.1", -1},  // a pre-release precedes its release
      {"1.3.0-beta", "1.2.1", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},       // a prefix sorts first
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numbers before words
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},  // numeric identifiers compare as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-RC.1", "1.0.0-rc.1", -1},       // words by ASCII
      {"1.0.0+build.5", "1.0.0+build.9", 0},  // build metadata does not count
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(VersionOrder, RejectsMalformedVersions) {
  for (const char* text : {"", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3", "1.2.3 ", "1.-2.3",
                           "1.2.x", "99999999999999999999999.0.0"}) {
    auto v = parse_version(text);
    ASSERT_FALSE(v) << '"' << text << '"';
    EXPECT_EQ(v.error(), "Invalid version \"" + std::string(text) + "\"");
  }
}

}  // namespace
}  // namespace plim::update
