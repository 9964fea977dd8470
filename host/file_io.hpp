// Whole-file reads and crash-safe whole-file writes for export and import.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plim::host {

// Replaces the content of path with text, or creates the file (owner-only, 0600). The text goes
// to a new temporary file in the same folder, which is flushed to disk and then renamed over
// path, so path holds either its old content or exactly text, never a mix or nothing; on failure
// the temporary file is removed. A symbolic link is written through: its target is replaced
// beside it and the link stays. Anything but a regular file (a folder, a named pipe, a device)
// is refused with "<path>: a named pipe, not a regular file; …". An existing file keeps its
// permission bits. The temporary name stays within the file-name limit however long path's name
// is. Other errors read "<path>: <OS message>".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view text);

// The whole content of path. Errors read "<path>: <OS message>".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// The whole content of path as UTF-8 text; bytes that are not UTF-8 give
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// The error text used by the functions above: the path (invalid UTF-8 replaced), ": ", message.
std::string os_error_text(const std::filesystem::path& path, int err);

}  // namespace plim::host
