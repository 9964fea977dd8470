// Putting a new program file in place of the installed one, atomically.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plim::update {

// Writes `contents` to a temporary file in the program's folder, makes it executable (0755),
// flushes it to disk and renames it over `program` (base::write_file). On any failure the
// installed program is untouched and the temporary file is removed; the error reads "Could not
// install the update: cannot <step> <path>: <OS message>". `program` must be an absolute file
// path. Runs on the caller's thread.
std::expected<void, std::string> replace_program(const std::filesystem::path& program,
                                                 std::string_view contents);

}  // namespace plim::update
