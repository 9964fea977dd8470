// Reading the store's error codes.
#include "store/error.hpp"

#include <sqlite3.h>

namespace plim::store {

bool means_damaged_file(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

}  // namespace plim::store
