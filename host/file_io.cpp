// POSIX file I/O behind write_file_atomically and read_whole_file.
#include "host/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "host/utf8.hpp"

namespace plim::host {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports close's own failure (a late write error on some file systems).
  int close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A name for the temporary file beside target: hidden, and unlikely to clash.
std::filesystem::path temp_name_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                           "-" + std::to_string(counter++) + "-" + std::to_string(rng() % 1000000);
  return target.parent_path() / name;
}

}  // namespace

std::string os_error_text(const std::filesystem::path& path, int err) {
  return replace_invalid_utf8(path.native()) + ": " + std::generic_category().message(err);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view text) {
  if (path.filename().empty()) return std::unexpected(os_error_text(path, EISDIR));
  struct stat existing {};
  const bool has_existing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temp_name_for(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(os_error_text(path, errno));
  Fd file(fd);

  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(path, err));
  };
  if (has_existing && ::fchmod(file.get(), existing.st_mode & 07777) != 0) return fail(errno);
  if (!write_all(file.get(), text)) return fail(errno);
  if (::fsync(file.get()) != 0) return fail(errno);
  if (file.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

  // Make the rename itself durable; the new content is already in place, so a failure here is
  // not reported.
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(os_error_text(path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (bytes && !is_valid_utf8(*bytes)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return bytes;
}

}  // namespace plim::host
