// The sync subsystem's error value: a text for the user (and for plim-cli's standard error).
#pragma once

#include <expected>
#include <string>

namespace plim::sync {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace plim::sync
