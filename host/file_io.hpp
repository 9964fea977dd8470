// Export and import files in the host's wording: crash-safe writes through base/ with errors the
// page shows as they are, whole-file reads, UTF-8 text reads.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plim::host {

// Replaces the content of path with text, or creates the file (owner-only, 0600), through
// base::write_file: path holds either its old content or exactly text. A symbolic link is
// written through: its target is replaced beside it and the link stays. Anything but a regular
// file (a folder, a named pipe, a device) is refused with "<path>: a named pipe, not a regular
// file; choose a file to write the notes to". An existing file keeps its permission bits. Other
// errors read "<path>: <OS message>".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view text);

// The whole content of path. Errors read "<path>: <OS message>".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// The whole content of path as UTF-8 text; bytes that are not UTF-8 give
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace plim::host
