// The in-memory store's notice, from the fixed log line that is the only sign of the fallback.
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

std::optional<std::string> memory_store_notice(std::string_view startup_log,
                                               const std::filesystem::path& db_path) {
  constexpr std::string_view kStart = "[plim] recreate failed (";
  constexpr std::string_view kEnd = "); falling back to in-memory database\n";
  const std::size_t start = startup_log.rfind(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + kStart.size();
  const std::size_t end = startup_log.find(kEnd, from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string error = folder_problem(db_path.parent_path());
  if (error.empty()) error = replace_invalid_utf8(startup_log.substr(from, end - from));
  const std::string folder = replace_invalid_utf8(db_path.parent_path().native());
  return "Notes are not being saved: the data folder " + folder + " cannot be used (" + error +
         "). Everything written now is lost when the program closes.";
}

}  // namespace plim::host
