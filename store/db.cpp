// Opening the store: connection flags, pragmas, schema and the version step.
#include "store/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/sync_schema.hpp"

namespace plim::store {

namespace {

// Runs SQL batches in order; the first failure ends it with SQLite's message.
Result<void> exec_all(sqlite3* db, std::initializer_list<const char*> batches) {
  for (const char* batch : batches) {
    if (auto r = sql::exec(db, batch); !r) return r;
  }
  return {};
}

Result<std::int64_t> user_version(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(sql::error_of(db));
  }
  sql::Statement stmt(raw);
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(raw, 0);
  if (rc != SQLITE_DONE) return std::unexpected(sql::error_of(db));
  return 0;
}

// Runs one version step inside a transaction, so that a failure leaves the file as it was (DDL
// and user_version are transactional in SQLite).
Result<void> version_step(sqlite3* db, std::initializer_list<const char*> batches) {
  if (auto r = sql::exec(db, "BEGIN IMMEDIATE;"); !r) return r;
  if (auto r = exec_all(db, batches); !r) {
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return r;
  }
  return sql::exec(db, "COMMIT;");
}

}  // namespace

// Pragmas, then the version step the file still needs, then the schema script.
// Version 1 or less -> 2: the full-text table and its triggers are made anew (with one- and
// two-character prefix indexes) and filled from notes, so every note stays findable and a search
// finds what it found before. A version 0 file also gets its tables here.
// Then the sync tables, made at every opening so that a file from a later version (which keeps
// its number) has them too; version 2 or less -> 3 gives the notes the file already holds a first
// vector and queues them for the first sync round.
// A file above 3 gets only the schema scripts and keeps its version.
Result<void> migrate(sqlite3* db) {
  // temp_store: an insert that fires the full-text trigger keeps a statement journal, which
  // otherwise lands in a temporary file and, during a large import, costs more writes than
  // the database itself.
  if (auto r = exec_all(db, {"PRAGMA journal_mode = WAL;", "PRAGMA foreign_keys = ON;",
                             "PRAGMA synchronous = NORMAL;", "PRAGMA temp_store = MEMORY;"});
      !r) {
    return r;
  }
  auto version = user_version(db);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version < 2) {
    if (auto r = version_step(
            db, {sqltext::kDropFts, sqltext::kSchemaTables, sqltext::kFtsTable,
                 sqltext::kFtsTriggers, sqltext::kFillFts, "PRAGMA user_version = 2;"});
        !r) {
      return r;
    }
    *version = 2;
  }
  if (auto r = exec_all(db, {sqltext::kSchemaTables, sqltext::kFtsTable, sqltext::kFtsTriggers,
                             sqltext::kSyncSchema});
      !r) {
    return r;
  }
  if (*version < 3) return version_step(db, {sqltext::kSyncSeed, "PRAGMA user_version = 3;"});
  return {};
}

namespace {

// How long a statement waits for another process's lock before it fails with "database is
// locked": long enough for a backup or another program's short write to finish, short enough
// that a start-up against a file held open for good reports it within seconds.
constexpr int kBusyTimeoutMs = 5000;

// Creates the missing folders of dir, each owner-only: the notes are personal text. Folders that
// exist keep their modes. Failures are left for the open to report.
void create_private_folders(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Creates an empty, owner-only database file when there is none, so that SQLite, which gives
// its -wal, -shm and -journal files the database file's mode, makes those owner-only too. An
// existing file keeps its mode; failures are left for the open to report.
void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

// Opens name with flags and the settings every connection of the store shares.
Result<sql::Connection> connect(const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  sql::Connection conn(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(raw != nullptr ? sql::error_of(raw) : Error{sqlite3_errstr(rc)});
  }
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

Result<sql::Connection> open_connection(const std::string& name) {
  auto conn = connect(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!conn) return conn;
  if (auto r = migrate(conn->get()); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

}  // namespace

Result<Db> Db::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) create_private_folders(path.parent_path());
  // A "file:" name is a URI that SQLite parses itself.
  if (!path.native().starts_with("file:")) create_private_file(path);
  auto conn = open_connection(path.string());
  if (!conn) return std::unexpected(std::move(conn.error()));
  return Db(std::make_unique<Impl>(std::move(*conn)));
}

Result<Db> Db::open_in_memory() {
  auto conn = open_connection(":memory:");
  if (!conn) return std::unexpected(std::move(conn.error()));
  return Db(std::make_unique<Impl>(std::move(*conn)));
}

Result<Db> Db::open_reader() {
  std::string file;
  {
    std::lock_guard guard(impl_->lock);
    const char* name = sqlite3_db_filename(impl_->conn.get(), "main");
    if (name != nullptr) file = name;
  }
  if (file.empty()) return std::unexpected(Error{"the store is kept in memory only"});
  auto conn = connect(file, SQLITE_OPEN_READONLY);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return Db(std::make_unique<Impl>(std::move(*conn)));
}

Result<void> Db::with_connection(const std::function<Result<void>(sqlite3*)>& fn) {
  std::lock_guard guard(impl_->lock);
  return fn(impl_->conn.get());
}

Db::Db(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

}  // namespace plim::store
