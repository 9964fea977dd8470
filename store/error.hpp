// The store's error value: the text that travels unchanged to the page.
#pragma once

#include <expected>
#include <string>

namespace plim::store {

struct Error {
  std::string message;  // SQLite's message, the JSON reader's message, or a fixed store text
  int code = 0;         // SQLite's primary result code (SQLITE_BUSY, …); 0 when not from SQLite
};

template <class T>
using Result = std::expected<T, Error>;

// True for the codes that mean a file is not a usable database (SQLITE_NOTADB, SQLITE_CORRUPT);
// any other failure (locked, unreadable, read-only, disk full, …) says nothing of the file.
bool means_damaged_file(int code);

}  // namespace plim::store
