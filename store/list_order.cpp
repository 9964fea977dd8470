// Reading and looking up the in-memory list order.
#include "store/list_order.hpp"

#include <algorithm>

#include "store/sqlite_handle.hpp"

namespace plim::store {

namespace {

// The index idx_notes_pinned_updated holds (pinned, updated_at, rowid), so this reads the order
// from the index and each id from its row. Trashed notes are left out, so a search finds none.
constexpr char kOrder[] =
    "SELECT rowid, id, updated_at FROM notes INDEXED BY idx_notes_pinned_updated"
    " WHERE trashed_at IS NULL ORDER BY pinned DESC, updated_at DESC, rowid";

// Rowids are dense when notes are only ever inserted by the store; a table of positions
// indexed by rowid is then smaller and faster than a map. Above this many slots per note the
// map is used instead.
constexpr std::int64_t kDenseSlotsPerNote = 4;

Result<std::int64_t> data_version(sqlite3* db) {
  auto use = sql::prepare(db, "PRAGMA data_version;");
  if (!use) return std::unexpected(std::move(use.error()));
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(sql::error_of(db));
  return use->int64(0);
}

}  // namespace

Result<void> ListOrder::refresh(sqlite3* db, sql::StatementCache& stmts) {
  auto version = data_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version == data_version_ && sqlite3_total_changes64(db) == total_changes_) return {};

  std::vector<std::int64_t> rowids;
  std::vector<std::string> ids;
  std::vector<std::int64_t> updated;
  auto use = stmts.use(kOrder);
  if (!use) return std::unexpected(std::move(use.error()));
  auto walked = use->each_row([&](const sql::Use& row) {
    rowids.push_back(row.int64(0));
    ids.emplace_back(row.text_view(1));
    updated.push_back(row.int64(2));
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return assign(db, std::move(rowids), std::move(ids), std::move(updated));
}

Result<void> ListOrder::assign(sqlite3* db, std::vector<std::int64_t> rowids,
                               std::vector<std::string> ids, std::vector<std::int64_t> updated) {
  data_version_ = total_changes_ = -1;
  auto version = data_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  ids_ = std::move(ids);
  updated_ = std::move(updated);
  dense_.clear();
  sparse_.clear();
  std::int64_t max_rowid = 0;
  bool negative = false;
  for (const std::int64_t r : rowids) {
    max_rowid = std::max(max_rowid, r);
    negative = negative || r < 0;
  }
  const auto n = static_cast<std::int64_t>(rowids.size());
  if (!negative && max_rowid < kDenseSlotsPerNote * n + 1024) {
    dense_.assign(static_cast<std::size_t>(max_rowid) + 1, -1);
    for (std::int64_t i = 0; i < n; ++i) dense_[static_cast<std::size_t>(rowids[i])] = i;
  } else {
    sparse_.reserve(rowids.size());
    for (std::int64_t i = 0; i < n; ++i) sparse_.emplace(rowids[i], static_cast<std::int32_t>(i));
  }
  data_version_ = *version;
  total_changes_ = sqlite3_total_changes64(db);
  return {};
}

std::int64_t ListOrder::position_of(std::int64_t rowid) const {
  if (!dense_.empty() || sparse_.empty()) {
    if (rowid < 0 || static_cast<std::size_t>(rowid) >= dense_.size()) return -1;
    return dense_[static_cast<std::size_t>(rowid)];
  }
  const auto found = sparse_.find(rowid);
  return found == sparse_.end() ? -1 : found->second;
}

}  // namespace plim::store
