// FileError's texts.
#include "base/file_error.hpp"

#include <system_error>

namespace plim::base {

// Words a failure by its step: not_regular has no errno, so kind gives the text; other steps
// translate code.
std::string FileError::reason() const {
  if (step == FileStep::not_regular) {
    return std::string(kind != nullptr ? kind : "not a regular file") + ", not a regular file";
  }
  return std::generic_category().message(code);
}

std::string FileError::message() const { return path.string() + ": " + reason(); }

}  // namespace plim::base
