// The web process's environment lives only as long as its scope, and a value the user set wins.
#include "shell/gtk/drawing_setup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plim::shell {
namespace {

constexpr const char* kWarmUp = "JSC_thresholdForJITAfterWarmUp";

std::optional<std::string> value_of(const char* name) {
  const char* v = g_getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

TEST(WebProcessEnvironment, SetWhileAliveThenGivenBack) {
  struct Case {
    std::optional<std::string> user;
    std::optional<std::string> inside;
  };
  const Case cases[] = {
      {std::nullopt, "10000"},  // the program's tuning, gone afterwards
      {"250", "250"},           // the user's own setting is left alone
  };
  for (const Case& c : cases) {
    if (c.user) {
      g_setenv(kWarmUp, c.user->c_str(), TRUE);
    } else {
      g_unsetenv(kWarmUp);
    }
    {
      const WebProcessEnvironment scope;
      EXPECT_EQ(value_of(kWarmUp), c.inside);
    }
    EXPECT_EQ(value_of(kWarmUp), c.user);
  }
  g_unsetenv(kWarmUp);
}

}  // namespace
}  // namespace plim::shell
