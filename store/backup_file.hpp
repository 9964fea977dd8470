// Store files as wholes, for backups: an online copy of a live store, and checking or counting
// the notes of a copy. Each call opens connections of its own; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/error.hpp"

namespace plim::store {

// Copies the database at source into dest (created owner-only; it must not exist) through its
// own connection and the online backup API in a single step: one read transaction, so the copy
// is the store as of one moment even while another connection writes (the store's write-ahead
// log lets those writes go on). The copy is a self-contained file (rollback journal, no -wal).
// Errors carry SQLite's message, or "<dest>: <system message>" when dest cannot be made.
Result<void> copy_database(const std::filesystem::path& source, const std::filesystem::path& dest);

// Opens file read-only and checks that it is a sound notes store: PRAGMA quick_check answers
// "ok" and it has the notes table. Answers its number of notes. Errors: SQLite's message, the
// first line quick_check reported (code SQLITE_CORRUPT), or "<file> is not a notes backup".
Result<std::int64_t> check_backup(const std::filesystem::path& file);

// The number of notes in a backup, read without checking it (for listing many backups).
Result<std::int64_t> count_backup_notes(const std::filesystem::path& file);

}  // namespace plim::store
