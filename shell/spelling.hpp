// The languages the web view's spell checker uses: the user's, from the locale, else English.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plim::shell {

// From the locale's language names in order of preference (GLib's g_get_language_names():
// "de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"): each name without its codeset and modifier,
// once, leaving out "C" and "POSIX". When none of them has a dictionary (has_dictionary), "en_US"
// is added, so that a user without one still gets English checked.
std::vector<std::string> spelling_languages(
    const std::vector<std::string>& locale_names,
    const std::function<bool(std::string_view language)>& has_dictionary);

// Whether a Hunspell dictionary for language is installed in the system's dictionary folders.
bool hunspell_dictionary_installed(std::string_view language);

}  // namespace plim::shell
