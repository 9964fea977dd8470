// UTF-8 checks for text that crosses into JSON answers, log lines and files read by import.
#pragma once

#include <string>
#include <string_view>

namespace plim::host {

// True when bytes is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// bytes with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed subpart).
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace plim::host
