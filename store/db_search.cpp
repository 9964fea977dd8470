// Search: the word (or title and body substring) block, then the tag substring block.
#include <unordered_set>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/search_text.hpp"
#include "store/tag_text.hpp"

namespace plim::store {

Result<std::vector<Note>> Db::search(std::string_view query) {
  const std::string_view q = trim_unicode_whitespace(query);
  if (q.empty()) return list();
  const std::string expression = build_search_expression(q);
  const std::string pattern = build_like_pattern(q);

  std::lock_guard guard(impl_->lock);
  std::vector<Note> found;
  {
    auto use = impl_->stmts.use(expression.empty() ? sqltext::kSearchLike : sqltext::kSearchFts);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, expression.empty() ? std::string_view(pattern) : std::string_view(expression));
    if (auto r = impl_->collect_notes(*use, found); !r)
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
