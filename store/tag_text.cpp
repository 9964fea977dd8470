// Tag normalisation and the Unicode helpers it needs (ICU).
#include "store/tag_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace plim::store {

namespace {

// Decodes the code point at text[i] and advances i; ill-formed input gives a negative value.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t rest = text.size() - i;
  const int32_t len = rest > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())
                          ? std::numeric_limits<int32_t>::max()
                          : static_cast<int32_t>(rest);
  int32_t k = 0;
  UChar32 c = 0;
  U8_NEXT(s + i, k, len, c);
  i += static_cast<std::size_t>(k);
  return c;
}

}  // namespace

bool is_unicode_whitespace(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const UChar32 c = next_code_point(text, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  // Scan forward, remembering where the last non-whitespace code point ended.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    const UChar32 c = next_code_point(text, i);
    if (c < 0 || !u_isUWhiteSpace(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_full(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return std::string(text);  // beyond ICU's string size; never reached by real input
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string normalize_tag(std::string_view text) {
  const std::string lower = to_lower_full(trim_unicode_whitespace(text));
  std::string out;
  out.reserve(lower.size());
  std::size_t i = 0;
  while (i < lower.size()) {
    const std::size_t start = i;
    const UChar32 c = next_code_point(lower, i);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      out += '-';
    } else {
      out.append(lower, start, i - start);
    }
  }
  return out;
}

}  // namespace plim::store
