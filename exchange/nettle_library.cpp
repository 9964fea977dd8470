// Binding nettle's entry points on first use.
#include "exchange/nettle_library.hpp"

#include <utility>

namespace plim::exchange {

namespace {

// Opens nettle's shared library and fills a table of function pointers from it, all or nothing.
// nettle_library() runs this once, in a function-local static whose initialisation C++ serialises
// between threads, so a failure is remembered just like a success.
std::expected<NettleLibrary, base::LoadError> load() {
  auto opened = base::SharedLibrary::open(PLIM_NETTLE_SONAME);
  if (!opened) return std::unexpected(std::move(opened.error()));
  NettleLibrary lib{std::move(*opened)};
  base::LoadError why;
  const base::SharedLibrary& l = lib.library;
  // The chain stops at the first bind that fails, so no half-filled table is returned.
  if (!l.bind("nettle_md5_init", lib.md5_start, why) ||
      !l.bind("nettle_md5_update", lib.md5_add, why) ||
      !l.bind("nettle_md5_digest", lib.md5_finish, why) ||
      !l.bind("nettle_base64_decode_init", lib.base64_start, why) ||
      !l.bind("nettle_base64_decode_update", lib.base64_add, why) ||
      !l.bind("nettle_base64_decode_final", lib.base64_finish, why)) {
    return std::unexpected(std::move(why));
  }
  return lib;
}

}  // namespace

const std::expected<const NettleLibrary*, base::LoadError>& nettle_library() {
  static const auto loaded = base::keep_loaded(load());
  return loaded;
}

}  // namespace plim::exchange
