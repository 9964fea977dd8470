// Field by field three-way merge of note content.
#include "sync/content_merge.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "sync/text_merge.hpp"

namespace plim::sync {

namespace {

// The side that changed a field wins; nullopt when both changed it differently.
template <class T>
std::optional<T> pick(const T& base, const T& ours, const T& theirs) {
  if (ours == theirs || theirs == base) return ours;
  if (ours == base) return theirs;
  return std::nullopt;
}

std::vector<std::string> merge_tags(const std::vector<std::string>& base,
                                    const std::vector<std::string>& ours,
                                    const std::vector<std::string>& theirs) {
  const std::set<std::string> b(base.begin(), base.end());
  const std::set<std::string> o(ours.begin(), ours.end());
  const std::set<std::string> t(theirs.begin(), theirs.end());
  std::set<std::string> out;
  // Kept by both sides, or added by either.
  for (const auto& tag : b) {
    if (o.contains(tag) && t.contains(tag)) out.insert(tag);
  }
  for (const auto* side : {&o, &t}) {
    for (const auto& tag : *side) {
      if (!b.contains(tag)) out.insert(tag);
    }
  }
  return {out.begin(), out.end()};
}

// Whether a side changed what the note says (anything but its place in the Trash and its times).
bool edited(const Base& base, const Content& side) {
  return side.title != base.title || side.body != base.body || side.tags != base.tags ||
         side.pinned != base.pinned;
}

// The merged note's place in the Trash. The side that moved it (in or out) wins, and two moves
// into the Trash keep the later time; a move out wins over a move in. But a side that left the
// note live and edited it brings it back: an edit beats a move to the Trash, as it beats a
// deletion, so no text is hidden away by a concurrent clean-up.
std::optional<std::int64_t> merge_trashed(const Base& base, const Content& ours,
                                          const Content& theirs) {
  std::optional<std::int64_t> out;
  if (auto one = pick(base.trashed_at, ours.trashed_at, theirs.trashed_at)) {
    out = *one;
  } else if (ours.trashed_at && theirs.trashed_at) {
    out = std::max(*ours.trashed_at, *theirs.trashed_at);
  }
  for (const Content* side : {&ours, &theirs}) {
    if (!side->trashed_at && edited(base, *side)) out.reset();
  }
  return out;
}

}  // namespace

std::optional<Content> merge_content(const Base& base, const Content& ours, const Content& theirs) {
  auto title = pick(base.title, ours.title, theirs.title);
  if (!title) return std::nullopt;
  auto body = merge_lines(base.body, ours.body, theirs.body);
  if (!body) return std::nullopt;
  Content out;
  out.title = std::move(*title);
  out.body = std::move(*body);
  out.tags = merge_tags(base.tags, ours.tags, theirs.tags);
  out.pinned = *pick(base.pinned, ours.pinned, theirs.pinned);  // a flag: never both changed apart
  out.created_at = std::min(ours.created_at, theirs.created_at);
  out.updated_at = std::max(ours.updated_at, theirs.updated_at);
  out.trashed_at = merge_trashed(base, ours, theirs);
  return out;
}

}  // namespace plim::sync
