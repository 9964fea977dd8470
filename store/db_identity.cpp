// Db::store_id: the store's own id from sync_local's one row.
#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/store_identity.hpp"

namespace plim::store {

Result<std::string> Db::store_id() {
  std::lock_guard guard(impl_->lock);
  auto use = impl_->stmts.use(sqltext::kReadStoreId);
  if (!use) return std::unexpected(std::move(use.error()));
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || use->is_null(0)) return std::unexpected(Error{"the store has no id"});
  return use->text(0);
}

}  // namespace plim::store
