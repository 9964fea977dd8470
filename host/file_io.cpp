// POSIX file I/O behind write_file_atomically and read_whole_file.
#include "host/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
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

// The longest file name the system takes (NAME_MAX on Linux and macOS file systems).
constexpr std::size_t kNameMax = 255;

// The length of name cut to at most max bytes without splitting a UTF-8 sequence.
std::size_t utf8_prefix(std::string_view name, std::size_t max) {
  if (name.size() <= max) return name.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return n;
}

// A name for the temporary file beside target: hidden, unlikely to clash, and never longer than
// the file-name limit (a long target name is shortened in it).
std::filesystem::path temp_name_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(rng() % 1000000);
  const std::string name = target.filename().native();
  const std::string stem = name.substr(0, utf8_prefix(name, kNameMax - 1 - suffix.size()));
  return target.parent_path() / ("." + stem + suffix);
}

// Follows symbolic links at the end of path (relative ones from their own folder) to the file
// they name, which need not exist yet. Fails with ELOOP after 40 links, as the system does.
std::expected<std::filesystem::path, int> follow_links(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return std::unexpected(ec.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(ELOOP);
}

// What a file that is not a regular file is, for the refusal's text.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string os_error_text(const std::filesystem::path& path, int err) {
  return replace_invalid_utf8(path.native()) + ": " + std::generic_category().message(err);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& link,
                                                       std::string_view text) {
  if (link.filename().empty()) return std::unexpected(os_error_text(link, EISDIR));
  // A link is written through: the new file replaces the link's target, beside it, and the link
  // stays.
  const auto resolved = follow_links(link);
  if (!resolved) return std::unexpected(os_error_text(link, resolved.error()));
  const std::filesystem::path& path = *resolved;
  struct stat existing {};
  const bool has_existing = ::stat(path.c_str(), &existing) == 0;
  if (has_existing && !S_ISREG(existing.st_mode)) {
    return std::unexpected(replace_invalid_utf8(link.native()) + ": " + kind_of(existing.st_mode) +
                           ", not a regular file; choose a file to write the notes to");
  }

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temp_name_for(path);
    // Owner-only unless it replaces a file that had other permissions (fchmod below).
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(os_error_text(link, errno));
  Fd file(fd);

  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(link, err));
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
