// File access relative to an open folder that never follows a symbolic link and never blocks:
// for folders whose content other programs write (a shared sync folder).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/file_error.hpp"

namespace plim::base {

// In every function: dir is an open folder, name one entry of it (no '/'), and shown the path that
// errors name. A symbolic link at name is never followed: it fails with step not_regular and kind
// "a symbolic link".

// Opens the folder at name, refusing anything but a real folder (step not_regular, kind saying
// what is there: "a regular file", "a symbolic link", ...). When it is missing: created with mode
// (less the umask) if create, else fails with step open and ENOENT.
FileResult<Fd> open_folder_at(int dir, const std::string& name, bool create, mode_t mode,
                              const std::filesystem::path& shown);

// Every entry name of the folder ("." and ".." left out), in no particular order. A folder of
// more than max_names entries fails with step read and EFBIG once the one past max_names is met
// (so at most max_names + 1 names are ever held).
FileResult<std::vector<std::string>> folder_names(int dir, const std::filesystem::path& shown,
                                                  std::size_t max_names = SIZE_MAX);

// A file opened for reading, and what fstat said of what was opened.
struct OpenedFile {
  Fd fd;
  struct stat st {};
};

// Opens the regular file at name for reading, refusing what read_regular_at refuses (step
// not_regular, before opening when it can be seen, else after) without waiting. The caller reads
// from the descriptor (read_at_most).
FileResult<OpenedFile> open_regular_at(int dir, const std::string& name,
                                       const std::filesystem::path& shown);

// Opens path, an input a user named, for reading: links in it are followed (the user chose
// them), and it must be a regular file or a folder. Anything else (a named pipe, a device, a
// socket) is refused with step not_regular without opening it, and again when what was opened
// (without waiting) is not what was looked at. Missing or not permitted: step open.
FileResult<OpenedFile> open_input(const std::filesystem::path& path);

// The bytes of fd from its offset on, at most max_bytes of them: a file with more fails with step
// read and EFBIG once max_bytes + 1 bytes have been read, whatever it is (a file that grows, a
// device). shown names it in errors.
FileResult<std::string> read_at_most(int fd, std::size_t max_bytes,
                                     const std::filesystem::path& shown);

// The whole content of the regular file at name. A named pipe, device, socket or folder is
// refused (step not_regular) without opening it, and a file larger than max_bytes fails with step
// read and EFBIG before any byte is read (at most max_bytes + 1 bytes are ever read). Runs on the
// caller's thread and returns in bounded time whatever is at name.
FileResult<std::string> read_regular_at(int dir, const std::string& name, std::size_t max_bytes,
                                        const std::filesystem::path& shown);

// Writes bytes to a new hidden temporary file in dir (created with mode less the umask, never
// through a link), flushes it and links it to name, which must be free: anything already at name
// fails with step place and EEXIST and is left as it is. The temporary file never outlives the
// call.
FileResult<void> create_file_at(int dir, const std::string& name, std::string_view bytes,
                                mode_t mode, const std::filesystem::path& shown);

// Removes name when it is a regular file; anything else there (a link, a folder) is left and
// answered false. A name already gone answers true.
FileResult<bool> remove_regular_at(int dir, const std::string& name,
                                   const std::filesystem::path& shown);

// What a non-regular entry is, for messages: "a folder", "a named pipe", "a symbolic link", ...
const char* file_kind(mode_t mode);

}  // namespace plim::base
