// Adding and removing a note's tags.
#include <algorithm>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/note_limits.hpp"
#include "store/tag_text.hpp"

namespace plim::store {

namespace {

// Moves the note's updated_at to now (whether or not its tags changed).
Result<void> touch(sql::StatementCache& stmts, std::string_view id, std::int64_t now) {
  auto use = stmts.use(sqltext::kTouch);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, now);
  use->bind(2, id);
  return use->run();
}

}  // namespace

// Callers hold impl_->lock, and sql must take the note's id as its first parameter and the tag as
// its second. The history record, the tag statement, the new updated_at and the reading of the
// tags all run inside one transaction.
Result<std::vector<std::string>> Db::Impl::change_tag(std::string_view id, const char* sql,
                                                      std::string_view tag) {
  auto trashed = is_trashed(id);
  if (!trashed) return std::unexpected(std::move(trashed.error()));
  // Refused before the transaction begins, so a note in the Trash gets neither a history state nor
  // a new updated_at.
  if (*trashed) return std::unexpected(Error{kInTrashText});
  auto tx = sql::Transaction::begin(conn.get());
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Comes before the tag statement, while the note still has its old tags.
  if (auto r = record_history(id, true); !r) return std::unexpected(std::move(r.error()));
  {
    auto use = stmts.use(sql);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, id);
    use->bind(2, tag);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = touch(stmts, id, now()); !r) return std::unexpected(std::move(r.error()));
  // Read before the commit, so a failure here returns without committing the change.
  auto tags = tags_for(id);
  if (!tags) return tags;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return tags;
}

Result<std::vector<std::string>> Db::add_tag(std::string_view id, std::string_view tag) {
  if (auto why = tag_beyond_limits(tag)) {
    return std::unexpected(Error{"The tag cannot be added: " + *why});
  }
  const std::string t = normalize_tag(tag);
  std::lock_guard guard(impl_->lock);
  // A tag that normalizes to nothing adds nothing: the answer is the note's present tags, and
  // updated_at stays. A note in the Trash is still refused, as change_tag would do.
  if (t.empty()) {
    auto trashed = impl_->is_trashed(id);
    if (!trashed) return std::unexpected(std::move(trashed.error()));
    if (*trashed) return std::unexpected(Error{kInTrashText});
    return impl_->tags_for(id);
  }
  // The note with the tag added stays within the limits (a tag it has already changes nothing).
  auto note = impl_->get_note_internal(id);
  if (!note) return std::unexpected(std::move(note.error()));
  // binary_search relies on the note's tags being in ascending order. When there is no note, the
  // check is skipped and change_tag is called all the same.
  if (*note && !std::ranges::binary_search((*note)->tags, t)) {
    (*note)->tags.push_back(t);
    // The tag was appended out of order, which is harmless because this copy of the note only
    // serves the limit check.
    if (auto why = text_beyond_limits((*note)->title, (*note)->body, (*note)->tags)) {
      return std::unexpected(Error{"The tag cannot be added: " + *why});
    }
  }
  return impl_->change_tag(id, sqltext::kAddTag, t);
}

Result<std::vector<std::string>> Db::remove_tag(std::string_view id, std::string_view tag) {
  std::lock_guard guard(impl_->lock);
  return impl_->change_tag(id, sqltext::kRemoveTag, tag);
}

}  // namespace plim::store
