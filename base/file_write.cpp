// write_file and place_file over POSIX: open(O_EXCL), write, fsync, rename or link, fsync.
#include "base/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/fd.hpp"

namespace plim::base {
namespace {

namespace fs = std::filesystem;

std::unexpected<FileError> failure(FileStep step, const fs::path& path, int code) {
  return std::unexpected(FileError{step, path, code});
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
// the file-name limit (a long target name is shortened in it). temp_file_target reads it back.
fs::path temp_name_for(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(rng() % 1000000);
  const std::string name = target.filename().native();
  const std::string stem = name.substr(0, utf8_prefix(name, kNameMax - 1 - suffix.size()));
  return target.parent_path() / ("." + stem + suffix);
}

// The part of s before a trailing "-<digits>", and whether there was one.
bool drop_number(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] >= '0' && s[s.size() - 1 - n] <= '9') ++n;
  if (n == 0 || n == s.size() || s[s.size() - 1 - n] != '-') return false;
  s.remove_suffix(n + 1);
  return true;
}

// Follows symbolic links at the end of path (relative ones from their own folder) to the file
// they name, which need not exist yet. Fails with ELOOP after 40 links, as the system does.
std::expected<fs::path, int> follow_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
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

// Where the new file goes (links followed when asked); in replace mode, refuses what a rename
// must not replace.
FileResult<fs::path> target_of(const fs::path& path, const WriteOptions& options) {
  if (path.filename().empty()) return failure(FileStep::open, path, EISDIR);
  fs::path target = path;
  if (options.follow_links) {
    auto followed = follow_links(path);
    if (!followed) return failure(FileStep::open, path, followed.error());
    target = std::move(*followed);
  }
  struct stat st {};
  if (options.mode == WriteMode::replace && ::lstat(target.c_str(), &st) == 0 &&
      !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return std::unexpected(FileError{FileStep::not_regular, path, 0, kind_of(st.st_mode)});
  }
  return target;
}

// Gives the new file open on fd its permission bits and flushes it to disk.
FileResult<void> settle(int fd, const fs::path& target, const fs::path& path,
                        const WriteOptions& options) {
  std::optional<mode_t> mode;
  if (options.rule == PermissionRule::exact) mode = options.permissions;
  struct stat existing {};
  if (options.rule == PermissionRule::keep_existing && options.mode == WriteMode::replace &&
      ::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  }
  if (mode && ::fchmod(fd, *mode) != 0) return failure(FileStep::permissions, path, errno);
  if (::fsync(fd) != 0) return failure(FileStep::flush, path, errno);
  return {};
}

// Gives the settled file temp the name target (renamed or linked), then flushes the folder.
FileResult<void> give_name(const fs::path& temp, const fs::path& target, const fs::path& path,
                           const WriteOptions& options) {
  if (options.mode == WriteMode::replace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return failure(FileStep::place, path, errno);
  } else {
    if (::link(temp.c_str(), target.c_str()) != 0) return failure(FileStep::place, path, errno);
    ::unlink(temp.c_str());
  }
  // The new content is in place: a folder that cannot be flushed is not reported.
  (void)flush_folder(target.parent_path());
  return {};
}

// Removes a temporary file when the write that made it fails.
struct TempFile {
  fs::path path;
  bool armed = true;
  ~TempFile() {
    if (armed) ::unlink(path.c_str());
  }
};

}  // namespace

FileResult<void> write_file(const fs::path& path, std::string_view bytes,
                            const WriteOptions& options) {
  auto target = target_of(path, options);
  if (!target) return std::unexpected(std::move(target.error()));

  TempFile temp;
  Fd file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp.path = temp_name_for(*target);
    file =
        Fd(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.permissions));
    if (!file && errno != EEXIST) break;
  }
  if (!file) {
    temp.armed = false;
    return failure(FileStep::open, path, errno);
  }
  if (!write_all(file.get(), bytes)) return failure(FileStep::write, path, errno);
  if (auto settled = settle(file.get(), *target, path, options); !settled) return settled;
  if (file.close() != 0) return failure(FileStep::flush, path, errno);
  auto named = give_name(temp.path, *target, path, options);
  temp.armed = !named.has_value();
  return named;
}

FileResult<void> place_file(const fs::path& temp, const fs::path& path,
                            const WriteOptions& options) {
  auto target = target_of(path, options);
  if (!target) return std::unexpected(std::move(target.error()));
  {
    const Fd file(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return failure(FileStep::open, path, errno);
    if (auto settled = settle(file.get(), *target, path, options); !settled) return settled;
  }
  return give_name(temp, *target, path, options);
}

FileResult<void> write_files(const fs::path& folder, std::span<const FileToWrite> files,
                             mode_t permissions) {
  const WriteOptions options{.mode = WriteMode::replace, .permissions = permissions};
  for (const FileToWrite& f : files) {
    if (auto target = target_of(folder / f.name, options); !target) {
      return std::unexpected(std::move(target.error()));
    }
  }
  std::vector<TempFile> temps(files.size());
  for (TempFile& t : temps) t.armed = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path path = folder / files[i].name;
    Fd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
      temps[i].path = temp_name_for(path);
      file =
          Fd(::open(temps[i].path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
      if (!file && errno != EEXIST) break;
    }
    if (!file) return failure(FileStep::open, path, errno);
    temps[i].armed = true;
    if (!write_all(file.get(), files[i].bytes)) return failure(FileStep::write, path, errno);
#ifndef __linux__
    if (::fsync(file.get()) != 0) return failure(FileStep::flush, path, errno);
#else
    if (i + 1 == files.size() && ::syncfs(file.get()) != 0) {
      return failure(FileStep::flush, path, errno);
    }
#endif
    if (file.close() != 0) return failure(FileStep::flush, path, errno);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path path = folder / files[i].name;
    if (::rename(temps[i].path.c_str(), path.c_str()) != 0) {
      return failure(FileStep::place, path, errno);
    }
    temps[i].armed = false;
  }
  // The new contents are in place: a folder that cannot be flushed is not reported.
  (void)flush_folder(folder);
  return {};
}

std::optional<std::string_view> temp_file_target(std::string_view entry) {
  constexpr std::string_view kMark = ".tmp";
  if (!entry.starts_with('.') || entry.size() > kNameMax) return std::nullopt;
  std::string_view rest = entry.substr(1);
  if (!drop_number(rest) || !drop_number(rest) || !drop_number(rest)) return std::nullopt;
  if (!rest.ends_with(kMark)) return std::nullopt;
  rest.remove_suffix(kMark.size());
  if (rest.empty()) return std::nullopt;
  return rest;
}

FileResult<void> flush_folder(const fs::path& folder) {
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const Fd dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failure(FileStep::open, name, errno);
  if (::fsync(dir.get()) != 0) return failure(FileStep::flush, name, errno);
  return {};
}

}  // namespace plim::base
