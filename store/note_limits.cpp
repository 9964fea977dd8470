// The checks of a note against its limits.
#include "store/note_limits.hpp"

#include "store/tag_text.hpp"
#include "store/utf8.hpp"

namespace plim::store {

// Checks a note's parts against the limits and answers with the first one broken, worded for a
// user, or nullopt when nothing is. The note-wide checks, for sync and for text, both end in
// size_beyond_limits, so they share one total. Limits count bytes; only short_title counts
// characters.
bool usable_id(std::string_view id) { return !id_beyond_limits(id); }

std::optional<std::string> id_beyond_limits(std::string_view id) {
  if (id.empty()) return "its id is empty";
  // Tested before the UTF-8 check, so that scan never covers more than kMaxIdBytes bytes.
  if (id.size() > kMaxIdBytes) {
    return "its id is longer than " + std::to_string(kMaxIdBytes) + " bytes";
  }
  if (!is_valid_utf8(id)) return "its id is not UTF-8 text";
  return std::nullopt;
}

std::optional<std::string> size_beyond_limits(std::size_t text_bytes) {
  if (text_bytes > kMaxNoteBytes) {
    return "its text is larger than " + std::to_string(kMaxNoteBytes >> 20) + " MiB";
  }
  return std::nullopt;
}

std::optional<std::string> sync_beyond_limits(std::string_view id, std::size_t text_bytes) {
  if (auto why = id_beyond_limits(id)) return why;
  return size_beyond_limits(text_bytes);
}

// With a limit of 256, a 1025-byte tag is refused at once, while a 300-byte one is normalized and
// judged by the result.
std::optional<std::string> tag_beyond_limits(std::string_view tag) {
  // Lower-casing can lengthen a tag a little (a few letters map to longer ones); a tag far
  // beyond the limit is refused without building its stored form.
  if (tag.size() > 4 * kMaxTagBytes || normalize_tag(tag).size() > kMaxTagBytes) {
    return "a tag is longer than " + std::to_string(kMaxTagBytes) + " bytes";
  }
  return std::nullopt;
}

std::optional<std::string> text_beyond_limits(std::string_view title, std::string_view body,
                                              const std::vector<std::string>& tags) {
  if (title.size() > kMaxTitleBytes) {
    return "its title is longer than " + std::to_string(kMaxTitleBytes >> 10) + " KiB";
  }
  if (tags.size() > kMaxTags) return "it has more than " + std::to_string(kMaxTags) + " tags";
  std::size_t bytes = title.size() + body.size();
  // The count check above bounds this loop to kMaxTags passes.
  for (const std::string& tag : tags) {
    if (tag.size() > kMaxTagBytes) {
      return "a tag is longer than " + std::to_string(kMaxTagBytes) + " bytes";
    }
    bytes += tag.size();
  }
  return size_beyond_limits(bytes);
}

std::string short_title(std::string_view title) {
  constexpr std::size_t kChars = 60;
  std::size_t end = 0;
  // Each pass takes one byte plus the continuation bytes after it, so a cut never splits a
  // character. Sixty ASCII letters come back unchanged; sixty-one give sixty and the ellipsis.
  for (std::size_t chars = 0; end < title.size() && chars < kChars; ++chars) {
    ++end;
    while (end < title.size() && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(title.substr(0, end)) + (end < title.size() ? "\u2026" : "");
}

}  // namespace plim::store
