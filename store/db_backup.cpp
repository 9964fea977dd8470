// Online copies of a store file, and checking and counting a copy.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/backup_file.hpp"
#include "store/db_impl.hpp"

namespace plim::store {

namespace {

constexpr char kCountNotes[] = "SELECT count(*) FROM notes;";

// The first column of the first row of query as text ("" when there is no row).
Result<std::string> first_text(sqlite3* db, const char* query) {
  auto use = sql::prepare(db, query);
  if (!use) return std::unexpected(std::move(use.error()));
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? use->text(0) : std::string();
}

Result<std::int64_t> count_notes(sqlite3* db) {
  auto count = first_text(db, kCountNotes);
  if (!count) return std::unexpected(std::move(count.error()));
  return std::stoll(*count);
}

}  // namespace

Result<sql::Connection> open_checked_copy(const std::filesystem::path& file) {
  auto conn = sql::open(file.string(), SQLITE_OPEN_READONLY);
  if (!conn) return conn;
  auto check = first_text(conn->get(), "PRAGMA quick_check;");
  if (!check) return std::unexpected(std::move(check.error()));
  if (*check != "ok") return std::unexpected(Error{*check, SQLITE_CORRUPT});
  auto has_notes = first_text(
      conn->get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'notes';");
  if (!has_notes) return std::unexpected(std::move(has_notes.error()));
  if (*has_notes != "1") return std::unexpected(Error{file.string() + " is not a notes backup"});
  return conn;
}

Result<void> copy_database(const std::filesystem::path& source, const std::filesystem::path& dest) {
  // Owner-only from the start: SQLite keeps the mode of a file that exists.
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(Error{dest.string() + ": " + std::generic_category().message(errno)});
  }
  ::close(fd);

  auto src = sql::open(source.string(), SQLITE_OPEN_READWRITE);
  if (!src) return std::unexpected(std::move(src.error()));
  auto dst = sql::open(dest.string(), SQLITE_OPEN_READWRITE);
  if (!dst) return std::unexpected(std::move(dst.error()));

  sqlite3_backup* copy = sqlite3_backup_init(dst->get(), "main", src->get(), "main");
  if (copy == nullptr) return std::unexpected(sql::error_of(dst->get()));
  // All pages in one step: the source's read transaction spans the whole copy.
  const int step = sqlite3_backup_step(copy, -1);
  const int finish = sqlite3_backup_finish(copy);
  if (step != SQLITE_DONE) return std::unexpected(Error{sqlite3_errstr(step), step & 0xff});
  if (finish != SQLITE_OK) return std::unexpected(sql::error_of(dst->get()));
  // The store's write-ahead-log setting came along in the header; a backup is one file.
  return sql::exec(dst->get(), "PRAGMA journal_mode = DELETE;");
}

Result<std::int64_t> check_backup(const std::filesystem::path& file) {
  auto conn = open_checked_copy(file);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return count_notes(conn->get());
}

Result<std::int64_t> count_backup_notes(const std::filesystem::path& file) {
  auto conn = sql::open(file.string(), SQLITE_OPEN_READONLY);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return count_notes(conn->get());
}

}  // namespace plim::store
