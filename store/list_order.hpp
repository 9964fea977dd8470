// The list order of every live note (pinned first, newest first, then rowid), kept in memory so
// that a search can order its matches by walking it instead of reading the matching rows.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/error.hpp"
#include "store/sqlite_handle.hpp"

namespace plim::store {

class ListOrder {
 public:
  // Brings the order up to date with the database: it is read again whenever this connection
  // has written anything (sqlite3_total_changes64) or another connection has committed
  // (PRAGMA data_version) since it was last read. The caller holds the store lock.
  Result<void> refresh(sqlite3* db, sql::StatementCache& stmts);

  // Takes the list order read by the caller in the same state of the database (rowids, ids and
  // updated_at in list order, as the kOrder query reads them), so that it need not be read again.
  Result<void> assign(sqlite3* db, std::vector<std::int64_t> rowids, std::vector<std::string> ids,
                      std::vector<std::int64_t> updated);

  std::size_t size() const { return ids_.size(); }
  const std::string& id_at(std::size_t position) const { return ids_[position]; }
  std::int64_t updated_at(std::size_t position) const { return updated_[position]; }
  // The position of the note with this rowid in list order, or -1 when no note has it.
  std::int64_t position_of(std::int64_t rowid) const;

 private:
  std::int64_t data_version_ = -1;
  std::int64_t total_changes_ = -1;
  std::vector<std::string> ids_;       // in list order
  std::vector<std::int64_t> updated_;  // updated_at, in list order
  // rowid -> position: a plain table while rowids are dense (the usual case), otherwise a map.
  std::vector<std::int32_t> dense_;
  std::unordered_map<std::int64_t, std::int32_t> sparse_;
};

}  // namespace plim::store
