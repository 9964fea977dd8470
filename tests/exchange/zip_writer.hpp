// Writes a zip archive of named members for the import tests, through libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plim::exchange::test {

using Members = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// False when libarchive refused a step.
inline bool write_zip(const std::filesystem::path& file, const Members& members) {
  // The deleter frees the writer on each return path, so a refused step leaks nothing.
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_open_filename(a.get(), file.c_str()) != ARCHIVE_OK) {
    return false;
  }
  for (const auto& [name, bytes] : members) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                                     archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    // The size goes in before the header is written, because libarchive takes it as the length of
    // the data that follows.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes.size()));
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return false;
    // The call gives the number of bytes taken, or a negative code on error, so one comparison
    // catches both a short and a failed write. A member without bytes gives 0 and passes.
    if (archive_write_data(a.get(), bytes.data(), bytes.size()) !=
        static_cast<la_ssize_t>(bytes.size())) {
      return false;
    }
  }
  // Closing writes the archive's central directory. Left to the deleter, a failure here would go
  // unnoticed.
  return archive_write_close(a.get()) == ARCHIVE_OK;
}

}  // namespace plim::exchange::test
