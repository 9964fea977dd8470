// Folder kind, the recorded folder and forgetting it.
#include "sync/folder_setup.hpp"

#include <system_error>

#include "sync/folder.hpp"
#include "sync/format.hpp"
#include "sync/local.hpp"

namespace plim::sync {

// Works out what a folder holds by opening it, reading its format text and parsing it, passing
// each failure up as an error; the other two functions read or clear the folder recorded in the
// store.
Result<FolderKind> folder_kind(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(Error{"sync folder does not exist: " + folder.string()});
  }
  auto shared = SharedFolder::open(folder);
  if (!shared) return std::unexpected(shared.error());
  auto text = shared->read_format();
  if (!text) return std::unexpected(text.error());
  // Absent text is not a failure, while text that is present but empty goes on to parse_format,
  // which rejects it.
  if (!*text) return FolderKind::New;
  auto format = parse_format(**text);
  if (!format) return std::unexpected(format.error());
  return format->encryption ? FolderKind::Encrypted : FolderKind::Plain;
}

Result<std::optional<std::string>> sync_folder(store::Db& db) {
  auto settings = read_settings(db);
  if (!settings) return std::unexpected(settings.error());
  return settings->folder;
}

Result<void> stop_syncing(store::Db& db) {
  if (auto r = db.forget_sync_folder(); !r) return std::unexpected(Error{r.error().message});
  return {};
}

}  // namespace plim::sync
