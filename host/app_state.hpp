// The application state the host hands to every command: the one store of the process.
#pragma once

#include <memory>

#include "store/db.hpp"

namespace plim::host {

struct AppState {
  std::shared_ptr<store::Db> db;  // never null; lives for the whole process
};

}  // namespace plim::host
