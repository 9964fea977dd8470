// Choosing the spell checker's languages from the locale.
#include "shell/spelling.hpp"

#include <algorithm>
#include <filesystem>

namespace plim::shell {

// Each name is cut, filtered and kept in the caller's order of preference; an empty `locale_names`
// gives just "en_US".
std::vector<std::string> spelling_languages(
    const std::vector<std::string>& locale_names,
    const std::function<bool(std::string_view language)>& has_dictionary) {
  std::vector<std::string> languages;
  for (std::string name : locale_names) {
    // Without "." or "@" the search gives npos and substr keeps the whole name. "de_CH.UTF-8" and
    // "de_CH" both become "de_CH", kept once.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") continue;
    if (std::ranges::find(languages, name) == languages.end()) languages.push_back(name);
  }
  if (std::ranges::none_of(languages, has_dictionary) &&
      std::ranges::find(languages, "en_US") == languages.end())
    languages.push_back("en_US");
  return languages;
}

bool hunspell_dictionary_installed(std::string_view language) {
  std::error_code error;
  for (const char* folder : {"/usr/share/hunspell", "/usr/share/myspell/dicts"}) {
    // With the error argument, a folder that can't be read counts as no dictionary instead of
    // throwing.
    if (std::filesystem::exists(std::filesystem::path(folder) / (std::string(language) + ".dic"),
                                error))
      return true;
  }
  return false;
}

}  // namespace plim::shell
