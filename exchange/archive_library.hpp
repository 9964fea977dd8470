// libarchive, opened on the first read of a zip archive rather than when the program starts.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <expected>

#include "base/shared_library.hpp"

namespace plim::exchange {

// The libarchive entry points the Keep reader calls, typed by the header's declarations.
struct ArchiveLibrary {
  base::SharedLibrary library;
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_format_zip) support_format_zip = nullptr;
  decltype(&archive_read_open_fd) open_fd = nullptr;
  decltype(&archive_read_next_header) next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&archive_entry_size) entry_size = nullptr;
};

// libarchive, loaded by the SONAME found at configure time by the first caller (any thread) and
// kept for the process's life; or, when it cannot be loaded, the dynamic loader's text, the same
// answer to every later caller.
const std::expected<const ArchiveLibrary*, base::LoadError>& archive_library();

}  // namespace plim::exchange
