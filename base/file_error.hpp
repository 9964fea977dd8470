// FileError: why a file could not be read or written, as a value the caller words as it needs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace plim::base {

// The step of a file operation that failed.
enum class FileStep {
  open,         // following the name's links, or opening or creating a file (when writing: the
                // temporary file in the target's folder)
  not_regular,  // the name is a folder, a named pipe, a device or a socket, which a writer never
                // replaces
  permissions,  // giving the new file its permission bits
  write,        // writing the bytes
  read,         // reading the bytes
  flush,        // flushing the new file to disk, or closing it
  place,        // renaming the new file over the name, or linking it there (EEXIST: the name is
                // taken)
};

struct FileError {
  FileStep step = FileStep::open;
  std::filesystem::path path;  // the name the caller passed (a link's own name, not its target)
  int code = 0;                // errno's value; 0 for not_regular
  const char* kind = nullptr;  // not_regular only: "a folder", "a named pipe", …

  // errno's text ("No such file or directory"), or "a named pipe, not a regular file".
  std::string reason() const;
  // "<path>: <reason>", the path as the system spells it.
  std::string message() const;
};

template <typename T>
using FileResult = std::expected<T, FileError>;

}  // namespace plim::base
