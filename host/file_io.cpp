// The host's wording over base's file reads and writes.
#include "host/file_io.hpp"

#include "base/file_read.hpp"
#include "base/file_write.hpp"
#include "host/utf8.hpp"

namespace plim::host {
namespace {

// "<path>: <reason>" as the page shows it: the path readable as text, whatever its bytes.
std::string text_of(const base::FileError& e) {
  // A POSIX path may hold bytes that are not UTF-8, so it is repaired before it joins a message
  // the page will show.
  return replace_invalid_utf8(e.path.native()) + ": " + e.reason();
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view text) {
  auto written = base::write_file(path, text,
                                  {.mode = base::WriteMode::replace,
                                   .permissions = 0600,
                                   .rule = base::PermissionRule::keep_existing,
                                   .follow_links = true});
  if (written) return {};
  // This refusal alone gets the extra advice, since choosing another file resolves it; other
  // failed steps fall through to the plain message.
  if (written.error().step == base::FileStep::not_regular) {
    return std::unexpected(text_of(written.error()) + "; choose a file to write the notes to");
  }
  return std::unexpected(text_of(written.error()));
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  if (!bytes) return std::unexpected(text_of(bytes.error()));
  // Moved out, so that a large file is not copied on its way to the caller.
  return std::move(*bytes);
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  // A failed read skips the check and returns below with its own path and reason; the UTF-8
  // message names no path.
  if (bytes && !is_valid_utf8(*bytes)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return bytes;
}

}  // namespace plim::host
