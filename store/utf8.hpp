// UTF-8 validity check and repair for text read back from the database.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plim::store {

bool is_valid_utf8(std::string_view text);

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at text[i], or 0 when the bytes
// from there are ill-formed. i < text.size().
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// The text with every ill-formed byte sequence replaced by U+FFFD (one per maximal
// ill-formed subpart); valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace plim::store
