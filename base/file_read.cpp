// read_file over POSIX read().
#include "base/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"

namespace plim::base {

// Collects the file in chunks of up to 65536 bytes, so its size need not be known beforehand.
FileResult<std::string> read_file(const std::filesystem::path& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(FileError{FileStep::open, path, errno});
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal came before any byte was read, so retrying loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(FileError{FileStep::read, path, errno});
    }
    // Only 0 means the end; a short read continues.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace plim::base
