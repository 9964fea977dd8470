// copy_database and check_backup over SQLite's C API.
#include "backup/sqlite_copy.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace plim::backup {
namespace {

struct Closer {
  // unique_ptr skips this for a null handle. The v2 close also accepts a connection with
  // unfinished statements and frees it once they are finalized.
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

// The same patience as the store's own connection.
constexpr int kBusyTimeoutMs = 5000;

store::Error error_of(sqlite3* db, int rc) {
  // The connection's message describes its latest failed call, so this must run before the
  // connection is used again. The mask reduces an extended code to its primary one: 266
  // (SQLITE_IOERR_READ) becomes 10 (SQLITE_IOERR).
  return {db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc & 0xff};
}

store::Result<Connection> open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's own locking, so a connection must not be used by two threads at
  // once; here each one stays local to the function that opened it.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a handle even when opening fails. Owning it before rc is looked at
  // closes it on that path too, after error_of has read its message.
  Connection conn(raw);
  if (rc != SQLITE_OK) return std::unexpected(error_of(raw, rc));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

store::Result<void> exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  return {};
}

// The first column of the first row of sql, as text.
store::Result<std::string> first_value(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr); rc != SQLITE_OK) {
    return std::unexpected(error_of(db, rc));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  const int rc = sqlite3_step(raw);
  // No row and a NULL value both come back as an empty string, not as an error.
  if (rc == SQLITE_DONE) return std::string();
  if (rc != SQLITE_ROW) return std::unexpected(error_of(db, rc));
  // The text belongs to the statement and dies with it, so it is copied into a string before stmt
  // finalizes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  return std::string(text != nullptr ? text : "");
}

}  // namespace

// dest must not exist yet: O_EXCL refuses even an empty file. A failure after that point leaves
// the new file behind, and removing it is the caller's job.
store::Result<void> copy_database(const std::filesystem::path& source,
                                  const std::filesystem::path& dest) {
  // Owner-only from the start: SQLite keeps the mode of a file that exists.
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        store::Error{dest.string() + ": " + std::generic_category().message(errno)});
  }
  ::close(fd);

  auto src = open(source, SQLITE_OPEN_READWRITE);
  if (!src) return std::unexpected(std::move(src.error()));
  auto dst = open(dest, SQLITE_OPEN_READWRITE);
  if (!dst) return std::unexpected(std::move(dst.error()));

  sqlite3_backup* copy = sqlite3_backup_init(dst->get(), "main", src->get(), "main");
  // A failed init leaves its error in the destination connection, even when the source caused it.
  if (copy == nullptr) return std::unexpected(error_of(dst->get(), sqlite3_errcode(dst->get())));
  // All pages in one step: the source's read transaction spans the whole copy.
  const int step = sqlite3_backup_step(copy, -1);
  // Called whatever the step answered, since it alone releases the backup object and ends the
  // source's read transaction.
  const int finish = sqlite3_backup_finish(copy);
  // Looked at before finish, because a busy or locked step is not carried into finish's result.
  // With no connection given, the message comes from the step's code alone.
  if (step != SQLITE_DONE) return std::unexpected(error_of(nullptr, step));
  if (finish != SQLITE_OK) return std::unexpected(error_of(dst->get(), finish));
  // The store's write-ahead-log setting came along in the header; a backup is one file.
  return exec(dst->get(), "PRAGMA journal_mode = DELETE;");
}

// Goes from the general to the particular: a sound database, then a notes table, then the count,
// which is the answer. The file is opened read-only, so a missing one is an error and is not
// created.
store::Result<std::int64_t> check_backup(const std::filesystem::path& file) {
  auto db = open(file, SQLITE_OPEN_READONLY);
  if (!db) return std::unexpected(std::move(db.error()));
  auto check = first_value(db->get(), "PRAGMA quick_check;");
  if (!check) return std::unexpected(std::move(check.error()));
  // A sound database gives the single row "ok"; otherwise the first problem found becomes the
  // message.
  if (*check != "ok") return std::unexpected(store::Error{*check, SQLITE_CORRUPT});
  auto has_notes = first_value(
      db->get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'notes';");
  if (!has_notes) return std::unexpected(std::move(has_notes.error()));
  // Asked before counting, so that a sound database of some other kind gets this message and not
  // SQLite's "no such table".
  if (*has_notes != "1") {
    return std::unexpected(store::Error{file.string() + " is not a notes backup"});
  }
  auto count = first_value(db->get(), "SELECT count(*) FROM notes;");
  if (!count) return std::unexpected(std::move(count.error()));
  return std::stoll(*count);
}

// Skips the integrity and table checks of check_backup, so a file without a notes table fails with
// SQLite's own error.
store::Result<std::int64_t> count_notes(const std::filesystem::path& file) {
  auto db = open(file, SQLITE_OPEN_READONLY);
  if (!db) return std::unexpected(std::move(db.error()));
  auto count = first_value(db->get(), "SELECT count(*) FROM notes;");
  if (!count) return std::unexpected(std::move(count.error()));
  return std::stoll(*count);
}

}  // namespace plim::backup
