// The basic note operations: create, get, list, update, delete, and reading tags.
#include <unordered_map>

#include "store/clock.hpp"
#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/note_limits.hpp"

namespace plim::store {

namespace {
// Above this many notes, all tags are read in one query instead of one query per note.
constexpr std::size_t kBulkTagThreshold = 32;
}  // namespace

// Reads columns 0 to 5, which the note queries select in the same order, so a query that reorders
// them breaks this. Column 6 is left to the caller because it differs: trashed_at in kGetNote, the
// rowid in kList and kNoteByRowid. Tags are not filled here either.
Note note_from_row(const sql::Use& use) {
  Note n;
  n.id = use.text(0);
  n.title = use.text(1);
  n.body = use.text(2);
  n.pinned = use.int64(3) != 0;
  n.created_at = use.int64(4);
  n.updated_at = use.int64(5);
  return n;
}

// An id with no note gives an empty list, not an error. Takes no lock, as its callers already hold
// it.
Result<std::vector<std::string>> Db::Impl::tags_for(std::string_view id) {
  auto use = stmts.use(sqltext::kTagsFor);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, id);
  std::vector<std::string> tags;
  auto walked = use->each_row([&](const sql::Use& row) { tags.push_back(row.text(0)); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return tags;
}

// Fills notes[from..end). The caller must pass from <= notes.size(), since the unsigned
// subtraction would wrap otherwise. 32 notes cost 32 small queries; with 33 the whole tags table
// is read once.
Result<void> Db::Impl::fill_tags(std::vector<Note>& notes, std::size_t from) {
  if (notes.size() - from <= kBulkTagThreshold) {
    for (std::size_t i = from; i < notes.size(); ++i) {
      auto tags = tags_for(notes[i].id);
      if (!tags) return std::unexpected(std::move(tags.error()));
      notes[i].tags = std::move(*tags);
    }
    return {};
  }
  // The keys are views into the ids inside notes, so the vector must not grow and no id may change
  // while this map lives. Each id maps to a list of positions, so a note that occurs twice gets
  // its tags in both places.
  std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
  wanted.reserve(notes.size() - from);
  for (std::size_t i = from; i < notes.size(); ++i) wanted[notes[i].id].push_back(i);
  auto use = stmts.use(sqltext::kAllTags);
  if (!use) return std::unexpected(std::move(use.error()));
  return use->each_row([&](const sql::Use& row) {
    const auto it = wanted.find(row.text_view(0));
    // kAllTags also returns the tags of notes that were not asked for, such as trashed ones.
    if (it == wanted.end()) return;
    const std::string_view tag = row.text_view(1);
    // Appends, where the short path above assigns: the notes must arrive here without tags. The
    // query's order keeps each note's tags sorted as tags_for gives them.
    for (const std::size_t i : it->second) notes[i].tags.emplace_back(tag);
  });
}

Result<void> Db::Impl::collect_notes(sql::Use& use, std::vector<Note>& out) {
  return use.each_row([&](const sql::Use& row) { out.push_back(note_from_row(row)); });
}

// Finds trashed notes too. Takes no lock, so update can call it while holding the lock and its
// transaction.
Result<std::optional<Note>> Db::Impl::get_note_internal(std::string_view id) {
  auto use = stmts.use(sqltext::kGetNote);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, id);
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Note>{};
  Note note = note_from_row(*use);
  if (!use->is_null(6)) note.trashed_at = use->int64(6);
  auto tags = tags_for(id);
  if (!tags) return std::unexpected(std::move(tags.error()));
  note.tags = std::move(*tags);
  return std::optional<Note>(std::move(note));
}

Result<Note> Db::create() {
  const std::int64_t now = impl_->now();
  std::string id = uid::new_id();
  std::lock_guard guard(impl_->lock);
  auto use = impl_->stmts.use(sqltext::kInsertNote);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, id);
  use->bind(2, now);
  if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  // Built from the values just bound instead of being read back, so a change to what kInsertNote
  // stores has to be repeated here.
  Note note;
  note.id = std::move(id);
  note.created_at = now;
  note.updated_at = now;
  return note;
}

Result<std::optional<Note>> Db::get(std::string_view id) {
  std::lock_guard guard(impl_->lock);
  return impl_->get_note_internal(id);
}

Result<std::vector<Note>> Db::list() {
  std::lock_guard guard(impl_->lock);
  std::vector<Note> notes;
  {
    auto use = impl_->stmts.use(sqltext::kList);
    if (!use) return std::unexpected(std::move(use.error()));
    if (auto r = impl_->collect_notes(*use, notes); !r)
      return std::unexpected(std::move(r.error()));
  }
  if (auto r = impl_->fill_tags(notes, 0); !r) return std::unexpected(std::move(r.error()));
  return notes;
}

Result<std::optional<Note>> Db::update(std::string_view id, std::string_view title,
                                       std::string_view body, bool pinned) {
  const std::int64_t now = impl_->now();
  std::lock_guard guard(impl_->lock);
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return std::unexpected(std::move(tx.error()));
  {
    // An update leaves the tags alone, but the limits are checked on title, body and tags
    // together.
    auto tags = impl_->tags_for(id);
    if (!tags) return std::unexpected(std::move(tags.error()));
    if (auto why = text_beyond_limits(title, body, *tags)) {
      return std::unexpected(Error{"The note cannot be saved: " + *why});
    }
  }
  // Must come before the UPDATE, while the row still holds the text about to be replaced.
  if (auto r = impl_->record_history(id, true); !r) return std::unexpected(std::move(r.error()));
  {
    auto use = impl_->stmts.use(sqltext::kUpdate);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, title);
    use->bind(2, body);
    use->bind(3, std::int64_t{pinned ? 1 : 0});
    use->bind(4, now);
    use->bind(5, id);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  // Counts rows the UPDATE matched, not those its triggers touched, so saving identical text still
  // counts as 1 and 0 means no note has this id. No other write may come between the two. The
  // transaction is left uncommitted.
  if (sqlite3_changes64(impl_->conn.get()) == 0) return std::optional<Note>{};
  // Read back before the commit, so the result carries the created_at, tags and trashed_at that
  // the caller did not pass.
  auto note = impl_->get_note_internal(id);
  if (!note) return note;
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return note;
}

// Deletes a live or a trashed note alike; its tags follow through the foreign key and its search
// row through notes_ad. The DELETE stands by itself, so an error from wipe_deleted does not bring
// the note back.
Result<bool> Db::delete_note(std::string_view id) {
  std::lock_guard guard(impl_->lock);
  {
    auto use = impl_->stmts.use(sqltext::kDelete);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, id);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  if (sqlite3_changes64(impl_->conn.get()) == 0) return false;
  if (auto r = impl_->wipe_deleted(); !r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace plim::store
