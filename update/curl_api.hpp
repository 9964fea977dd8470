// libcurl loaded on first use, so a start-up that never checks for updates does not pay for
// linking it and the TLS, LDAP, SSH and Kerberos libraries it pulls in.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace plim::update {

// The libcurl entry points the downloader uses.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free_string)(void*);
};

// Loads libcurl and runs its global initialisation the first time; later calls return the same
// table, or the same error. Safe from any thread. The library stays loaded for the life of the
// process. Error: the library or one of its symbols could not be loaded (the loader's message),
// or libcurl failed to initialise.
std::expected<const CurlApi*, std::string> curl_api();

}  // namespace plim::update
