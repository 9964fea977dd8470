// UTF-8 checks for text that crosses into JSON answers, log lines and files read by import: the
// store's rules, so every layer replaces ill-formed text the same way.
#pragma once

#include <string>
#include <string_view>

#include "store/utf8.hpp"

namespace plim::host {

// True when bytes is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
using store::is_valid_utf8;

// bytes with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed subpart).
inline std::string replace_invalid_utf8(std::string_view bytes) {
  return store::to_valid_utf8(bytes);
}

}  // namespace plim::host
