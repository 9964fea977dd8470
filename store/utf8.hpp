// UTF-8 validity check and repair for text read back from the database.
#pragma once

#include <string>
#include <string_view>

namespace plim::store {

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed byte sequence replaced by U+FFFD (one per maximal
// ill-formed subpart); valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace plim::store
