// The start-up rule for the one store of the process: open the database file, and when that
// fails, set the file aside and start fresh, or fall back to memory.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "store/db.hpp"

namespace plim::host {

// path with the extension of its file name (the part after the last dot) replaced by ext:
// companion_path("d/plim.db", "db.bak") is "d/plim.db.bak".
std::filesystem::path companion_path(const std::filesystem::path& path, std::string_view ext);

// Moves the database file at path to the first backup name not taken yet (plim.db.bak, else
// plim.db.bak.1, .2, ...; the backup's "-wal" and "-shm" names must be free as well), and its
// SQLite "-wal"/"-shm" files to the backup's name plus the same suffix (plim.db.bak-wal), so that
// they stay with the file they belong to. Answers the backup name; failed moves (no file) are
// ignored.
std::filesystem::path set_aside_database(const std::filesystem::path& path);

// Why open_store gave no store.
struct StartupFailure {
  enum class Kind {
    // The database file exists but could not be opened for a reason that does not mean it is
    // damaged (locked by another process, unreadable, on a read-only medium, disk full, …).
    // Nothing was moved; message is SQLite's text. The caller tells the user and stops.
    FileUnavailable,
    // Even the in-memory store could not open; message is "in-memory database must open: …".
    Fatal,
  };
  Kind kind;
  std::filesystem::path path;
  std::string message;
};

// Opens the store at path, waiting a few seconds for another process's lock. When that fails:
// - the file is damaged (store::means_damaged_file) or there is no file at path (its folder
//   cannot be made or used): writes
//     "[plim] failed to open database at <path>: <error>"
//   to log, sets the file and its companions aside with set_aside_database (so they are kept but
//   never applied to the new file), then opens a fresh database at path and writes
//     "[plim] recreated fresh database (corrupt moved to <backup>)"
//   or, when that fails too,
//     "[plim] recreate failed (<error>); falling back to in-memory database"
//   and opens an in-memory store, saying why in in_memory_because; failures of the moves are
//   ignored, and only when even the in-memory store cannot open is the answer a Fatal failure;
// - any other failure (the file is there but locked, unreadable, read-only, …): writes
//     "[plim] cannot open database at <path>: <error>; the file was left untouched"
//   and answers FileUnavailable without touching any file.
// The store open_store gives.
struct OpenedStore {
  std::shared_ptr<store::Db> db;  // never null
  // Set when the store is kept in memory only: why the file could be neither opened nor made.
  std::optional<std::string> in_memory_because;
};

std::expected<OpenedStore, StartupFailure> open_store(const std::filesystem::path& path,
                                                      std::ostream& log);

}  // namespace plim::host
