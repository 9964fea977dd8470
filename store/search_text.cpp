// Search expression and LIKE pattern building.
#include "store/search_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

#include "store/tag_text.hpp"

namespace plim::store {

// Turns typed text into two query forms: a full-text expression of prefix terms and a LIKE pattern
// matching a substring. For the first, the text is split at Unicode whitespace and append_word
// filters each word; the result is empty when no word is left. The LIKE form puts a backslash
// before wildcards, so its query must declare that as the ESCAPE character.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// Appends the kept characters of one word to `out` in the form the full-text engine reads.
void append_word(std::string& out, std::string_view word) {
  std::string kept;
  bool has_word_char = false;
  bool has_hyphen = false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto len = static_cast<int32_t>(word.size());
  int32_t i = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    // Ill-formed bytes decode as negative; i has already moved past them, so they are dropped.
    if (c < 0) continue;
    if (c == '_' || u_isalnum(c)) {
      kept.append(
          word.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      has_word_char = true;
    } else if (c == '-') {
      kept += '-';
      has_hyphen = true;
    }
  }
  // A word such as "--" adds no term.
  if (!has_word_char) return;
  if (!out.empty()) out += ' ';
  // Bare, these would be read as query syntax. "foo-bar!" becomes "foo-bar"* in quotes, while
  // "c++" becomes plain c*.
  if (has_hyphen || kept == "AND" || kept == "OR" || kept == "NOT") {
    out += '"';
    out += kept;  // holds no quotation mark, so needs no escaping inside the string
    out += "\"*";
  } else {
    out += kept;
    out += '*';
  }
}

}  // namespace

std::string build_search_expression(std::string_view text) {
  // The offsets below are int32_t.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return {};
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t word_start = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    if (c >= 0 && is_unicode_whitespace(static_cast<char32_t>(c))) {
      append_word(out, text.substr(static_cast<std::size_t>(word_start),
                                   static_cast<std::size_t>(start - word_start)));
      // Repeated whitespace yields empty words, which append_word skips.
      word_start = i;
    }
  }
  append_word(out, text.substr(static_cast<std::size_t>(word_start)));
  return out;
}

std::string build_like_pattern(std::string_view text) {
  // "A_b" becomes %a\_b%; empty text gives %%, which matches any text.
  return "%" + to_lower_full(escape_like(text)) + "%";
}

}  // namespace plim::store
