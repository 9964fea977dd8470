// Opening the store: private folders and file, the main and the reading connection.
#include "store/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "store/db_impl.hpp"

namespace plim::store {

namespace {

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

// Opens name for reading and writing and brings it to this version's schema. A file that can
// only be read fails here, as it would at its first write.
Result<sql::Connection> open_connection(const std::string& name) {
  auto conn = sql::open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
  if (!conn) return conn;
  // Reading first: a file that cannot even be read (a read-only medium, where the write-ahead
  // log's index cannot be made) reports that, as it always has.
  if (auto r = migrate(conn->get()); !r) return std::unexpected(std::move(r.error()));
  if (sqlite3_db_readonly(conn->get(), "main") == 1) {
    return std::unexpected(Error{"attempt to write a readonly database", SQLITE_READONLY});
  }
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
  auto conn = sql::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return Db(std::make_unique<Impl>(std::move(*conn)));
}

Db::Db(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

}  // namespace plim::store
