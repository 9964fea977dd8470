// Reading and atomically writing the window's state file.
#include "shell/window_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace plim::shell {
namespace {

constexpr int kLargestSide = 32767;  // X11's limit on a window's side
// A state is about 50 bytes; anything much larger is not one and is not read whole.
constexpr off_t kLargestFile = 4096;

std::optional<int> side(const nlohmann::json& state, const char* key) {
  const auto it = state.find(key);
  if (it == state.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<long long>();
  if (value < 1 || value > kLargestSide) return std::nullopt;
  return static_cast<int>(value);
}

std::unexpected<std::string> failed(const std::string& what, const std::filesystem::path& path) {
  return std::unexpected(what + " " + path.string() + ": " + std::strerror(errno));
}

// The file's bytes when it is a regular file of at most kLargestFile bytes. Opened without
// blocking, so that a FIFO in its place cannot stall the start.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargestFile) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    if (::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
      text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
  const auto text = read_small_file(file);
  if (!text) return std::nullopt;
  const auto state = nlohmann::json::parse(*text, nullptr, false);
  if (!state.is_object()) return std::nullopt;
  const auto width = side(state, "width");
  const auto height = side(state, "height");
  const auto maximized = state.find("maximized");
  if (!width || !height || maximized == state.end() || !maximized->is_boolean())
    return std::nullopt;
  return WindowState{*width, *height, maximized->get<bool>()};
}

std::expected<void, std::string> save_window_state(const std::filesystem::path& file,
                                                   const WindowState& state) {
  const std::string text =
      nlohmann::json{
          {"width", state.width}, {"height", state.height}, {"maximized", state.maximized}}
          .dump() +
      "\n";
  std::filesystem::path temporary = file;
  temporary += ".tmp-" + std::to_string(::getpid());
  // A file left under this name by an earlier process of the same id goes first: a new file
  // gets the owner-only mode, an old one would keep its own.
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed("cannot create", temporary);
  errno = EIO;  // a short write sets no errno of its own
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  const int saved_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    errno = saved_errno;
    return failed("cannot write", temporary);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const auto error = failed("cannot replace", file);
    ::unlink(temporary.c_str());
    return error;
  }
  return {};
}

WindowState fit_to_screen(WindowState state, int width, int height) {
  state.width = std::min(state.width, std::max(width, 1));
  state.height = std::min(state.height, std::max(height, 1));
  return state;
}

}  // namespace plim::shell
