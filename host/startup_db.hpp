// The start-up rule for the one store of the process: open the database file, and when that
// fails, set the file aside and start fresh, or fall back to memory.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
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

// Opens the store at path. When that fails, writes
//   "[plim] failed to open database at <path>: <error>"
// to log, sets the file and its companions aside with set_aside_database (so they are kept but
// never applied to the new file), then opens a fresh database at path and writes
//   "[plim] recreated fresh database (corrupt moved to <backup>)"
// or, when that fails too,
//   "[plim] recreate failed (<error>); falling back to in-memory database"
// and opens an in-memory store. Failures of the moves are ignored. Only when even the in-memory
// store cannot open is the answer an error: "in-memory database must open: <error>"; the
// caller then stops the program (print it, exit status 1).
std::expected<std::shared_ptr<store::Db>, std::string> open_store(const std::filesystem::path& path,
                                                                  std::ostream& log);

}  // namespace plim::host
