// SharedLibrary: a library opened with dlopen at run time, its symbols looked up by type.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace plim::base {

// Why a library or one of its symbols could not be loaded: the dynamic loader's own text.
struct LoadError {
  std::string message;
};

// Owns one handle from dlopen and closes it when destroyed. Movable, not copyable.
class SharedLibrary {
 public:
  // Opens the library `name` as the dynamic loader finds it (a SONAME such as "libz.so.1", or a
  // path), binding every symbol now and adding none to the symbols later loads see.
  // Error: dlerror()'s text, which names the library and why it could not be loaded.
  static std::expected<SharedLibrary, LoadError> open(const std::string& name);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The library's function or object `name` as T, a pointer type matching its declaration
  // (e.g. decltype(&strlen)). Error: dlerror()'s text when the library defines no such symbol.
  template <typename T>
  std::expected<T, LoadError> symbol(const char* name) const {
    auto found = address(name);
    if (!found) return std::unexpected(std::move(found.error()));
    return reinterpret_cast<T>(*found);
  }

  // Sets out to symbol<F>(name) and answers true; on an error answers false with it in why,
  // leaving out as it was. For binding a table of entry points in one && chain.
  template <typename F>
  bool bind(const char* name, F& out, LoadError& why) const {
    auto found = symbol<F>(name);
    if (!found) {
      why = std::move(found.error());
      return false;
    }
    out = *found;
    return true;
  }

 private:
  explicit SharedLibrary(void* handle) noexcept : handle_(handle) {}
  std::expected<void*, LoadError> address(const char* name) const;

  void* handle_ = nullptr;
};

// What a library's loader answered, moved to the heap and never freed, for a function-local
// static that hands the same entry points (or the same error) to every caller for the process's
// life: a loaded library is never closed, since callers keep its entry points.
template <typename Api>
std::expected<const Api*, LoadError> keep_loaded(std::expected<Api, LoadError> loaded) {
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return new Api(std::move(*loaded));
}

}  // namespace plim::base
