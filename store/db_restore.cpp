// Db::restore_from: the store replaced by a checked copy through the online backup API, with
// the history of its notes carried over.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/history_schema.hpp"
#include "store/store_identity.hpp"
#include "store/sync_schema.hpp"

namespace plim::store {
namespace {

// The replaced store's folder, key salt, key and folder format (NULL as nullopt).
using SyncSettingsRow = std::vector<std::optional<std::string>>;

Result<SyncSettingsRow> read_sync_settings(sqlite3* db) {
  auto use = sql::prepare(db, sqltext::kSyncSettings);
  if (!use) return std::unexpected(std::move(use.error()));
  SyncSettingsRow row(4);
  auto found = use->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) {
    for (int i = 0; i < 4; ++i) row[static_cast<std::size_t>(i)] = use->optional_text(i);
  }
  return row;
}

// Makes the restored copy a new sync device that keeps the replaced store's sync settings, and
// counts its notes as that device's edits.
Result<void> become_new_device(sqlite3* db, const SyncSettingsRow& settings) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  {
    auto use = sql::prepare(db, sqltext::kSyncNewDevice);
    if (!use) return std::unexpected(std::move(use.error()));
    for (std::size_t i = 0; i < settings.size(); ++i) {
      if (settings[i]) use->bind(static_cast<int>(i) + 1, *settings[i]);
    }
    if (auto r = use->run(); !r) return r;
  }
  if (auto r = sql::exec(db, sqltext::kSyncRequeueAll); !r) return r;
  if (auto r = sql::exec(db, sqltext::kSyncStampRestored); !r) return r;
  return tx->commit();
}

// The replaced store's id, which the restored store keeps: it stays the same store (its exports
// stay its own) whatever file it was restored from. nullopt when it has none.
Result<std::optional<std::string>> read_store_id(sqlite3* db) {
  auto use = sql::prepare(db, sqltext::kReadStoreId);
  if (!use) return std::unexpected(std::move(use.error()));
  auto found = use->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<std::string>{};
  return use->optional_text(0);
}

Result<void> keep_store_id(sqlite3* db, const std::optional<std::string>& id) {
  if (!id) return {};
  auto use = sql::prepare(db, sqltext::kKeepStoreId);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, *id);
  return use->run();
}

// Copies every page of source into dest in one step.
Result<void> copy_pages(sqlite3* dest, sqlite3* source) {
  sqlite3_backup* copy = sqlite3_backup_init(dest, "main", source, "main");
  if (copy == nullptr) return std::unexpected(sql::error_of(dest));
  const int step = sqlite3_backup_step(copy, -1);
  sqlite3_backup_finish(copy);
  if (step != SQLITE_DONE) return std::unexpected(Error{sqlite3_errstr(step), step & 0xff});
  return {};
}

// The statements through which the store reads and writes notes, tags and its sync records:
// each must prepare against the copy (a notes table of another shape fails here with SQLite's
// "no such column: ..."), and the reads run once.
constexpr const char* kProbeWrites[] = {
    sqltext::kInsertNote,    sqltext::kUpdate,         sqltext::kDelete,
    sqltext::kAddTag,        sqltext::kTouch,          sqltext::kRemoveTag,
    sqltext::kDuplicateNote, sqltext::kDuplicateTag,   sqltext::kTrash,
    sqltext::kUntrash,       sqltext::kEmptyTrash,     sqltext::kPurgeTrash,
    sqltext::kHistoryInsert, sqltext::kHistoryRewrite, sqltext::kHistoryDrop};
constexpr const char* kProbeReads[] = {
    sqltext::kList,
    sqltext::kListTrash,
    sqltext::kAllTags,
    sqltext::kSyncSettings,
    "SELECT note_id, vector, deleted, versions, pending, base, edited FROM sync_clock",
    "SELECT device_id, seq FROM sync_applied",
    sqltext::kHistoryList,
    sqltext::kHistoryRow};

Result<void> probe(sqlite3* db) {
  for (const char* query : kProbeWrites) {
    if (auto use = sql::prepare(db, query); !use) return std::unexpected(std::move(use.error()));
  }
  for (const char* query : kProbeReads) {
    auto use = sql::prepare(db, query);
    if (!use) return std::unexpected(std::move(use.error()));
    if (auto row = use->step(); !row) return std::unexpected(std::move(row.error()));
  }
  return {};
}

