// The per-user data folder rule, and keeping the program's folder private.
#include "base/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fd.hpp"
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

bool make_folder_private(const std::filesystem::path& folder) {
  // Opened, not named, for the check and the change: a link put there meanwhile is not followed.
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return false;
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return true;
  return ::fchmod(dir.get(), st.st_mode & 07700) == 0;
}

}  // namespace plim::base
