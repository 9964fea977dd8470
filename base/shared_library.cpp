// SharedLibrary over dlopen, dlsym and dlclose.
#include "base/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace plim::base {
namespace {

// The loader's text for the failure just reported; dlerror() keeps it per thread.
LoadError last_error(const char* fallback) {
  const char* why = dlerror();
  return LoadError{why != nullptr ? why : fallback};
}

}  // namespace

std::expected<SharedLibrary, LoadError> SharedLibrary::open(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(last_error("cannot load a library"));
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::expected<void*, LoadError> SharedLibrary::address(const char* name) const {
  dlerror();  // a symbol's address may be null: only dlerror() tells a failure apart
  void* found = dlsym(handle_, name);
  if (const char* why = dlerror(); why != nullptr) return std::unexpected(LoadError{why});
  return found;
}

}  // namespace plim::base