// A private temporary copy of the checked file, brought to this version's schema, proven to
// answer the store's statements, made a new sync device with `settings` and given store_id:
// what the store becomes. SQLite keeps the copy in memory and spills it to a temporary file when it
// grows.
Result<sql::Connection> prepared_copy(const std::filesystem::path& file,
                                      const SyncSettingsRow& settings,
                                      const std::optional<std::string>& store_id) {
  auto source = open_checked_copy(file);
  if (!source) return source;
  auto copy = sql::open("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!copy) return copy;
  if (auto r = copy_pages(copy->get(), source->get()); !r) return std::unexpected(r.error());
  if (auto r = migrate(copy->get()); !r) return std::unexpected(r.error());
  if (auto r = probe(copy->get()); !r) return std::unexpected(r.error());
  if (auto r = become_new_device(copy->get(), settings); !r) return std::unexpected(r.error());
  if (auto r = keep_store_id(copy->get(), store_id); !r) return std::unexpected(r.error());
  return copy;
}

constexpr char kNoteIds[] = "SELECT id FROM notes";
constexpr char kHistoryIds[] = "SELECT DISTINCT note_id FROM note_history";

}  // namespace

Result<void> Db::Impl::carry_note_history(Impl& into, const std::string& id) {
  Impl& from = *this;
  auto restored = into.get_note_internal(id);
  if (!restored) return std::unexpected(std::move(restored.error()));
  if (!*restored) return {};  // the restored store has no such note: nothing to keep it with
  auto current = from.get_note_internal(id);
  if (!current) return std::unexpected(std::move(current.error()));
  auto carried = from.history_states(id);
  if (!carried) return std::unexpected(std::move(carried.error()));
  if (*current) {
    const history::State now{(*current)->title, (*current)->body, (*current)->tags};
    const history::State then{(*restored)->title, (*restored)->body, (*restored)->tags};
    if (now != then) carried->emplace_back((*current)->updated_at, history::encode(now));
  }
  if (carried->empty()) return {};
  auto kept = into.history_states(id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  bool added = false;
  for (const auto& state : *carried) {
    if (std::find(kept->begin(), kept->end(), state) != kept->end()) continue;
    auto decoded = history::decode(state.second);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto r = into.add_history_state(id, *decoded, state.first, false);
    if (!r) return std::unexpected(std::move(r.error()));
    added = true;
  }
  if (!added) return {};
  if (auto r = into.thin_note_history(id); !r) return std::unexpected(std::move(r.error()));
  return {};
}

// The copy goes through a scratch Impl, so that it is written by the same routines as a store,
// and comes back out of it.
Result<sql::Connection> Db::Impl::carry_history_into(sql::Connection copy) {
  Impl& from = *this;
  Impl into(std::move(copy));
  into.clock = from.clock;
  std::vector<std::string> ids;
  for (const char* query : {kNoteIds, kHistoryIds}) {
    auto use = from.stmts.use(query);
    if (!use) return std::unexpected(std::move(use.error()));
    auto walked = use->each_row([&](const sql::Use& row) { ids.push_back(row.text(0)); });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  {
    auto tx = sql::Transaction::begin(into.conn.get());
    if (!tx) return std::unexpected(std::move(tx.error()));
    for (const auto& id : ids) {
      if (auto r = carry_note_history(into, id); !r) return std::unexpected(r.error());
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  }
  into.stmts.clear();
  return std::move(into.conn);
}

Result<void> Db::restore_from(const std::filesystem::path& file) {
  std::lock_guard guard(impl_->lock);
  sqlite3* db = impl_->conn.get();
  auto settings = read_sync_settings(db);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto store_id = read_store_id(db);
  if (!store_id) return std::unexpected(std::move(store_id.error()));
  auto copy = prepared_copy(file, *settings, *store_id);
  if (!copy) return std::unexpected(std::move(copy.error()));
  auto carried = impl_->carry_history_into(std::move(*copy));
  if (!carried) return std::unexpected(std::move(carried.error()));
  if (auto r = copy_pages(db, carried->get()); !r) return r;
  // This connection's own list order does not see a change it made through the backup.
  impl_->order = ListOrder{};
  impl_->list_json_size = 0;
  return migrate(db);
}

}  // namespace plim::store
