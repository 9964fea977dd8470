// Adding and removing a note's tags.
#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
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

Result<std::vector<std::string>> Db::add_tag(std::string_view id, std::string_view tag) {
  const std::string t = normalize_tag(tag);
  std::lock_guard guard(impl_->lock);
  auto trashed = impl_->is_trashed(id);
  if (!trashed) return std::unexpected(std::move(trashed.error()));
  if (*trashed) return std::unexpected(Error{kInTrashText});
  if (t.empty()) return impl_->tags_for(id);
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = impl_->record_history(id, true); !r) return std::unexpected(std::move(r.error()));
  {
    auto use = impl_->stmts.use(sqltext::kAddTag);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, id);
    use->bind(2, t);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = touch(impl_->stmts, id, impl_->now()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto tags = impl_->tags_for(id);
  if (!tags) return tags;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return tags;
}

Result<std::vector<std::string>> Db::remove_tag(std::string_view id, std::string_view tag) {
  std::lock_guard guard(impl_->lock);
  auto trashed = impl_->is_trashed(id);
  if (!trashed) return std::unexpected(std::move(trashed.error()));
  if (*trashed) return std::unexpected(Error{kInTrashText});
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = impl_->record_history(id, true); !r) return std::unexpected(std::move(r.error()));
  {
    auto use = impl_->stmts.use(sqltext::kRemoveTag);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, id);
    use->bind(2, tag);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = touch(impl_->stmts, id, impl_->now()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto tags = impl_->tags_for(id);
  if (!tags) return tags;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return tags;
}

}  // namespace plim::store
