// Resolves the libcurl entry points with dlopen/dlsym once per process.
#include "update/curl_api.hpp"

#include <dlfcn.h>

namespace plim::update {
namespace {

template <typename F>
bool resolve(void* lib, const char* name, F& out, std::string& error) {
  void* symbol = dlsym(lib, name);
  if (!symbol) {
    error = std::string("libcurl lacks ") + name;
    return false;
  }
  out = reinterpret_cast<F>(symbol);
  return true;
}

std::expected<const CurlApi*, std::string> load() {
  static CurlApi api{};
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return std::unexpected(std::string("Could not load libcurl: ") + (why ? why : "unknown error"));
  }
  std::string error;
  bool ok = resolve(lib, "curl_global_init", api.global_init, error) &&
            resolve(lib, "curl_easy_init", api.easy_init, error) &&
            resolve(lib, "curl_easy_setopt", api.easy_setopt, error) &&
            resolve(lib, "curl_easy_getinfo", api.easy_getinfo, error) &&
            resolve(lib, "curl_easy_perform", api.easy_perform, error) &&
            resolve(lib, "curl_easy_cleanup", api.easy_cleanup, error) &&
            resolve(lib, "curl_easy_strerror", api.easy_strerror, error) &&
            resolve(lib, "curl_url", api.url, error) &&
            resolve(lib, "curl_url_set", api.url_set, error) &&
            resolve(lib, "curl_url_get", api.url_get, error) &&
            resolve(lib, "curl_url_cleanup", api.url_cleanup, error) &&
            resolve(lib, "curl_free", api.free_string, error);
  if (!ok) return std::unexpected("Could not load libcurl: " + error);
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return std::unexpected(std::string("Could not start libcurl: ") + api.easy_strerror(rc));
  return &api;
}

}  // namespace

std::expected<const CurlApi*, std::string> curl_api() {
  static const std::expected<const CurlApi*, std::string> loaded = load();
  return loaded;
}

}  // namespace plim::update
