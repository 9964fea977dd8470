// Resolves the libcurl entry points with dlopen/dlsym once per process.
#include "update/curl_api.hpp"

#include "base/shared_library.hpp"

namespace plim::update {
namespace {

// Fills one process-wide table of libcurl function pointers and hands out its address. The loader
// opens the library, binds each symbol, then runs the global initialisation, and returns an error
// at the first step that fails. The accessor below keeps that outcome, success or failure, in its
// own static, so the loader's body runs once.
std::expected<const CurlApi*, std::string> load() {
  static CurlApi api{};
  auto opened = base::SharedLibrary::open("libcurl.so.4");
  if (!opened) return std::unexpected("Could not load libcurl: " + opened.error().message);
  // Kept for the life of the process: the entry points below point into it.
  static const base::SharedLibrary lib = std::move(*opened);
  base::LoadError why;
  // The && chain stops at the first symbol that fails, so the message describes that one.
  const bool ok = lib.bind("curl_global_init", api.global_init, why) &&
                  lib.bind("curl_easy_init", api.easy_init, why) &&
                  lib.bind("curl_easy_setopt", api.easy_setopt, why) &&
                  lib.bind("curl_easy_getinfo", api.easy_getinfo, why) &&
                  lib.bind("curl_easy_perform", api.easy_perform, why) &&
                  lib.bind("curl_easy_cleanup", api.easy_cleanup, why) &&
                  lib.bind("curl_easy_strerror", api.easy_strerror, why) &&
                  lib.bind("curl_url", api.url, why) &&
                  lib.bind("curl_url_set", api.url_set, why) &&
                  lib.bind("curl_url_get", api.url_get, why) &&
                  lib.bind("curl_url_cleanup", api.url_cleanup, why) &&
                  lib.bind("curl_free", api.free_string, why);
  if (!ok) return std::unexpected("Could not load libcurl: " + why.message);
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return std::unexpected(std::string("Could not start libcurl: ") + api.easy_strerror(rc));
  return &api;
}

}  // namespace

std::expected<const CurlApi*, std::string> curl_api() {
  // A function-local static is initialised by one thread while others wait. A failure is kept too,
  // so later calls do not retry.
  static const std::expected<const CurlApi*, std::string> loaded = load();
  return loaded;
}

}  // namespace plim::update
