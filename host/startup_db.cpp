// open_store: the database recovery rule run once at start-up.
#include "host/startup_db.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "host/utf8.hpp"

namespace plim::host {
namespace {

namespace fs = std::filesystem;

std::string suffixed(const fs::path& p, std::string_view suffix) {
  return p.native() + std::string(suffix);
}

bool taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The first backup name whose own "-wal" and "-shm" names are free as well.
fs::path free_backup_name(const fs::path& path) {
  const fs::path base = companion_path(path, "db.bak");
  for (unsigned i = 0;; ++i) {
    const fs::path candidate = i == 0 ? base : fs::path(suffixed(base, "." + std::to_string(i)));
    if (!taken(candidate) && !taken(suffixed(candidate, "-wal")) &&
        !taken(suffixed(candidate, "-shm"))) {
      return candidate;
    }
  }
}

std::string shown(const fs::path& p) { return replace_invalid_utf8(p.native()); }

// Nothing at path, or a path through something that is not a folder: the open failed making the
// file, not reading one. Any other doubt (a folder that cannot be searched) counts as a file.
bool no_file_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::shared_ptr<store::Db> share(store::Db db) {
  return std::make_shared<store::Db>(std::move(db));
}

}  // namespace

fs::path companion_path(const fs::path& path, std::string_view ext) {
  fs::path out = path;
  out.replace_extension(fs::path(std::string(ext)));
  return out;
}

fs::path set_aside_database(const fs::path& path) {
  // SQLite names its log files after the database path with "-wal" and "-shm" appended; they
  // move with the file so that a fresh database at path cannot pick them up.
  const fs::path backup = free_backup_name(path);
  std::rename(path.c_str(), backup.c_str());
  for (const char* suffix : {"-wal", "-shm"}) {
    std::rename(suffixed(path, suffix).c_str(), suffixed(backup, suffix).c_str());
  }
  return backup;
}

std::expected<OpenedStore, StartupFailure> open_store(const fs::path& path, std::ostream& log) {
  auto first = store::Db::open(path);
  if (first) return OpenedStore{share(std::move(*first)), std::nullopt};
  if (!store::means_damaged_file(first.error().code) && !no_file_at(path)) {
    log << "[plim] cannot open database at " << shown(path) << ": " << first.error().message
        << "; the file was left untouched\n";
    return std::unexpected(StartupFailure{StartupFailure::Kind::FileUnavailable, path,
                                          std::move(first.error().message)});
  }
  log << "[plim] failed to open database at " << shown(path) << ": " << first.error().message
      << '\n';

  const fs::path backup = set_aside_database(path);
  auto fresh = store::Db::open(path);
  if (fresh) {
    log << "[plim] recreated fresh database (corrupt moved to " << shown(backup) << ")\n";
    return OpenedStore{share(std::move(*fresh)), std::nullopt};
  }
  log << "[plim] recreate failed (" << fresh.error().message
      << "); falling back to in-memory database\n";
  auto memory = store::Db::open_in_memory();
  if (memory) return OpenedStore{share(std::move(*memory)), std::move(fresh.error().message)};
  return std::unexpected(StartupFailure{StartupFailure::Kind::Fatal, path,
                                        "in-memory database must open: " + memory.error().message});
}

}  // namespace plim::host
