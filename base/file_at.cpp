// The *_at file helpers over openat(O_NOFOLLOW), fstatat, linkat and unlinkat.
#include "base/file_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace plim::base {
namespace {

namespace fs = std::filesystem;

std::unexpected<FileError> failure(FileStep step, const fs::path& shown, int code) {
  return std::unexpected(FileError{step, shown, code});
}

// The code is 0 because no system call failed; the kind found at the path explains the refusal.
std::unexpected<FileError> not_regular(const fs::path& shown, mode_t mode) {
  return std::unexpected(FileError{FileStep::not_regular, shown, 0, file_kind(mode)});
}

}  // namespace

const char* file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind of file";
}

// Looks at name without following a link, creates the folder if asked, then opens it. The look
// gives a precise error for other kinds of file, while the flags of the open enforce the rule if
// name changes in between.
FileResult<Fd> open_folder_at(int dir, const std::string& name, bool create, mode_t mode,
                              const fs::path& shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || !create) return failure(FileStep::open, shown, errno);
    // EEXIST means someone else created name since the look; the open below then decides whether
    // it is a folder. The umask still applies to mode.
    if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) {
      return failure(FileStep::open, shown, errno);
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return not_regular(shown, st.st_mode);
  }
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Replaced by something else between the look and the open.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return not_regular(shown, st.st_mode);
      }
    }
    return failure(FileStep::open, shown, errno);
  }
  return fd;
}

FileResult<std::vector<std::string>> folder_names(int dir, const fs::path& shown,
                                                  std::size_t max_names) {
  // readdir needs a descriptor of its own: closedir closes it.
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return failure(FileStep::open, shown, errno);
  // On success the stream owns copy and closedir closes it; only the failure branch closes it by
  // hand.
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    // Saved first, as close may overwrite errno.
    const int code = errno;
    ::close(copy);
    return failure(FileStep::open, shown, code);
  }
  std::vector<std::string> out;
  // readdir answers null both at the end and on failure. Only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      // Checked before adding, so exactly max_names entries pass and one more fails with EFBIG; a
      // partial list is never returned. "." and ".." do not count.
      if (out.size() == max_names) {
        ::closedir(d);
        return failure(FileStep::read, shown, EFBIG);
      }
      out.emplace_back(n);
    }
    errno = 0;
  }
  const int code = errno;
  ::closedir(d);
  if (code != 0) return failure(FileStep::read, shown, code);
  return out;
}

FileResult<OpenedFile> open_regular_at(int dir, const std::string& name, const fs::path& shown) {
  // Looked at before opening: opening a device or a pipe can itself have effects or wait.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failure(FileStep::open, shown, errno);
  }
  if (!S_ISREG(st.st_mode)) return not_regular(shown, st.st_mode);
  // O_NONBLOCK matters if a named pipe took the file's place after the look: the open returns at
  // once instead of waiting for a writer, and the fstat below refuses the pipe.
  OpenedFile out{Fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))};
  if (!out.fd) {
    // With O_NOFOLLOW, ELOOP means name is now a link, so that kind is reported without another
    // look.
    if (errno == ELOOP) return not_regular(shown, S_IFLNK);
    return failure(FileStep::open, shown, errno);
  }
  // What was opened, which may have replaced what was looked at.
  if (::fstat(out.fd.get(), &out.st) != 0) return failure(FileStep::read, shown, errno);
  if (!S_ISREG(out.st.st_mode)) return not_regular(shown, out.st.st_mode);
  return out;
}

// Unlike open_regular_at, this follows symbolic links and also accepts a folder, so callers must
// check st for which they got. O_NOCTTY keeps a terminal from becoming the process's controlling
// one.
FileResult<OpenedFile> open_input(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failure(FileStep::open, path, errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return not_regular(path, st.st_mode);
  OpenedFile out{Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))};
  if (!out.fd) return failure(FileStep::open, path, errno);
  if (::fstat(out.fd.get(), &out.st) != 0) return failure(FileStep::read, path, errno);
  if (!S_ISREG(out.st.st_mode) && !S_ISDIR(out.st.st_mode)) {
    return not_regular(path, out.st.st_mode);
  }
  return out;
}

FileResult<std::string> read_at_most(int fd, std::size_t max_bytes, const fs::path& shown) {
  std::string out;
  struct stat st {};
  // The size only spares reallocations. A failed fstat or a wrong size does no harm, because the
  // loop reads until the end of the file.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(std::min(static_cast<std::uintmax_t>(st.st_size), std::uintmax_t{max_bytes}));
  }
  char buf[65536];
  // One byte more than allowed tells a file that is (or grew) past the cap.
  for (;;) {
    // With max_bytes 10 and 10 bytes already read, want is 1: a read of 0 proves the file fits,
    // while a read of 1 makes 11 and fails with EFBIG.
    const std::size_t want = std::min(sizeof buf, max_bytes + 1 - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(FileStep::read, shown, errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return failure(FileStep::read, shown, EFBIG);
  }
}

FileResult<std::string> read_regular_at(int dir, const std::string& name, std::size_t max_bytes,
                                        const fs::path& shown) {
  auto file = open_regular_at(dir, name, shown);
  if (!file) return std::unexpected(std::move(file.error()));
  // Refuses a large file before reading any of it; read_at_most still applies the cap in case the
  // file grows. The sign is tested first because a negative size would turn huge in the unsigned
  // cast.
  if (file->st.st_size < 0 || static_cast<std::uintmax_t>(file->st.st_size) > max_bytes) {
    return failure(FileStep::read, shown, EFBIG);
  }
  return read_at_most(file->fd.get(), max_bytes, shown);
}

// Writes a hidden temporary file in the same folder, flushes it, then links it to name. Other
// processes see either no file or the complete one, and an existing name is never replaced: linkat
// fails with EEXIST.
FileResult<void> create_file_at(int dir, const std::string& name, std::string_view bytes,
                                mode_t mode, const fs::path& shown) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  Fd file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    // The process id separates processes and the counter separates calls within one. A clash is
    // still possible with a file left by an earlier process of the same id, hence the further
    // attempts.
    temp = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    file =
        Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // Only a taken name is worth another try; any other error ends the loop and is reported below.
    if (!file && errno != EEXIST) break;
  }
  if (!file) return failure(FileStep::open, shown, errno);
  const auto fail = [&](FileStep step) {
    // Must be read before unlinkat can change it, so fail has to be called directly after the step
    // that failed.
    const int code = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return failure(step, shown, code);
  };
  if (!write_all(file.get(), bytes)) return fail(FileStep::write);
  // Flushed before the link, so that after a crash name does not stand for content that never
  // reached the disk.
  if (::fsync(file.get()) != 0) return fail(FileStep::flush);
  if (file.close() != 0) return fail(FileStep::flush);
  if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) return fail(FileStep::place);
  ::unlinkat(dir, temp.c_str(), 0);
  // The new content is in place: a folder that cannot be flushed is not reported.
  (void)::fsync(dir);
  return {};
}

// Answers true when name is gone afterwards, including when it was never there, and false when it
// is something other than a regular file, which is left alone. A symbolic link counts as such and
// is not followed.
FileResult<bool> remove_regular_at(int dir, const std::string& name, const fs::path& shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    return failure(FileStep::open, shown, errno);
  }
  if (!S_ISREG(st.st_mode)) return false;
  // ENOENT here means someone else removed it after the look, which is the wanted outcome.
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    return failure(FileStep::place, shown, errno);
  }
  return true;
}

}  // namespace plim::base
