// Binding libarchive's entry points on first use.
#include "exchange/archive_library.hpp"

#include <utility>

namespace plim::exchange {

namespace {

// Opens the shared library and fills a table of function pointers by symbol name, all or nothing:
// the first bind that fails ends the chain, and its reason is returned in place of the table. The
// accessor below stores that one outcome and hands it out.
std::expected<ArchiveLibrary, base::LoadError> load() {
  auto opened = base::SharedLibrary::open(PLIM_LIBARCHIVE_SONAME);
  if (!opened) return std::unexpected(std::move(opened.error()));
  ArchiveLibrary lib{std::move(*opened)};
  base::LoadError why;
  const base::SharedLibrary& l = lib.library;
  if (!l.bind("archive_read_new", lib.read_new, why) ||
      !l.bind("archive_read_free", lib.read_free, why) ||
      !l.bind("archive_read_support_format_zip", lib.support_format_zip, why) ||
      !l.bind("archive_read_open_fd", lib.open_fd, why) ||
      !l.bind("archive_read_next_header", lib.next_header, why) ||
      !l.bind("archive_read_data", lib.read_data, why) ||
      !l.bind("archive_error_string", lib.error_string, why) ||
      !l.bind("archive_entry_filetype", lib.entry_filetype, why) ||
      !l.bind("archive_entry_pathname_utf8", lib.entry_pathname_utf8, why) ||
      !l.bind("archive_entry_pathname", lib.entry_pathname, why) ||
      !l.bind("archive_entry_size_is_set", lib.entry_size_is_set, why) ||
      !l.bind("archive_entry_size", lib.entry_size, why)) {
    return std::unexpected(std::move(why));
  }
  return lib;
}

}  // namespace

const std::expected<const ArchiveLibrary*, base::LoadError>& archive_library() {
  // Initialisation of a function-local static runs once even when threads race. A failure is
  // stored just like a success, so a failed load is not tried again.
  static const auto loaded = base::keep_loaded(load());
  return loaded;
}

}  // namespace plim::exchange
