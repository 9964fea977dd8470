// Fd: the owner of one open file descriptor.
#pragma once

#include <string_view>

namespace plim::base {

// Owns one file descriptor and closes it when destroyed. Movable, not copyable. A negative value
// (what a failed open() answers) means "holds none".
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Closes now and answers close()'s own result: 0, or -1 with errno set (some file systems
  // report a late write error only here). Holds none afterwards; 0 when it held none.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of bytes to fd, again after an interrupted or short write. false with errno set
// when a write fails (EIO when one writes nothing).
bool write_all(int fd, std::string_view bytes);

}  // namespace plim::base
