// Search: the word (or title and body substring) block, then the tag substring block.
#include <algorithm>
#include <unordered_set>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/json_text.hpp"
#include "store/search_text.hpp"
#include "store/tag_text.hpp"

namespace plim::store {

namespace {
// Up to this many full-text matches, notes are looked up one by one and ordered here;
// above it, the notes are read in list order and filtered by the matches.
constexpr std::size_t kLookupThreshold = 200;
}  // namespace

// Appends the live notes matching the expression to out in list order, without tags. It first
// collects rowids to learn how many match, then picks the cheaper way to load the notes. The
// caller holds the lock.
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
      // One rowid past the threshold is enough to decide: exactly 200 matches are still looked up
      // singly, while the 201st ends the reading early however many more there are.
      if (rowids.size() > kLookupThreshold) break;
    }
  }
  if (rowids.size() > kLookupThreshold) {
    // The rowids collected so far are incomplete and go unused; this query runs the match again as
    // a filter.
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
    // The full-text table keeps the rows of trashed notes, and kNoteByRowid gives no row for
    // those, so hits can be shorter than rowids.
    if (*row) hits.push_back({note_from_row(*use), use->int64(6)});
  }
  // The list index's order: pinned first, newest first, then rowid for equal keys.
  std::sort(hits.begin(), hits.end(), [](const Found& a, const Found& b) {
    // Must agree with the order of kSearchFtsOrdered, or results would change order as a query
    // passes the threshold. A pinned note of time 5 comes before an unpinned one of time 9; two
    // unpinned notes of time 9 with rowids 8 and 3 come out as 3, 8.
    if (a.note.pinned != b.note.pinned) return a.note.pinned;
    if (a.note.updated_at != b.note.updated_at) return a.note.updated_at > b.note.updated_at;
    return a.rowid < b.rowid;
  });
  for (Found& f : hits) out.push_back(std::move(f.note));
  return {};
}

Result<std::vector<Note>> Db::search(std::string_view query) {
  const std::string_view q = trim_unicode_whitespace(query);
  // list() takes the lock itself, so this return stands before the guard below.
  if (q.empty()) return list();
  const std::string expression = build_search_expression(q);
  const std::string pattern = build_like_pattern(q);

  std::lock_guard guard(impl_->lock);
  std::vector<Note> found;
  // Without an expression there is nothing to give MATCH, so title and body are searched for the
  // substring instead.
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
    // Holds copies of the ids, not views: found grows during the walk below, and a reallocation
    // would leave views into its notes dangling.
    std::unordered_set<std::string> seen;
    seen.reserve(first_block);
    for (const Note& n : found) seen.insert(n.id);
    auto use = impl_->stmts.use(sqltext::kSearchTags);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, pattern);
    auto walked = use->each_row([&](const sql::Use& row) {
      // A note already in the first block is not repeated. kSearchTags gives each note once, so
      // seen needs no additions here.
      if (!seen.contains(std::string(row.text_view(0)))) found.push_back(note_from_row(row));
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  if (auto r = impl_->fill_tags(found, 0); !r) return std::unexpected(std::move(r.error()));
  return found;
}

// Writes mark at the list position of each rowid the query finds. A position already marked keeps
// its mark, so the call for the first block has to run before the one for tags. marks needs one
// entry per note in order.
Result<void> Db::Impl::mark_rowids(const char* sql, std::string_view arg, std::uint8_t mark,
                                   std::vector<std::uint8_t>& marks) {
  auto use = stmts.use(sql);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, arg);
  return use->each_row([&](const sql::Use& row) {
    const std::int64_t at = order.position_of(row.int64(0));
    // These rowid queries do not leave out trashed notes; a rowid that the list order does not
    // hold has a negative position and is dropped here.
    if (at >= 0 && marks[static_cast<std::size_t>(at)] == 0)
      marks[static_cast<std::size_t>(at)] = mark;
  });
}

