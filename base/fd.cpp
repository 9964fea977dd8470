// Fd's closing and moving, and writing a whole buffer to a descriptor.
#include "base/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace plim::base {

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or overwriting fd_ would leak it; its close
    // result is dropped.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() { close(); }

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  // fd_ is emptied before the system call, so a later close() or the destructor cannot close a
  // reused number.
  return ::close(std::exchange(fd_, -1));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace plim::base
