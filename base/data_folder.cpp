// The per-user data folder rule.
#include "base/data_folder.hpp"

#include <cstdlib>

#include "base/identity.hpp"

namespace plim::base {

std::filesystem::path user_data_folder() {
  const char* home = std::getenv("HOME");
  const bool has_home = home != nullptr && *home != '\0';
#if defined(__APPLE__)
  if (has_home) return std::filesystem::path(home) / "Library" / "Application Support";
#else
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg);
  }
  if (has_home) return std::filesystem::path(home) / ".local" / "share";
#endif
  return std::filesystem::path(".");
}

std::filesystem::path data_folder() { return user_data_folder() / kDataFolderName; }

}  // namespace plim::base