// The same two blocks as search(), found as rowids and put in order by their positions in the
// list order: each block in list order, the second without the notes of the first, then all
// stably by time, newest first. Answers positions in impl_->order; the caller holds the lock.
Result<std::vector<std::int32_t>> Db::Impl::search_positions(std::string_view q,
                                                             const std::string& expression,
                                                             const std::string& pattern) {
  // Comes first, because the positions found below and the size of marks refer to the order as it
  // stands after this.
  if (auto r = order.refresh(conn.get(), stmts); !r) return std::unexpected(std::move(r.error()));
  std::vector<std::int32_t> found;
  if (q.empty()) {
    found.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) found[i] = static_cast<std::int32_t>(i);
  } else {
    constexpr std::uint8_t kFirst = 1;
    constexpr std::uint8_t kTags = 2;
    std::vector<std::uint8_t> marks(order.size(), 0);
    auto first = expression.empty()
                     ? mark_rowids(sqltext::kSearchLikeRowids, pattern, kFirst, marks)
                     : mark_rowids(sqltext::kSearchFtsRowids, expression, kFirst, marks);
    if (!first) return std::unexpected(std::move(first.error()));
    if (auto r = mark_rowids(sqltext::kSearchTagRowids, pattern, kTags, marks); !r) {
      return std::unexpected(std::move(r.error()));
    }
    // Two passes keep the blocks apart: marks of 2, 1, 0, 1 give positions 1, 3, 0.
    for (const std::uint8_t block : {kFirst, kTags}) {
      for (std::size_t i = 0; i < marks.size(); ++i) {
        if (marks[i] == block) found.push_back(static_cast<std::int32_t>(i));
      }
    }
  }
  // Unlike search(), this puts time above both pinning and block. Continuing the example, if
  // positions 0, 1 and 3 have times 50, 90 and 50, the result is 1, 3, 0: the tie at 50 keeps the
  // first block's note ahead, which needs the stable sort.
  std::stable_sort(found.begin(), found.end(), [this](std::int32_t a, std::int32_t b) {
    return order.updated_at(static_cast<std::size_t>(a)) >
           order.updated_at(static_cast<std::size_t>(b));
  });
  return found;
}

// An empty query is not sent to list() as in search(); search_positions answers it with every
// position, newest first.
Result<std::vector<std::string>> Db::search_ids(std::string_view query) {
  const std::string_view q = trim_unicode_whitespace(query);
  const std::string expression = q.empty() ? std::string() : build_search_expression(q);
  const std::string pattern = q.empty() ? std::string() : build_like_pattern(q);
  std::lock_guard guard(impl_->lock);
  auto found = impl_->search_positions(q, expression, pattern);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<std::string> ids;
  ids.reserve(found->size());
  // Positions mean something only in the current order, so they are turned into ids before the
  // lock is released.
  for (const std::int32_t at : *found)
    ids.push_back(impl_->order.id_at(static_cast<std::size_t>(at)));
  return ids;
}

// Gives one page of the ids search_ids would return; total counts all matches, not just those on
// the page.
Result<std::string> Db::search_ids_json(std::string_view query, std::size_t offset,
                                        std::size_t limit) {
  const std::string_view q = trim_unicode_whitespace(query);
  const std::string expression = q.empty() ? std::string() : build_search_expression(q);
  const std::string pattern = q.empty() ? std::string() : build_like_pattern(q);
  std::lock_guard guard(impl_->lock);
  auto found = impl_->search_positions(q, expression, pattern);
  if (!found) return std::unexpected(std::move(found.error()));
  // An offset past the end gives an empty page. Taking the minimum with what remains avoids
  // computing offset + limit, which could overflow: with 10 found, offset 8 and limit 5, from is 8
  // and to is 8 + min(5, 2) = 10.
  const std::size_t from = std::min(offset, found->size());
  const std::size_t to = from + std::min(limit, found->size() - from);
  std::string out = "{\"total\":" + std::to_string(found->size()) + ",\"ids\":[";
  for (std::size_t i = from; i < to; ++i) {
    // Compared with from, not 0, so a page that starts later has no leading comma.
    if (i > from) out += ',';
    append_json_string(out, impl_->order.id_at(static_cast<std::size_t>((*found)[i])));
  }
  out += "]}";
  return out;
}

}  // namespace plim::store
