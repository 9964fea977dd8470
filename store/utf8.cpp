// UTF-8 validation following the maximal-subpart rule for replacement characters.
#include "store/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plim::store {

namespace {

// Length of the well-formed sequence starting at text[i], or 0 with `consumed` set to the
// length of the maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view text, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t c = byte(i);
  consumed = 1;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  // Only the second byte has a narrowed range; later ones take 80..BF. The four exceptions shut
  // out overlong forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and values above U+10FFFF
  // (F4 90..BF).
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong two-byte forms, so they fall through to the final else, as
  // stray continuation bytes do.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) return 0;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Raised only after a byte is accepted, so the byte that breaks the sequence is looked at
    // again as a possible start: E2 82 41 gives consumed = 2, and to_valid_utf8 writes one U+FFFD
    // and keeps the 41.
    consumed = k + 1;
  }
  return len;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  std::size_t consumed = 0;
  return sequence_at(text, i, consumed);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      // The mask tests the top bit of each byte, so byte order does not matter. On a hit, i stays
      // at the word's start and the steps below advance through it.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= text.size()) break;
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t len = sequence_at(text, i, consumed);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_at(text, i, consumed);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // At least 1 even for a lone bad byte, so the loop always moves on.
      i += consumed;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace plim::store
