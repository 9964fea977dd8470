// Whole-file reads.
#pragma once

#include <filesystem>
#include <string>

#include "base/file_error.hpp"

namespace plim::base {

// Every byte of the file at path, read on the caller's thread. Fails with step open (missing,
// not permitted) or read (a folder: EISDIR). A named pipe is read until its writer closes it.
FileResult<std::string> read_file(const std::filesystem::path& path);

}  // namespace plim::base
