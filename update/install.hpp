// Putting a new program file in place of the installed one, atomically.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plim::update {

// Writes `contents` to a temporary file in the program's folder, makes it executable (0755),
// flushes it to disk and renames it over `program`. On any failure the installed program is
// untouched and the temporary file is removed. `program` must be an absolute file path. Runs on
// the caller's thread.
std::expected<void, std::string> replace_program(const std::filesystem::path& program,
                                                 std::string_view contents);

}  // namespace plim::update
