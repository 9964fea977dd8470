// The checks of a note against its limits.
#include "store/note_limits.hpp"

#include "store/tag_text.hpp"
#include "store/utf8.hpp"

namespace plim::store {

bool usable_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdBytes && is_valid_utf8(id);
}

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
  for (const std::string& tag : tags) {
    if (tag.size() > kMaxTagBytes) {
      return "a tag is longer than " + std::to_string(kMaxTagBytes) + " bytes";
    }
    bytes += tag.size();
  }
  if (bytes > kMaxNoteBytes) {
    return "its text is larger than " + std::to_string(kMaxNoteBytes >> 20) + " MiB";
  }
  return std::nullopt;
}

}  // namespace plim::store
