// Db: the SQLite note store. Every public operation takes the store lock for its database work,
// so one Db may be used from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"
#include "store/note.hpp"

struct sqlite3;

namespace plim::store {

// Progress of a long operation: the notes done so far and their total. Called on the thread that
// runs the operation: first (0, 0) as it begins, before the total is known, then every few
// hundred notes and at the end (done == total), possibly with the store lock held: it must not
// call back into the Db.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

class Db {
 public:
  // Creates missing parent folders (mode 0700) and a missing file (0600, which SQLite passes on
  // to its journal files), opens the file and runs the version step. A lock held by another
  // process is waited for a few seconds. The error carries SQLite's message and result code;
  // nothing is moved or recovered here.
  static Result<Db> open(const std::filesystem::path& path);
  // A private in-memory database; two of them share nothing.
  static Result<Db> open_in_memory();

  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  ~Db();

  Result<Note> create();
  // "Not found" is not an error: get and update answer nullopt, delete_note false.
  Result<std::optional<Note>> get(std::string_view id);
  Result<std::vector<Note>> list();
  // The same notes as compact JSON text, byte for byte notes_json_text(*list()), written straight
  // from the rows: a list can hold every note of a large store.
  Result<std::string> list_json();
  // The same notes cut into JSON arrays of at most per_part notes each (per_part 0 counts as 1),
  // read at one moment: their elements joined in order are list_json()'s. An empty store gives
  // one part, "[]". For a caller that takes a large list a part at a time. With
  // NoteText::kPreview each note carries "preview" (list_preview of its body) in place of "body":
  // what a list shows, without holding every body.
  Result<std::vector<std::string>> list_json_parts(std::size_t per_part,
                                                   NoteText text = NoteText::kBody);
  Result<std::optional<Note>> update(std::string_view id, std::string_view title,
                                     std::string_view body, bool pinned);
  Result<bool> delete_note(std::string_view id);

  // add_tag on an unknown id fails with "FOREIGN KEY constraint failed";
  // remove_tag on an unknown id answers an empty list.
  Result<std::vector<std::string>> add_tag(std::string_view id, std::string_view tag);
  Result<std::vector<std::string>> remove_tag(std::string_view id, std::string_view tag);

  Result<std::vector<Note>> search(std::string_view query);
  // notes_json_text(*search(query)).
  Result<std::string> search_json(std::string_view query);
  // The ids of search(query)'s notes newest first (updated_at descending), notes with equal times
  // in search()'s order: the order in which the page lists a search. Reads no note: for a caller
  // that holds the notes already. The first call reads the list order of every note (ids and
  // times) and keeps it until the database changes.
  Result<std::vector<std::string>> search_ids(std::string_view query);
  // {"total": the number of ids, "ids": [ids from `offset`, at most `limit` of them]}.
  Result<std::string> search_ids_json(std::string_view query, std::size_t offset,
                                      std::size_t limit);
  // An unknown id fails with "Query returned no rows".
  Result<Note> duplicate(std::string_view id);

  // Replaces the whole store with the database in file, after checking it (PRAGMA quick_check
  // answers "ok" and it holds the notes table), through SQLite's online backup API under the
  // store lock, then brings it to this version's schema. The file is only read. The restored
  // store is a new sync device (a fresh device id; it reads the sync folder again and sends
  // every note) and keeps the replaced store's sync folder and kept key. Errors: SQLite's
  // message, quick_check's first finding, or "<file> is not a notes backup"; on any error the
  // store is unchanged.
  Result<void> restore_from(const std::filesystem::path& file);

  // progress (optional) counts the notes written into the document.
  Result<std::string> export_json(const Progress& progress = {});
  // Answers the number of notes inserted; the whole document or nothing. progress (optional)
  // counts the notes inserted (the total leaves out those already in the store).
  Result<std::int64_t> import_json(std::string_view payload, const Progress& progress = {});

  // A second, read-only connection to this store's file, for reads beside this connection: it
  // reads what this one has committed, also while this one holds a long transaction, and its
  // writes fail. An in-memory store has no file to share and gives an error.
  Result<Db> open_reader();

  // Runs fn on the connection under the store lock, for a subsystem that keeps tables of its
  // own in the same file (sync). fn runs on the caller's thread, must not keep the pointer, and
  // must leave no transaction open; its result is returned as it is.
  Result<void> with_connection(const std::function<Result<void>(sqlite3*)>& fn);

 private:
  struct Impl;
  explicit Db(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plim::store
