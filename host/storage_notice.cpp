// The notice shown while the notes are kept in memory only.
#include "host/storage_notice.hpp"

#include <unistd.h>

#include "host/utf8.hpp"

namespace plim::host {
namespace {

namespace fs = std::filesystem;

// What keeps `folder` from being made or written, found on the disk: the nearest existing part
// of its path that is not a folder, or that may not be written in. Empty when nothing is found.
std::string folder_problem(const fs::path& folder) {
  std::error_code error;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    const fs::file_status status = fs::status(at, error);
    if (status.type() == fs::file_type::not_found) {
      if (at == at.parent_path()) break;
      continue;
    }
    const std::string shown = replace_invalid_utf8(at.native());
    if (status.type() != fs::file_type::directory) return shown + " is not a folder";
    if (::access(at.c_str(), W_OK | X_OK) != 0) return shown + " cannot be written";
    break;
  }
  return {};
}

}  // namespace

std::optional<std::string> memory_store_notice(const std::optional<std::string>& in_memory_because,
                                               const std::filesystem::path& db_path) {
  if (!in_memory_because) return std::nullopt;
  std::string error = folder_problem(db_path.parent_path());
  if (error.empty()) error = replace_invalid_utf8(*in_memory_because);
  const std::string folder = replace_invalid_utf8(db_path.parent_path().native());
  return "Notes are not being saved: the data folder " + folder + " cannot be used (" + error +
         "). Everything written now is lost when the program closes.";
}

}  // namespace plim::host
