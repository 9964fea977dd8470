// Reading and atomically writing the window's state file.
#include "shell/window_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/fd.hpp"
#include "base/file_write.hpp"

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

// What could not be done, in the words of the log line that reports it.
const char* what_failed(base::FileStep step) {
  switch (step) {
    case base::FileStep::open:
      return "cannot create";
    case base::FileStep::permissions:
    case base::FileStep::write:
    case base::FileStep::read:
    case base::FileStep::flush:
      return "cannot write";
    case base::FileStep::not_regular:
    case base::FileStep::place:
      break;
  }
  return "cannot replace";
}

// The file's bytes when it is a regular file of at most kLargestFile bytes. Opened without
// blocking, so that a FIFO in its place cannot stall the start.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  const base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestFile)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  if (::read(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return std::nullopt;
  return bytes;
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
  auto written =
      base::write_file(file, text, {.mode = base::WriteMode::replace, .permissions = 0600});
  if (!written) {
    return std::unexpected(std::string(what_failed(written.error().step)) + " " +
                           written.error().message());
  }
  return {};
}

WindowState fit_to_screen(WindowState state, int width, int height) {
  state.width = std::min(state.width, std::max(width, 1));
  state.height = std::min(state.height, std::max(height, 1));
  return state;
}

}  // namespace plim::shell
