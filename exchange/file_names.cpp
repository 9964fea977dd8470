// File-name rules of the Markdown export, over ICU's case folding.
#include "exchange/file_names.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <array>
#include <cctype>
#include <memory>

#include "base/ascii.hpp"
#include "store/tag_text.hpp"
#include "store/utf8.hpp"

namespace plim::exchange {

namespace {

// The code point of the well-formed sequence of len bytes at s[i].
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  // Bytes pass through unsigned char first, so values of 0x80 and up do not sign-extend into the
  // masks and shifts.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    case 3:
      return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    default:
      // Length 4, but a length of 0 would land here too, so callers must rule it out first. F0 9F
      // 98 80 gives 0x1F << 12 | 0x18 << 6, which is U+1F600.
      return (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
  }
}

// C0 controls, DEL and the C1 block. The test takes a code point, not a byte: bytes 0x80 to 0x9F
// also occur inside ordinary multi-byte characters.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_forbidden(char32_t cp) {
  switch (cp) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// Length of the longest prefix of s of at most max bytes that ends between user-perceived
// characters (grapheme clusters: an emoji sequence or a letter with its accents stays whole).
std::size_t prefix_within(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  // s[max] exists, since s is longer than max. Stepping back over continuation bytes leaves n on
  // the first byte of a sequence.
  std::size_t n = max;  // first between code points
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads s in place, and its boundaries are then byte offsets into s, directly comparable
  // with n.
  const std::unique_ptr<UText, decltype(&utext_close)> text(
      utext_openUTF8(nullptr, s.data(), static_cast<std::int64_t>(s.size()), &status),
      &utext_close);
  const std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) clusters->setText(text.get(), status);
  // Without ICU's break rules the cut still falls between code points, though it may split a
  // cluster.
  if (U_FAILURE(status)) return n;
  const auto at = static_cast<std::int32_t>(n);
  if (clusters->isBoundary(at)) return n;
  const std::int32_t before = clusters->preceding(at);
  // When the first cluster alone exceeds max, nothing is kept. A 25-byte family emoji with max 10
  // steps back to n = 7, which is inside the cluster, and the boundary before that is 0.
  return before >= 0 ? static_cast<std::size_t>(before) : 0;
}

// Whether word (the name up to its first dot, trailing spaces dropped) names a Windows device.
bool is_device_name(std::string_view word) {
  static constexpr std::array kFixed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* fixed : kFixed) {
    if (base::iequals_ascii(word, fixed)) return true;
  }
  // COM and LPT followed by one digit, or by ¹ ² ³, which Windows also counts as digits here.
  if (word.size() < 4) return false;
  const std::string_view head = word.substr(0, 3);
  if (!base::iequals_ascii(head, "COM") && !base::iequals_ascii(head, "LPT")) return false;
  // "COM1" leaves "1" and matches; "COM10" leaves "10" and is an ordinary name. The superscript
  // digits take two bytes each in UTF-8, so they are compared as strings.
  const std::string_view tail = word.substr(3);
  if (tail.size() == 1) return tail[0] >= '0' && tail[0] <= '9';
  return tail == "\u00B9" || tail == "\u00B2" || tail == "\u00B3";
}

// Drops dots and any Unicode white space at the front, but just dots and ASCII spaces at the back:
// " .. Plan. ." becomes "Plan". Losing the leading dots is what keeps a note file from being
// hidden.
void trim_ends(std::string& s) {
  std::size_t start = 0;
  while (start < s.size()) {
    if (s[start] == '.') {
      ++start;
      continue;
    }
    const std::size_t len = store::utf8_sequence_length(s, start);
    if (len == 0 || !store::is_unicode_whitespace(decode(s, start, len))) break;
    start += len;
  }
  s.erase(0, start);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

}  // namespace

// The order matters: the text is repaired before it is decoded, trimmed before and after the cut,
// and tested for a device name last, on the stem as it will be written.
std::string safe_stem(std::string_view title, std::size_t max_bytes) {
  const std::string valid = store::to_valid_utf8(title);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    // Never 0 here, because the text was made valid first; the loop relies on that to advance.
    const std::size_t len = store::utf8_sequence_length(valid, i);
    const char32_t cp = decode(valid, i, len);
    if (is_control(cp)) {
      out += ' ';
    } else if (is_forbidden(cp)) {
      out += '_';
    } else {
      out.append(valid, i, len);
    }
    i += len;
  }
  // Trimming before the cut keeps leading blanks from using up the byte limit.
  trim_ends(out);
  out.resize(prefix_within(out, max_bytes));
  // The cut can expose a new trailing dot or space: "ab. cd" cut to 4 bytes is "ab. ", which must
  // end up as "ab".
  trim_ends(out);
  if (out.empty()) out = "Untitled";

  // Without a dot, find gives npos and the whole stem is the word.
  std::string_view word = std::string_view(out).substr(0, out.find('.'));
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  if (is_device_name(word)) {
    // The underscore goes directly after the word, not at the end: "con.notes" becomes
    // "con_.notes". That one byte may push the stem over the limit, hence the second cut.
    out.insert(word.size(), "_");
    if (out.size() > max_bytes) {
      out.resize(prefix_within(out, max_bytes));
      trim_ends(out);
    }
  }
  return out;
}

bool could_be_note_file_name(std::string_view name) {
  // sizeof counts the terminating NUL, so the extension is 3 bytes and a name needs at least 4; a
  // bare ".md" fails.
  return name.size() > sizeof(kNoteExtension) - 1 && name.size() <= kMaxFileNameBytes &&
         name.ends_with(kNoteExtension) && !name.starts_with('.') &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string collision_key(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  // If ICU's data cannot be loaded, the name is its own key, and then just byte-identical names
  // clash.
  if (U_FAILURE(status)) return std::string(name);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  const icu::UnicodeString folded = fold->normalize(text, status);
  if (U_FAILURE(status)) return std::string(name);
  std::string key;
  folded.toUTF8String(key);
  return key;
}

void NameAssigner::reserve(std::string_view name) { taken_.insert(collision_key(name)); }

// Asking for "Plan" and then "plan" gives "Plan.md" and "plan (2).md", since both fold to one key.
// The stem is rebuilt on each try because a longer suffix leaves it less room: " (2)" leaves 200 -
// 3 - 4 = 193 bytes.
std::string NameAssigner::take(std::string_view title) {
  constexpr std::size_t kExt = sizeof(kNoteExtension) - 1;
  for (std::size_t n = 1;; ++n) {
    const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    std::string name = safe_stem(title, kMaxFileNameBytes - kExt - suffix.size());
    name += suffix;
    name += kNoteExtension;
    // The insert tests the key and claims it in one step.
    if (taken_.insert(collision_key(name)).second) return name;
  }
}

}  // namespace plim::exchange
