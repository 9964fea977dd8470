// ASCII-only text comparisons, for words a protocol or a file system spells in ASCII.
#pragma once

#include <string_view>

namespace plim::base {

// Whether a and b are equal when ASCII letters are compared without case; other bytes compare
// as they are (no locale, no Unicode folding).
constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace plim::base
