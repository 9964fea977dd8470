// Folder kind, the recorded folder and forgetting it.
#include "sync/folder_setup.hpp"

#include <system_error>

#include "store/sqlite_handle.hpp"
#include "sync/folder.hpp"
#include "sync/format.hpp"
#include "sync/local.hpp"

namespace plim::sync {

Result<FolderKind> folder_kind(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(Error{"sync folder does not exist: " + folder.string()});
  }
  if (!fs::exists(format_path(folder), ec)) return FolderKind::New;
  auto text = read_file(format_path(folder));
  if (!text) return std::unexpected(Error{"cannot read " + format_path(folder).string()});
  auto format = parse_format(*text);
  if (!format) return std::unexpected(format.error());
  return format->encryption ? FolderKind::Encrypted : FolderKind::Plain;
}

Result<std::optional<std::string>> sync_folder(store::Db& db) {
  auto settings = read_settings(db);
  if (!settings) return std::unexpected(settings.error());
  return settings->folder;
}

Result<void> stop_syncing(store::Db& db) {
  auto r = db.with_connection([](sqlite3* c) -> store::Result<void> {
    char* message = nullptr;
    if (sqlite3_exec(c, "UPDATE sync_local SET folder = NULL, key_salt = NULL, key = NULL", nullptr,
                     nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errmsg(c);
      sqlite3_free(message);
      return std::unexpected(store::Error{text});
    }
    return {};
  });
  if (!r) return std::unexpected(Error{r.error().message});
  return {};
}

}  // namespace plim::sync
