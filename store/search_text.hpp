// Building the two search inputs from the typed text: the full-text expression and the
// LIKE pattern.
#pragma once

#include <string>
#include <string_view>

namespace plim::store {

// Backslash, then "%", then "_" escaped with a backslash (the LIKE escape character).
std::string escape_like(std::string_view text);

// The full-text query for the typed text (already trimmed): each whitespace-separated word
// keeps its Unicode letters, digits and "_" and gets a prefix "*"; words keeping nothing are
// dropped; words are joined by one space. A word that also holds "-" or is exactly AND, OR
// or NOT is written as a quoted string with the prefix mark ("to-do"*), so no typed text can
// make the expression invalid. Empty when no word keeps anything.
std::string build_search_expression(std::string_view text);

// "%" + lower-cased escape_like(text) + "%".
std::string build_like_pattern(std::string_view text);

}  // namespace plim::store
