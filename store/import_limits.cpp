// Holding import entries to the limits of a note.
#include "store/import_limits.hpp"

#include <unordered_set>
#include <utility>

#include "store/note_limits.hpp"
#include "store/tag_text.hpp"

namespace plim::store {

namespace {

// The view points into s, so it must not outlive it; a missing text reads as empty.
std::string_view text_of(const std::optional<std::string>& s) {
  return s ? std::string_view(*s) : std::string_view();
}

// The entry's tags in stored form, each once, in their first order; empty ones dropped.
std::vector<std::string> stored_tags(const InNote& entry) {
  std::vector<std::string> out;
  if (!entry.tags) return out;
  std::unordered_set<std::string> seen;
  for (const std::string& raw : *entry.tags) {
    std::string t = normalize_tag(raw);
    if (!t.empty() && seen.insert(t).second) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::vector<LimitFinding> hold_to_limits(std::vector<InNote>& entries) {
  std::vector<LimitFinding> found;
  std::vector<InNote> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    InNote& e = entries[i];
    if (e.id && !usable_id(*e.id)) e.id.reset();
    // Pointers let one loop clamp the three times in place; a missing time stays missing.
    for (std::optional<std::int64_t>* t : {&e.created_at, &e.updated_at, &e.trashed_at}) {
      if (*t) **t = clamp_time(**t);
    }
    if (e.tags) {
      std::vector<std::string> tags;
      std::unordered_set<std::string> seen;
      std::size_t beyond_count = 0;
      for (const std::string& raw : *e.tags) {
        if (auto why = tag_beyond_limits(raw)) {
          // Here i is still the entry's place in the list as given, because the kept entries are
          // gathered in a separate vector.
          found.push_back({i, false, "a tag left out: " + *why, short_title(text_of(e.title))});
          continue;
        }
        std::string t = normalize_tag(raw);
        if (t.empty() || !seen.insert(t).second) continue;
        // Comes after the duplicate test, so repeats never count. With kMaxTags tags already
        // taken, the further tags x, x, y make beyond_count 2.
        if (tags.size() == kMaxTags) {
          ++beyond_count;
          continue;
        }
        tags.push_back(std::move(t));
      }
      if (beyond_count > 0) {
        found.push_back({i, false,
                         std::to_string(beyond_count) + (beyond_count == 1 ? " tag" : " tags") +
                             " left out: a note has at most " + std::to_string(kMaxTags) + " tags",
                         short_title(text_of(e.title))});
      }
      e.tags = std::move(tags);
    }
    // Measured with the tags already reduced, so an entry is not taken out for tags that were left
    // out of it. One that is taken out may have tag findings before this one.
    if (auto why = text_beyond_limits(text_of(e.title), text_of(e.body),
                                      e.tags.value_or(std::vector<std::string>{}))) {
      found.push_back({i, true, std::move(*why), short_title(text_of(e.title))});
      continue;
    }
    kept.push_back(std::move(e));
  }
  entries = std::move(kept);
  return found;
}

// Answers the first reason met: the id, then each tag as given, then the text as a whole.
// stored_tags does not stop at kMaxTags, so the last check sees the full number of tags.
std::optional<std::string> entry_beyond_limits(const InNote& entry) {
  if (entry.id) {
    if (auto why = id_beyond_limits(*entry.id)) return why;
  }
  if (entry.tags) {
    for (const std::string& raw : *entry.tags) {
      if (auto why = tag_beyond_limits(raw)) return why;
    }
  }
  return text_beyond_limits(text_of(entry.title), text_of(entry.body), stored_tags(entry));
}

}  // namespace plim::store
