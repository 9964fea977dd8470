// Duplicate, export and import: the operations that copy whole notes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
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
// An import of more notes than this writes them in chunks of this many, each its own
// transaction (about 100 ms of work), with a pause between chunks in which no lock is held.
constexpr std::size_t kImportChunk = 2000;
// SQLite's busy handler polls every 100 ms once it has waited a while; a chunk plus this pause
// is not a multiple of that step, so the polls of a waiting writer drift across the cycle and
// one of the first few lands in a pause.
constexpr auto kImportChunkPause = std::chrono::milliseconds(40);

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
  hold_to_limits(*entries);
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

namespace {

// Holds the exclusive import lock of a store file: a side file "<db>-import.lock" (owner-only),
// locked with flock for as long as an import of the file runs. Released when destroyed.
class ImportLock {
 public:
  // The lock of the store whose main database is db; blocking: waits for another import of
  // the same file (in this or another process) to end. An in-memory store has no lock: held()
  // is then false and the import needs none.
  static Result<ImportLock> take(sqlite3* db, bool wait) {
    const char* name = sqlite3_db_filename(db, "main");
    if (name == nullptr || *name == '\0') return ImportLock(-1);
    const std::string path = std::string(name) + "-import.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(Error{path + ": " + std::strerror(errno)});
    ImportLock lock(fd);
    int r;
    do {
      r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      if (!wait && errno == EWOULDBLOCK) return ImportLock(-1);
      return std::unexpected(Error{path + ": " + std::strerror(errno)});
    }
    lock.held_ = true;
    return lock;
  }
  ImportLock(ImportLock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;
  ImportLock& operator=(ImportLock&&) = delete;
  ~ImportLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the flock
  }
  bool held() const { return held_; }

 private:
  explicit ImportLock(int fd) : fd_(fd) {}
  int fd_;
  bool held_ = false;
};

// Deletes what the journal lists, in a transaction of its own (kImportJournalUndo).
Result<void> undo_journalled(sqlite3* db) {
  auto tx = sql::Transaction::begin(db, sql::Transaction::Kind::kImmediate);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = sql::exec(db, sqltext::kImportJournalUndo); !r) return r;
  return tx->commit();
}

Result<bool> journal_holds_notes(sqlite3* db) {
  auto use = sql::prepare(db, sqltext::kImportJournalAny);
  if (!use) return std::unexpected(std::move(use.error()));
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row && use->int64(0) != 0;
}

}  // namespace

Result<void> clean_stale_import(sqlite3* db) {
  auto any = journal_holds_notes(db);
  if (!any) return std::unexpected(std::move(any.error()));
  if (!*any) return {};
  auto lock = ImportLock::take(db, false);
  // A lock that cannot even be made leaves the journal for a later opening or import.
  if (!lock || !lock->held()) return {};
  return undo_journalled(db);
}

