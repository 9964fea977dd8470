// Duplicate, export and import: the operations that copy whole notes.
#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/clock.hpp"
#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/export_writer.hpp"
#include "store/import_limits.hpp"
#include "store/import_payload.hpp"
#include "store/note_limits.hpp"
#include "store/tag_text.hpp"

namespace plim::store {

namespace {

// Notes moved from the staging table into notes per statement.
constexpr std::size_t kImportBatch = 500;

}  // namespace

Result<Note> Db::duplicate(std::string_view id) {
  auto source = get(id);
  if (!source) return std::unexpected(std::move(source.error()));
  if (!*source) return std::unexpected(Error{"Query returned no rows"});
  if ((*source)->trashed_at) return std::unexpected(Error{kInTrashText});
  const std::int64_t now = impl_->now();
  Note copy;
  copy.id = uid::new_id();
  copy.title = std::move((*source)->title);
  copy.body = std::move((*source)->body);
  copy.tags = std::move((*source)->tags);
  copy.created_at = now;
  copy.updated_at = now;

  std::lock_guard guard(impl_->lock);
  // One transaction, so that a failure leaves no partial copy behind.
  auto tx = sql::Transaction::begin(impl_->conn.get(), sql::Transaction::Kind::kDeferred);
  if (!tx) return std::unexpected(std::move(tx.error()));
  {
    auto use = impl_->stmts.use(sqltext::kDuplicateNote);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, copy.id);
    use->bind(2, copy.title);
    use->bind(3, copy.body);
    use->bind(4, now);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  for (const std::string& tag : copy.tags) {
    auto use = impl_->stmts.use(sqltext::kDuplicateTag);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, copy.id);
    use->bind(2, tag);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return copy;
}

Result<std::string> Db::export_json(const Progress& progress) {
  if (progress) progress(0, 0);
  auto notes = list();
  if (!notes) return std::unexpected(std::move(notes.error()));
  return write_export_document(*notes, impl_->now(), progress);
}

Result<std::int64_t> Db::import_json(std::string_view payload, const Progress& progress) {
  if (progress) progress(0, 0);
  auto entries = parse_import_payload(payload);
  if (!entries) return std::unexpected(std::move(entries.error()));
  hold_to_limits(*entries);
  return import_notes(std::move(*entries), progress);
}

Result<std::int64_t> Db::import_notes(std::vector<InNote> entries, const Progress& progress) {
  if (progress) progress(0, 0);
  const std::int64_t now = impl_->now();
  // Every import holds its notes to the limits first (hold_to_limits); one that did not is
  // refused whole rather than stored beyond them.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto why = entry_beyond_limits(entries[i])) {
      return std::unexpected(Error{"note " + std::to_string(i + 1) + " of the import: " + *why});
    }
  }

  std::lock_guard guard(impl_->lock);
  sqlite3* db = impl_->conn.get();
  auto tx = sql::Transaction::begin(db, sql::Transaction::Kind::kDeferred);
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const char* step : {sqltext::kImportStageTable, sqltext::kImportStageClear}) {
    if (auto r = sql::exec(db, step); !r) return std::unexpected(std::move(r.error()));
  }

  // The notes to insert are staged first and then inserted a batch per statement: the
  // full-text index writes out what it has gathered at the end of every statement that fires
  // its trigger, so one insert per note would cost it one small write per note, while one
  // statement for a whole large document would leave a single huge segment that the index
  // then merges piece by piece during the edits that follow.
  struct Staged {
    std::string id;
    const InNote* entry;
  };
  std::vector<Staged> staged;
  staged.reserve(entries.size());
  std::unordered_set<std::string_view> taken;  // ids staged so far; views into `staged`
  taken.reserve(entries.size());
  for (InNote& entry : entries) {
    std::string id = entry.id ? std::move(*entry.id) : uid::new_id();
    if (taken.contains(id)) continue;  // a later copy of an id in the same document
    {
      auto exists = impl_->stmts.use(sqltext::kImportExists);
      if (!exists) return std::unexpected(std::move(exists.error()));
      exists->bind(1, id);
      auto row = exists->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (*row) continue;
    }
    {
      auto use = impl_->stmts.use(sqltext::kImportStage);
      if (!use) return std::unexpected(std::move(use.error()));
      use->bind(1, id);
      use->bind(2, entry.title ? std::string_view(*entry.title) : std::string_view(""));
      use->bind(3, entry.body ? std::string_view(*entry.body) : std::string_view(""));
      use->bind(4, std::int64_t{entry.pinned.value_or(false) ? 1 : 0});
      use->bind(5, clamp_time(entry.created_at.value_or(now)));
      use->bind(6, clamp_time(entry.updated_at.value_or(now)));
      if (entry.trashed_at)
        use->bind(7, clamp_time(*entry.trashed_at));  // left unbound: NULL, a live note
      if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
    }
    staged.push_back({std::move(id), &entry});
    taken.insert(staged.back().id);
  }
  // Checking and staging take a few per cent of the time; what is counted is the notes inserted
  // with their tags, a batch at a time.
  const auto total = static_cast<std::int64_t>(staged.size());
  if (progress) progress(0, total);
  for (std::size_t first = 0; first < staged.size(); first += kImportBatch) {
    const std::size_t end = std::min(first + kImportBatch, staged.size());
    {
      auto use = impl_->stmts.use(sqltext::kImportStaged);
      if (!use) return std::unexpected(std::move(use.error()));
      // The staging table starts empty, so SQLite numbers its rows 1, 2, … in staging order.
      use->bind(1, static_cast<std::int64_t>(first + 1));
      use->bind(2, static_cast<std::int64_t>(end));
      if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
    }
    for (std::size_t i = first; i < end; ++i) {
      const Staged& s = staged[i];
      if (!s.entry->tags) continue;
      for (const std::string& raw : *s.entry->tags) {
        const std::string t = normalize_tag(raw);
        if (t.empty()) continue;
        auto use = impl_->stmts.use(sqltext::kAddTag);
        if (!use) return std::unexpected(std::move(use.error()));
        use->bind(1, s.id);
        use->bind(2, t);
        if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
      }
    }
    if (progress) progress(static_cast<std::int64_t>(end), total);
  }
  if (auto r = sql::exec(db, sqltext::kImportStageClear); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return static_cast<std::int64_t>(staged.size());
}

}  // namespace plim::store
