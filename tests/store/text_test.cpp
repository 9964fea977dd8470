// Tag normalisation, LIKE escaping, search expressions, UTF-8 repair and identifiers.
#include <gtest/gtest.h>

#include <set>

#include "store/clock.hpp"
#include "store/search_text.hpp"
#include "store/tag_text.hpp"
#include "store/utf8.hpp"

namespace plim::store {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(NormalizeTag, StoredForms) {
  const Case cases[] = {
      {"  Work  ", "work"},
      {"Project X", "project-x"},
      {"a  b", "a--b"},
      {"a\tb", "a-b"},
      {"ÉTÉ", "été"},
      {"#idea", "#idea"},
      {"x=1.5", "x=1.5"},
      {"", ""},
      {"   ", ""},
      {"\t\n\u3000\u00a0", ""},
      // Final sigma needs the context rules of the full mapping.
      {"ΟΔΟΣ", "οδος"},
      {"  ΑΣ Β ", "ας-β"},
      // No-break space and ideographic space count as whitespace, inside and at the ends.
      {"a\u00a0b", "a-b"},
      {"\u3000Tokyo\u3000Tower\u3000", "tokyo-tower"},
      {"a\u2028b\u0085c", "a-b-c"},
      // Full mapping: one upper-case letter may become two code points.
      {"İ", "i\u0307"},
      {"already-hyphen", "already-hyphen"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_tag(c.in), c.out) << c.in;
}

TEST(NormalizeTag, IllFormedUtf8DoesNotFail) { EXPECT_EQ(normalize_tag("A\xff"), "a\xEF\xBF\xBD"); }

TEST(EscapeLike, EscapesBackslashFirst) {
  const Case cases[] = {
      {"100%", "100\\%"}, {"a_b", "a\\_b"}, {"c:\\d", "c:\\\\d"}, {"\\%_", "\\\\\\%\\_"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(escape_like(c.in), c.out) << c.in;
}

TEST(SearchExpression, WordsAndOperators) {
  const Case cases[] = {
      {"Hello, wörld!  x", "Hello* wörld* x*"},
      {"meet", "meet*"},
      {"alpha beta", "alpha* beta*"},
      {"#", ""},
      {"%% !!", ""},
      {"snake_case", "snake_case*"},
      {"_", "_*"},
      {"日本語", "日本語*"},
      {"a\u3000b", "a* b*"},
      // Words the full-text engine would read as operators go in quotes.
      {"to-do", "\"to-do\"*"},
      {"-x", "\"-x\"*"},
      {"AND", "\"AND\"*"},
      {"cats OR dogs", "cats* \"OR\"* dogs*"},
      {"NOT", "\"NOT\"*"},
      {"and or not", "and* or* not*"},
      {"AND!", "\"AND\"*"},
      {"ANDY", "ANDY*"},
      {"-", ""},
      {"a -- b", "a* b*"},
      // Quotes, parentheses, stars and carets never reach the engine.
      {"\"a\" (b) c* ^d", "a* b* c* d*"},
      {"ab\xff"
       "cd",
       "abcd*"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_search_expression(c.in), c.out) << c.in;
}

TEST(SearchExpression, LikePatternIsLowercasedAndEscaped) {
  EXPECT_EQ(build_like_pattern("ÉTÉ 50%"), "%été 50\\%%");
  EXPECT_EQ(build_like_pattern("A_B"), "%a\\_b%");
}

TEST(Utf8, RepairsEachMaximalSubpart) {
  const Case cases[] = {
      {"plain", "plain"},
      {"été", "été"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "\uFFFD"},  // truncated three-byte sequence: one replacement
      {"\xe2\x82x", "\uFFFDx"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong: each byte replaced
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // Longer texts, where ASCII is skipped eight bytes at a time.
      {"abcdefgh", "abcdefgh"},
      {"abcdefghijklmnop\xc3\xa9", "abcdefghijklmnopé"},
      {"abcdefghij\xff", "abcdefghij\uFFFD"},
      {"abcdefg\xe2\x82\xac"
       "abcdefgh\x80",
       "abcdefg€abcdefgh\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Identifier, LowercaseHexAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = uid::new_id();
    EXPECT_GE(id.size(), 17u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(Clock, MillisecondsSinceEpoch) {
  const auto a = now_ms();
  EXPECT_GT(a, 1'600'000'000'000);  // after 2020
  EXPECT_LE(a, now_ms());
}

}  // namespace
}  // namespace plim::store
