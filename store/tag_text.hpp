// Unicode text rules shared by tags and search: whitespace, lower case, the stored tag form.
#pragma once

#include <string>
#include <string_view>

namespace plim::store {

// True for the Unicode White_Space code points.
bool is_unicode_whitespace(char32_t cp);

// The text without Unicode whitespace at either end. Ill-formed UTF-8 is kept as is.
std::string_view trim_unicode_whitespace(std::string_view text);

// Full Unicode lower-case mapping (root locale, context rules such as final sigma).
// Ill-formed UTF-8 comes back with U+FFFD in its place.
std::string to_lower_full(std::string_view text);

// The stored form of a tag: whitespace trimmed at both ends, lower-cased, every inner
// whitespace code point replaced by one "-". Empty when the text is empty or all whitespace.
std::string normalize_tag(std::string_view text);

}  // namespace plim::store
