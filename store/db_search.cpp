// Search: the word (or title and body substring) block, then the tag substring block.
#include <algorithm>
#include <unordered_set>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/search_text.hpp"
#include "store/tag_text.hpp"

namespace plim::store {

namespace {
// Up to this many full-text matches, notes are looked up one by one and ordered here;
// above it, the notes are read in list order and filtered by the matches.
constexpr std::size_t kLookupThreshold = 200;
}  // namespace

Result<void> Db::Impl::word_search(const std::string& expression, std::vector<Note>& out) {
  std::vector<std::int64_t> rowids;
  {
    auto use = stmts.use(sqltext::kSearchFtsRowids);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, expression);
    for (;;) {
      auto row = use->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      rowids.push_back(use->int64(0));
      if (rowids.size() > kLookupThreshold) break;
    }
  }
  if (rowids.size() > kLookupThreshold) {
    auto use = stmts.use(sqltext::kSearchFtsOrdered);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, expression);
    return collect_notes(*use, out);
  }
  struct Found {
    Note note;
    std::int64_t rowid;
  };
  std::vector<Found> hits;
  hits.reserve(rowids.size());
  for (const std::int64_t rowid : rowids) {
    auto use = stmts.use(sqltext::kNoteByRowid);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, rowid);
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) hits.push_back({note_from_row(*use), use->int64(6)});
  }
  // The list index's order: pinned first, newest first, then rowid for equal keys.
  std::sort(hits.begin(), hits.end(), [](const Found& a, const Found& b) {
    if (a.note.pinned != b.note.pinned) return a.note.pinned;
    if (a.note.updated_at != b.note.updated_at) return a.note.updated_at > b.note.updated_at;
    return a.rowid < b.rowid;
  });
  for (Found& f : hits) out.push_back(std::move(f.note));
  return {};
}

Result<std::vector<Note>> Db::search(std::string_view query) {
  const std::string_view q = trim_unicode_whitespace(query);
  if (q.empty()) return list();
  const std::string expression = build_search_expression(q);
  const std::string pattern = build_like_pattern(q);

  std::lock_guard guard(impl_->lock);
  std::vector<Note> found;
  if (expression.empty()) {
    auto use = impl_->stmts.use(sqltext::kSearchLike);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, pattern);
    if (auto r = impl_->collect_notes(*use, found); !r)
      return std::unexpected(std::move(r.error()));
  } else if (auto r = impl_->word_search(expression, found); !r) {
    return std::unexpected(std::move(r.error()));
  }
  const std::size_t first_block = found.size();
  {
    std::unordered_set<std::string> seen;
    seen.reserve(first_block);
    for (const Note& n : found) seen.insert(n.id);
    auto use = impl_->stmts.use(sqltext::kSearchTags);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, pattern);
    for (;;) {
      auto row = use->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      if (seen.contains(std::string(use->text_view(0)))) continue;
      found.push_back(note_from_row(*use));
    }
  }
  if (auto r = impl_->fill_tags(found, 0); !r) return std::unexpected(std::move(r.error()));
  return found;
}

}  // namespace plim::store
