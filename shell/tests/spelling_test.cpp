// The spell checker's languages from the locale's names.
#include "shell/spelling.hpp"

#include <gtest/gtest.h>

namespace plim::shell {
namespace {

TEST(SpellingLanguages, TheLocalesLanguagesElseEnglish) {
  // Neither sr_RS nor sr counts as installed here, so that case expects en_US appended; de needs
  // no fallback because de_DE is installed.
  const auto installed = [](std::string_view l) { return l == "de_DE" || l == "en_US"; };
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> languages;
  } cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE", "de"}},
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US", "en"}},
      {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"}, {"sr_RS", "sr", "en_US"}},
      {{"C"}, {"en_US"}},
      {{"POSIX", "C.UTF-8"}, {"en_US"}},
      {{}, {"en_US"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spelling_languages(c.names, installed), c.languages);
}

}  // namespace
}  // namespace plim::shell
