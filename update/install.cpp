// write + fsync + rename in the same folder, so the program is either the old file or the new one.
#include "update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plim::update {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path) {
  return std::unexpected("Could not install the update: " + std::string(what) + " " +
                         path.string() + ": " + std::strerror(errno));
}

}  // namespace

std::expected<void, std::string> replace_program(const std::filesystem::path& program,
                                                 std::string_view contents) {
  if (!program.is_absolute() || !program.has_filename())
    return std::unexpected("Could not install the update: the program's location is unknown");
  std::filesystem::path folder = program.parent_path();
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return failure("cannot write in", folder);

  struct Cleanup {
    std::string path;
    bool armed = true;
    ~Cleanup() {
      if (armed) ::unlink(path.c_str());
    }
  } cleanup{temp};

  for (std::size_t done = 0; done < contents.size();) {
    ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure("cannot write", temp);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), 0755) != 0) return failure("cannot make executable", temp);
  if (::fsync(fd.get()) != 0) return failure("cannot flush", temp);
  if (fd.release_and_close() != 0) return failure("cannot close", temp);
  if (::rename(temp.c_str(), program.c_str()) != 0) return failure("cannot replace", program);
  cleanup.armed = false;

  // Make the rename itself durable; the new program is already in place if this fails.
  if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
    ::fsync(dir.get());
  return {};
}

}  // namespace plim::update
