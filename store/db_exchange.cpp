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
#include "store/import_payload.hpp"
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
  auto tx = sql::Transaction::begin(impl_->conn.get(), sql::Transaction::Kind::kImmediate);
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
  return import_notes(std::move(*entries), progress);
}

Result<std::int64_t> Db::import_notes(std::vector<InNote> entries, const Progress& progress) {
  auto counts = import_notes_with_edits(std::move(entries), {}, progress);
  if (!counts) return std::unexpected(std::move(counts.error()));
  return counts->added;
}

namespace {

// An entry made ready for the store before the write lock is taken: its id chosen, its tags
// normalized (empty ones dropped, repeats kept once).
struct Prepared {
  std::string id;
  bool made_id = false;  // the id was made here, so no note can hold it yet
  InNote* entry;
  std::vector<std::string> tags;
};

std::vector<std::string> normalized_tags(const InNote& entry) {
  std::vector<std::string> out;
  if (!entry.tags) return out;
  for (const std::string& raw : *entry.tags) {
    std::string t = normalize_tag(raw);
    if (!t.empty() && std::ranges::find(out, t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

Prepared prepare(InNote& entry) {
  Prepared p{entry.id ? std::move(*entry.id) : std::string(), !entry.id, &entry, {}};
  if (p.made_id) p.id = uid::new_id();
  p.tags = normalized_tags(entry);
  return p;
}

}  // namespace

Result<Db::ImportCounts> Db::import_notes_with_edits(std::vector<InNote> entries,
                                                     std::vector<InNote> edits,
                                                     const Progress& progress) {
  using Counts = ImportCounts;
  if (progress) progress(0, 0);
  // Everything that needs no store is done before the write lock: the lock is then held only for
  // the writes themselves.
  std::vector<Prepared> inserts;
  inserts.reserve(entries.size() + edits.size());
  for (InNote& entry : entries) inserts.push_back(prepare(entry));
  std::vector<Prepared> changes;
  changes.reserve(edits.size());
  for (InNote& edit : edits) {
    if (edit.id) changes.push_back(prepare(edit));
  }

  std::lock_guard guard(impl_->lock);
  const std::int64_t now = impl_->now();
  sqlite3* db = impl_->conn.get();
  // The write lock at once: a read transaction that later wants to write cannot wait for it (a
  // writer that came in between would have made its snapshot stale), and would fail at once.
  auto tx = sql::Transaction::begin(db, sql::Transaction::Kind::kImmediate);
  if (!tx) return std::unexpected(std::move(tx.error()));

  Counts counts;
  // The edits first, so that an edit whose note has gone (or went to the Trash) joins the
  // inserts below.
  for (Prepared& c : changes) {
    if (auto r = impl_->record_history(c.id, false); !r) {
      return std::unexpected(std::move(r.error()));
    }
    {
      auto use = impl_->stmts.use(sqltext::kImportEdit);
      if (!use) return std::unexpected(std::move(use.error()));
      const InNote& e = *c.entry;
      use->bind(1, e.title ? std::string_view(*e.title) : std::string_view(""));
      use->bind(2, e.body ? std::string_view(*e.body) : std::string_view(""));
      use->bind(3, std::int64_t{e.pinned.value_or(false) ? 1 : 0});
      use->bind(4, e.updated_at.value_or(now));
      use->bind(5, now);
      use->bind(6, c.id);
      if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
    }
    if (sqlite3_changes64(db) == 0) {
      inserts.push_back(std::move(c));
      continue;
    }
    auto old_tags = impl_->tags_for(c.id);
    if (!old_tags) return std::unexpected(std::move(old_tags.error()));
    for (const std::string& t : *old_tags) {
      if (std::ranges::find(c.tags, t) != c.tags.end()) continue;
      auto use = impl_->stmts.use(sqltext::kRemoveTag);
      if (!use) return std::unexpected(std::move(use.error()));
      use->bind(1, c.id);
      use->bind(2, t);
      if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
    }
    for (const std::string& t : c.tags) {
      auto use = impl_->stmts.use(sqltext::kAddTag);
      if (!use) return std::unexpected(std::move(use.error()));
      use->bind(1, c.id);
      use->bind(2, t);
      if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
    }
    ++counts.updated;
  }

  for (const char* step : {sqltext::kImportStageTable, sqltext::kImportStageClear}) {
    if (auto r = sql::exec(db, step); !r) return std::unexpected(std::move(r.error()));
  }
  // The notes to insert are staged first and then inserted a batch per statement: the
  // full-text index writes out what it has gathered at the end of every statement that fires
  // its trigger, so one insert per note would cost it one small write per note, while one
  // statement for a whole large document would leave a single huge segment that the index
  // then merges piece by piece during the edits that follow.
  std::vector<const Prepared*> staged;
  staged.reserve(inserts.size());
  std::unordered_set<std::string_view> taken;  // ids staged so far; views into `inserts`
  taken.reserve(inserts.size());
  const std::size_t first_edit = entries.size();  // inserts from here on are edits that fell back
  auto in_store = [&](const std::string& id) -> Result<bool> {
    auto exists = impl_->stmts.use(sqltext::kImportExists);
    if (!exists) return std::unexpected(std::move(exists.error()));
    exists->bind(1, id);
    return exists->step();
  };
  for (std::size_t i = 0; i < inserts.size(); ++i) {
    Prepared& p = inserts[i];
    const bool fallback = i >= first_edit;
    bool clash = taken.contains(p.id);
    if (!clash && !p.made_id) {
      auto there = in_store(p.id);
      if (!there) return std::unexpected(std::move(there.error()));
      clash = *there;
    }
    if (clash) {
      if (!fallback) continue;  // in the store already, or a later copy of an id in the document
      p.id = uid::new_id();
    }
    {
      const InNote& e = *p.entry;
      auto use = impl_->stmts.use(sqltext::kImportStage);
      if (!use) return std::unexpected(std::move(use.error()));
      use->bind(1, p.id);
      use->bind(2, e.title ? std::string_view(*e.title) : std::string_view(""));
      use->bind(3, e.body ? std::string_view(*e.body) : std::string_view(""));
      use->bind(4, std::int64_t{e.pinned.value_or(false) ? 1 : 0});
      use->bind(5, e.created_at.value_or(now));
      use->bind(6, e.updated_at.value_or(now));
      if (e.trashed_at) use->bind(7, *e.trashed_at);  // left unbound: NULL, a live note
      if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
    }
    staged.push_back(&p);
    taken.insert(p.id);
  }
  // Checking and staging take a few per cent of the time; what is counted is the notes inserted
  // with their tags, a batch at a time, after the edits.
  const std::int64_t done = counts.updated;
  const std::int64_t total = done + static_cast<std::int64_t>(staged.size());
  if (progress) progress(done, total);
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
      const Prepared& s = *staged[i];
      for (const std::string& t : s.tags) {
        auto use = impl_->stmts.use(sqltext::kAddTag);
        if (!use) return std::unexpected(std::move(use.error()));
        use->bind(1, s.id);
        use->bind(2, t);
        if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
      }
    }
    if (progress) progress(done + static_cast<std::int64_t>(end), total);
  }
  if (auto r = sql::exec(db, sqltext::kImportStageClear); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  counts.added = static_cast<std::int64_t>(staged.size());
  return counts;
}

}  // namespace plim::store
