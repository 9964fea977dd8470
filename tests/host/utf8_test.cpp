// The UTF-8 check and replacement used for answers, log lines and imported files.
#include "host/utf8.hpp"

#include <gtest/gtest.h>

namespace plim::host {
namespace {

TEST(Utf8, ChecksAndReplacesIllFormedSequences) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    bool valid;
    std::string replaced;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"\xFF", false, r},
      {"caf\xE9!", false, "caf" + r + "!"},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
      {"\xE2\x82", false, r},                      // truncated at the end
      {"\xE2\x82x", false, r + "x"},               // truncated before another character
      {"\x80\x80", false, r + r},                  // stray continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(replace_invalid_utf8(c.in), c.replaced) << c.in;
  }
}

}  // namespace
}  // namespace plim::host
