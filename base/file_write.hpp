// Crash-safe whole-file writes: a new file is written beside its name, flushed to disk and only
// then given the name, so the name always holds either what it held before or the whole new
// content, never a part.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_error.hpp"

namespace plim::base {

enum class WriteMode {
  replace,     // the new file is renamed over the name; what was there is gone
  create_new,  // the new file is linked to the name, which must be free: an existing file (or
               // anything else there) is never replaced, and the write fails with step place and
               // EEXIST
};

// The permission bits the file gets.
enum class PermissionRule {
  less_umask,     // permissions less the process umask, as open() gives them
  exact,          // exactly permissions, whatever the umask
  keep_existing,  // replace: an existing file's own bits; a new file as less_umask
};

struct WriteOptions {
  WriteMode mode = WriteMode::replace;
  mode_t permissions = 0600;
  PermissionRule rule = PermissionRule::less_umask;
  // A symbolic link at the name (or a chain of them, relative ones read from their own folder) is
  // written through: its final target is replaced or created beside itself and the link stays.
  // Otherwise a link at the name is itself replaced.
  bool follow_links = false;
};

// Writes bytes to a new temporary file in path's folder (a hidden name containing ".tmp-", never
// longer than the file-name limit), flushes it to disk, gives it path as options say, then
// flushes the folder so that the name survives a crash. On any failure path is untouched and the
// temporary file is removed. In replace mode a folder, named pipe, device or socket at path is
// refused (step not_regular) before anything is written. Errors name path as passed. Runs on the
// caller's thread; any number may run at once, also on the same path (the last rename wins).
FileResult<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                            const WriteOptions& options = {});

// The second half of write_file, for a file the caller has written itself (an SQLite copy): gives
// the complete file temp, which must be in path's folder, path's name as options say (the
// permission rule applied to temp first; `permissions` is only used by exact), flushing temp
// before and the folder after. temp's name is removed on success and left to the caller on
// failure, so that a create_new that met EEXIST may be tried again under another name.
FileResult<void> place_file(const std::filesystem::path& temp, const std::filesystem::path& path,
                            const WriteOptions& options);

// One file of write_files.
struct FileToWrite {
  std::string name;  // an entry of the folder (no '/')
  std::string_view bytes;
};

// write_file for many files of one folder at the cost of one flush of the file system instead of
// two flushes a file: each is written to a temporary file beside its name, then the file system
// holding the folder is flushed once (syncfs; where the system has none, each file is flushed),
// then each temporary file is renamed over its name (replace mode; a link at a name is itself
// replaced) and the folder is flushed. So each name holds either its old content or the whole
// new one, never a part. A folder, named pipe, device or socket at any name is refused (step
// not_regular) before anything is written. On a failure the names renamed so far keep their new
// content, the others their old, and no temporary file is left. permissions as write_file's
// less_umask. Runs on the caller's thread.
FileResult<void> write_files(const std::filesystem::path& folder,
                             std::span<const FileToWrite> files, mode_t permissions = 0600);

// The name whose temporary file entry is, when entry has exactly the form write_file and
// write_files give their temporary files ("." + name + ".tmp-" + three decimal numbers, for a
// name short enough to be kept whole); nullopt otherwise. For a caller that clears away what a
// killed writer left in a folder it owns.
std::optional<std::string_view> temp_file_target(std::string_view entry);

// Flushes the folder's entries (a rename or link in it) to disk. "" means the current folder.
FileResult<void> flush_folder(const std::filesystem::path& folder);

}  // namespace plim::base