Result<Db::ImportCounts> Db::import_notes_with_edits(std::vector<InNote> entries,
                                                     std::vector<InNote> edits,
                                                     const Progress& progress) {
  using Counts = ImportCounts;
  if (progress) progress(0, 0);
  // Every import holds its notes to the limits first (hold_to_limits); one that did not is
  // refused whole rather than stored beyond them.
  std::size_t place = 0;
  for (const std::vector<InNote>* list : {&entries, &edits}) {
    for (const InNote& entry : *list) {
      ++place;
      if (auto why = entry_beyond_limits(entry)) {
        return std::unexpected(Error{"note " + std::to_string(place) + " of the import: " + *why});
      }
    }
  }
  // Everything that needs no store is done before the write lock: the lock is then held only for
  // the writes themselves.
  std::vector<Prepared> inserts;
  // Reserved for the edits that fall back to inserts too: `taken` holds views into it.
  inserts.reserve(entries.size() + edits.size());
  for (InNote& entry : entries) inserts.push_back(prepare(entry));
  std::vector<Prepared> changes;
  changes.reserve(edits.size());
  for (InNote& edit : edits) {
    if (edit.id) changes.push_back(prepare(edit));
  }
  const std::size_t first_edit = entries.size();  // inserts from here on are edits that fell back
  const bool in_chunks = inserts.size() + changes.size() > kImportChunk;
  sqlite3* db = impl_->conn.get();

  Counts counts;
  // Edits the notes `changes` name; an edit whose note has gone (or went to the Trash) joins the
  // inserts. The caller holds the store lock and a write transaction.
  auto apply_edits = [&]() -> Result<void> {
    const std::int64_t now = impl_->now();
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
        use->bind(4, clamp_time(e.updated_at.value_or(now)));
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
    return {};
  };

  std::unordered_set<std::string_view> taken;  // ids staged so far; views into `inserts`
  taken.reserve(inserts.size());
  auto in_store = [&](const std::string& id) -> Result<bool> {
    auto exists = impl_->stmts.use(sqltext::kImportExists);
    if (!exists) return std::unexpected(std::move(exists.error()));
    exists->bind(1, id);
    return exists->step();
  };
  // Inserts inserts[first, end) with their tags, leaving out ids already taken (an edit that fell
  // back gets a new id instead); with `journal`, lists them in the import journal. batch_done
  // (optional) hears (notes inserted so far, notes to insert) before the first batch and after
  // each. Answers the notes inserted. The caller holds the store lock and a write transaction.
  auto insert_range =
      [&](std::size_t first_of, std::size_t end_of, bool journal,
          const std::function<void(std::size_t, std::size_t)>& batch_done) -> Result<std::size_t> {
    for (const char* step : {sqltext::kImportStageTable, sqltext::kImportStageClear}) {
      if (auto r = sql::exec(db, step); !r) return std::unexpected(std::move(r.error()));
    }
    // The notes to insert are staged first and then inserted a batch per statement: the
    // full-text index writes out what it has gathered at the end of every statement that fires
    // its trigger, so one insert per note would cost it one small write per note, while one
    // statement for a whole large document would leave a single huge segment that the index
    // then merges piece by piece during the edits that follow.
    const std::int64_t now = impl_->now();
    std::vector<const Prepared*> staged;
    staged.reserve(end_of - first_of);
    for (std::size_t i = first_of; i < end_of; ++i) {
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
        use->bind(5, clamp_time(e.created_at.value_or(now)));
        use->bind(6, clamp_time(e.updated_at.value_or(now)));
        if (e.trashed_at) use->bind(7, clamp_time(*e.trashed_at));  // unbound: NULL, a live note
        if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
      }
      staged.push_back(&p);
      taken.insert(p.id);
    }
    if (batch_done) batch_done(0, staged.size());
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
      if (batch_done) batch_done(end, staged.size());
    }
    if (journal) {
      if (auto r = sql::exec(db, sqltext::kImportJournalStaged); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    if (auto r = sql::exec(db, sqltext::kImportStageClear); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return staged.size();
  };

  if (!in_chunks) {
    std::lock_guard guard(impl_->lock);
    // The write lock at once: a read transaction that later wants to write cannot wait for it (a
    // writer that came in between would have made its snapshot stale), and would fail at once.
    auto tx = sql::Transaction::begin(db, sql::Transaction::Kind::kImmediate);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // The edits first, so that an edit whose note has gone (or went to the Trash) joins the
    // inserts below.
    if (auto r = apply_edits(); !r) return std::unexpected(std::move(r.error()));
    // Checking and staging take a few per cent of the time; what is counted is the notes
    // inserted with their tags, a batch at a time, after the edits.
    const std::int64_t done = counts.updated;
    auto added = insert_range(0, inserts.size(), false, [&](std::size_t k, std::size_t n) {
      if (progress) {
        progress(done + static_cast<std::int64_t>(k), done + static_cast<std::int64_t>(n));
      }
    });
    if (!added) return std::unexpected(std::move(added.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
    counts.added = static_cast<std::int64_t>(*added);
    return counts;
  }

  // In chunks: one import of this file at a time; a journal found now was left by an import
  // that did not end.
  auto import_lock = ImportLock::take(db, true);
  if (!import_lock) return std::unexpected(std::move(import_lock.error()));
  {
    std::lock_guard guard(impl_->lock);
    auto any = journal_holds_notes(db);
    if (!any) return std::unexpected(std::move(any.error()));
    if (*any) {
      if (auto r = undo_journalled(db); !r) return std::unexpected(std::move(r.error()));
    }
  }
  // Any failure from here on deletes the notes the committed chunks inserted, and answers the
  // failure; when even that fails, the next opening or import of the file deletes them.
  auto undo = [&](Error e) -> Result<Counts> {
    std::lock_guard guard(impl_->lock);
    (void)undo_journalled(db);
    return std::unexpected(std::move(e));
  };
  // The total leaves out the entries already in the store, as the one transaction's does: read
  // before the chunks (a note another writer adds meanwhile may still make one fewer).
  std::int64_t total = static_cast<std::int64_t>(changes.size());
  if (progress) {
    std::lock_guard guard(impl_->lock);
    auto tx = sql::Transaction::begin(db, sql::Transaction::Kind::kDeferred);
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::unordered_set<std::string_view> seen;
    seen.reserve(inserts.size());
    for (const Prepared& p : inserts) {
      if (!seen.insert(p.id).second) continue;
      if (!p.made_id) {
        auto there = in_store(p.id);
        if (!there) return std::unexpected(std::move(there.error()));
        if (*there) continue;
      }
      ++total;
    }
  }
  if (progress) progress(0, total);
  const std::size_t new_notes = inserts.size();
  // One chunk: inserts[first, end) in a transaction of its own, listed in the journal.
  auto write_chunk = [&](std::size_t first, std::size_t end) -> Result<std::size_t> {
    std::lock_guard guard(impl_->lock);
    auto tx = sql::Transaction::begin(db, sql::Transaction::Kind::kImmediate);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto n = insert_range(first, end, true, {});
    if (!n) return n;
    if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
    return n;
  };
  // The last step: the edits (and those that fell back to inserts), and the journal emptied, so
  // that the imported notes become notes like any other, queued for sync.
  auto finish = [&]() -> Result<std::size_t> {
    std::lock_guard guard(impl_->lock);
    auto tx = sql::Transaction::begin(db, sql::Transaction::Kind::kImmediate);
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto r = apply_edits(); !r) return std::unexpected(std::move(r.error()));
    auto n = insert_range(new_notes, inserts.size(), false, {});
    if (!n) return n;
    if (auto r = sql::exec(db, sqltext::kImportJournalClear); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
    return n;
  };
  std::size_t added = 0;
  for (std::size_t first = 0; first < new_notes; first += kImportChunk) {
    const std::size_t end = std::min(first + kImportChunk, new_notes);
    auto n = write_chunk(first, end);
    if (!n) return undo(std::move(n.error()));
    added += *n;
    if (progress) progress(std::min(static_cast<std::int64_t>(added), total), total);
    // Neither lock is held here: a save of this connection's other users takes the store lock,
    // and another connection or process, polling under SQLite's busy timeout, finds the file
    // free for the length of the pause.
    std::this_thread::sleep_for(kImportChunkPause);
  }
  auto n = finish();
  if (!n) return undo(std::move(n.error()));
  added += *n;
  if (progress) {
    const std::int64_t done = static_cast<std::int64_t>(added) + counts.updated;
    progress(done, std::max(done, total));
  }
  counts.added = static_cast<std::int64_t>(added);
  return counts;
}

}  // namespace plim::store
