// Temporary tables and triggers on the window's connection recording what rounds changed.
#include "sync/unseen.hpp"

#include <optional>
#include <string>

#include "store/sqlite_handle.hpp"
#include "sync/merge.hpp"

namespace plim::sync {
namespace {

// The apply of a round is the only writer that sets sync_local.applying.
constexpr char kRecord[] =
    "CREATE TEMP TABLE IF NOT EXISTS sync_unseen (\n"
    "  note_id TEXT PRIMARY KEY,\n"
    "  round INTEGER\n"
    ") WITHOUT ROWID;"
    "CREATE TEMP TRIGGER IF NOT EXISTS sync_unseen_ai AFTER INSERT ON main.notes\n"
    "WHEN (SELECT applying FROM main.sync_local) = 1 BEGIN\n"
    "  INSERT OR REPLACE INTO sync_unseen (note_id, round) VALUES (new.id, NULL);\n"
    "END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS sync_unseen_au AFTER UPDATE ON main.notes\n"
    "WHEN (SELECT applying FROM main.sync_local) = 1 BEGIN\n"
    "  INSERT OR REPLACE INTO sync_unseen (note_id, round) VALUES (new.id, NULL);\n"
    "END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS sync_unseen_ad AFTER DELETE ON main.notes\n"
    "WHEN (SELECT applying FROM main.sync_local) = 1 BEGIN\n"
    "  INSERT OR REPLACE INTO sync_unseen (note_id, round) VALUES (old.id, NULL);\n"
    "END;";

Result<void> run(store::Db& db, const char* sql, std::optional<std::int64_t> number = {},
                 std::string_view text = {}) {
  auto r = db.with_connection([&](sqlite3* c) -> store::Result<void> {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(c, sql, -1, &raw, nullptr) != SQLITE_OK) {
      return std::unexpected(store::sql::error_of(c));
    }
    store::sql::Statement stmt(raw);
    store::sql::Use use(c, raw);
    if (number) use.bind(1, *number);
    if (!text.empty()) use.bind(number ? 2 : 1, text);
    return use.run();
  });
  if (!r) return std::unexpected(Error{r.error().message});
  return {};
}

// Whether note id is recorded; nullopt when nothing is being recorded.
std::optional<bool> is_recorded(store::Db& db, std::string_view id) {
  std::optional<bool> out;
  (void)db.with_connection([&](sqlite3* c) -> store::Result<void> {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT 1 FROM temp.sync_unseen WHERE note_id = ?1", -1, &raw,
                           nullptr) != SQLITE_OK) {
      return {};  // no such table: recording never started
    }
    store::sql::Statement stmt(raw);
    store::sql::Use use(c, raw);
    use.bind(1, id);
    auto row = use.step();
    if (!row) return std::unexpected(std::move(row.error()));
    out = *row;
    return {};
  });
  return out;
}

}  // namespace

Result<void> record_remote_changes(store::Db& db) {
  auto r = db.with_connection([](sqlite3* c) { return store::sql::exec(c, kRecord); });
  if (!r) return std::unexpected(Error{r.error().message});
  return {};
}

Result<void> number_remote_changes(store::Db& db, std::int64_t round) {
  return run(db, "UPDATE temp.sync_unseen SET round = ?1 WHERE round IS NULL", round);
}

Result<void> forget_remote_changes(store::Db& db, std::int64_t upto_round) {
  return run(db, "DELETE FROM temp.sync_unseen WHERE round <= ?1", upto_round);
}

Result<void> keep_remote_text(store::Db& db, std::string_view id, std::string_view title,
                              std::string_view body) {
  const auto recorded = is_recorded(db, id);
  if (!recorded || !*recorded) return {};
  auto stored = db.get(id);
  if (!stored) return std::unexpected(Error{stored.error().message});
  if (!*stored) {
    // Deleted by another device while this one still had it open: what was typed here lives on.
    auto made = db.create();
    if (!made) return std::unexpected(Error{made.error().message});
    auto kept = db.update(made->id, title, body, false);
    if (!kept) return std::unexpected(Error{kept.error().message});
  } else if ((*stored)->title != title || (*stored)->body != body) {
    auto copy = db.duplicate(id);
    if (!copy) return std::unexpected(Error{copy.error().message});
    auto kept = db.update(copy->id, conflict_title((*stored)->title, (*stored)->updated_at),
                          (*stored)->body, false);
    if (!kept) return std::unexpected(Error{kept.error().message});
  }
  return run(db, "DELETE FROM temp.sync_unseen WHERE note_id = ?1", std::nullopt, id);
}

}  // namespace plim::sync
